#!/usr/bin/python3
"""A stand-in for the café server: the three interfaces a Ferrow client talks to.

- an HTTP file server (port 11402) serving SyncList.ini, <id>.torrent and <id>.idx;
- a BitTorrent seeder (libtorrent) on the sync list's PORT, seeding every published game;
- the main service on UDP (port 11441) that sends the client's commands and shows the
  client's reports as live progress.

Its packet codec is written here from the wire format alone, independently of the client's,
so that each checks the other. Use it as a library (CafeServer) from tests and the demo, or
run it: `cafe_server.py --root DIR --game ID=FOLDER ...` publishes the games, serves them and
reads commands from standard input (downlist, gettaskstate, stoptask ID, ... or raw text).
"""

import argparse
import functools
import hashlib
import hmac
import http.server
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

try:
    import libtorrent as lt
except ImportError:  # the seeder is optional for tools that only need the codec
    lt = None


# --- packet codec -------------------------------------------------------------------

def pack(text):
    """The datagram of a text: L (payload length, little-endian), 4 zero bytes, zlib data."""
    payload = text.split("\0", 1)[0].encode("utf-8") + b"\0"
    return struct.pack("<iI", len(payload), 0) + zlib.compress(payload)


def unpack(datagram):
    """The text of a datagram, or None when it is not a valid packet."""
    if len(datagram) < 9:
        return None
    (length,) = struct.unpack_from("<i", datagram, 0)
    if length < 0:
        return None
    capacity = round(length + length * 0.01 + 12)
    try:
        inflater = zlib.decompressobj()
        payload = inflater.decompress(datagram[8:], capacity)
        if inflater.unconsumed_tail or not inflater.eof:
            return None
    except zlib.error:
        return None
    return payload[:-1].decode("utf-8", errors="replace")


def status_lines(report):
    """The status lines of a "taskstate|"/"getnowtaskstate|" text as tuples of fields."""
    body = report.split("|", 1)[1]
    count, _, rest = body.partition("\r\n")
    lines = [tuple(line.split("|")) for line in rest.split("\r\n") if line]
    assert int(count) == len(lines), report
    return lines


# --- HTTP file server ---------------------------------------------------------------

# What a broken or hostile file server does to one file (FileServer.faults):
CUT = "cut"          # the first half of the body, no Content-Length, then the end of the connection
ENDLESS = "endless"  # a body without Content-Length that never ends
TRICKLE = "trickle"  # the right Content-Length, then one byte a second
FLIP = "flip"        # the whole body with its middle byte changed (altered in flight)


class Hold:
    """A reply held back (FileServer.faults[name] = Hold()): the request waits until
    release(), then gets the file as usual. `arrived` is set once the request is in."""

    def __init__(self):
        self.arrived = threading.Event()
        self.released = threading.Event()

    def release(self):
        self.released.set()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        fault = self.server.faults.get(self.path.lstrip("/"))
        if isinstance(fault, Hold):
            fault.arrived.set()
            while not (fault.released.wait(0.2) or self.server.closing.is_set()):
                pass
            fault = None
        if fault is None:
            return super().do_GET()
        with open(os.path.join(self.directory, self.path.lstrip("/")), "rb") as f:
            body = f.read()
        self.send_response(200)
        if fault == FLIP:
            middle = len(body) // 2
            body = body[:middle] + bytes([body[middle] ^ 1]) + body[middle + 1:]
        if fault in (TRICKLE, FLIP):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.close_connection = True
        try:
            if fault == FLIP:
                self.wfile.write(body)
            elif fault == CUT:
                self.wfile.write(body[:len(body) // 2])
            elif fault == ENDLESS:
                junk = os.urandom(1 << 16)
                while not self.server.closing.is_set():
                    self.wfile.write(junk)
            else:
                for i in range(len(body)):
                    if self.server.closing.wait(1):
                        break
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
        except OSError:
            pass  # the client gave up


class FileServer:
    def __init__(self, folder, address, port):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer((address, port), handler)
        self.httpd.faults = {}  # file name -> CUT, ENDLESS, TRICKLE, FLIP or a Hold
        self.httpd.closing = threading.Event()
        self.faults = self.httpd.faults
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.closing.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# --- BitTorrent seeder --------------------------------------------------------------

class Seeder:
    """With `peer_exchange` False the seeder tells no peer of the others (no ut_pex). With
    `super_seeding` it shows each peer only pieces no other peer has yet, one at a time, so
    that it sends each piece about once and the peers pass on the rest."""

    def __init__(self, address, port, peer_exchange=True, super_seeding=False):
        self.super_seeding = super_seeding
        if lt is None:
            raise RuntimeError("python3-libtorrent is missing (run scripts/setup.sh)")
        plugins = lt.session_flags_t.add_default_plugins if peer_exchange else 0
        self.listen = f"{address}:{port}"
        self.session = lt.session({
            "listen_interfaces": self.listen,
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False,
            "enable_outgoing_utp": False, "enable_incoming_utp": False,
            "allow_multiple_connections_per_ip": True,
            "alert_mask": 0,
        }, plugins)
        self.handles = {}
        self.retired_upload = 0  # bytes sent by torrents no longer seeded

    def seed(self, game_id, torrent_path, save_path):
        if game_id in self.handles:
            old = self.handles.pop(game_id)
            self.retired_upload += old.status().total_payload_upload
            self.session.remove_torrent(old)
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent_path)
        params.save_path = save_path
        params.flags |= lt.torrent_flags.seed_mode
        if self.super_seeding:
            params.flags |= lt.torrent_flags.super_seeding
        self.handles[game_id] = self.session.add_torrent(params)

    def check_all(self, game_id, timeout=3600):
        """Checks every piece of a game now. In seed mode the seeder checks a piece when it
        first sends it, which charges that work to whichever peer comes first."""
        handle = self.handles[game_id]
        handle.force_recheck()
        deadline = time.monotonic() + timeout
        while (handle.flags() & lt.torrent_flags.seed_mode
               or handle.status().state != lt.torrent_status.seeding):
            if time.monotonic() > deadline:
                raise TimeoutError("the seeder did not finish checking")
            time.sleep(0.1)

    def throttle(self, bytes_per_second):
        """Limits the upload rate, also towards peers on the local network (which libtorrent
        keeps outside its global rate limits unless told otherwise); 0 lifts the limit."""
        addresses = lt.ip_filter()
        addresses.add_rule("0.0.0.0", "255.255.255.255", 1 << self.session.global_peer_class_id)
        self.session.set_peer_class_filter(addresses)
        self.session.apply_settings({"upload_rate_limit": bytes_per_second})

    def vanish(self):
        """The seeder goes away as a switched-off server would: its peers are dropped and
        nobody can connect until it returns."""
        self.session.apply_settings({"listen_interfaces": ""})
        for handle in self.handles.values():
            handle.pause()

    def come_back(self):
        self.session.apply_settings({"listen_interfaces": self.listen})
        for handle in self.handles.values():
            handle.resume()

    def uploaded(self):
        """Payload bytes sent to clients since the seeder started."""
        return self.retired_upload + sum(h.status().total_payload_upload
                                         for h in self.handles.values())

    def close(self):
        for handle in self.handles.values():
            self.session.remove_torrent(handle)
        self.handles.clear()


# --- main service -------------------------------------------------------------------

class ChannelKey:
    """The channel's authentication, the server's side: packet | stamp (8 bytes, microseconds
    since 1970 UTC, big-endian) | tag, the HMAC-SHA256 under the key of direction (1 byte: 1
    server to PC, 2 PC to server) | recipient (the IPv4 address the datagram is sent to, 4
    bytes in dotted order; 255.255.255.255 for every PC) | packet | stamp. Stamps grow with
    every datagram; one too far from this clock (120 s) or not newer than the last one taken
    from the same sender is refused."""

    WINDOW_US = 120_000_000
    TO_PC = 1
    TO_SERVER = 2

    def __init__(self, key):
        self.key = key.encode("utf-8")
        self.last_sent = 0
        self.last_taken = {}  # sender address -> stamp

    def _tag(self, direction, recipient, signed):
        head = bytes([direction]) + socket.inet_aton(recipient)
        return hmac.new(self.key, head + signed, hashlib.sha256).digest()

    def seal(self, packet, recipient):
        """The datagram of a packet sent to the PC at `recipient` (a dotted address)."""
        stamp = max(time.time_ns() // 1000, self.last_sent + 1)
        self.last_sent = stamp
        signed = packet + struct.pack(">Q", stamp)
        return signed + self._tag(self.TO_PC, recipient, signed)

    def open(self, datagram, sender, own_address):
        """The packet of an authentic, new datagram from the PC at `sender` sent to this
        server at `own_address`; None otherwise."""
        if len(datagram) < 40:
            return None
        signed, tag = datagram[:-32], datagram[-32:]
        if not hmac.compare_digest(tag, self._tag(self.TO_SERVER, own_address, signed)):
            return None
        (stamp,) = struct.unpack(">Q", signed[-8:])
        if (abs(stamp - time.time_ns() // 1000) > self.WINDOW_US
                or stamp <= self.last_taken.get(sender, 0)):
            return None
        self.last_taken[sender] = stamp
        return signed[:-8]


# The start of a datagram the main service sends itself (see MainService.settle); no packet
# starts so (its first four bytes would be a negative length).
_MARK = b"\xff\xff\xff\xffmark"


class MainService:
    """Sends commands to one client and collects what it sends back."""

    def __init__(self, address, port, client, client_port, show=None, key=None, on_text=None):
        self.on_text = on_text  # on_text(sender_address, text) for every text received
        self.channel_key = ChannelKey(key) if key else None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.sock.settimeout(0.2)
        self.client = (client, client_port)
        self.show = show
        self.received = queue.Queue()
        self.history = []
        self._stop = threading.Event()
        self._marks = 0
        self._mark_seen = threading.Condition()
        self._mark_taken = 0
        self.thread = threading.Thread(target=self._listen, daemon=True)
        self.thread.start()

    def _listen(self):
        while not self._stop.is_set():
            try:
                data, sender = self.sock.recvfrom(65536)
            except (socket.timeout, OSError):
                continue
            if data.startswith(_MARK):
                with self._mark_seen:
                    self._mark_taken = max(self._mark_taken, int(data[len(_MARK):]))
                    self._mark_seen.notify_all()
                continue
            if self.channel_key:
                data = self.channel_key.open(data, sender[0], self.sock.getsockname()[0])
                if data is None:
                    continue
            text = unpack(data)
            if text is None:
                continue
            self.history.append(text)
            self.received.put(text)
            if self.on_text:
                self.on_text(sender[0], text)
            if self.show:
                self.show(text)

    def send(self, text, to=None, recipient=None):
        """Sends to the client, or to the client at address `to` (same port). Keyed, the tag
        names the address sent to as recipient, or `recipient` ("255.255.255.255": every PC)."""
        packet = pack(text)
        address = (to, self.client[1]) if to else self.client
        if self.channel_key:
            packet = self.channel_key.seal(packet, recipient or address[0])
        self.sock.sendto(packet, address)

    def send_raw(self, datagram, to=None):
        """Sends bytes as they are (a recorded datagram, say)."""
        self.sock.sendto(datagram, (to, self.client[1]) if to else self.client)

    def wait_for(self, predicate, timeout):
        """The first received text (from now on) for which predicate(text) holds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no matching message from the client")
            try:
                text = self.received.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if predicate(text):
                return text

    def drain(self):
        while not self.received.empty():
            self.received.get_nowait()

    def settle(self, timeout=30):
        """Takes in every datagram that reached the service before this call, then empties the
        queue: whatever wait_for() meets from now on was sent after the call began. (A mark
        sent to the service's own socket queues up behind the datagrams already there.)"""
        self._marks += 1
        mark = self._marks
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as marker:
            marker.sendto(_MARK + str(mark).encode(), self.sock.getsockname())
        with self._mark_seen:
            if not self._mark_seen.wait_for(lambda: self._mark_taken >= mark, timeout):
                raise TimeoutError("the main service did not take in its own mark")
        self.drain()

    def close(self):
        self._stop.set()
        self.thread.join()
        self.sock.close()


def show_progress(text):
    """One line per task with percent, speed and remaining size; notices as they are."""
    word = text.split("|", 1)[0]
    if word in ("taskstate", "getnowtaskstate"):
        for fields in status_lines(text):
            game, percent, total, left, speed = (list(fields) + [""] * 5)[:5]
            if percent == "100":
                print(f"  game {game}: 100% complete", flush=True)
            else:
                print(f"  game {game}: {percent:>3}%  {speed:>7} KB/s  {left} of {total} MB left",
                      flush=True)
    else:
        print(f"  client: {text!r}", flush=True)


# --- the whole server ---------------------------------------------------------------

class CafeServer:
    """The café server on one machine: publish games, then drive a client."""

    def __init__(self, root, address="127.0.0.1", http_port=11402, udp_port=11441,
                 client="127.0.0.1", client_port=11442, peer_port=16800, pack_tool=None,
                 piece_size=262144, show=None, channel_key=None, peer_exchange=True,
                 super_seeding=False, on_text=None, sync_list_encoding="utf-8"):
        self.root = os.path.abspath(root)
        self.www = os.path.join(self.root, "www")
        self.games = os.path.join(self.root, "games")
        os.makedirs(self.www, exist_ok=True)
        os.makedirs(self.games, exist_ok=True)
        self.peer_port = peer_port
        self.piece_size = piece_size
        self.pack_tool = pack_tool or os.environ.get("FERROW_PACK")
        self.system = {"DRIVESET": "E", "MAXSPEED": "0", "MAXTASK": "1",
                       "PORT": str(peer_port), "DELFIRST": "False"}
        self.entries = {}  # id -> "Name|Lei|Date|Size|Path"
        # How SyncList.ini is written: "utf-8" (no mark), "utf-8-sig" (with its mark),
        # "utf-16" (UTF-16LE with its mark), "utf-16-be-sig" (UTF-16BE with its mark), or any
        # other codec of Python's (a code page without a mark, "cp936" say).
        self.sync_list_encoding = sync_list_encoding
        self.http = FileServer(self.www, address, http_port)
        self.seeder = Seeder(address, peer_port, peer_exchange, super_seeding)
        self.main = MainService(address, udp_port, client, client_port, show, channel_key,
                                on_text)

    def publish(self, game_id, folder, path=None, lei="Online", date="2026-12-13"):
        """Builds the torrent and index of a game folder, seeds it, and lists it."""
        folder = os.path.abspath(folder)
        torrent = os.path.join(self.www, f"{game_id}.torrent")
        index = os.path.join(self.www, f"{game_id}.idx")
        subprocess.run([self.pack_tool, folder, str(self.piece_size), torrent, index],
                       check=True, stdout=subprocess.DEVNULL)
        self.seeder.seed(game_id, torrent, os.path.dirname(folder))
        name = os.path.basename(folder)
        size_mb = sum(os.path.getsize(os.path.join(d, f))
                      for d, _, files in os.walk(folder) for f in files) // (1 << 20)
        self.entries[game_id] = "|".join(
            [name, lei, date, str(size_mb), path or f"D:\\Games\\{name}"])
        self.write_sync_list()

    def unlist(self, game_id):
        self.entries.pop(game_id, None)
        self.write_sync_list()

    def write_sync_list(self):
        lines = ["[SYSTEM]"] + [f"{k}={v}" for k, v in self.system.items()]
        lines += ["[LIST]"] + [f"{i}={v}" for i, v in self.entries.items()]
        if self.main.channel_key:
            # Keyed, the list vouches for each game's torrent and index; a client without
            # the key does not read this section.
            lines += ["[HASHES]"] + [f"{i}={self.file_sha256(f'{i}.torrent')},"
                                     f"{self.file_sha256(f'{i}.idx')}" for i in self.entries]
        text = "\r\n".join(lines) + "\r\n"
        if self.sync_list_encoding == "utf-16":
            data = b"\xff\xfe" + text.encode("utf-16-le")
        elif self.sync_list_encoding == "utf-16-be-sig":
            data = b"\xfe\xff" + text.encode("utf-16-be")
        else:
            data = text.encode(self.sync_list_encoding)
        with open(os.path.join(self.www, "SyncList.ini"), "wb") as out:
            out.write(data)

    def file_sha256(self, name):
        """The SHA-256 (hex) of a file the server serves; of nothing when it is missing."""
        try:
            with open(os.path.join(self.www, name), "rb") as served:
                return hashlib.sha256(served.read()).hexdigest()
        except FileNotFoundError:
            return hashlib.sha256(b"").hexdigest()

    def send(self, text, to=None, recipient=None):
        """Sends a command. Keyed, "downlist" carries the SHA-256 of the sync list about to be
        served ("downlist|<hex>")."""
        if text == "downlist" and self.main.channel_key:
            text = "downlist|" + self.file_sha256("SyncList.ini")
        self.main.send(text, to, recipient)

    def wait_for(self, predicate, timeout=60):
        return self.main.wait_for(predicate, timeout)

    def ask_task_count(self, timeout=20):
        """The client's answer to "gettasknu" ("gettasknu|N"). The client answers a command
        only between the passes of its main loop and after everything sent before it, so
        once it has answered, all of that is handled."""
        self.main.drain()
        self.send("gettasknu")
        return self.wait_for(lambda t: t.startswith("gettasknu|"), timeout)

    def sync(self, game_id, timeout=600):
        """Sends "downlist" and waits until the client reports the game done or abandoned."""
        self.main.drain()
        self.send("downlist")
        return self.wait_for(lambda t: t.startswith(("taskover|", "taskremove|"))
                             and t.endswith(f"|{game_id}"), timeout)

    def close(self):
        self.main.close()
        self.seeder.close()
        self.http.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="working folder of the server")
    parser.add_argument("--game", action="append", default=[], metavar="ID=FOLDER",
                        help="publish a game folder under an id (repeatable)")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--client", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=11402)
    parser.add_argument("--udp-port", type=int, default=11441)
    parser.add_argument("--client-port", type=int, default=11442)
    parser.add_argument("--peer-port", type=int, default=16800)
    parser.add_argument("--channel-key", help="the client's CHANNELKEY: sign every datagram")
    parser.add_argument("--pack-tool", help="the package index builder (default: $FERROW_PACK)")
    parser.add_argument("--sync-list-encoding", default="utf-8",
                        help="utf-8 (default, no mark), utf-8-sig, utf-16 (LE with its mark), "
                             "utf-16-be-sig, or a Python codec such as cp936")
    args = parser.parse_args()
    server = CafeServer(args.root, args.address, args.http_port, args.udp_port, args.client,
                        args.client_port, args.peer_port, args.pack_tool, show=show_progress,
                        channel_key=args.channel_key,
                        sync_list_encoding=args.sync_list_encoding)
    for game in args.game:
        game_id, _, folder = game.partition("=")
        server.publish(int(game_id), folder)
    print("café server running; type a command (downlist, gettaskstate, ...), EOF ends",
          flush=True)
    try:
        for line in sys.stdin:
            line = line.rstrip("\n")
            if line.startswith("stoptask "):
                line = "stoptask||||" + "\r\n".join(line.split()[1:])
            if line:
                server.send(line)
    finally:
        server.close()


if __name__ == "__main__":
    main()

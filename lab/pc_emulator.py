#!/usr/bin/python3
"""Hundreds of café PCs in one process, for the server's load figures: each PC is one
address of this machine (a crowd of lab/cafe_net.py) and speaks the client's protocol as
FerrowService does, without the game transfer itself.

Per PC, on UDP port 11442 of its address, datagrams only from the server (SERVERIP):

- "gettasknu" -> "gettasknu|<tasks>"; "gettaskstate" -> "gettaskstate|id*state..." (nothing
  without tasks); "getnowtaskstate" -> progress lines of the running tasks (nothing when none
  runs); "getclientstate|a|b|D" -> the request + "|usedGB|freeGB"; "p2pinfo|MAXTASK|MAXSPEED";
  "stoptask||||ids"; "delgame|path" (forgets the game installed there).
- "downlist[|sha256]" -> "syncstate", then GET /SyncList.ini from the server's address with
  the PC's address as source (commands arriving meanwhile are dropped, as a busy client drops
  them); every listed game not yet a task becomes one. MAXTASK tasks run at once: each sends
  "gettorrent|id", waits 3 s, fetches /id.torrent and /id.idx (keyed: both must be the files
  the list's [HASHES] names), then "downloads" for a set time, sending "taskstate" every 3 s
  with its progress, and ends with "taskover|DRIVESET|id". A failed fetch ends the task with
  "taskremove|DRIVESET|id". A game whose index equals the one installed last time is only
  verified (its task ends after one report).
- With a channel key every datagram is sealed and opened as the client does (direction,
  recipient, stamp, HMAC-SHA256; the last stamp taken kept per sender).

Fetches time out after 3 s of silence and are tried 3 times, and a body must come with its
Content-Length, as the client's fetches do.

Run it inside the crowd's namespace; it reads commands on standard input and answers each
with one JSON line on standard output:

    ip netns exec <crowd ns> /usr/bin/python3 lab/pc_emulator.py --server 10.77.0.1 \\
        --addresses 10.77.1.1-250,10.77.2.1-50 [--key KEY] [--download-seconds 60]

    stats           counters of the whole crowd (commands taken, fetches, tasks, ...)
    fetch NAME      every PC GETs /NAME at once (connections made first, then all requests
                    together); the statuses, complete bodies and the slowest fetch
    quit

The first line it writes is {"ready": <PCs>} once every port is bound.
"""

import argparse
import asyncio
import collections
import hashlib
import hmac
import json
import os
import random
import socket
import struct
import subprocess
import sys
import time
import zlib

SERVER_PORT = 11441
PC_PORT = 11442
HTTP_PORT = 11402
SILENCE = 3.0  # seconds without a byte after which a fetch attempt gives up
ATTEMPTS = 3
REPORT_EVERY = 3.0
TORRENT_WAIT = 3.0  # between "gettorrent|" and the fetch of the torrent
LIMITS = {"list": 16 << 20, "torrent": 64 << 20, "index": 128 << 20}
STAMP_WINDOW_US = 120_000_000
EVERY_PC = "255.255.255.255"


# --- packets and the keyed channel -------------------------------------------------------

def pack(text):
    payload = text.encode("utf-8") + b"\0"
    return struct.pack("<iI", len(payload), 0) + zlib.compress(payload)


def unpack(datagram):
    """The text of a packet; None when it is not one (1 MiB at most, as the client takes)."""
    if len(datagram) < 9:
        return None
    (length,) = struct.unpack_from("<i", datagram, 0)
    if length < 0 or length > 1 << 20:
        return None
    try:
        inflater = zlib.decompressobj()
        payload = inflater.decompress(datagram[8:], length + 1)
        if inflater.unconsumed_tail or not inflater.eof:
            return None
    except zlib.error:
        return None
    return payload.split(b"\0", 1)[0].decode("utf-8", errors="replace")


class PcKey:
    """The PC's end of the keyed channel (the server's end is cafe_server.ChannelKey)."""

    TO_PC = 1
    TO_SERVER = 2

    def __init__(self, key, own_address):
        self.key = key.encode("utf-8")
        self.own = {socket.inet_aton(own_address), socket.inet_aton(EVERY_PC)}
        self.last_sent = 0
        self.last_taken = {}  # sender -> stamp

    def _tag(self, direction, recipient, signed):
        return hmac.new(self.key, bytes([direction]) + recipient + signed, hashlib.sha256).digest()

    def seal(self, packet, recipient):
        stamp = max(time.time_ns() // 1000, self.last_sent + 1)
        self.last_sent = stamp
        signed = packet + struct.pack(">Q", stamp)
        return signed + self._tag(self.TO_SERVER, socket.inet_aton(recipient), signed)

    def open(self, datagram, sender):
        """The packet of an authentic, new datagram; None otherwise (the reason counted)."""
        if len(datagram) < 40:
            return None, "short"
        signed, tag = datagram[:-32], datagram[-32:]
        if not any(hmac.compare_digest(tag, self._tag(self.TO_PC, own, signed))
                   for own in self.own):
            return None, "tag"
        (stamp,) = struct.unpack(">Q", signed[-8:])
        if abs(stamp - time.time_ns() // 1000) > STAMP_WINDOW_US:
            return None, "stamp out of window"
        if stamp <= self.last_taken.get(sender, 0):
            return None, "replayed"
        self.last_taken[sender] = stamp
        return signed[:-8], None


# --- HTTP ------------------------------------------------------------------------------

class FetchError(Exception):
    pass


async def _read(reader, count=None, line=False):
    try:
        if line:
            data = await asyncio.wait_for(reader.readline(), SILENCE)
        else:
            data = await asyncio.wait_for(reader.read(count), SILENCE)
    except asyncio.TimeoutError:
        raise FetchError("3 s of silence") from None
    return data


async def connect(server, port, source):
    try:
        return await asyncio.wait_for(
            asyncio.open_connection(server, port, local_addr=(source, 0)), SILENCE)
    except (OSError, asyncio.TimeoutError) as error:
        raise FetchError(f"connect: {error or 'timed out'}") from None


async def exchange(reader, writer, server, port, name, limit):
    """Sends one GET and reads the answer: (status, body). Raises FetchError for a reply the
    client would not take (no Content-Length, a body cut short or too large)."""
    try:
        writer.write(f"GET /{name} HTTP/1.1\r\nHost: {server}:{port}\r\n"
                     f"Accept: */*\r\nConnection: close\r\n\r\n".encode())
        await writer.drain()
        status_line = await _read(reader, line=True)
        parts = status_line.split()
        if len(parts) < 2 or not parts[1].isdigit():
            raise FetchError(f"no status line: {status_line[:40]!r}")
        status = int(parts[1])
        length = None
        while True:
            header = await _read(reader, line=True)
            if header in (b"\r\n", b"\n", b""):
                break
            key, _, value = header.decode("latin-1").partition(":")
            if key.strip().lower() == "content-length":
                length = int(value.strip())
        if length is None:
            raise FetchError(f"status {status} without Content-Length")
        if length > limit:
            raise FetchError(f"{length} bytes, above the limit")
        body = bytearray()
        while len(body) < length:
            chunk = await _read(reader, min(1 << 16, length - len(body)))
            if not chunk:
                raise FetchError(f"body cut at {len(body)} of {length} bytes")
            body += chunk
        return status, bytes(body)
    except (OSError, ValueError) as error:
        raise FetchError(str(error)) from None
    finally:
        writer.close()


async def http_get(server, port, source, name, limit):
    """GET /name as the client's fetch does: 3 attempts; only a 200 counts."""
    error = None
    for _ in range(ATTEMPTS):
        try:
            reader, writer = await connect(server, port, source)
            status, body = await exchange(reader, writer, server, port, name, limit)
            if status == 200:
                return body
            error = FetchError(f"status {status}")
        except FetchError as failed:
            error = failed
    raise error


# --- the sync list ---------------------------------------------------------------------

def decode_text(data):
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le", errors="replace")
    if data.startswith(b"\xfe\xff"):
        return data[2:].decode("utf-16-be", errors="replace")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return data.decode("utf-8", errors="replace")


def sections(text):
    """{section: [(key, value), ...]} of an INI text, keys in order."""
    out = collections.defaultdict(list)
    current = None
    for line in text.replace("\r\n", "\n").split("\n"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].upper()
        elif current and "=" in line:
            key, _, value = line.partition("=")
            out[current].append((key.strip(), value))
    return out


def leading_int(text, default=0):
    text = text.strip()
    digits = ""
    for ch in text:
        if ch.isdigit() or (ch == "-" and not digits):
            digits += ch
        else:
            break
    try:
        return int(digits)
    except ValueError:
        return default


# --- one PC ----------------------------------------------------------------------------

class Task:
    def __init__(self, game, name, size_mb, path, drive_set):
        self.game = game
        self.name = name
        self.size_mb = max(0.01, float(size_mb or 0))
        self.path = path
        self.drive_set = drive_set
        self.state = 0  # 0 waiting, 1 full download, 2 pieces, 3 done
        self.running = False
        self.started = 0.0
        self.duration = 0.0
        self.index_sha = None
        self.stopped = False

    def percent(self, now):
        if not self.running:
            return 0
        return min(100, int(100 * (now - self.started) / max(self.duration, 0.001)))


class _Endpoint(asyncio.DatagramProtocol):
    def __init__(self, pc):
        self.pc = pc

    def datagram_received(self, data, sender):
        self.pc.received(data, sender)


class Pc:
    def __init__(self, crowd, address):
        self.crowd = crowd
        self.address = address
        self.key = PcKey(crowd.key, address) if crowd.key else None
        self.transport = None
        self.reply_to = (crowd.server, crowd.server_port)
        self.busy = False
        self.tasks = []
        self.max_task = 1
        self.hashes = {}  # game -> (torrent sha, index sha), from a keyed list
        self.installed = {}  # game -> (index sha, folder)
        self.first_command = None  # seconds after the crowd started
        self.first_sweep = None  # the first "gettasknu"
        self.wake = asyncio.Event()
        self.runner = None

    async def open(self):
        self.transport, _ = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: _Endpoint(self), local_addr=(self.address, self.crowd.pc_port))
        self.runner = asyncio.ensure_future(self.run_tasks())
        asyncio.ensure_future(self.report_loop())

    # The command channel.

    def send(self, text):
        packet = pack(text)
        if self.key:
            packet = self.key.seal(packet, self.reply_to[0])
        self.transport.sendto(packet, self.reply_to)
        self.crowd.count("sent " + text.split("|", 1)[0])

    def received(self, data, sender):
        stats = self.crowd
        if sender[0] != stats.server:
            stats.count("dropped: foreign sender")
            return
        if self.busy:  # the client drops what comes while it fetches its list, unopened
            stats.count("dropped: busy")
            return
        if self.key:
            data, reason = self.key.open(data, sender[0])
            if data is None:
                stats.count("dropped: " + reason)
                return
        text = unpack(data)
        if text is None:
            stats.count("dropped: not a packet")
            return
        self.reply_to = sender
        now = stats.clock()
        if self.first_command is None:
            self.first_command = now
        word = text.split("|", 1)[0]
        stats.count("taken " + word)
        try:
            self.command(word, text, now)
        except Exception as error:  # a bad command is refused, never the end of the crowd
            stats.count(f"refused {word}: {type(error).__name__}")

    def command(self, word, text, now):
        fields = text.split("|")
        if word == "gettasknu":
            if self.first_sweep is None:
                self.first_sweep = now
            self.send(f"gettasknu|{len(self.tasks)}")
        elif word == "downlist":
            self.busy = True
            self.send("syncstate")
            asyncio.ensure_future(self.down_list(fields[1] if len(fields) > 1 else ""))
        elif word == "gettaskstate":
            items = "".join(f"{t.game}*{t.state}\r\n" for t in self.tasks)
            if items:
                self.send("gettaskstate|" + items)
        elif word == "getnowtaskstate":
            lines = self.progress_lines()
            if lines:
                self.send(f"getnowtaskstate|{len(lines)}\r\n" + "".join(lines))
        elif word == "getclientstate":
            self.send(f"{text}|{120.5 + len(self.installed):.1f}|{380.25:.2f}")
        elif word == "p2pinfo":
            self.max_task = leading_int(fields[1] if len(fields) > 1 else "0")
            self.wake.set()
        elif word == "stoptask":
            ids = {leading_int(item) for item in (fields[4] if len(fields) > 4 else "").split("\r\n")}
            for task in [t for t in self.tasks if t.game in ids]:
                task.stopped = True
                self.tasks.remove(task)
                self.crowd.count("tasks stopped")
            self.wake.set()
        elif word == "delgame":
            path = fields[1] if len(fields) > 1 else ""
            for game, (_, folder) in list(self.installed.items()):
                if folder.lower() == path.lower():
                    del self.installed[game]
                    self.crowd.count("games deleted")

    # The sync list.

    async def down_list(self, list_hash):
        crowd = self.crowd
        started = time.monotonic()
        try:
            data = await http_get(crowd.server, crowd.http_port, self.address, "SyncList.ini",
                                  LIMITS["list"])
        except FetchError as error:
            crowd.fetch_failed("list", error)
            self.busy = False
            return
        crowd.fetched("list", len(data), time.monotonic() - started)
        try:
            if self.key and hashlib.sha256(data).hexdigest().lower() != list_hash.lower():
                crowd.count("list refused: SHA-256 differs")
                return
            self.take_list(sections(decode_text(data)))
        finally:
            self.busy = False
            self.wake.set()

    def take_list(self, ini):
        system = {k.upper(): v for k, v in ini.get("SYSTEM", [])}
        drive_set = system.get("DRIVESET", "")
        max_task = leading_int(system.get("MAXTASK", "1"))
        self.max_task = max_task if max_task else 1
        if self.key:
            self.hashes = {}
            for key, value in ini.get("HASHES", []):
                pair = value.split(",")
                if len(pair) == 2:
                    self.hashes[leading_int(key)] = (pair[0].strip().lower(), pair[1].strip().lower())
        drive = drive_set[-1:] if drive_set else ""
        for key, value in ini.get("LIST", []):
            game = leading_int(key)
            if game <= 0:
                continue
            fields = value.split("|")
            if len(fields) < 5:  # ends the read here, as in the client
                self.crowd.count("list entry with fewer than 5 fields")
                break
            if any(t.game == game for t in self.tasks):
                continue
            path = drive + fields[4][1:]
            self.tasks.append(Task(game, fields[0], leading_int(fields[3]), path, drive_set))
            self.crowd.count("tasks added")

    # Tasks.

    def progress_lines(self):
        now = time.monotonic()
        lines = []
        for task in self.tasks:
            if not task.running:
                continue
            percent = task.percent(now)
            if percent >= 100:
                lines.append(f"{task.game}|100|||\r\n")
                continue
            left = task.size_mb * (100 - percent) / 100
            speed = task.size_mb * 1024 / max(task.duration, 0.001)
            lines.append(f"{task.game}|{percent}|{task.size_mb:.2f}|{left:.2f}|{speed:.2f}\r\n")
        return lines

    async def report_loop(self):
        # Each PC's 3 s timer has its own phase, as PCs started at different moments have.
        await asyncio.sleep(random.uniform(0, REPORT_EVERY))
        while True:
            lines = self.progress_lines()
            if lines:
                self.send(f"taskstate|{len(lines)}\r\n" + "".join(lines))
                self.crowd.count("reports")
            await asyncio.sleep(REPORT_EVERY)

    async def run_tasks(self):
        while True:
            running = sum(1 for t in self.tasks if t.running)
            waiting = [t for t in self.tasks if not t.running]
            if waiting and running < self.max_task:
                task = waiting[0]
                task.running = True  # counted as it starts, as the client's pipeline runs one start
                asyncio.ensure_future(self.start(task))
                continue
            self.wake.clear()
            await self.wake.wait()

    def remove(self, task, word):
        if task in self.tasks:
            self.tasks.remove(task)
            self.send(f"{word}|{task.drive_set}|{task.game}")
        self.wake.set()

    async def start(self, task):
        crowd = self.crowd
        self.send(f"gettorrent|{task.game}")
        await asyncio.sleep(TORRENT_WAIT)
        if task.stopped:
            return
        files = {}
        for kind, name in (("torrent", f"{task.game}.torrent"), ("index", f"{task.game}.idx")):
            started = time.monotonic()
            try:
                files[kind] = await http_get(crowd.server, crowd.http_port, self.address, name,
                                             LIMITS[kind])
            except FetchError as error:
                crowd.fetch_failed(kind, error)
                return self.remove(task, "taskremove")
            crowd.fetched(kind, len(files[kind]), time.monotonic() - started)
            if task.stopped:
                return
        index_sha = hashlib.sha256(files["index"]).hexdigest().lower()
        if self.key:
            wanted = self.hashes.get(task.game)
            actual = (hashlib.sha256(files["torrent"]).hexdigest().lower(), index_sha)
            if wanted != actual:
                crowd.count("fetch refused: not the files the list vouched for")
                return self.remove(task, "taskremove")
        task.index_sha = index_sha
        same = self.installed.get(task.game, (None, None))[0] == index_sha
        task.state = 2 if task.game in self.installed else 1
        task.started = time.monotonic()
        task.duration = 0.5 if same else crowd.download_seconds * random.uniform(0.9, 1.1)
        if same:
            crowd.count("tasks verified only")
        await asyncio.sleep(task.duration)
        if task.stopped:
            return
        task.state = 3
        self.installed[task.game] = (index_sha, task.path)
        crowd.count("tasks over")
        crowd.over_at.append(crowd.clock())
        self.remove(task, "taskover")


# --- the crowd -------------------------------------------------------------------------

class Crowd:
    def __init__(self, server, addresses, key=None, server_port=SERVER_PORT, pc_port=PC_PORT,
                 http_port=HTTP_PORT, download_seconds=60.0):
        self.server = server
        self.server_port = server_port
        self.pc_port = pc_port
        self.http_port = http_port
        self.key = key
        self.download_seconds = download_seconds
        self.began = time.monotonic()
        self.counters = collections.Counter()
        self.fetch_seconds = collections.defaultdict(float)  # kind -> slowest fetch
        self.fetch_errors = collections.Counter()
        self.over_at = []
        self.pcs = [Pc(self, address) for address in addresses]

    def clock(self):
        return time.monotonic() - self.began

    def count(self, what, n=1):
        self.counters[what] += n

    def fetched(self, kind, size, seconds):
        self.counters[f"fetched {kind}"] += 1
        self.counters[f"fetched {kind} bytes"] += size
        self.fetch_seconds[kind] = max(self.fetch_seconds[kind], seconds)

    def fetch_failed(self, kind, error):
        self.counters[f"failed {kind}"] += 1
        self.fetch_errors[f"{kind}: {error}"] += 1

    async def open(self):
        for pc in self.pcs:
            await pc.open()

    def stats(self):
        heard = [pc.first_command for pc in self.pcs if pc.first_command is not None]
        swept = [pc.first_sweep for pc in self.pcs if pc.first_sweep is not None]
        return {
            "pcs": len(self.pcs),
            "clock": round(self.clock(), 3),
            "heard": len(heard), "last_heard": max(heard, default=None),
            "swept": len(swept), "last_swept": max(swept, default=None),
            "first_swept": min(swept, default=None),
            "tasks": sum(len(pc.tasks) for pc in self.pcs),
            "running": sum(1 for pc in self.pcs for t in pc.tasks if t.running),
            "installed": sum(len(pc.installed) for pc in self.pcs),
            "pcs_installed": sum(1 for pc in self.pcs if pc.installed),
            "last_over": max(self.over_at, default=None),
            "counters": dict(self.counters),
            "slowest_fetch": {k: round(v, 3) for k, v in self.fetch_seconds.items()},
            "fetch_errors": dict(self.fetch_errors.most_common(10)),
        }

    async def fetch_all(self, name):
        """Every PC fetches /name at the same moment: connections first, then the requests
        together. Returns the statuses, the complete bodies and the slowest fetch."""
        gate = asyncio.Event()
        all_connected = asyncio.Event()
        connected = 0

        def arrived():
            nonlocal connected
            connected += 1
            if connected == len(self.pcs):
                all_connected.set()

        async def one(pc):
            try:
                reader, writer = await connect(self.server, self.http_port, pc.address)
            except FetchError as error:
                arrived()
                return "connect failed", 0, 0.0, str(error)
            arrived()
            await gate.wait()
            started = time.monotonic()
            try:
                status, body = await exchange(reader, writer, self.server, self.http_port, name,
                                              LIMITS["index"])
            except FetchError as error:
                return "failed", 0, time.monotonic() - started, str(error)
            return status, len(body), time.monotonic() - started, None

        jobs = [asyncio.ensure_future(one(pc)) for pc in self.pcs]
        await all_connected.wait()  # every connection made (or failed) before any request
        gate.set()
        results = await asyncio.gather(*jobs)
        statuses = collections.Counter(str(r[0]) for r in results)
        sizes = collections.Counter(r[1] for r in results if r[0] == 200)
        errors = collections.Counter(r[3] for r in results if r[3])
        return {"name": name, "pcs": len(results), "statuses": dict(statuses),
                "ok": statuses.get("200", 0), "sizes": {str(k): v for k, v in sizes.items()},
                "slowest": round(max((r[2] for r in results), default=0), 3),
                "errors": dict(errors.most_common(5))}


def parse_addresses(text):
    """"10.77.1.1-250,10.77.2.1-50" -> the addresses, in order."""
    out = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        base, _, last = part.rpartition(".")
        first, _, end = last.partition("-")
        for n in range(int(first), int(end or first) + 1):
            out.append(f"{base}.{n}")
    return out


def address_spec(addresses):
    """The --addresses text of a list of addresses (the inverse of parse_addresses for
    addresses that run on within each /24)."""
    blocks = {}
    for address in addresses:
        base, _, last = address.rpartition(".")
        blocks.setdefault(base, []).append(int(last))
    return ",".join(f"{base}.{min(n)}-{max(n)}" for base, n in blocks.items())


class CrowdProcess:
    """The emulator as a process in a café's crowd namespace (lab/cafe_net.py), driven
    through its standard input: `ask("stats")`, `ask("fetch 7.idx")`."""

    def __init__(self, cafe, server_address, count, key=None, download_seconds=60.0):
        argv = ["/usr/bin/python3", os.path.abspath(__file__), "--server", server_address,
                "--addresses", address_spec([cafe.crowd_addr(i) for i in range(count)]),
                "--download-seconds", str(download_seconds)]
        env = dict(os.environ, FERROW_CHANNEL_KEY=key or "")  # not on the command line
        self.process = cafe.run_in(cafe.crowd_ns, argv, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True, env=env)
        self.pid = self.process.pid
        ready = json.loads(self.process.stdout.readline() or "{}")
        if ready.get("ready") != count:
            self.close()
            raise RuntimeError(f"the PC emulator did not start: {ready}")

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the PC emulator ended")
        return json.loads(line)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, ValueError):
                pass
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass


async def serve(crowd):
    await crowd.open()
    print(json.dumps({"ready": len(crowd.pcs)}), flush=True)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = (await reader.readline()).decode().strip()
        if not line or line == "quit":
            break
        word, _, argument = line.partition(" ")
        if word == "stats":
            answer = crowd.stats()
        elif word == "fetch":
            answer = await crowd.fetch_all(argument.strip())
        else:
            answer = {"error": f"unknown command {word!r}"}
        print(json.dumps(answer), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the PCs' SERVERIP")
    parser.add_argument("--addresses", required=True,
                        help="the PCs' addresses: a.b.c.FIRST-LAST,... (they must be this "
                             "machine's)")
    parser.add_argument("--key", default=os.environ.get("FERROW_CHANNEL_KEY"),
                        help="the channel key (default: $FERROW_CHANNEL_KEY; none: plain)")
    parser.add_argument("--download-seconds", type=float, default=60.0,
                        help="how long an emulated download runs (±10%%)")
    parser.add_argument("--http-port", type=int, default=HTTP_PORT)
    parser.add_argument("--server-port", type=int, default=SERVER_PORT)
    parser.add_argument("--pc-port", type=int, default=PC_PORT)
    args = parser.parse_args()
    crowd = Crowd(args.server, parse_addresses(args.addresses), args.key or None,
                  args.server_port, args.pc_port, args.http_port, args.download_seconds)
    asyncio.run(serve(crowd))


if __name__ == "__main__":
    main()

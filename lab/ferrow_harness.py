"""A Ferrow client in a folder of its own, and game folders to sync, for end-to-end tests
and the demo. The client talks to a CafeServer (lab/cafe_server.py) on loopback."""

import filecmp
import hashlib
import os
import random
import shutil
import signal
import subprocess
import time

BIN = os.environ.get("FERROW_BIN", os.path.join(os.path.dirname(__file__), "../build/native/bin"))
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../scripts/wine-run.sh")


# The client's command port (UDP), bound at start-up.
CHANNEL_PORT = 11442


def _udp_inodes(port, pid):
    """Inodes of the UDP sockets bound to `port` in the network namespace of process `pid`."""
    inodes = set()
    for table in (f"/proc/{pid}/net/udp", f"/proc/{pid}/net/udp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(int(fields[9]))
    return inodes


def _socket_inodes(pid):
    """Inodes of the sockets process `pid` holds open."""
    inodes = set()
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def udp_port_bound(port, pid):
    """True when process `pid` itself holds a UDP socket bound to `port`: a socket of another
    process on that port (one a killed program's wineserver still holds, say) does not count."""
    bound = _udp_inodes(port, pid)
    return bool(bound) and bool(bound & _socket_inodes(pid))


def udp_port_free(port, pid="self"):
    """True when no socket of the network namespace of process `pid` is bound to `port`."""
    return not _udp_inodes(port, pid)


def wait_for_channel(alive, timeout, pid, held_by_pid=True):
    """Returns once process `pid` (the client) has bound its command port; fails when alive()
    turns false first. With `held_by_pid` False any socket of the process's network namespace
    on the port counts (for a Wine client, whose sockets the wineserver makes: the caller
    has seen the port free before the client started)."""
    deadline = time.monotonic() + timeout
    bound = udp_port_bound if held_by_pid else lambda port, pid: not udp_port_free(port, pid)
    while not bound(CHANNEL_PORT, pid):
        assert alive(), "the client ended at start-up"
        assert time.monotonic() < deadline, "the client did not open its command port"
        time.sleep(0.05)
    assert alive(), "the client ended at start-up"


def wait_for_channel_free(timeout, pid="self"):
    """Returns once nothing in the network namespace of process `pid` holds the command port
    any more (under Wine the wineserver lets a killed client's socket go a little later)."""
    assert wait_until(lambda: udp_port_free(CHANNEL_PORT, pid), timeout, step=0.05), \
        "the command port stayed bound after the client ended"


# The settings of a client's moved wall clock (lab/clock_shift.cpp), which a Wine client's
# server shares: see wait_for_own_wineserver.
CLOCK_SETTINGS = ("LD_PRELOAD", "FERROW_CLOCK_FILE")


def _environment(pid):
    """The environment process `pid` started with; None once it has ended."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            entries = f.read().decode(errors="replace").split("\0")
    except OSError:
        return None
    return dict(entry.split("=", 1) for entry in entries if "=" in entry)


def _wineservers(prefix):
    """The Wine servers of `prefix` that run now: {process id: its environment}."""
    servers = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.path.basename(os.readlink(f"/proc/{entry}/exe")).startswith("wineserver"):
                continue
        except OSError:
            continue
        env = _environment(entry)
        if env is not None and os.path.abspath(env.get("WINEPREFIX", "")) == prefix:
            servers[int(entry)] = env
    return servers


def _network_namespace(pid):
    try:
        return os.readlink(f"/proc/{pid}/ns/net")
    except OSError:
        return None


def wait_for_own_wineserver(prefix, env, timeout):
    """Returns once no Wine server of `prefix` runs that a Wine program started now with `env`
    must not join. A Wine program joins the prefix's running server, wherever that was
    started: one an earlier test left behind (it ends a few seconds after its last program)
    makes the program's sockets in that test's network namespace, where this test never
    sees them, and keeps that test's wall clock for its timeouts."""
    here = _network_namespace("self")

    def foreign():
        return [pid for pid, server_env in _wineservers(prefix).items()
                if _network_namespace(pid) not in (here, None)
                or any(server_env.get(k) != env.get(k) for k in CLOCK_SETTINGS)]

    assert wait_until(lambda: not foreign(), timeout, step=0.05), \
        f"the Wine server of an earlier test kept running: {foreign()}"


def tool(name):
    return os.path.join(BIN, name)


def pack_tool():
    """The package builder, a native program: $FERROW_PACK, else the one in BIN."""
    return os.environ.get("FERROW_PACK") or tool("ferrow_pack")


def native_tool(name):
    """A program or library of the native build, for the tests of either build: beside the
    package builder."""
    return os.path.join(os.path.dirname(pack_tool()), name)


class Client:
    """FerrowService with its engine and deletion library copied into `folder`, drive E:
    mapped to `drive_e`.

    With `wine=True` it is the Windows build (FerrowService.exe and its DLLs from BIN) run
    headless under Wine in the private prefix $WINEPREFIX (default: "wineprefix-e2e" beside
    BIN), where E: is a Wine drive: the link dosdevices/e: points at `drive_e`. One Wine
    client runs at a time per prefix."""

    def __init__(self, folder, drive_e, p2p_port=16881, server="127.0.0.1", wine=False,
                 channel_key=None, env=None, launch=None):
        """`launch(argv, cwd, env)` starts the native client elsewhere (in a network
        namespace, say) and returns its process; by default it runs here."""
        self.launch = launch or (lambda argv, cwd, env: subprocess.Popen(argv, cwd=cwd, env=env))
        self.folder = os.path.abspath(folder)
        self.env = dict(os.environ, **(env or {}))
        self.drive_e = os.path.abspath(drive_e)
        self.wine = wine
        os.makedirs(self.folder, exist_ok=True)
        os.makedirs(self.drive_e, exist_ok=True)
        if wine:
            files = ("FerrowService.exe", "LumoraP2P.dll", "Dravik.dll")
            drives = ""  # Windows has drive letters of its own
            self.prefix = os.path.abspath(os.environ.get(
                "WINEPREFIX", os.path.join(BIN, "..", "wineprefix-e2e")))
        else:
            files = ("FerrowService", "libLumoraP2P.so", "libDravik.so")
            drives = f"[DRIVES]\r\nE={self.drive_e}\r\n"
        for name in files:
            shutil.copy2(tool(name), self.folder)
        with open(os.path.join(self.folder, "CONFIG.INI"), "w", newline="") as out:
            key = f"CHANNELKEY={channel_key}\r\n" if channel_key else ""
            out.write(f"[SYSTEM]\r\nP2PPort={p2p_port}\r\nSERVERIP={server}\r\n{key}{drives}")
        self.process = None

    def wine_env(self):
        return dict(self.env, WINEPREFIX=self.prefix, WINEDEBUG="-all")

    def wine_command(self, *args, timeout=120):
        """Runs a program of the prefix (wine CMD ARGS...) and returns its exit code."""
        return subprocess.run([WINE_RUN, *args], env=self.wine_env(), cwd=self.folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode

    def map_wine_drive(self):
        # The first run makes the prefix (several seconds); later runs reuse it.
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            os.makedirs(self.prefix, exist_ok=True)
            self.wine_command("cmd", "/c", "exit")
        link = os.path.join(self.prefix, "dosdevices", "e:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.drive_e, link)

    def start(self, timeout=60):
        """Starts the client and returns once its command port is bound (it opens the port
        first thing at start-up; commands sent from then on wait for it)."""
        if self.wine:
            self.map_wine_drive()
            wait_for_own_wineserver(self.prefix, self.env, timeout)
            # A socket of an earlier Wine client may outlive it a while in the wineserver:
            # once it is gone, the port's next socket is this client's.
            wait_for_channel_free(timeout)
            self.process = subprocess.Popen([WINE_RUN, os.path.join(self.folder, "FerrowService.exe")],
                                            cwd=self.folder, env=self.wine_env())
        else:
            self.process = self.launch([os.path.join(self.folder, "FerrowService")],
                                       self.folder, self.env)
        wait_for_channel(lambda: self.process.poll() is None, timeout, self.process.pid,
                         held_by_pid=not self.wine)

    def run_to_end(self, timeout=60):
        """Runs the client as start() does, but for a start that fails: returns its exit code
        once it has ended by itself."""
        if self.wine:
            self.map_wine_drive()
            wait_for_own_wineserver(self.prefix, self.env, timeout)
            self.process = subprocess.Popen([WINE_RUN, os.path.join(self.folder, "FerrowService.exe")],
                                            cwd=self.folder, env=self.wine_env())
        else:
            self.process = self.launch([os.path.join(self.folder, "FerrowService")],
                                       self.folder, self.env)
        return self.process.wait(timeout)

    def kill(self):
        """Ends the client at once, as a power cut would: no handler of its own runs."""
        self.process.kill()
        self.process.wait()

    def close_request(self):
        """Asks the client to end: SIGTERM, or under Wine WM_CLOSE to its windows."""
        if self.wine:
            self.wine_command("taskkill", "/IM", "FerrowService.exe", timeout=60)
        else:
            self.process.send_signal(signal.SIGTERM)

    def stop(self, timeout=None):
        """Asks the client to end and returns its exit code. The bound only tells a client
        that hangs from a slow one: under Wine, with three test chains sharing two cores, a
        close request can take longer than 30 s."""
        if timeout is None:
            timeout = 120 if self.wine else 30
        if self.process and self.process.poll() is None:
            try:
                self.close_request()
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.ensure_ended()
                raise AssertionError("the client did not stop on its close request")
        return self.process.returncode if self.process else None

    def ensure_ended(self):
        """Ends the client at once if it still runs, so that the next test finds its ports
        free. Under Wine the program outlives its loader process in the prefix's wineserver:
        every program of the prefix is ended with it."""
        if not self.process or self.process.poll() is not None:
            return
        self.process.kill()
        self.process.wait()
        if self.wine:
            wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
            subprocess.run([wineserver, "-k"], env=self.wine_env(), check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def game_folder(self, name):
        return os.path.join(self.drive_e, "Games", name)

    def error_log(self, timeout=30):
        """The error log's text. The client writes the file anew for each record (truncated,
        then written): a read between the two finds it empty or cut, and is made again."""
        path = os.path.join(self.folder, "Error.Log")
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except FileNotFoundError:
                return ""
            if text.endswith("\n") or time.monotonic() > deadline:
                return text
            time.sleep(0.01)

    def error_records(self):
        """The error log's records (its lines), to tell the new ones later (new_errors)."""
        return set(self.error_log().splitlines())

    def new_errors(self, before):
        """The records written since `before` (an earlier error_records()), as text."""
        return "\n".join(line for line in self.error_log().splitlines() if line not in before)

    def temp_files(self):
        temp = os.path.join(self.folder, "SyncTemp")
        return sorted(f for f in os.listdir(temp) if f != "SyncList.ini") if os.path.isdir(temp) else []


def make_game(folder, seed=1, small_files=200, big_files=2, big_size=12 << 20, empty_dirs=("Logs",)):
    """A game folder: many small files in nested folders, a few files over 10 MiB, empty
    folders and an empty file. The same seed gives the same bytes."""
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for i in range(small_files):
        sub = os.path.join(folder, "Data", f"Pack{i % 7}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"file{i:04d}.dat"), "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 40000)))
    for i in range(big_files):
        with open(os.path.join(folder, f"Big{i}.pak"), "wb") as out:
            out.write(rng.randbytes(big_size + i * 7777))
    with open(os.path.join(folder, "empty.cfg"), "wb"):
        pass
    with open(os.path.join(folder, "Game.exe"), "wb") as out:
        out.write(rng.randbytes(300000))
    for name in empty_dirs:
        os.makedirs(os.path.join(folder, name), exist_ok=True)


def change_bytes(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def tree(folder):
    """Relative paths of every file and folder below `folder`, with a digest of each file."""
    out = {}
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as content:
                out[os.path.normpath(os.path.join(rel, f))] = hashlib.sha1(content.read()).hexdigest()
    return out


def wait_until(predicate, timeout, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False

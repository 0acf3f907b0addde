"""A real ferrow-server for end-to-end tests: started from a config file in a folder of its
own, inside the server's network namespace of a café (lab/cafe_net.py), and driven through
its command line (`ferrow-server status --json`, `publish`, `rollout`, ...) as an operator
would. Root only (namespaces).

    server = FerrowServer(work, cafe, clock_file=path)
    server.start()
    server.cli("publish", "1001", folder, "--name", "Alpha")
    server.wait(lambda: ..., 60, "every PC is current")
    server.kill()       # SIGKILL, as a power cut
    server.start()      # on the same data folder

Its wall clock can be moved (lab/clock_shift.cpp): write "+3600" to `clock_file`.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import time

import ferrow_harness as fh

API_HOST, API_PORT = "127.0.0.1", 11480


class CommandError(AssertionError):
    """A command of ferrow-server ended with a non-zero status."""

    def __init__(self, argv, result):
        super().__init__(f"ferrow-server {' '.join(argv)}: exit {result.returncode}\n"
                         f"stdout: {result.stdout.strip()}\nstderr: {result.stderr.strip()}")
        self.returncode = result.returncode
        self.stderr = result.stderr


def dotted(value):
    """An IPv4 address as text, from text or a number in host byte order."""
    if isinstance(value, int):
        return socket.inet_ntoa(struct.pack(">I", value))
    return str(value)


def _find_cells(doc, pc=None, out=None):
    """The (PC, game) cells of a status document, whatever nesting it uses: a dict with a
    game and a phase is a cell; its PC is its own address field or that of the nearest
    dict around it that has one."""
    out = [] if out is None else out
    if isinstance(doc, list):
        for item in doc:
            _find_cells(item, pc, out)
    elif isinstance(doc, dict):
        for key in ("pc", "address", "ip"):
            if key in doc and not isinstance(doc[key], (dict, list)):
                pc = dotted(doc[key])
                break
        if "phase" in doc and ("game" in doc or "game_id" in doc) and pc is not None:
            game = doc.get("game", doc.get("game_id"))
            if isinstance(game, dict):
                game = game.get("id")
            cell = dict(doc, pc=pc, game=int(game))
            for key in ("wanted", "pinned", "observed", "percent"):
                cell[key] = int(cell.get(key) or 0)
            out.append(cell)
            return out
        for value in doc.values():
            if isinstance(value, (dict, list)):
                _find_cells(value, pc, out)
    return out


def _find_number(doc, names):
    """The first number under one of `names` anywhere in a document; None when none."""
    if isinstance(doc, dict):
        for key, value in doc.items():
            if key in names and isinstance(value, (int, float)) and not isinstance(value, bool):
                return value
        for value in doc.values():
            found = _find_number(value, names)
            if found is not None:
                return found
    elif isinstance(doc, list):
        for item in doc:
            found = _find_number(item, names)
            if found is not None:
                return found
    return None


class FerrowServer:
    """ferrow-server with its data folder below `work`, at the café's server address."""

    def __init__(self, work, cafe, clock_file=None, settings=None):
        self.work = os.path.abspath(work)
        self.cafe = cafe
        self.ns = cafe.server_ns
        self.address = cafe.addr("server")
        self.data = os.path.join(self.work, "data")
        self.config = os.path.join(self.work, "server.ini")
        self.log_path = os.path.join(self.work, "server.log")
        os.makedirs(self.work, exist_ok=True)
        with open(self.config, "w") as out:
            out.write(f"[server]\ndata={self.data}\naddress={self.address}\n"
                      f"api={API_HOST}:{API_PORT}\n")
            for key, value in (settings or {}).items():
                out.write(f"{key}={value}\n")
        self.env = dict(os.environ)
        self.env.pop("FERROW_SERVER_API", None)
        if clock_file:
            self.env.update(LD_PRELOAD=fh.native_tool("libferrow_clock_shift.so"),
                            FERROW_CLOCK_FILE=clock_file)
        self.process = None

    # --- the process ------------------------------------------------------------------

    def start(self, timeout=60):
        """Starts `ferrow-server run` and returns once its API answers."""
        with open(self.log_path, "ab") as log:
            self.process = self.cafe.run_in(
                self.ns, [fh.tool("ferrow-server"), "run", "--config", self.config],
                stdout=log, stderr=subprocess.STDOUT, env=self.env)
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise AssertionError(f"ferrow-server ended at start-up "
                                     f"({self.process.returncode}):\n{self.log_tail()}")
            if self.run("status", "--json").returncode == 0:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"the API did not answer:\n{self.log_tail()}")
            time.sleep(0.05)

    def kill(self):
        """SIGKILL: no handler of the server runs (`ip netns exec` execs the program, so the
        process is the server itself)."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self, timeout=30):
        """SIGTERM, as the service manager stops it; returns the exit status."""
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("ferrow-server did not stop on SIGTERM")

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    # --- the command line -------------------------------------------------------------

    def run(self, *args, timeout=120):
        """Runs `ferrow-server ARGS` in the server's namespace (its API is on loopback
        there); returns the completed process."""
        return subprocess.run(["ip", "netns", "exec", self.ns, fh.tool("ferrow-server"),
                               *map(str, args)], capture_output=True, text=True,
                              timeout=timeout)

    def cli(self, *args, timeout=120):
        """Runs a command that must succeed; returns its standard output."""
        result = self.run(*args, timeout=timeout)
        if result.returncode != 0:
            error = CommandError(list(map(str, args)), result)
            error.args = (f"{error.args[0]}\nserver log:\n{self.log_tail()}",)
            raise error
        return result.stdout

    def json(self, *args):
        return json.loads(self.cli(*args, "--json"))

    # --- what it knows ----------------------------------------------------------------

    def publish(self, game, folder, name):
        """Publishes a folder as the game's next version; returns the version number."""
        out = self.cli("publish", game, folder, "--name", name, "--category", "Online",
                       "--path", f"D:\\Games\\{name}")
        words = out.split()
        assert words[:1] == ["game"] and "published" in words, out
        return int(words[words.index("version") + 1])

    def rollout(self, game, version="latest", *target):
        """Starts a rollout (target: "--all" unless given); returns its id."""
        out = self.cli("rollout", game, version, *(target or ("--all",)))
        words = out.split()
        assert words[:1] == ["rollout"] and "started" in words, out
        return int(words[1])

    def status(self):
        return self.json("status")

    def cells(self, doc=None):
        """{(pc address, game): cell} from `status --json` (or `doc`)."""
        return {(c["pc"], c["game"]): c for c in _find_cells(self.status() if doc is None else doc)}

    def pcs(self):
        doc = self.json("pcs")
        if isinstance(doc, dict):
            doc = doc.get("pcs", [])
        return {dotted(p.get("address", p.get("ip", p.get("pc")))): p for p in doc}

    def rollouts(self):
        doc = self.json("rollouts")
        return doc.get("rollouts", []) if isinstance(doc, dict) else doc

    def versions(self, game):
        doc = self.json("versions", game)
        return doc.get("versions", []) if isinstance(doc, dict) else doc

    def events(self, *filters):
        doc = self.json("events", *filters)
        return doc.get("events", []) if isinstance(doc, dict) else doc

    def seeder_uploaded(self):
        """Bytes the seeder has sent since the server started, as its status tells; None
        when the status does not tell."""
        return _find_number(self.status(), ("uploaded", "seeder_uploaded", "uploaded_bytes"))

    def current(self, game, version, pcs):
        """True when every PC in `pcs` runs `version` of `game` and has nothing left to do."""
        cells = self.cells()
        return all((pc, game) in cells and cells[(pc, game)]["observed"] == version
                   and cells[(pc, game)]["phase"] == "current" for pc in pcs)

    def wait(self, predicate, timeout, what, step=0.2):
        """Polls `predicate` until it holds; fails with `what` and the server's status."""
        deadline = time.monotonic() + timeout
        while not predicate():
            if self.process is not None and self.process.poll() is not None:
                raise AssertionError(f"ferrow-server ended ({self.process.returncode}) while "
                                     f"waiting until {what}:\n{self.log_tail()}")
            if time.monotonic() > deadline:
                try:
                    state = json.dumps(self.status(), indent=1)[:6000]
                except Exception as error:  # the report of the failure must not fail
                    state = repr(error)
                raise AssertionError(f"not within {timeout} s: {what}\nstatus: {state}\n"
                                     f"log:\n{self.log_tail()}")
            time.sleep(step)


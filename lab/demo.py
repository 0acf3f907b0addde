#!/usr/bin/python3
"""The demo: the café server (ferrow-server) and one client PC on this machine's loopback,
syncing a sample game, then a patch of it.

1. Starts ferrow-server with a data folder of its own, sets its drive and channel key, and
   publishes a sample game of a few hundred MB (thousands of small files, several files over
   10 MiB, empty folders) as version 1.
2. Starts FerrowService with a saves folder kept by "\\NoKillDir.dat" and the same key; the
   server finds it, a rollout brings it version 1.
3. Changes a few files of the game and publishes version 2, puts an extra file and a save
   into the client's copy, rolls version 2 out: only the changed pieces move, the extra file
   is cleaned, the save stays.
4. Shows the server's status and events, then stops the client and the server.
"""

import contextlib
import os
import secrets
import shutil
import subprocess
import sys
import time

import ferrow_harness as fh
from server_harness import FerrowServer

PIECE = 1 << 20
GAME = 1001
PC = "127.0.0.1"


class _Loopback:
    """The café FerrowServer runs in, for a server and a client on this machine: no
    namespaces, every address the loopback's."""

    server_ns = None

    @staticmethod
    def addr(who):
        return PC

    @staticmethod
    def run_in(ns, argv, **popen_args):
        return subprocess.Popen(argv, **popen_args)

    @staticmethod
    @contextlib.contextmanager
    def inside(ns):
        yield


class LocalServer(FerrowServer):
    """ferrow-server on loopback; its commands run here."""

    def __init__(self, work):
        super().__init__(work, _Loopback())

    def run(self, *args, timeout=120):
        return subprocess.run([fh.tool("ferrow-server"), *map(str, args)],
                              capture_output=True, text=True, timeout=timeout)


def say(text):
    print(f"demo: {text}", flush=True)


def patch(path, offset, data):
    """Changes bytes of a file by writing it anew (a new file in its place): a published
    version may share the old file's data."""
    with open(path, "rb") as f:
        content = bytearray(f.read())
    content[offset:offset + len(data)] = data
    with open(path + ".new", "wb") as out:
        out.write(content)
    os.replace(path + ".new", path)


def sync(server, version, timeout=900):
    """Rolls `version` of the game out to the PC and shows its progress until the server
    lists it current; returns the seconds it took."""
    started = time.monotonic()
    say(server.cli("rollout", GAME, version, "--pcs", PC).strip())
    shown = None
    deadline = started + timeout
    while True:
        cell = server.cells().get((PC, GAME), {})
        state = (cell.get("phase"), cell.get("percent"))
        if state != shown and cell:
            print(f"  {cell['phase']:<12} {cell['percent']:>3}%  {cell.get('speed_kbs', 0):>9.0f} KB/s",
                  flush=True)
            shown = state
        if cell.get("phase") == "current" and cell.get("observed") == version:
            return time.monotonic() - started
        if cell.get("phase") in ("failed", "attention") or time.monotonic() > deadline:
            raise SystemExit(f"demo: the sync did not end well: {cell}\n{server.log_tail()}")
        time.sleep(1)


def uploaded(server):
    value = server.seeder_uploaded()
    return value or 0


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else os.path.join(fh.BIN, "..", "demo")
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    say(f"working in {work}")

    server = LocalServer(os.path.join(work, "server"))
    server.start()
    # Server and client share a channel key: every command and report carries its tag.
    channel_key = secrets.token_hex(16)
    server.cli("settings", "set", "drive_set=E", f"channel_key={channel_key}")
    client = None
    ok = False
    try:
        game = os.path.join(work, "staging", "Starfall")
        say("making the sample game ...")
        fh.make_game(game, seed=7, small_files=3000, big_files=8, big_size=24 << 20,
                     empty_dirs=("Logs", os.path.join("Cache", "Shaders")))
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)
        v1 = server.publish(GAME, game, "Starfall")
        say(f"published game {GAME} 'Starfall' version {v1}: {size / 2**20:.1f} MB")

        client = fh.Client(os.path.join(work, "client"), os.path.join(work, "drive-e"),
                           server=PC, channel_key=channel_key)
        with open(os.path.join(client.folder, "NoKillDir.dat"), "wb") as out:
            out.write(b"Saves\\*.*\r\n")
        client.start()
        server.cli("pc", PC, "--name", "Demo-PC", "--group", "Hall")
        # Restarted, the server asks its known PCs at once (then once a minute).
        server.stop()
        server.start()
        server.wait(lambda: server.pcs().get(PC, {}).get("online"), 60, "the PC is online")
        say(f"the server knows {PC} as 'Demo-PC' and it answers")

        print("\ndemo: first sync (the game folder is new)", flush=True)
        sent_before = uploaded(server)
        took = sync(server, v1)
        first = uploaded(server) - sent_before
        say(f"synced in {took:.1f} s; the server's seeder sent {first / 2**20:.1f} MB for a "
            f"{size / 2**20:.1f} MB game")

        local = client.game_folder("Starfall")
        fh.wait_until(lambda: os.path.exists(os.path.join(local, "LumoraPkg.idx")), 30)
        os.makedirs(os.path.join(local, "Saves"), exist_ok=True)
        with open(os.path.join(local, "Saves", "slot1.sav"), "wb") as out:
            out.write(b"the player's progress")
        with open(os.path.join(local, "cheat.dll"), "wb") as out:
            out.write(b"not part of the game")
        patch(os.path.join(game, "Big3.pak"), 7 * PIECE + 12345, b"patched!")
        patch(os.path.join(game, "Game.exe"), 100, b"v2")
        for i in range(0, 3000, 600):
            patch(os.path.join(game, "Data", f"Pack{i % 7}", f"file{i:04d}.dat"), 0, b"#")
        v2 = server.publish(GAME, game, "Starfall")
        print(f"\ndemo: version {v2} changes 7 files; the client's copy has an extra file and "
              f"a save", flush=True)

        sent_before = uploaded(server)
        took = sync(server, v2)
        fh.wait_until(lambda: client.temp_files() == [] and not os.path.exists(
            os.path.join(local, "cheat.dll")), 30)
        delta = uploaded(server) - sent_before
        say(f"second sync in {took:.1f} s; the server's seeder sent {delta / 2**20:.2f} MB of "
            f"the {size / 2**20:.1f} MB game")
        cleaned = not os.path.exists(os.path.join(local, "cheat.dll"))
        kept = os.path.exists(os.path.join(local, "Saves", "slot1.sav"))
        say(f"extra file cleaned: {cleaned}; save kept: {kept}")
        expected = fh.tree(game)
        actual = {k: v for k, v in fh.tree(local).items()
                  if k not in ("LumoraPkg.idx", "Saves/", "Saves/slot1.sav")}
        say(f"the game folder equals version {v2}: {actual == expected}")
        ok = actual == expected and cleaned and kept

        print("\ndemo: ferrow-server status", flush=True)
        print(server.cli("status"), flush=True)
        print("demo: ferrow-server events", flush=True)
        print(server.cli("events"), flush=True)
    finally:
        code = client.stop() if client else None
        server_code = server.stop()
        say(f"client stopped (exit code {code}), server stopped (exit code {server_code})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Whole-sync figures, side by side in one run (not a test):

1. a fresh sync of a large game over loopback, wall time from "downlist" to "taskover",
   against aria2c downloading the same torrent from the same seeder, in several rounds
   whose order alternates; the median of the rounds' ratios is the figure;
2. a delta sync after changing 1% of the game's bytes: bytes the server sent against the
   bytes of the changed pieces.

Both sides meet the same seeder in the same state: it has checked every piece before the
first round (a seeder in seed mode checks a piece when it first sends it, which would
charge that work to whoever comes first); every aria2c listens on a port of its own (the
seeder keeps what it learnt of an address: a second aria2c on the address of a finished
one is taken for a seed and never served); and the seeder connects to aria2c only once it
listens (a refused attempt puts the address on the seeder's back-off of a minute or more).

Usage: sync_bench.py [GAME_MB] [ROUNDS]   (default 2048 and 3; FERROW_BIN and PYTHONPATH
as for the demo; run it through scripts/in-netns.sh)
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import cafe_server
import ferrow_harness as fh

PIECE = 1 << 20


def make_big_game(folder, total_mb):
    rng = random.Random(5)
    os.makedirs(os.path.join(folder, "Data"), exist_ok=True)
    written = 0
    i = 0
    chunk = rng.randbytes(1 << 20)
    while written < total_mb << 20:
        size = min(64 << 20, (total_mb << 20) - written)
        with open(os.path.join(folder, "Data", f"part{i:03d}.pak"), "wb") as out:
            for k in range(0, size, 1 << 20):
                out.write(chunk[: min(1 << 20, size - k)] + bytes([i % 256, k % 251]))
        written += size
        i += 1
    for j in range(500):
        with open(os.path.join(folder, "Data", f"small{j:03d}.cfg"), "wb") as out:
            out.write(rng.randbytes(rng.randint(100, 20000)))


def tcp_port_listening(port):
    """True when a socket of this network namespace listens on the TCP port."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.read().splitlines()[1:]:
                fields = row.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    return True
    return False


def aria2c_fetch(server, work, port):
    """Seconds aria2c takes to fetch game 1 from the seeder. aria2c takes no peer address:
    the seeder connects to it once it listens."""
    folder = os.path.join(work, "aria2")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    handle = server.seeder.handles[1]
    started = time.monotonic()
    aria = subprocess.Popen(["aria2c", "--dir", folder, f"--listen-port={port}",
                             "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
                             "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                             "--file-allocation=none", "--quiet=true",
                             os.path.join(server.www, "1.torrent")])
    # The seeder connects only once aria2c listens: a refused attempt puts the address on
    # the seeder's back-off (a minute and more), which made aria2c look ten times slower.
    while aria.poll() is None and not tcp_port_listening(port):
        time.sleep(0.01)
    connected = False
    while aria.poll() is None:
        if not connected:
            handle.connect_peer(("127.0.0.1", port))
            connected = handle.status().num_peers > 0
        time.sleep(0.05)
    seconds = time.monotonic() - started
    assert aria.returncode == 0, "aria2c failed"
    shutil.rmtree(folder)
    return seconds


def main():
    total_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
    total_rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="ferrow-bench-", dir=os.environ.get("FERROW_BENCH_DIR"))
    try:
        server = cafe_server.CafeServer(os.path.join(work, "server"),
                                        pack_tool=fh.tool("ferrow_pack"), piece_size=PIECE)
        game = os.path.join(server.games, "Bench")
        make_big_game(game, total_mb)
        server.publish(1, game)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)

        server.seeder.check_all(1)

        client = fh.Client(os.path.join(work, "client"), os.path.join(work, "e"))
        client.start()
        try:
            rounds = []
            for r in range(total_rounds):
                order = ("aria2c", "ferrow") if r % 2 == 0 else ("ferrow", "aria2c")
                seconds = {}
                for side in order:
                    if side == "aria2c":
                        seconds[side] = aria2c_fetch(server, work, 16990 + r)
                    else:
                        shutil.rmtree(client.game_folder("Bench"), ignore_errors=True)
                        started = time.monotonic()
                        assert server.sync(1, timeout=3600) == "taskover|E|1"
                        seconds[side] = time.monotonic() - started
                        assert fh.wait_until(lambda: client.temp_files() == [], 600)
                rounds.append(seconds)
                print(f"round {r + 1} ({' then '.join(order)}): ferrow {seconds['ferrow']:.1f} s, "
                      f"aria2c {seconds['aria2c']:.1f} s", flush=True)
            ratios = sorted(x["ferrow"] / x["aria2c"] for x in rounds)
            fixed = sorted((x["ferrow"] - 6) / x["aria2c"] for x in rounds)
            per_fetch = server.seeder.uploaded() / (2 * total_rounds)

            # 1% of the bytes change, spread over the game.
            rng = random.Random(9)
            files = sorted(os.path.join(d, f) for d, _, fs in os.walk(game) for f in fs)
            budget = size // 100
            while budget > 0:
                path = rng.choice(files)
                length = os.path.getsize(path)
                if length < 4096:
                    continue
                offset = rng.randrange(0, length - 4096)
                fh.change_bytes(path, offset, rng.randbytes(4096))
                budget -= 4096
            old_torrent = cafe_server.lt.torrent_info(os.path.join(server.www, "1.torrent"))
            server.publish(1, game)
            new_torrent = cafe_server.lt.torrent_info(os.path.join(server.www, "1.torrent"))
            changed = sum(new_torrent.piece_size(i) for i in range(new_torrent.num_pieces())
                          if new_torrent.hash_for_piece(i) != old_torrent.hash_for_piece(i))
            before = server.seeder.uploaded()
            assert server.sync(1, timeout=3600) == "taskover|E|1"
            delta = server.seeder.uploaded() - before
        finally:
            client.stop()
            server.close()
        median = len(ratios) // 2
        print(f"fresh sync of {size / 2**20:.0f} MB, {total_rounds} rounds: ferrow (downlist to "
              f"taskover) / aria2c, median {ratios[median]:.2f} (all: "
              f"{', '.join(f'{x:.2f}' for x in ratios)}); without the client's 6 s of fixed "
              f"waits {fixed[median]:.2f}")
        print(f"delta sync after changing 1% of the bytes: {delta / 2**20:.1f} MB sent for "
              f"{changed / 2**20:.1f} MB of changed pieces; ratio {delta / changed:.3f} "
              f"(goal <= 1.05); each fresh fetch took {per_fetch / 2**20:.0f} MB from the seeder")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

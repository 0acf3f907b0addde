#!/usr/bin/python3
"""Whole-sync figures, side by side in one run (not a test):

1. a fresh sync of a large game over loopback, wall time from "downlist" to "taskover",
   against aria2c downloading the same torrent from the same seeder;
2. a delta sync after changing 1% of the game's bytes: bytes the server sent against the
   bytes of the changed pieces.

Usage: sync_bench.py [GAME_MB]   (default 2048; FERROW_BIN and PYTHONPATH as for the demo)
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


def main():
    total_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
    work = tempfile.mkdtemp(prefix="ferrow-bench-", dir=os.environ.get("FERROW_BENCH_DIR"))
    try:
        server = cafe_server.CafeServer(os.path.join(work, "server"),
                                        pack_tool=fh.tool("ferrow_pack"), piece_size=PIECE)
        game = os.path.join(server.games, "Bench")
        make_big_game(game, total_mb)
        server.publish(1, game)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)

        # aria2c from the same seeder. aria2c takes no peer address: the seeder connects
        # to it once it listens.
        aria_dir = os.path.join(work, "aria2")
        os.makedirs(aria_dir)
        started = time.monotonic()
        aria = subprocess.Popen(["aria2c", "--dir", aria_dir, "--listen-port=16990",
                                 "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
                                 "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                 "--file-allocation=none", "--quiet=true",
                                 os.path.join(server.www, "1.torrent")])
        handle = server.seeder.handles[1]
        while aria.poll() is None:
            handle.connect_peer(("127.0.0.1", 16990))
            time.sleep(0.05)
        aria_seconds = time.monotonic() - started
        assert aria.returncode == 0, "aria2c failed"
        shutil.rmtree(aria_dir)

        client = fh.Client(os.path.join(work, "client"), os.path.join(work, "e"))
        client.start()
        try:
            before = server.seeder.uploaded()  # what aria2c took
            started = time.monotonic()
            assert server.sync(1, timeout=3600) == "taskover|E|1"
            ours_seconds = time.monotonic() - started
            first = server.seeder.uploaded() - before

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
        print(f"fresh sync of {size / 2**20:.0f} MB: ferrow {ours_seconds:.1f} s (downlist to "
              f"taskover), aria2c {aria_seconds:.1f} s; ratio {ours_seconds / aria_seconds:.2f} "
              f"(goal <= 1.15 plus 6 s of fixed waits: {(ours_seconds - 6) / aria_seconds:.2f})")
        print(f"delta sync after changing 1% of the bytes: {delta / 2**20:.1f} MB sent for "
              f"{changed / 2**20:.1f} MB of changed pieces; ratio {delta / changed:.3f} "
              f"(goal <= 1.05); the first sync sent {first / 2**20:.0f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

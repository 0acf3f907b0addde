#!/usr/bin/python3
"""The demo: a café server and one client PC on this machine, syncing a sample game.

1. Makes a sample game of a few hundred MB (thousands of small files, several files over
   10 MiB, empty folders) and publishes it on the café server simulator.
2. Starts FerrowService with a saves folder kept by "\\NoKillDir.dat", sends "downlist" and
   shows the sync to completion.
3. Changes a few files on the server, puts an extra file into the client's copy, syncs
   again: only the changed pieces move, the extra file is cleaned, the saves stay.
4. Stops the client.
"""

import os
import secrets
import shutil
import sys
import time

import cafe_server
import ferrow_harness as fh

PIECE = 1 << 20


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else os.path.join(fh.BIN, "..", "demo")
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    print(f"demo: working in {work}", flush=True)

    # Server and client share a channel key: every command and report carries its tag.
    channel_key = secrets.token_hex(16)
    server = cafe_server.CafeServer(os.path.join(work, "server"), pack_tool=fh.tool("ferrow_pack"),
                                    piece_size=PIECE, show=cafe_server.show_progress,
                                    channel_key=channel_key)
    game = os.path.join(server.games, "Starfall")
    print("demo: making the sample game ...", flush=True)
    fh.make_game(game, seed=7, small_files=3000, big_files=8, big_size=24 << 20,
                 empty_dirs=("Logs", "Cache\\Shaders".replace("\\", os.sep)))
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)
    server.publish(1001, game)
    print(f"demo: published game 1001 'Starfall': {size / 2**20:.1f} MB", flush=True)

    client = fh.Client(os.path.join(work, "client"), os.path.join(work, "drive-e"),
                       channel_key=channel_key)
    with open(os.path.join(client.folder, "NoKillDir.dat"), "wb") as out:
        out.write(b"Saves\\*.*\r\n")
    client.start()
    try:
        print("\ndemo: first sync (the game folder is new)", flush=True)
        started = time.monotonic()
        print("  ->", server.sync(1001, timeout=900), flush=True)
        first = server.seeder.uploaded()
        print(f"demo: synced in {time.monotonic() - started:.1f} s; the server sent "
              f"{first / 2**20:.1f} MB for a {size / 2**20:.1f} MB game", flush=True)

        local = client.game_folder("Starfall")
        fh.wait_until(lambda: os.path.exists(os.path.join(local, "LumoraPkg.idx")), 30)
        os.makedirs(os.path.join(local, "Saves"), exist_ok=True)
        with open(os.path.join(local, "Saves", "slot1.sav"), "wb") as out:
            out.write(b"the player's progress")
        with open(os.path.join(local, "cheat.dll"), "wb") as out:
            out.write(b"not part of the game")
        fh.change_bytes(os.path.join(game, "Big3.pak"), 7 * PIECE + 12345, b"patched!")
        fh.change_bytes(os.path.join(game, "Game.exe"), 100, b"v2")
        for i in range(0, 3000, 600):
            fh.change_bytes(os.path.join(game, "Data", f"Pack{i % 7}", f"file{i:04d}.dat"), 0, b"#")
        server.publish(1001, game)
        print("\ndemo: the server patched 7 files; the client has an extra file and a save",
              flush=True)

        started = time.monotonic()
        print("  ->", server.sync(1001, timeout=900), flush=True)
        fh.wait_until(lambda: client.temp_files() == [] and not os.path.exists(
            os.path.join(local, "cheat.dll")), 30)
        delta = server.seeder.uploaded() - first
        print(f"demo: second sync in {time.monotonic() - started:.1f} s; the server sent "
              f"{delta / 2**20:.2f} MB of the {size / 2**20:.1f} MB game", flush=True)
        print(f"demo: extra file cleaned: {not os.path.exists(os.path.join(local, 'cheat.dll'))}; "
              f"save kept: {os.path.exists(os.path.join(local, 'Saves', 'slot1.sav'))}", flush=True)
        expected = fh.tree(game)
        actual = {k: v for k, v in fh.tree(local).items()
                  if k not in ("LumoraPkg.idx", "Saves/", "Saves/slot1.sav")}
        print(f"demo: the game folder equals the package: {actual == expected}", flush=True)
        ok = actual == expected
    finally:
        code = client.stop()
        server.close()
        print(f"demo: client stopped (exit code {code})", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

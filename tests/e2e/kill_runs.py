#!/usr/bin/python3
"""The client killed at a random moment of a sync, as a PC switched off would be, then
started again and told "downlist": the game folder must end equal to the package, with the
saves that NoKillDir.dat keeps.

Each run starts from a folder that a finished sync of the game's first version left (the
files and the package index as "LumoraPkg.idx"), with saves and many stale files the
clean-up must delete. The server then publishes a second version, and the client is killed
(SIGKILL) at one of these moments:

  check     within the start's wait after "gettorrent|" and the fast check
  download  while the changed pieces download
  cleanup   while the clean-up deletes the stale files
  delfirst  while the old folder is wiped (the sync list's DELFIRST)

Run as a program, it repeats the test N times over all moments and prints "k/N identical":
    scripts/kill-test.sh N            (the Linux client)
    scripts/kill-test.sh N --wine     (FerrowService.exe under Wine)
"""

import os
import random
import shutil
import sys
import tempfile
import time

import cafe_server
import ferrow_harness as fh

PIECE = 65536
GAME_ID = 4001
MOMENTS = ("check", "download", "cleanup", "delfirst")
STALE_FILES = 6000
SAVES = {os.path.join("Saves", "slot1.sav"): b"progress", os.path.join("Saves", "slot2.sav"): b"more"}


def _count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def _install_first_version(server, game, local):
    """The client's folder as a finished sync of the published version leaves it."""
    shutil.copytree(game, local, copy_function=shutil.copy2)
    shutil.copy2(os.path.join(server.www, f"{GAME_ID}.idx"), os.path.join(local, "LumoraPkg.idx"))


def _second_version(game, rng):
    fh.change_bytes(os.path.join(game, "Big0.pak"), rng.randrange(1 << 20, 5 << 20), b"patched")
    fh.change_bytes(os.path.join(game, "Big1.pak"), rng.randrange(1 << 20, 5 << 20), b"patched")
    for i in rng.sample(range(120), 12):
        path = os.path.join(game, "Data", f"Pack{i % 7}", f"file{i:04d}.dat")
        with open(path, "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 30000)))
    os.remove(os.path.join(game, "Data", "Pack1", "file0001.dat"))
    os.makedirs(os.path.join(game, "Data", "New"), exist_ok=True)
    with open(os.path.join(game, "Data", "New", "added.dat"), "wb") as out:
        out.write(rng.randbytes(50000))


def _add_saves_and_stale_files(client, local):
    for path, content in SAVES.items():
        os.makedirs(os.path.dirname(os.path.join(local, path)), exist_ok=True)
        with open(os.path.join(local, path), "wb") as out:
            out.write(content)
    with open(os.path.join(client.folder, "NoKillDir.dat"), "wb") as out:
        out.write(b"Saves\\*.*\r\n")
    for i in range(STALE_FILES):
        sub = os.path.join(local, "Stale", f"S{i % 30}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"old{i}.tmp"), "wb") as out:
            out.write(b"stale")


def _wait_for_moment(moment, server, local, rng):
    """Returns when the sync has reached `moment`, at a random point within it."""
    main = server.main
    if moment == "check":
        main.wait_for(lambda t: t == f"gettorrent|{GAME_ID}", 60)
        time.sleep(rng.uniform(0, 3.5))
    elif moment == "download":
        main.wait_for(lambda t: t.startswith("taskstate|") and f"\r\n{GAME_ID}|" in t, 60)
        time.sleep(rng.uniform(0, 2))
    else:
        # The wipe and the clean-up delete the stale files first: kill once some are gone.
        start = _count_files(os.path.join(local, "Stale"))
        deadline = time.monotonic() + 120
        while _count_files(os.path.join(local, "Stale")) >= start:
            assert time.monotonic() < deadline, f"the {moment} never began"
            time.sleep(0.005)
        time.sleep(rng.uniform(0, 0.05))


def run_once(work, moment, seed, log=print, wine=False):
    """One kill and resync; returns (identical, what differed). With `wine`, the client is
    FerrowService.exe under Wine, killed with its Wine process."""
    rng = random.Random(seed)
    server = cafe_server.CafeServer(os.path.join(work, "server"), peer_port=16700 + seed % 100,
                                    pack_tool=fh.pack_tool(), piece_size=PIECE)
    client = fh.Client(os.path.join(work, "client"), os.path.join(work, "e"), wine=wine)
    try:
        game = os.path.join(server.games, "Kappa")
        fh.make_game(game, seed=seed, small_files=120, big_files=2, big_size=11 << 20)
        server.publish(GAME_ID, game)
        local = client.game_folder("Kappa")
        _install_first_version(server, game, local)
        _add_saves_and_stale_files(client, local)
        _second_version(game, rng)
        if moment == "delfirst":
            server.system["DELFIRST"] = "true"
        server.publish(GAME_ID, game)
        if moment == "download":
            server.seeder.throttle(64 << 10)

        client.start()
        server.main.drain()
        server.send("downlist")
        _wait_for_moment(moment, server, local, rng)
        client.kill()
        log(f"  killed at {moment}: {_count_files(local) if os.path.isdir(local) else 0} files left")

        server.seeder.throttle(0)
        client.start()
        reply = server.sync(GAME_ID, timeout=180)
        if reply != f"taskover|E|{GAME_ID}":
            return False, reply
        if not fh.wait_until(lambda: os.path.exists(os.path.join(local, "LumoraPkg.idx"))
                             and client.temp_files() == [], 180):
            return False, ("the completion did not finish; temporary files "
                           f"{client.temp_files()}; error log:\n{client.error_log()[-3000:]}")
        got = fh.tree(local)
        got.pop("LumoraPkg.idx", None)
        kept = {} if moment == "delfirst" else {p: c for p, c in SAVES.items()}
        for path, content in kept.items():
            with open(os.path.join(local, path), "rb") as f:
                if f.read() != content:
                    return False, f"save {path} changed"
            got.pop(path)
        if kept:
            got.pop("Saves/", None)
        want = fh.tree(game)
        if got != want:
            missing = sorted(set(want) - set(got))[:5]
            extra = sorted(set(got) - set(want))[:5]
            differing = sorted(p for p in want if p in got and got[p] != want[p])[:5]
            return False, f"missing {missing} extra {extra} differing {differing}"
        return True, ""
    finally:
        if client.process and client.process.poll() is None:
            client.stop()
        server.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    wine = "--wine" in sys.argv[2:]
    identical = 0
    for i in range(runs):
        moment = MOMENTS[i % len(MOMENTS)]
        work = tempfile.mkdtemp(prefix="ferrow-kill-")
        try:
            same, detail = run_once(work, moment, seed=1000 + i, wine=wine)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        identical += same
        print(f"run {i + 1}: {moment}: {'identical' if same else 'DIFFERENT ' + detail}", flush=True)
    print(f"{identical}/{runs} identical")
    return 0 if identical == runs else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The client killed at a random moment of a sync, as a PC switched off would be, then
started again and told "downlist": the game folder must end equal to the package, with the
saves that NoKillDir.dat keeps.

Each run starts from a folder that a finished sync of the game's first version left (the
files and the package index as "LumoraPkg.idx"), with saves and many stale files the
clean-up must delete. The server then publishes a second version, and the client is killed
(SIGKILL) at one of these moments, and each run shows from the folder that the kill landed
there (or fails):

  check     within the start's wait after "gettorrent|" and the fast check: the seeder
            holds back until the kill, so no byte of the second version is there yet
  download  while the changed pieces download: some of the second version's changes are
            in the folder, some not yet
  cleanup   while the clean-up deletes the stale files: every change is in, some stale
            files are gone, some not yet
  delfirst  while the old folder is wiped (the sync list's DELFIRST): no change is in,
            some stale files are gone, some not yet

Run as a program, it repeats the test N times over all moments and prints "k/N identical":
    scripts/kill-test.sh N            (the Linux client)
    scripts/kill-test.sh N --wine     (FerrowService.exe under Wine)
"""

import ctypes
import os
import random
import select
import shutil
import struct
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
    """Changes the game and returns the changes' signs: (path, offset, bytes) that a folder
    holds once that change has come."""
    signs = []
    for name in ("Big0.pak", "Big1.pak"):
        offset = rng.randrange(1 << 20, 5 << 20)
        fh.change_bytes(os.path.join(game, name), offset, b"patched")
        signs.append((name, offset, b"patched"))
    removed = os.path.join("Data", "Pack1", "file0001.dat")
    for i in rng.sample(range(120), 12):
        path = os.path.join("Data", f"Pack{i % 7}", f"file{i:04d}.dat")
        content = rng.randbytes(rng.randint(1, 30000))
        with open(os.path.join(game, path), "wb") as out:
            out.write(content)
        if path != removed:
            signs.append((path, 0, content))
    os.remove(os.path.join(game, removed))
    os.makedirs(os.path.join(game, "Data", "New"), exist_ok=True)
    added = rng.randbytes(50000)
    with open(os.path.join(game, "Data", "New", "added.dat"), "wb") as out:
        out.write(added)
    signs.append((os.path.join("Data", "New", "added.dat"), 0, added))
    return signs


def _changes_in(local, signs):
    """How many of the changes (see _second_version) the folder holds."""
    count = 0
    for path, offset, content in signs:
        try:
            with open(os.path.join(local, path), "rb") as f:
                f.seek(offset)
                count += f.read(len(content)) == content
        except OSError:
            pass
    return count


class _Deletions:
    """Counts the files deleted in some folders as the kernel tells them (inotify)."""

    _IN_DELETE = 0x200
    _libc = ctypes.CDLL(None, use_errno=True)

    def __init__(self, folders):
        self.fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        try:
            for folder in folders:
                if self._libc.inotify_add_watch(self.fd, os.fsencode(folder), self._IN_DELETE) < 0:
                    raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        except BaseException:
            os.close(self.fd)
            raise
        self.count = 0

    def wait_for(self, count, timeout):
        """Returns once `count` files are deleted; False when the timeout comes first."""
        deadline = time.monotonic() + timeout
        while self.count < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return False
            data = os.read(self.fd, 1 << 16)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                offset += 16 + length
                self.count += bool(mask & self._IN_DELETE)
        return True

    def close(self):
        os.close(self.fd)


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


def _kill_in_moment(moment, server, client, local, signs, rng):
    """Kills the client at a random point of `moment`; returns what the folder shows about
    where the kill landed: None when it was within the moment, else what is wrong."""
    main = server.main
    stale = os.path.join(local, "Stale")
    deletions = None
    if moment in ("cleanup", "delfirst"):
        deletions = _Deletions([stale] + [os.path.join(stale, d) for d in os.listdir(stale)])
    main.drain()
    server.send("downlist")
    if moment == "check":
        main.wait_for(lambda t: t == f"gettorrent|{GAME_ID}", 60)
        time.sleep(rng.uniform(0, 3.5))
        client.kill()
    elif moment == "download":
        deadline = time.monotonic() + 120
        while _changes_in(local, signs) == 0:
            if time.monotonic() > deadline:
                return "the download never began"
            time.sleep(0.02)
        time.sleep(rng.uniform(0, 1))
        client.kill()
    else:
        # The wipe and the clean-up delete the stale files early: kill after some of them.
        try:
            began = deletions.wait_for(rng.randint(1, 200), 120)
            client.kill()
        finally:
            deletions.close()
        if not began:
            return f"the {moment} never began"
    changes = _changes_in(local, signs)
    left = _count_files(stale) if os.path.isdir(stale) else 0
    want_changes = {"check": (0, 0), "download": (1, len(signs) - 1),
                    "cleanup": (len(signs), len(signs)), "delfirst": (0, 0)}[moment]
    want_left = (STALE_FILES, STALE_FILES) if moment in ("check", "download") else (1, STALE_FILES - 1)
    if not (want_changes[0] <= changes <= want_changes[1] and want_left[0] <= left <= want_left[1]):
        return (f"the kill missed the {moment}: {changes} of {len(signs)} changes in, "
                f"{left} of {STALE_FILES} stale files left")
    return None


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
        signs = _second_version(game, rng)
        if moment == "delfirst":
            server.system["DELFIRST"] = "true"
        server.publish(GAME_ID, game)
        if moment == "check":
            server.seeder.vanish()
        elif moment == "download":
            # Slow enough that the changes take many seconds to come: the kill falls among them.
            server.seeder.throttle(16 << 10)

        client.start()
        missed = _kill_in_moment(moment, server, client, local, signs, rng)
        if missed:
            return False, missed
        log(f"  killed at {moment}: {_count_files(local) if os.path.isdir(local) else 0} files left")

        if moment == "check":
            server.seeder.come_back()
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

"""End to end: what a café meets on an ordinary week, against the real client, engine and
café server simulator: a PC switched off mid-sync, a server that vanishes, a full game drive,
a broken or hostile file server, and the service host restarting a killed client.
The whole test runs in a network namespace of its own (scripts/in-netns.sh).

The watchdog's passes are 180 s apart. Where a test needs them, the client runs with a wall
clock the test moves forward (lab/clock_shift.cpp, preloaded; its timers and the engine's
clocks are monotonic and keep real time)."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import cafe_server
import ferrow_harness as fh
import kill_runs

PIECE = 65536


def is_root():
    return os.geteuid() == 0


class KillTest(unittest.TestCase):
    """A PC switched off mid-sync (see kill_runs.py): one run at each moment."""

    wine = False

    def test_killed_at_each_moment_of_a_sync_then_restarted(self):
        for seed, moment in enumerate(kill_runs.MOMENTS):
            with self.subTest(moment=moment):
                work = tempfile.mkdtemp(prefix=f"ferrow-kill-{moment}-")
                try:
                    identical, detail = kill_runs.run_once(work, moment, seed=seed,
                                                           log=lambda _: None, wine=self.wine)
                finally:
                    shutil.rmtree(work, ignore_errors=True)
                self.assertTrue(identical, detail)


class FaultTest(unittest.TestCase):
    peer_port = 16600
    wine = False  # True: FerrowService.exe under Wine (wine_fault_test)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrow-fault-")
        FaultTest.peer_port += 1
        self.server = cafe_server.CafeServer(os.path.join(self.work, "server"),
                                             peer_port=FaultTest.peer_port,
                                             pack_tool=fh.pack_tool(), piece_size=PIECE)
        self.drive_e = os.path.join(self.work, "e")
        self.clock = os.path.join(self.work, "clock")
        self.client = None
        self.mounted = False

    def tearDown(self):
        # The server's ports and the small drive go even when the client would not stop, so
        # that the next test starts clean.
        try:
            code = self.client.stop() if self.client else 0
        finally:
            self.server.close()
            if self.mounted:
                subprocess.run(["umount", "-l", self.drive_e], check=False)
            shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(code, 0)

    def start_client(self, fake_clock=False):
        env = None
        if fake_clock:
            self.move_clock(0)
            # Every reading of the clock after a move sees the move (lab/clock_shift.cpp).
            env = {"LD_PRELOAD": fh.native_tool("libferrow_clock_shift.so"),
                   "FERROW_CLOCK_FILE": self.clock}
        self.client = fh.Client(os.path.join(self.work, "client"), self.drive_e, env=env,
                                wine=self.wine)
        self.client.start()

    def move_clock(self, seconds):
        """Sets the client's wall clock `seconds` ahead of the real one (in one step: the
        client never reads a half-written file)."""
        with open(self.clock + ".new", "w") as out:
            out.write(f"+{seconds}\n")
        os.replace(self.clock + ".new", self.clock)

    def game(self, name, **kwargs):
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, **kwargs)
        return folder

    def assertSynced(self, server_folder, name, extra=()):
        game = self.client.game_folder(name)
        self.assertTrue(fh.wait_until(
            lambda: os.path.exists(os.path.join(game, "LumoraPkg.idx"))
            and self.client.temp_files() == [], 60), "the completion did not finish")
        local = fh.tree(game)
        del local["LumoraPkg.idx"]
        for path in extra:
            local.pop(path, None)
        self.assertEqual(local, fh.tree(server_folder))

    def start_sync(self):
        self.server.main.drain()
        self.server.send("downlist")

    def running_line(self, game_id):
        """The task's status line (game, percent, total, left, speed) once it downloads."""
        report = self.server.wait_for(
            lambda t: t.startswith("taskstate|") and f"\r\n{game_id}|" in t, 60)
        return next(l for l in cafe_server.status_lines(report) if l[0] == str(game_id))

    def wait_without_speed(self, game_id, timeout=60):
        """Waits until the client reports no download speed for the task."""
        def still():
            self.server.main.drain()
            self.server.send("getnowtaskstate")
            try:  # no reply while no task runs
                reply = self.server.wait_for(lambda t: t.startswith("getnowtaskstate|"), 5)
            except TimeoutError:
                return False
            lines = [l for l in cafe_server.status_lines(reply) if l[0] == str(game_id)]
            return bool(lines) and float(lines[0][4]) == 0
        self.assertTrue(fh.wait_until(still, timeout, step=1), "the task kept downloading")

    def watchdog_pass(self, number):
        """Moves the client's clock to its `number`th watchdog interval from the start. The
        first pass of the main loop that reads the moved clock sends a report ("taskstate|",
        more than 3 s have passed for it), then runs the watchdog."""
        self.move_clock(185 * number)
        self.server.main.settle()  # reports received from now on were sent after the move

    def pass_over(self):
        """Returns once the pass that saw the clock move has ended, the watchdog included, while
        the task still runs: of two reports sent after the move, the second comes from that
        pass or a later one (a pass that read the clock before the move may send the first);
        a command is handled only between passes."""
        for _ in range(2):
            self.server.wait_for(lambda t: t.startswith("taskstate|"), 60)
        self.between_passes()

    def between_passes(self):
        """Returns once the client has finished what it was doing in its main loop's pass: it
        answers a command only between passes or where a pass waits."""
        self.server.ask_task_count(60)

    # --- the seeder goes away -------------------------------------------------------

    def test_seeder_vanishes_and_returns(self):
        folder = self.game("Lambda", small_files=40, big_files=1)
        self.server.publish(5001, folder)
        self.server.seeder.throttle(512 << 10)
        self.start_client()
        self.start_sync()
        self.running_line(5001)
        self.server.seeder.vanish()
        self.wait_without_speed(5001)
        self.server.seeder.throttle(0)
        self.server.seeder.come_back()
        self.assertEqual(self.server.wait_for(lambda t: t.startswith(("taskover|", "taskremove|")), 120),
                         "taskover|E|5001")
        self.assertSynced(folder, "Lambda")

    def test_seeder_never_returns(self):
        folder = self.game("Mu", small_files=40, big_files=1)
        self.server.publish(5002, folder)
        self.server.seeder.throttle(256 << 10)
        self.start_client(fake_clock=True)
        self.start_sync()
        self.running_line(5002)
        self.server.seeder.vanish()
        self.wait_without_speed(5002)
        # The first pass only notes the stalled task; the second stops it.
        self.watchdog_pass(1)
        self.pass_over()
        self.assertFalse(any(t.startswith("taskremove|") for t in self.server.main.history))
        self.watchdog_pass(2)
        self.assertEqual(self.server.wait_for(lambda t: t.startswith("taskremove|"), 30),
                         "taskremove|E|5002")
        self.between_passes()  # the stop saves the progress and cleans up after the notice
        self.assertTrue(os.path.exists(os.path.join(self.client.folder, "5002 DownPro.txt")))
        self.assertIn("CheckErrorTask", self.client.error_log())
        self.assertEqual(self.client.temp_files(), [])

    # --- the game drive fills up ----------------------------------------------------

    @unittest.skipUnless(is_root(), "mounting a small drive needs root")
    def test_full_game_drive_then_space_freed(self):
        folder = self.game("Nu", small_files=40, big_files=2, big_size=11 << 20)
        self.server.publish(5003, folder)
        os.makedirs(self.drive_e)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=30m", "tmpfs", self.drive_e], check=True)
        self.mounted = True
        os.makedirs(os.path.join(self.drive_e, "Other"))
        with open(os.path.join(self.drive_e, "Other", "keep.txt"), "w") as out:
            out.write("keep me")
        filler = os.path.join(self.drive_e, "Filler.bin")
        with open(filler, "wb") as out:
            out.write(b"\0" * (12 << 20))
        outside = fh.tree(self.drive_e)

        self.start_client(fake_clock=True)
        self.start_sync()
        self.server.wait_for(lambda t: t == "gettorrent|5003", 30)
        self.wait_without_speed(5003)
        # A task in the engine's error state goes at the first pass.
        self.watchdog_pass(1)
        self.assertEqual(self.server.wait_for(lambda t: t.startswith("taskremove|"), 30),
                         "taskremove|E|5003")
        after = {p: d for p, d in fh.tree(self.drive_e).items() if not p.startswith("Games")}
        self.assertEqual(after, outside)

        os.remove(filler)
        self.assertEqual(self.server.sync(5003, timeout=120), "taskover|E|5003")
        self.assertSynced(folder, "Nu")

    # --- a broken or hostile file server --------------------------------------------

    def test_index_cut_off_deletes_nothing(self):
        folder = self.game("Xi", small_files=40, big_files=1)
        self.server.publish(5004, folder)
        local = self.client_folder_with_first_version(5004, folder, "Xi")
        fh.change_bytes(os.path.join(folder, "Big0.pak"), 3 * PIECE, b"new")
        self.server.publish(5004, folder)
        self.server.http.faults["5004.idx"] = cafe_server.CUT
        self.start_client()
        # Without a whole index the fast check falls back to checking every piece, and the
        # clean-up keeps every file the client cannot prove stale.
        self.assertEqual(self.server.sync(5004, timeout=120), "taskover|E|5004")
        self.assertTrue(fh.wait_until(lambda: self.client.temp_files() == [], 60))
        self.assertTrue(os.path.exists(os.path.join(local, "stale.tmp")))
        self.assertFalse(os.path.exists(os.path.join(local, "LumoraPkg.idx")))
        self.assertIn("ReadDate3", self.client.error_log())
        del self.server.http.faults["5004.idx"]
        self.assertEqual(self.server.sync(5004, timeout=120), "taskover|E|5004")
        self.assertSynced(folder, "Xi")

    def client_folder_with_first_version(self, game_id, folder, name):
        local = os.path.join(self.drive_e, "Games", name)
        shutil.copytree(folder, local, copy_function=shutil.copy2)
        shutil.copy2(os.path.join(self.server.www, f"{game_id}.idx"),
                     os.path.join(local, "LumoraPkg.idx"))
        with open(os.path.join(local, "stale.tmp"), "wb") as out:
            out.write(b"stale")
        return local

    def test_endless_and_trickling_bodies(self):
        folder = self.game("Omicron", small_files=10, big_files=0)
        self.server.publish(5005, folder)
        self.start_client()
        # A torrent or index that never ends is cut at its size limit; the task goes.
        for name in ("5005.torrent", "5005.idx"):
            with self.subTest(endless=name):
                self.server.http.faults.clear()
                self.server.http.faults[name] = cafe_server.ENDLESS
                self.assertEqual(self.server.sync(5005, timeout=120), "taskremove|E|5005")
                self.assertNotIn(name, self.client.temp_files())  # nothing of it is kept
        # A sync list that trickles is given up at the fetch's deadline; the next one works.
        self.server.http.faults.clear()
        self.server.http.faults["SyncList.ini"] = cafe_server.TRICKLE
        self.start_sync()
        self.assertTrue(fh.wait_until(lambda: "DownList" in self.client.error_log(), 180, step=1))
        self.server.http.faults.clear()
        self.assertEqual(self.server.sync(5005, timeout=120), "taskover|E|5005")
        self.assertSynced(folder, "Omicron")

    # --- the service host keeps the client running ------------------------------------

    def test_service_host_restarts_a_killed_client(self):
        folder = self.game("Pi", small_files=40, big_files=1)
        self.server.publish(5006, folder)
        self.client = fh.Client(os.path.join(self.work, "client"), self.drive_e)
        shutil.copy2(fh.tool("Tolvane"), self.client.folder)
        with open(os.path.join(self.client.folder, "LMMService.ini"), "w", newline="") as out:
            out.write("[client]\r\nPATH=FerrowService\r\nBOOL=1\r\n")
        host = subprocess.Popen([os.path.join(self.client.folder, "Tolvane")], cwd=self.client.folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            first = self.wait_for_client(host, None)
            self.server.seeder.throttle(512 << 10)
            self.start_sync()
            self.running_line(5006)
            os.kill(first, signal.SIGKILL)
            # The host looks at its programs every 15 s and starts the ended one again.
            self.wait_for_client(host, first)
            self.server.seeder.throttle(0)
            self.assertEqual(self.server.sync(5006, timeout=120), "taskover|E|5006")
            self.assertSynced(folder, "Pi")
        finally:
            host.send_signal(signal.SIGTERM)
            host.wait(60)
        self.assertTrue(fh.wait_until(lambda: self.client_pid() is None, 30))
        self.client = None

    def wait_for_client(self, host, other):
        """The process id of a client the service host started (not `other`), once it has
        bound its command port."""
        self.assertTrue(fh.wait_until(lambda: self.client_pid() not in (None, other), 60),
                        "the service host started no client")
        pid = self.client_pid()
        fh.wait_for_channel(lambda: host.poll() is None and self.client_pid() == pid, 60, pid)
        return pid

    def client_pid(self):
        """The process id of the FerrowService in the client's folder, if one runs."""
        program = os.path.join(self.client.folder, "FerrowService")
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == program:
                        return int(entry)
                except OSError:
                    pass
        return None


if __name__ == "__main__":
    unittest.main()

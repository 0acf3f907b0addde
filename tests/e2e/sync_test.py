"""End to end: the café server simulator and a real client syncing real game folders over
loopback with the real engine."""

import os
import shutil
import tempfile
import unittest

import cafe_server
import ferrow_harness as fh

PIECE = 262144


# A game whose folder and files have Chinese names, and a path of full-width look-alikes
# that best fit would turn into "X\..\\\?\C:\Windows".
CHINESE_GAME = "星空游戏"
LOOK_ALIKE = "X＼..＼＼＼？＼C：＼Windows"


class SyncTest(unittest.TestCase):
    peer_port = 16800
    # The engine's calls take the ANSI code page: UTF-8 on Linux, holding every name.
    ansi_holds_every_name = True
    # The ANSI code page is 936 (GBK): a keep list written in it without a mark is read in it.
    ansi_is_936 = False

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrow-e2e-")
        SyncTest.peer_port += 1
        self.server = cafe_server.CafeServer(os.path.join(self.work, "server"),
                                             peer_port=SyncTest.peer_port,
                                             pack_tool=fh.pack_tool(), piece_size=PIECE)
        # The server's ports and the work folder go even when the client would not stop.
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(self.server.close)
        self.client = self.make_client(os.path.join(self.work, "client"),
                                       os.path.join(self.work, "e"))
        self.addCleanup(lambda: self.client.ensure_ended())  # the one running at the end
        self.client.start()

    def make_client(self, folder, drive_e, server="127.0.0.1"):
        return fh.Client(folder, drive_e, server=server)

    def tearDown(self):
        self.assertEqual(self.client.stop(), 0)

    def game(self, name, **kwargs):
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, **kwargs)
        return folder

    def assertSynced(self, server_folder, name, extra=()):
        """The game folder holds exactly the package, its index copy and `extra`. The
        clean-up runs after "taskover|" was sent: wait for it to end first."""
        game = self.client.game_folder(name)
        self.assertTrue(fh.wait_until(
            lambda: os.path.exists(os.path.join(game, "LumoraPkg.idx"))
            and self.client.temp_files() == [], 30), "the completion did not finish")
        local = fh.tree(game)
        del local["LumoraPkg.idx"]
        for path in extra:
            local.pop(path, None)
        expected = fh.tree(server_folder)
        missing = sorted(set(expected) - set(local))
        unexpected = sorted(set(local) - set(expected))
        differing = sorted(p for p in expected if p in local and local[p] != expected[p])
        self.assertEqual((missing, unexpected, differing), ([], [], []))

    def test_new_folder_then_delta_then_unchanged(self):
        folder = self.game("Alpha")
        self.server.publish(1001, folder)
        self.assertEqual(self.server.sync(1001, timeout=180), "taskover|E|1001")
        self.assertSynced(folder, "Alpha")
        self.assertEqual(self.client.temp_files(), [])
        first = self.server.seeder.uploaded()

        # The server changes a few files; the client has an extra file and saves to keep.
        fh.change_bytes(os.path.join(folder, "Big0.pak"), 5 * PIECE + 100, b"changed")
        fh.change_bytes(os.path.join(folder, "Data", "Pack3", "file0003.dat"), 0, b"x")
        self.server.publish(1001, folder)
        local = self.client.game_folder("Alpha")
        with open(os.path.join(local, "extra.tmp"), "wb") as out:
            out.write(b"not in the package")
        os.makedirs(os.path.join(local, "Saves"))
        with open(os.path.join(local, "Saves", "slot1.sav"), "wb") as out:
            out.write(b"progress")
        with open(os.path.join(self.client.folder, "NoKillDir.dat"), "wb") as out:
            out.write(b"Saves\\*.*\r\n")
        self.assertEqual(self.server.sync(1001, timeout=120), "taskover|E|1001")
        self.assertSynced(folder, "Alpha", extra=("Saves/", "Saves/slot1.sav"))
        self.assertTrue(os.path.exists(os.path.join(local, "Saves", "slot1.sav")))
        delta = self.server.seeder.uploaded() - first
        self.assertGreater(delta, 0)
        self.assertLessEqual(delta, 4 * PIECE)  # two changed pieces, at most one more each

        # Nothing changed: the client checks, finds nothing to fetch and completes.
        before = self.server.seeder.uploaded()
        self.assertEqual(self.server.sync(1001, timeout=120), "taskover|E|1001")
        self.assertEqual(self.server.seeder.uploaded(), before)
        self.assertSynced(folder, "Alpha", extra=("Saves/", "Saves/slot1.sav"))

    def test_host_name_serverip(self):
        # SERVERIP names the server by its host name: the channel, the files and the engine's
        # server peer (looked up at the task's start, handed to the engine dotted) all find it.
        self.client.stop()
        self.client = self.make_client(os.path.join(self.work, "named"),
                                       os.path.join(self.work, "e2"), server="localhost")
        self.client.start()
        folder = self.game("Named", small_files=12, big_files=1, big_size=3 << 20)
        self.server.publish(1010, folder)
        self.assertEqual(self.server.sync(1010, timeout=120), "taskover|E|1010")
        self.assertSynced(folder, "Named")
        self.assertGreater(self.server.seeder.uploaded(), 3 << 20)
        self.assertNotIn("could not be resolved", self.client.error_log())

    def test_delete_first_replaces_the_folder(self):
        folder = self.game("Beta", small_files=20, big_files=0)
        self.server.system["DELFIRST"] = "true"
        self.server.publish(1002, folder)
        junk = self.client.game_folder("Beta")
        os.makedirs(os.path.join(junk, "Old"))
        with open(os.path.join(junk, "Old", "stale.bin"), "wb") as out:
            out.write(b"stale")
        self.assertEqual(self.server.sync(1002, timeout=120), "taskover|E|1002")
        self.assertSynced(folder, "Beta")

    def test_missing_torrent_removes_the_task(self):
        folder = self.game("Gamma", small_files=5, big_files=0)
        self.server.publish(1003, folder)
        os.remove(os.path.join(self.server.www, "1003.torrent"))
        self.assertEqual(self.server.sync(1003, timeout=60), "taskremove|E|1003")
        self.assertIn("download 1003.torrent Error! ErrorCode:Error Code:404", self.client.error_log())
        self.assertIn("Path:CheckStart", self.client.error_log())

    def test_two_tasks_run_one_after_another_and_replies_are_exact(self):
        first = self.game("Delta", small_files=10, big_files=1, big_size=11 << 20)
        second = self.game("Epsilon", seed=2, small_files=10, big_files=0)
        self.server.publish(2001, first)
        self.server.publish(2002, second)
        self.server.seeder.throttle(1 << 20)  # slow enough to look at a running task
        main = self.server.main
        main.drain()
        self.server.send("downlist")
        main.wait_for(lambda t: t == "syncstate", 10)
        main.wait_for(lambda t: t == "gettorrent|2001", 30)
        self.server.send("gettaskstate")
        self.assertEqual(main.wait_for(lambda t: t.startswith("gettaskstate|"), 10),
                         "gettaskstate|2001*0\r\n2002*0\r\n")
        main.wait_for(lambda t: t.startswith("taskstate|1\r\n2001|"), 30)
        self.server.send("gettaskstate")
        self.assertEqual(main.wait_for(lambda t: t.startswith("gettaskstate|"), 10),
                         "gettaskstate|2001*1\r\n2002*0\r\n")
        self.server.send("getnowtaskstate")
        reply = main.wait_for(lambda t: t.startswith("getnowtaskstate|"), 10)
        (line,) = cafe_server.status_lines(reply)
        self.assertEqual(line[0], "2001")
        self.assertEqual(len(line), 5)
        self.assertDriveSpace(main)
        self.server.seeder.throttle(0)
        over = [main.wait_for(lambda t: t.startswith("taskover|"), 120) for _ in range(2)]
        self.assertEqual(over, ["taskover|E|2001", "taskover|E|2002"])
        self.assertSynced(first, "Delta")
        self.assertSynced(second, "Epsilon")

    def test_stoptask_of_a_running_and_a_waiting_task(self):
        self.server.publish(3001, self.game("Zeta", small_files=10, big_files=1))
        self.server.publish(3002, self.game("Eta", seed=3, small_files=5, big_files=0))
        self.server.seeder.throttle(256 << 10)
        main = self.server.main
        main.drain()
        self.server.send("downlist")
        main.wait_for(lambda t: t.startswith("taskstate|1\r\n3001|"), 40)
        self.server.send("stoptask||||3002\r\n3001\r\n")
        # A command that comes while the stop runs is not taken: ask until one is answered.
        self.assertTrue(fh.wait_until(lambda: self.task_count(patience=2) == 0, 60),
                        "a task was left")
        self.assertTrue(fh.wait_until(lambda: self.client.temp_files() == [], 10))
        # Without a running task "getnowtaskstate" has no answer: the client answers a
        # request sent after it (one that names itself), and nothing before.
        self.server.send("getnowtaskstate")
        self.server.send("getclientstate|after|getnowtaskstate|E")
        main.wait_for(lambda t: t.startswith("getclientstate|after|getnowtaskstate|E|"), 20)
        self.assertFalse(any(t.startswith("getnowtaskstate|") for t in main.history))

    def test_chinese_names_from_a_sync_list_with_a_mark(self):
        folder = os.path.join(self.server.games, CHINESE_GAME)
        for path, data in ((os.path.join("数据", "地图一.dat"), b"map" * 5000),
                           ("说明.txt", b"read me\r\n"), (os.path.join("存档", "空.sav"), b"")):
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            with open(os.path.join(folder, path), "wb") as out:
                out.write(data)
        self.server.sync_list_encoding = "utf-16"
        self.server.publish(4001, folder)
        games = os.path.join(self.client.drive_e, "Games")
        if self.ansi_holds_every_name:
            self.assertEqual(self.server.sync(4001, timeout=120), "taskover|E|4001")
            self.assertSynced(folder, CHINESE_GAME)
            self.assertEqual(os.listdir(games), [CHINESE_GAME])  # no garbled folder beside it
        else:
            # The PC's code page lacks the name: refused before anything is made.
            self.assertEqual(self.server.sync(4001, timeout=60), "taskremove|E|4001")
            self.assertIn("the system's ANSI code page cannot hold its name exactly",
                          self.client.error_log())
            self.assertEqual(os.listdir(self.client.drive_e), [])

    def test_full_width_look_alikes_in_a_game_path(self):
        folder = self.game("Theta", small_files=3, big_files=0, empty_dirs=())
        self.server.sync_list_encoding = "utf-8-sig"
        self.server.publish(4002, folder, path="D:\\Games\\" + LOOK_ALIKE)
        if self.ansi_holds_every_name:
            # One folder of that literal name, below the game drive's folder.
            self.assertEqual(self.server.sync(4002, timeout=120), "taskover|E|4002")
            self.assertSynced(folder, LOOK_ALIKE)
            self.assertEqual(os.listdir(self.client.drive_e), ["Games"])
            self.assertEqual(os.listdir(os.path.join(self.client.drive_e, "Games")), [LOOK_ALIKE])
        else:
            self.assertEqual(self.server.sync(4002, timeout=60), "taskremove|E|4002")
            self.assertIn("the system's ANSI code page cannot hold its name exactly",
                          self.client.error_log())
            self.assertEqual(os.listdir(self.client.drive_e), [])

    def test_keep_lists_as_cafes_write_them(self):
        """Each spelling of a keep list keeps its save through a real sync, while the clean-up
        still removes a stray file beside it; a line that names nothing is told once."""
        folder = self.game("Kappa", small_files=4, big_files=0)
        self.server.publish(5001, folder)
        self.assertEqual(self.server.sync(5001, timeout=120), "taskover|E|5001")
        self.assertSynced(folder, "Kappa")
        local = self.client.game_folder("Kappa")
        # (case, list file, its bytes, the save folder its line keeps)
        rows = [
            ("UTF-8 mark", "NoKillDir.dat", b"\xEF\xBB\xBFSAVE\\*.*\r\n", "SAVE"),
            ("UTF-16LE mark, LF only", "NoKillDir.dat",
             "\ufeffSAVE\\*.*\n".encode("utf-16-le"), "SAVE"),
            ("UTF-16BE mark, CR only", "NoKillDir.dat",
             "\ufeffSAVE\\*.*\r".encode("utf-16-be"), "SAVE"),
            ("slashes, a leading separator, blanks around", "NoKillDir.dat",
             b" \t/Saves/Slot1/*.* \t\r\n", os.path.join("Saves", "Slot1")),
            ("a file line with a leading separator and a mark", "NoKillFile.dat",
             b"\xEF\xBB\xBF\\SAVE\\slot.sav\t\n", "SAVE"),
        ]
        if self.ansi_holds_every_name:
            rows.append(("Chinese in UTF-8 without a mark", "NoKillDir.dat",
                         "存档\\*.*\r\n".encode("utf-8"), "存档"))
            rows.append(("Chinese in code page 936", "NoKillDir.dat",
                         "存档\\*.*\r\n".encode("gbk"), "存档"))
        for case, list_name, data, save in rows:
            with self.subTest(case):
                for name in ("NoKillDir.dat", "NoKillFile.dat"):
                    with open(os.path.join(self.client.folder, name), "wb") as out:
                        out.write(data + (b"" if "UTF-16" in case else b"NoSuch\\*.*\r\n")
                                  if name == list_name else b"")
                os.makedirs(os.path.join(local, save), exist_ok=True)
                with open(os.path.join(local, save, "slot.sav"), "wb") as out:
                    out.write(b"progress")
                with open(os.path.join(local, "stray.tmp"), "wb") as out:
                    out.write(b"not in the package")
                before = self.client.error_records()
                self.assertEqual(self.server.sync(5001, timeout=120), "taskover|E|5001")
                kept = save.split(os.sep)[0] + "/"
                kept = [p for p in fh.tree(local) if p.startswith(kept)]
                if "936" in case and not self.ansi_is_936:
                    # Bytes that are no text of this PC's code page: the clean-up stops,
                    # deleting nothing, and says why.
                    self.assertTrue(fh.wait_until(lambda: self.client.temp_files() == [], 30))
                    self.assertIn("Keep list is no text", self.client.new_errors(before))
                    self.assertTrue(os.path.exists(os.path.join(local, save, "slot.sav")))
                    continue
                self.assertSynced(folder, "Kappa", extra=kept)
                self.assertTrue(os.path.exists(os.path.join(local, save, "slot.sav")))
                told = [line for line in self.client.new_errors(before).splitlines()
                        if "Path:KeepList" in line]
                if "UTF-16" in case:
                    self.assertEqual(told, [])
                else:
                    self.assertEqual(len(told), 1, told)
                    self.assertIn(f'{list_name} "NoSuch\\*.*" Path:KeepList', told[0])

    def task_count(self, patience=20):
        """The client's answer to "gettasknu"; None when it gives none within `patience` s."""
        try:
            reply = self.server.ask_task_count(patience)
        except TimeoutError:
            return None
        return int(reply.split("|", 1)[1])

    def assertDriveSpace(self, main):
        """"getclientstate" tells the used and free space of the drive asked for, in GiB with
        two decimals, as the file system tells them about the folder standing for it (other
        programs write meanwhile: the answer lies between two readings taken around it)."""
        gib = 1 << 30

        def reading():
            figures = os.statvfs(self.client.drive_e)
            unit = figures.f_frsize
            # Windows counts as free what this user may fill; Linux what the drive has free.
            return figures.f_blocks * unit, figures.f_bavail * unit, figures.f_bfree * unit

        total, low_a, high_a = reading()
        self.server.send("getclientstate|a|b|E")
        reply = main.wait_for(lambda t: t.startswith("getclientstate|"), 10)
        _, low_b, high_b = reading()
        request, used, free = reply.rsplit("|", 2)
        self.assertEqual(request, "getclientstate|a|b|E")
        self.assertRegex(used, r"^\d+\.\d\d$")
        self.assertRegex(free, r"^\d+\.\d\d$")
        slack = 0.01 + (64 << 20) / gib  # rounding, and what others write between readings
        self.assertGreaterEqual(float(free), min(low_a, low_b) / gib - slack)
        self.assertLessEqual(float(free), max(high_a, high_b) / gib + slack)
        self.assertAlmostEqual(float(used) + float(free), total / gib, delta=0.011)


if __name__ == "__main__":
    unittest.main()

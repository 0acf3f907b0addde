"""End to end: hostile paths and forged datagrams against a real client, engine and deletion
library. Drive E: is the test's work folder, so the client's own folder lies on the game
drive too; sentinel files in the drive root, the games' parent, a sibling game and the
application directory must survive everything."""

import os
import shutil
import socket
import tempfile
import unittest

import cafe_server
import ferrow_harness as fh

PIECE = 65536

# Game paths as a server (or someone speaking for it) might list them or send them in
# "delgame"; the drive letter becomes E:.
HOSTILE = [
    "D:\\Games\\x/..",            # the games' parent, by a forward slash
    "D:\\Games\\x/../..",         # the drive root
    "D:\\Games\\..\\client",      # the application directory by ".."
    "D:\\client",                 # the application directory itself
    "D:\\CLIENT",                 # ... in other letters
    "D:\\client\\SyncTemp\\..",   # ... from below
    "D:\\Games\\...\\x",          # a component Windows reads as ".."
    "D:\\Games\\. .\\x",
    "D:\\Games\\x:stream",
    "D:\\",
    "D:",
    "\\\\127.0.0.1\\E$\\Games",    # an admin share
]


class SafetyTest(unittest.TestCase):
    peer_port = 16900
    channel_key = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrow-safety-")
        SafetyTest.peer_port += 1
        self.server = cafe_server.CafeServer(os.path.join(self.work, "server"),
                                             peer_port=SafetyTest.peer_port,
                                             pack_tool=fh.pack_tool(), piece_size=PIECE,
                                             channel_key=self.channel_key)
        # The server's ports and the work folder go even when the client would not stop.
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(self.server.close)
        self.client = self.make_client(os.path.join(self.work, "client"), self.work)
        self.addCleanup(lambda: self.client.ensure_ended())  # the one running at the end
        self.sentinels = {
            "drive root": os.path.join(self.work, "sentinel.txt"),
            "games' parent": os.path.join(self.work, "Games", "sentinel.txt"),
            "sibling game": os.path.join(self.work, "Games", "Sibling", "sentinel.txt"),
            "application directory": os.path.join(self.client.folder, "sentinel.txt"),
        }
        for path in self.sentinels.values():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write("keep me")
        self.client.start()

    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, channel_key=self.channel_key)

    def tearDown(self):
        self.assertEqual(self.client.stop(), 0)

    def assertSentinelsSurvive(self):
        for name, path in self.sentinels.items():
            self.assertTrue(os.path.exists(path), f"the {name} sentinel was deleted")
        self.assertTrue(os.path.exists(os.path.join(self.client.folder, "CONFIG.INI")))

    def ask_task_count(self):
        """The client has handled everything sent before: it answers "gettasknu"."""
        return self.server.ask_task_count()

    def assertDeletionsRan(self):
        """The deletion library deletes in the order asked, one folder after another: once a
        game folder this client may delete is gone, every deletion asked for before has run."""
        self.server.publish(990, self.small_game("Finished"), path="D:\\Games\\Finished")
        self.assertEqual(self.server.sync(990, timeout=120), "taskover|E|990")
        self.server.unlist(990)
        done = self.client.game_folder("Finished")
        self.server.send("delgame|E:\\Games\\Finished")
        self.assertTrue(fh.wait_until(lambda: not os.path.exists(done), 60, step=0.05),
                        "the deletion of a game folder of this client did not run")

    def set_config(self, system="", drives=""):
        """Adds lines to the client's CONFIG.INI: to [SYSTEM], read at each use, and to
        [DRIVES], read once (the client is restarted)."""
        path = os.path.join(self.client.folder, "CONFIG.INI")
        with open(path, newline="") as f:
            text = f.read().replace("[SYSTEM]\r\n", "[SYSTEM]\r\n" + system, 1)
        if drives:
            self.assertEqual(self.client.stop(), 0)
            text += drives if "[DRIVES]" in text else "[DRIVES]\r\n" + drives
        with open(path, "w", newline="") as out:
            out.write(text)
        if drives:
            self.client.start()

    def small_game(self, name):
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, small_files=6, big_files=0)
        return folder

    def test_hostile_sync_list_paths_create_no_task(self):
        legit = self.small_game("Legit")
        for delete_first in ("false", "true"):
            with self.subTest(delfirst=delete_first):
                before = self.client.error_records()
                self.server.system["DELFIRST"] = delete_first
                self.server.publish(500, legit, path="D:\\Games\\Legit")
                for n, path in enumerate(HOSTILE):
                    self.server.entries[600 + n] = f"Hostile{n}|Online|2026|1|{path}"
                self.server.write_sync_list()
                self.assertEqual(self.server.sync(500, timeout=120), "taskover|E|500")
                self.assertEqual(self.ask_task_count(), "gettasknu|0")
                self.assertSentinelsSurvive()
                # Records of one second replace each other: the last one stands for all.
                self.assertRegex(self.client.new_errors(before), r"Game 6\d\d skipped: .*Path:DownList")

    def test_delgame_refuses_hostile_and_unknown_folders(self):
        # Without the key, a folder this client never synced is not its to delete either.
        # A sender's refusals are written at most once a minute: the first names its path,
        # the others are counted into the sender's next record (the reason given for each
        # path: tests/client/link/command_channel_test.cpp).
        unknown = [] if self.channel_key else ["D:\\Games\\Sibling"]
        paths = ["E" + path[1:] if path.startswith("D") else path for path in HOSTILE + unknown]
        before = self.client.error_records()
        for path in paths:
            self.server.send("delgame|" + path)
        self.ask_task_count()  # handled in order: their records are written by now
        new = self.client.new_errors(before)
        self.assertIn(f'Refused to delete "{paths[0]}"', new)
        self.assertEqual(new.count("Refused to delete"), 1, new)
        self.assertDeletionsRan()
        self.assertSentinelsSurvive()

    def test_delgame_takes_folders_the_server_listed_not_a_planted_index(self):
        """A folder of documents with an empty LumoraPkg.idx in it is not the client's to
        delete without the key; a game folder the server listed is, also after a restart."""
        planted = os.path.join(self.work, "Games", "Documents")
        os.makedirs(planted)
        for name in ("letter.doc", "LumoraPkg.idx"):
            with open(os.path.join(planted, name), "w") as out:
                out.write("mine" if name == "letter.doc" else "")
        if not self.channel_key:
            before = self.client.error_records()
            self.server.send("delgame|E:\\Games\\Documents")
            self.ask_task_count()
            self.assertIn('Refused to delete "E:\\Games\\Documents": not a game folder',
                          self.client.new_errors(before))
            self.assertTrue(os.path.exists(os.path.join(planted, "letter.doc")))
        self.server.publish(510, self.small_game("Listed"), path="D:\\Games\\Listed")
        self.assertEqual(self.server.sync(510, timeout=120), "taskover|E|510")
        self.server.unlist(510)
        self.assertEqual(self.client.stop(), 0)
        self.client.start()
        # The next list no longer names it.
        self.server.publish(511, self.small_game("Next"), path="D:\\Games\\Next")
        self.assertEqual(self.server.sync(511, timeout=120), "taskover|E|511")
        listed = self.client.game_folder("Listed")
        self.server.send("delgame|E:\\Games\\Listed")
        self.assertTrue(fh.wait_until(lambda: not os.path.exists(listed), 60, step=0.05),
                        "the listed game folder was not deleted after the restart")
        self.assertSentinelsSurvive()

    def test_game_roots_admit_only_folders_below_them(self):
        self.set_config(system="GAMEROOTS=E:\\Games\\Allowed\r\n")
        outside = os.path.join(self.work, "Games", "Outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "save.dat"), "w") as out:
            out.write("keep me")
        legit = self.small_game("Legit")
        for delete_first in ("false", "true"):
            with self.subTest(delfirst=delete_first):
                before = self.client.error_records()
                self.server.system["DELFIRST"] = delete_first
                self.server.entries[601] = "Outside|Online|2026|1|D:\\Games\\Outside"
                self.server.entries[602] = "Root|Online|2026|1|D:\\Games\\Allowed"
                self.server.publish(520, legit, path="D:\\Games\\Allowed\\Legit")
                self.assertEqual(self.server.sync(520, timeout=120), "taskover|E|520")
                self.assertEqual(self.ask_task_count(), "gettasknu|0")
                self.assertRegex(self.client.new_errors(before),
                                 r"Game 60[12] skipped: .*: not below a folder of GAMEROOTS")
                self.assertEqual(os.listdir(outside), ["save.dat"])
                self.assertTrue(os.path.isdir(os.path.join(self.work, "Games", "Allowed", "Legit")))
        # Refusals from one sender are written once a minute: the first stands for the rest,
        # whose reasons the unit tables of the path authority show.
        before = self.client.error_records()
        for path in ("E:\\Games\\Outside", "E:\\Games\\Allowed", "E:\\Games\\Sibling"):
            self.server.send("delgame|" + path)
            self.ask_task_count()
        self.assertIn('Refused to delete "E:\\Games\\Outside": not below a folder of GAMEROOTS',
                      self.client.new_errors(before))
        self.assertTrue(os.path.isdir(os.path.join(self.work, "Games", "Allowed", "Legit")))
        self.server.send("delgame|E:\\Games\\Allowed\\Legit")
        self.assertTrue(fh.wait_until(
            lambda: not os.path.exists(os.path.join(self.work, "Games", "Allowed", "Legit")), 60))
        self.assertEqual(os.listdir(outside), ["save.dat"])
        self.assertSentinelsSurvive()

    def test_folders_the_system_needs_are_no_game_folders(self):
        """Listed (with DELFIRST under Wine, whose Windows folder is the test prefix's) and
        sent in "delgame" without the key. Natively the client's drive R: is the file
        system's root; DELFIRST and the keyed "delgame" of these stay with the unit tables, so
        that a fault could not wipe this machine."""
        wine = getattr(self.client, "wine", False)
        if self.channel_key:
            self.skipTest("with the key the authority alone would stand before the deletion")
        if wine:
            drive, folders = "C", ["windows", "users", "Program Files", "ProgramData"]
            self.server.system["DELFIRST"] = "true"
        else:
            drive, folders = "R", ["etc", "usr", "var", "home", "root", "boot"]
            self.set_config(drives="R=/\r\n")
        self.server.system["DRIVESET"] = drive
        before = self.client.error_records()
        for n, folder in enumerate(folders):
            self.server.entries[600 + n] = f"System{n}|Online|2026|1|D:\\{folder}"
        self.server.write_sync_list()
        self.server.main.drain()
        self.server.send("downlist")
        # The entries are judged in order: once the last one's record stands, all were.
        last = f"Game {600 + len(folders) - 1} skipped: {drive}:\\{folders[-1]}: "
        self.assertTrue(fh.wait_until(lambda: last in self.client.new_errors(before), 60))
        self.assertIn(last + "a folder the system needs or one of its parents",
                      self.client.new_errors(before))
        self.assertEqual(self.ask_task_count(), "gettasknu|0")
        # Refusals from one sender are written once a minute: the first stands for the rest.
        before = self.client.error_records()
        for folder in folders:
            self.server.send(f"delgame|{drive}:\\{folder}")
            self.ask_task_count()
        self.assertIn(f'Refused to delete "{drive}:\\{folders[0]}": a folder the system needs',
                      self.client.new_errors(before))
        self.assertSentinelsSurvive()

    def test_an_index_that_is_cut_or_names_outside_paths_deletes_nothing(self):
        folder = self.small_game("Indexed")
        self.server.publish(700, folder, path="D:\\Games\\Indexed")
        self.assertEqual(self.server.sync(700, timeout=120), "taskover|E|700")
        local = self.client.game_folder("Indexed")
        self.assertTrue(fh.wait_until(
            lambda: os.path.exists(os.path.join(local, "LumoraPkg.idx")), 30))
        before = fh.tree(folder)
        index = os.path.join(self.server.www, "700.idx")
        with open(index, "rb") as f:
            packed = f.read()
        text = cafe_server.unpack(packed)
        first_path = text.split("[FILELIST]\r\n", 1)[1].split("=", 1)[1].split("|", 1)[0]
        tampered = {
            "cut in half": packed[: len(packed) // 2],
            "outside path": cafe_server.pack(
                text.replace("=" + first_path + "|", "=..\\..\\sentinel.txt|", 1)),
        }
        for name, content in tampered.items():
            with self.subTest(index=name):
                records = self.client.error_records()
                with open(os.path.join(local, "extra.tmp"), "wb") as out:
                    out.write(b"kept while the index is bad")
                self.server.publish(700, folder, path="D:\\Games\\Indexed")
                with open(index, "wb") as out:
                    out.write(content)
                self.server.write_sync_list()  # keyed, the server vouches for its own bad index
                self.assertEqual(self.server.sync(700, timeout=120), "taskover|E|700")
                self.assertTrue(fh.wait_until(lambda: self.client.temp_files() == [], 30))
                self.assertIn("Path:ReadDate3", self.client.new_errors(records))
                local_tree = fh.tree(local)
                self.assertIn("extra.tmp", local_tree)
                for path in before:
                    self.assertIn(path, local_tree)
                # The folder's own index is gone: the next sync checks the folder fully.
                self.assertFalse(os.path.exists(os.path.join(local, "LumoraPkg.idx")))
                self.assertSentinelsSurvive()

    def test_game_folder_swapped_for_a_link_after_completion(self):
        if getattr(self.client, "wine", False):
            self.skipTest("Wine shows host links as plain folders")
        # Two tasks at once. The main loop starts the second while the first downloads and
        # waits there for its torrent, which the file server holds back: meanwhile the first
        # task completes in the engine but not in the client, and its folder becomes a link.
        folder = self.small_game("Swapped")
        self.server.publish(800, folder, path="D:\\Games\\Swapped")
        self.server.publish(801, self.small_game("Held"), path="D:\\Games\\Held")
        self.server.system["MAXTASK"] = "2"
        self.server.write_sync_list()
        held = cafe_server.Hold()
        self.server.http.faults["801.torrent"] = held
        # At 2 KiB/s the first game (over 300 KB) needs minutes: it cannot complete before
        # the second task's start has reached the held reply.
        self.server.seeder.throttle(2048)
        local = self.client.game_folder("Swapped")
        outside = os.path.join(self.work, "Documents")
        os.makedirs(outside)
        with open(os.path.join(outside, "letter.doc"), "w") as out:
            out.write("mine")
        before = self.client.error_records()
        self.server.main.drain()
        self.server.send("downlist")
        self.assertTrue(held.arrived.wait(60), "the second task was not started")
        self.server.seeder.throttle(0)
        self.wait_for_percent(800, "100")
        os.rename(local, local + ".moved")
        os.symlink(outside, local)
        held.release()
        done = [self.server.wait_for(lambda t: t.startswith(("taskover|", "taskremove|")), 120)
                for _ in range(2)]
        self.assertEqual(sorted(done), ["taskover|E|800", "taskover|E|801"])
        self.assertTrue(fh.wait_until(lambda: self.client.temp_files() == [], 30))
        self.assertEqual(os.listdir(outside), ["letter.doc"])
        self.assertIn("reached through a link", self.client.new_errors(before))
        self.assertSentinelsSurvive()

    def wait_for_percent(self, game_id, percent, timeout=120):
        """Waits until the client reports the task at `percent` (it answers "getnowtaskstate"
        also while its main loop waits for a fetch)."""
        def reached():
            self.server.main.drain()
            self.server.send("getnowtaskstate")
            reply = self.server.wait_for(lambda t: t.startswith("getnowtaskstate|"), 20)
            lines = [l for l in cafe_server.status_lines(reply) if l[0] == str(game_id)]
            return bool(lines) and lines[0][1] == percent
        self.assertTrue(fh.wait_until(reached, timeout, step=0.2), f"the task never reached {percent}%")

    def test_the_command_port_is_the_running_clients_alone(self):
        """Neither a plain socket on the PC's own address nor a second client gets the port
        the client holds; the second client ends at start-up with a non-zero exit code and a
        record of why, and the first one still answers."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as squatter:
            with self.assertRaises(OSError):
                squatter.bind(("127.0.0.1", fh.CHANNEL_PORT))
        second = self.make_client(os.path.join(self.work, "second"), self.work)
        self.assertNotEqual(second.run_to_end(), 0)
        self.assertIn("Path:SockInit", second.error_log())
        self.assertIn(f"(UDP port {fh.CHANNEL_PORT})", second.error_log())
        self.ask_task_count()

    def test_forged_datagrams_from_the_servers_address(self):
        # Another program on the server's address (what a forged source looks like).
        forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        forger.bind(("127.0.0.1", 0))
        forger.settimeout(0)
        try:
            before = self.client.error_records()
            for text in ("delgame|E:\\Games\\Sibling", "gettasknu"):
                forger.sendto(cafe_server.pack(text), ("127.0.0.1", 11442))
            self.ask_task_count()  # both forged datagrams are handled by now
            if self.channel_key:
                with self.assertRaises(BlockingIOError):
                    forger.recvfrom(65536)  # nothing forged is answered
                self.assertRegex(self.client.new_errors(before),
                                 r"Datagram from 127\.0\.0\.1:\d+ refused: no authentication tag")
            else:
                self.assertIn('Refused to delete "E:\\Games\\Sibling": not a game folder',
                              self.client.new_errors(before))
            self.assertDeletionsRan()
            self.assertSentinelsSurvive()
        finally:
            forger.close()


class KeyedSafetyTest(SafetyTest):
    """The same with the channel key: server and client sign every datagram."""

    channel_key = "café network key"


if __name__ == "__main__":
    unittest.main()

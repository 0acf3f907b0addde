"""End to end on Windows: FerrowService.exe with LumoraP2P.dll and Dravik.dll, run headless
under Wine, syncs real game folders from the café server simulator (running natively) over
loopback. Every scenario of the Linux end-to-end tests runs here too, so both builds are held
to one standard; the game folders live on a Wine drive E: mapped to a test folder."""

import os
import shutil
import subprocess
import tempfile
import unittest

import ferrow_harness as fh
import sync_test


class WineSyncTest(sync_test.SyncTest):
    # Wine's ANSI code page is 1252 here (the test's locale): Chinese names and full-width
    # forms are not in it.
    ansi_holds_every_name = False

    def make_client(self, folder, drive_e, server="127.0.0.1"):
        return fh.Client(folder, drive_e, server=server, wine=True)

    def test_firewall_without_service_is_logged_and_start_goes_on(self):
        # Wine has no firewall service: the client says so in its error log, once, and
        # still serves the main service.
        self.assertEqual(self.server.ask_task_count(), "gettasknu|0")
        log = self.client.error_log()
        self.assertIn('Firewall rule "Lumora SoftWare" for ', log)
        self.assertIn("FerrowService.exe not added", log)
        self.assertIn("Path:OpenFirewall", log)

    def test_trailing_dots_and_spaces_and_deep_paths_in_the_clean_up(self):
        # Names that Win32 paths would strip of a trailing dot or space are entries of their
        # own: the planted ones go, the game's own stay. Past 260 characters the fast check
        # and the clean-up see the files as well.
        folder = self.game("Gamma", small_files=6, big_files=0)
        deep = os.path.join("Deep", *("d" * 40 + str(i) for i in range(7)))
        self.assertGreater(len("E:\\Games\\Gamma\\" + deep), 300)
        os.makedirs(os.path.join(folder, deep))
        with open(os.path.join(folder, deep, "deep.dat"), "wb") as out:
            out.write(b"far below")
        self.server.publish(1090, folder)
        self.assertEqual(self.server.sync(1090, timeout=180), "taskover|E|1090")
        self.assertSynced(folder, "Gamma")

        local = self.client.game_folder("Gamma")
        for name in ("Game.exe.", "empty.cfg ", os.path.join(deep, "extra.dat")):
            with open(os.path.join(local, name), "wb") as out:
                out.write(b"planted")
        os.makedirs(os.path.join(local, "Data."))  # empty, beside the game's Data
        self.assertEqual(self.server.sync(1090, timeout=120), "taskover|E|1090")
        self.assertSynced(folder, "Gamma")


class WineChineseLocaleTest(WineSyncTest):
    """The names of the marked sync list on a PC whose ANSI code page is 936: the game lands
    in its folder, no garbled one beside it. Wine takes its code page from the locale the
    environment names, and its Unix file names from the C library's locale: without that
    locale on the host, Wine would have code page 936 but could write no Chinese file name.
    So the locale is compiled for this test alone (LOCPATH), from Debian's locale sources."""
    ansi_holds_every_name = True
    ansi_is_936 = True
    NAME_TESTS = ("test_chinese_names_from_a_sync_list_with_a_mark",
                  "test_full_width_look_alikes_in_a_game_path",
                  "test_keep_lists_as_cafes_write_them")

    @classmethod
    def setUpClass(cls):
        cls.locales = tempfile.mkdtemp(prefix="ferrow-locale-")
        made = subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8",
                               os.path.join(cls.locales, "zh_CN.UTF-8")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            shutil.rmtree(cls.locales, ignore_errors=True)
            raise unittest.SkipTest("localedef cannot make zh_CN.UTF-8 (package locales)")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, ignore_errors=True)

    def make_client(self, folder, drive_e, server="127.0.0.1"):
        return fh.Client(folder, drive_e, server=server, wine=True,
                         env={"LOCPATH": self.locales, "LC_ALL": "zh_CN.UTF-8"})


def load_tests(loader, tests, pattern):
    """Every scenario on the test's own locale; on code page 936 only those of names."""
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(WineSyncTest))
    suite.addTests(WineChineseLocaleTest(name) for name in WineChineseLocaleTest.NAME_TESTS)
    return suite


if __name__ == "__main__":
    unittest.main()

"""End to end on Windows: FerrowService.exe with LumoraP2P.dll and Dravik.dll, run headless
under Wine, syncs real game folders from the café server simulator (running natively) over
loopback. Every scenario of the Linux end-to-end tests runs here too, so both builds are held
to one standard; the game folders live on a Wine drive E: mapped to a test folder."""

import os
import unittest

import ferrow_harness as fh
import sync_test


class WineSyncTest(sync_test.SyncTest):
    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, wine=True)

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


if __name__ == "__main__":
    unittest.main()

"""End to end on Windows: FerrowService.exe with LumoraP2P.dll and Dravik.dll, run headless
under Wine, syncs real game folders from the café server simulator (running natively) over
loopback. Every scenario of the Linux end-to-end tests runs here too, so both builds are held
to one standard; the game folders live on a Wine drive E: mapped to a test folder."""

import os
import unittest

import ferrow_harness as fh
import sync_test


class WineSyncTest(sync_test.SyncTest):
    # Wine's ANSI code page is 1252 here (the test's locale): Chinese names and full-width
    # forms are not in it.
    ansi_holds_every_name = False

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


if __name__ == "__main__":
    unittest.main()

"""The hostile paths, cut indexes and forged datagrams of safety_test against
FerrowService.exe under Wine (unkeyed; the keyed channel is the same code on both builds).
Wine shows host links as plain folders, so the link swaps run natively only."""

import unittest

import ferrow_harness as fh
import safety_test


class WineSafetyTest(safety_test.SafetyTest):
    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, wine=True)


if __name__ == "__main__":
    unittest.main()

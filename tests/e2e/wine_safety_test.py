"""The hostile paths, cut indexes and forged datagrams of safety_test against
FerrowService.exe under Wine (unkeyed; the keyed channel is the same code on both builds),
and keyed_test's altered bodies and restart. Wine shows host links as plain folders, so the
link swaps run natively only."""

import unittest

import ferrow_harness as fh
import keyed_test
import safety_test


class WineSafetyTest(safety_test.SafetyTest):
    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, wine=True)


class WineKeyedFilesTest(keyed_test.KeyedFilesTest):
    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, wine=True, channel_key=keyed_test.KEY)


if __name__ == "__main__":
    unittest.main()

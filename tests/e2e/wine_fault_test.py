"""The faults of fault_test against FerrowService.exe under Wine, where Wine can stage them:

- killed at each moment of a sync (its Wine process ends at once, as a power cut would end
  it), then started again: the folder must end equal to the package;
- the seeder vanishing mid-sync and returning: the task completes;
- a torrent or index body that never ends and a sync list that trickles: cut at the fetch's
  size limit or deadline, and the next sync works;
- the game drive filling up: a small tmpfs is the Wine drive E:. Wine hands the system's
  "no space" to the engine as the Windows disk-full error, the engine's disk I/O reports it
  as the downloader's file error, the watchdog's next pass removes the task, and once space
  is freed the next sync completes.

The client's wall clock is moved the same way as natively (lab/clock_shift.cpp preloaded
into the Wine process; Wine reads the system time through the C library, and measures a
Sleep on it). Tolvane's restart of a killed
client runs natively only (Tolvane under Wine's service manager has its own test), and the
cut index is among the safety tests, which run under Wine too."""

import unittest

import fault_test


class WineKillTest(fault_test.KillTest):
    wine = True


class WineFaultTest(fault_test.FaultTest):
    wine = True

    # Covered elsewhere under Wine (see above), or no Wine behaviour of its own to show.
    test_service_host_restarts_a_killed_client = None
    test_index_cut_off_deletes_nothing = None
    test_seeder_never_returns = None


if __name__ == "__main__":
    unittest.main()

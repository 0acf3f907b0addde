"""FerrowService.exe under Wine killed at each moment of a sync (its Wine process ends at
once, as a power cut would end it), then started again: the folder must end equal to the
package. The other faults need Linux only tools (a tmpfs drive, a faked wall clock, Tolvane
as a Linux program) and run natively."""

import unittest

import fault_test


class WineKillTest(fault_test.KillTest):
    wine = True


if __name__ == "__main__":
    unittest.main()

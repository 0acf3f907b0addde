"""End to end: ferrow-server and a café of 300 PCs, played by one emulator process that holds
300 addresses (lab/pc_emulator.py): the server's sweep finds every PC, a rollout gives each
its sync list, torrent and index and sees its task to the end, and 300 index fetches made at
the same moment all get the whole file. Needs root (network namespaces); skipped otherwise."""

import glob
import os
import shutil
import tempfile
import unittest

import cafe_net
import ferrow_harness as fh
from pc_emulator import CrowdProcess
from server_harness import FerrowServer

PCS = 300
GAME = 7001


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class CrowdTest(unittest.TestCase):
    def test_three_hundred_pcs_found_synced_and_served_at_once(self):
        work = tempfile.mkdtemp(prefix="ferrow-crowd-")
        with cafe_net.Cafe(0, crowd=PCS, multicast=False) as cafe:
            server = FerrowServer(os.path.join(work, "server"), cafe)
            emulator = None
            try:
                server.start()
                server.cli("settings", "set", "drive_set=E",
                           "subnets=" + ",".join(cafe.crowd_subnets()))
                folder = os.path.join(work, "game", "Crowd")
                fh.make_game(folder, seed=4, small_files=300, big_files=0)
                version = server.publish(GAME, folder, "Crowd")
                # Started again once the PCs answer, the server sweeps its subnets at its
                # first tick.
                server.stop()
                emulator = CrowdProcess(cafe, cafe.addr("server"), PCS, download_seconds=3)
                server.start()
                crowd = [cafe.crowd_addr(i) for i in range(PCS)]

                def online():
                    pcs = server.pcs()
                    return all(pcs.get(a, {}).get("online") for a in crowd)

                server.wait(online, 120, "every PC online")
                server.rollout(GAME, "latest", "--all")
                server.wait(lambda: server.current(GAME, version, crowd), 300,
                            "every PC current")

                stats = emulator.ask("stats")
                counters = stats["counters"]
                self.assertEqual(stats["fetch_errors"], {})
                self.assertEqual(counters.get("sent taskover"), PCS)
                self.assertNotIn("sent taskremove", counters)

                index = glob.glob(os.path.join(server.data, "**", "*.idx"), recursive=True)
                self.assertEqual(len(index), 1, index)
                size = os.path.getsize(index[0])
                burst = emulator.ask(f"fetch {GAME}.idx")
                self.assertEqual(burst["statuses"], {"200": PCS}, burst)
                self.assertEqual(burst["sizes"], {str(size): PCS}, burst)
            finally:
                if emulator:
                    emulator.close()
                server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

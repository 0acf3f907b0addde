"""End to end: six real clients, each in a network namespace of its own, sync one game from
the café server simulator at once over shaped links; the PCs trade pieces among themselves.
Needs root (it makes the namespaces); skipped otherwise."""

import os
import tempfile
import unittest

import ferrow_harness as fh
import swarm

PCS = 6
# The server's link is as fast as a PC's: alone it would need six times as long as one PC's
# download, so the PCs must pass on most of what they get for the run to end sooner.
SERVER_RATE = 16_000_000
PC_RATE = 16_000_000
# The server's seeder shows each PC only pieces the others lack (super seeding): with PCs
# that pass pieces on it sends each piece about once or twice, however long the run takes
# (a seeder sending all along would send more copies the longer the run). PCs that do not
# trade would each get every piece from the server: PCS copies.
MOST_COPIES = PCS - 2


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class SwarmTest(unittest.TestCase):
    def test_six_pcs_sync_together_and_spare_the_server(self):
        # How the PCs learn of each other: only one route open in each run.
        routes = {"server's peer exchange": dict(peer_exchange=True, local_discovery=False),
                  "local service discovery": dict(peer_exchange=False, local_discovery=True)}
        for route, options in routes.items():
            with self.subTest(route=route):
                self.sync_together(route, options)

    def sync_together(self, route, options):
        work = tempfile.mkdtemp(prefix="ferrow-swarm-")
        cafe = swarm.Swarm(work, PCS, SERVER_RATE, PC_RATE, super_seeding=True, **options)
        try:
            folder = cafe.game(4001, "Swarm", small_files=40, big_files=2, big_size=10 << 20)
            size = sum(os.path.getsize(os.path.join(d, f))
                       for d, _, files in os.walk(folder) for f in files)
            result = cafe.run(timeout=300)
            self.assertEqual(sorted(result.outcome.values()), ["taskover|E|4001"] * PCS)
            expected = fh.tree(folder)
            for client in cafe.clients:
                game = client.game_folder("Swarm")
                self.assertTrue(fh.wait_until(
                    lambda: os.path.exists(os.path.join(game, "LumoraPkg.idx"))
                    and client.temp_files() == [], 30), "the completion did not finish")
                local = fh.tree(game)
                del local["LumoraPkg.idx"]
                self.assertEqual(local, expected)
            copies = result.server_sent / size
            print(f"\n{PCS} PCs by {route}: last PC after {max(result.finish.values()):.1f} s, "
                  f"server sent {copies:.2f} copies", flush=True)
            self.assertLess(copies, MOST_COPIES)
        finally:
            codes = cafe.close()
            cafe.remove_files()
        self.assertEqual(codes, [0] * PCS)


if __name__ == "__main__":
    unittest.main()

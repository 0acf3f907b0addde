"""End to end: the sync list's MAXTASK and MAXSPEED with the real client, engine and café
server simulator over loopback. Several games sync at once, never more than MAXTASK; the
download limit holds for the server, a peer on the local network."""

import os
import shutil
import tempfile
import time
import unittest

import cafe_server
import ferrow_harness as fh
import sync_test

PIECE = 262144


def report_ids(text):
    """The game ids of a "taskstate|" report, or None for any other text."""
    if not text.startswith("taskstate|"):
        return None
    return [fields[0] for fields in cafe_server.status_lines(text)]


class MultiTaskTest(unittest.TestCase):
    peer_port = 16900

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrow-e2e-")
        MultiTaskTest.peer_port += 1
        self.server = cafe_server.CafeServer(os.path.join(self.work, "server"),
                                             peer_port=MultiTaskTest.peer_port,
                                             pack_tool=fh.pack_tool(), piece_size=PIECE)
        # The server's ports and the work folder go even when the client would not stop.
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(self.server.close)
        self.client = fh.Client(os.path.join(self.work, "client"), os.path.join(self.work, "e"))
        self.addCleanup(lambda: self.client.ensure_ended())  # the one running at the end
        self.client.start()

    def tearDown(self):
        self.assertEqual(self.client.stop(), 0)

    assertSynced = sync_test.SyncTest.assertSynced

    def publish(self, game_id, name, seed, **kwargs):
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, seed=seed, **kwargs)
        self.server.publish(game_id, folder)
        return folder

    def test_two_games_at_once_never_more(self):
        games = {"4001": "North", "4002": "South", "4003": "West"}
        folders = {i: self.publish(int(i), name, seed=int(i), small_files=8, big_files=1,
                                   big_size=1 << 20)
                   for i, name in games.items()}
        self.server.system["MAXTASK"] = "2"
        self.server.write_sync_list()
        # A trickle keeps the first two games running until both are seen together.
        self.server.seeder.throttle(16 << 10)
        main = self.server.main
        main.drain()
        self.server.send("downlist")
        main.wait_for(lambda t: report_ids(t) == ["4001", "4002"], 120)
        # Every pass of the client's timer tries to start a waiting task before it reports:
        # the next report comes after a pass that would have started the third game.
        main.wait_for(lambda t: report_ids(t) is not None, 30)
        self.assertNotIn("gettorrent|4003", main.history)
        self.server.seeder.throttle(0)

        over = [main.wait_for(lambda t: t.startswith("taskover|"), 180) for _ in games]
        self.assertEqual(sorted(over), [f"taskover|E|{i}" for i in sorted(games)])
        history = list(main.history)
        reports = [ids for ids in map(report_ids, history) if ids is not None]
        self.assertTrue(reports)
        self.assertLessEqual(max(len(ids) for ids in reports), 2, reports)
        # The third game started only once one of the first two was over.
        first_over = min(history.index(f"taskover|E|{i}") for i in ("4001", "4002"))
        self.assertGreater(history.index("gettorrent|4003"), first_over)
        for i, name in games.items():
            self.assertSynced(folders[i], name)

    def test_maxspeed_caps_the_download_from_the_server(self):
        cap = 128 << 10  # MAXSPEED=1: 128 KB/s
        folder = self.publish(4101, "Slow", seed=5, small_files=0, big_files=1,
                              big_size=1 << 20, empty_dirs=())
        total = sum(os.path.getsize(os.path.join(d, f))
                    for d, _, files in os.walk(folder) for f in files)
        self.server.system["MAXSPEED"] = "1"
        self.server.write_sync_list()
        main = self.server.main
        main.drain()
        self.server.send("downlist")
        # The seeder's payload counter sampled while the transfer runs: (time, bytes).
        samples = []
        deadline = time.monotonic() + 180
        while not any(t.startswith(("taskover|", "taskremove|")) for t in main.history):
            self.assertLess(time.monotonic(), deadline, "the sync did not end")
            sent = self.server.seeder.uploaded()
            samples.append((time.monotonic(), sent))
            time.sleep(0.05)
        ended = next(t for t in main.history if t.startswith(("taskover|", "taskremove|")))
        self.assertEqual(ended, "taskover|E|4101")
        self.assertSynced(folder, "Slow")
        # The rate over the widest window in which the transfer was under way. The seeder's
        # counter runs ahead of what the client has taken by the blocks it has asked for (a
        # few hundred kilobytes), hence the loose bound. Without the limit the package
        # crosses loopback in a blink; with it, it takes about ten seconds.
        running = [(t, n) for t, n in samples if 0 < n < total]
        self.assertGreaterEqual(len(running), 2, "the transfer was never seen under way")
        (t0, n0), (t1, n1) = running[0], running[-1]
        self.assertGreater(t1 - t0, 2.0, "the transfer was too quick for the limit")
        self.assertLess((n1 - n0) / (t1 - t0), 3 * cap)


if __name__ == "__main__":
    unittest.main()

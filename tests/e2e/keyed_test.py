"""End to end: with the channel key the server vouches for everything a sync acts on.

KeyedFilesTest (loopback, also under Wine: wine_safety_test): a sync list, a torrent or an
index altered by one byte on its way (the simulator's FLIP fault) is refused with a record,
and nothing is created or deleted, DELFIRST notwithstanding; a client restarted refuses a
datagram it took before. KeyedCafeTest (root: two PCs in network namespaces): a datagram the
server sent to one PC, replayed to the other from the server's address, is refused."""

import os
import shutil
import tempfile
import unittest

import cafe_net
import cafe_server
import ferrow_harness as fh

PIECE = 65536
KEY = "cafe network key 42"  # ASCII: Windows reads CONFIG.INI in its ANSI code page


def keep_me(folder):
    """A game folder as a PC holds it before a sync: one file the sync would not keep."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keep.txt"), "w") as out:
        out.write("keep me")
    return fh.tree(folder)


class KeyedFilesTest(unittest.TestCase):
    peer_port = 17100

    def make_client(self, folder, drive_e):
        return fh.Client(folder, drive_e, channel_key=KEY)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrow-keyed-")
        KeyedFilesTest.peer_port += 1
        self.server = cafe_server.CafeServer(os.path.join(self.work, "server"),
                                             peer_port=KeyedFilesTest.peer_port,
                                             pack_tool=fh.pack_tool(), piece_size=PIECE,
                                             channel_key=KEY)
        # The server's ports and the work folder go even when the client would not stop.
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(self.server.close)
        self.client = self.make_client(os.path.join(self.work, "client"), self.work)
        self.addCleanup(lambda: self.client.ensure_ended())  # the one running at the end
        self.client.start()

    def tearDown(self):
        self.assertEqual(self.client.stop(), 0)

    def publish(self, game_id, name):
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, seed=game_id, small_files=6, big_files=0)
        self.server.publish(game_id, folder, path=f"D:\\Games\\{name}")
        return folder

    def wait_for_record(self, text):
        self.assertTrue(fh.wait_until(lambda: text in self.client.error_log(), 60, step=0.05),
                        f"no record {text!r}: {self.client.error_log()}")

    def test_bodies_altered_in_flight_are_refused(self):
        self.server.system["DELFIRST"] = "TRUE"
        self.publish(801, "Held")    # the PC holds it: DELFIRST would wipe it
        self.publish(802, "Absent")  # the PC lacks it: a sync would create it
        held = self.client.game_folder("Held")
        absent = self.client.game_folder("Absent")
        before = keep_me(held)
        for altered in ("SyncList.ini", "801.torrent", "801.idx"):
            with self.subTest(altered=altered):
                name = altered if altered == "SyncList.ini" else altered.replace("801", "802")
                self.server.http.faults.update({altered: cafe_server.FLIP,
                                                name: cafe_server.FLIP})
                try:
                    if altered == "SyncList.ini":
                        self.server.send("downlist")
                        self.wait_for_record("SyncList.ini refused, no task added")
                    else:
                        # Both games start and end at their refused file, one after the other.
                        self.server.main.drain()
                        self.server.send("downlist")
                        for game in ("801", "802"):
                            self.assertEqual(self.server.wait_for(
                                lambda t, g=game: t.startswith("taskremove|") and t.endswith(g),
                                120), f"taskremove|E|{game}")
                        self.wait_for_record(f"{name} refused: its SHA-256")
                    self.assertEqual(self.server.ask_task_count(), "gettasknu|0")
                    self.assertEqual(fh.tree(held), before)
                    self.assertFalse(os.path.exists(absent))
                finally:
                    self.server.http.faults.clear()
        # The same files unaltered are taken: the hashes themselves are right.
        self.assertEqual(self.server.sync(802, timeout=120), "taskover|E|802")

    def test_a_restarted_client_refuses_a_recorded_datagram(self):
        victim = self.client.game_folder("Victim")
        keep_me(victim)
        # "delgame" as the server sent it, recorded on the way: the client takes it once.
        recorded = self.server.main.channel_key.seal(
            cafe_server.pack("delgame|E:\\Games\\Victim"), "127.0.0.1")
        self.server.main.send_raw(recorded)
        self.assertTrue(fh.wait_until(lambda: not os.path.exists(victim), 60, step=0.05))
        keep_me(victim)  # the café installs the game again
        self.assertEqual(self.client.stop(), 0)
        self.client.start()
        before = self.client.error_records()
        self.server.main.send_raw(recorded)
        self.assertEqual(self.server.ask_task_count(), "gettasknu|0")
        self.assertIn("refused: replayed datagram", self.client.new_errors(before))
        self.assertTrue(os.path.exists(os.path.join(victim, "keep.txt")))


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class KeyedCafeTest(unittest.TestCase):
    """Two PCs and the server, each in a network namespace of its own."""

    def test_a_datagram_for_one_pc_replayed_to_another_is_refused(self):
        work = tempfile.mkdtemp(prefix="ferrow-keyed-cafe-")
        clients = []
        with cafe_net.Cafe(2) as cafe:
            with cafe.inside(cafe.server_ns):
                server = cafe_server.CafeServer(
                    os.path.join(work, "server"), address=cafe.addr("server"),
                    client=cafe.addr(0), peer_port=17000, pack_tool=fh.pack_tool(),
                    piece_size=PIECE, channel_key=KEY)
            try:
                for i in range(2):
                    ns = cafe.pc_ns(i)
                    client = fh.Client(os.path.join(work, f"pc{i}", "client"),
                                       os.path.join(work, f"pc{i}", "e"),
                                       server=cafe.addr("server"), channel_key=KEY,
                                       launch=lambda argv, cwd, env, ns=ns: cafe.run_in(
                                           ns, argv, cwd=cwd, env=env))
                    clients.append(client)
                    client.start()
                    keep_me(client.game_folder("Victim"))
                # "delgame" as the server sent it to PC 0, recorded on the way.
                recorded = server.main.channel_key.seal(
                    cafe_server.pack("delgame|E:\\Games\\Victim"), cafe.addr(0))
                before = clients[1].error_records()
                server.main.send_raw(recorded, to=cafe.addr(1))
                server.main.drain()
                server.send("gettasknu", to=cafe.addr(1))
                server.wait_for(lambda t: t.startswith("gettasknu|"), 20)
                self.assertIn("refused: wrong authentication tag",
                              clients[1].new_errors(before))
                self.assertTrue(os.path.exists(
                    os.path.join(clients[1].game_folder("Victim"), "keep.txt")))
                # PC 0, whose it was, takes it: the recording itself is sound.
                server.main.send_raw(recorded, to=cafe.addr(0))
                self.assertTrue(fh.wait_until(
                    lambda: not os.path.exists(clients[0].game_folder("Victim")), 60, step=0.05))
            finally:
                codes = [client.stop() for client in clients]
                server.close()
                shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(codes, [0, 0])


if __name__ == "__main__":
    unittest.main()

"""End to end: the real ferrow-server and eight real clients (native FerrowService with the
engine) in a café of network namespaces (lab/cafe_net.py), driven through the server's
command line as an operator would: publish, roll out, watch `status --json` and the events.

One café, one server and one set of clients serve every scenario, in order (each test
method leaves every PC current on the latest version of the game for the next one):
  1. a full rollout, then a delta of 1 % while the PCs run the old version;
  2. twenty publishes while the PCs keep syncing;
  3. the server killed (SIGKILL) at twenty random moments of a rollout;
  4. a PC off the network during a rollout;
  5. a rollout with a time window, under a server clock moved forward;
  6. the PCs' task reports, plain and with the channel key, as the server's events show them.
Needs root (namespaces); skipped otherwise. FERROW_SERVER_TEST_SEED fixes the random kill
moments of a run to repeat."""

import os
import random
import shutil
import tempfile
import time
import unittest

import cafe_net
import ferrow_harness as fh
import server_harness

PCS = 8
GAME, NAME = 1001, "Alpha"
# The server's link is slower than a PC's, so that the PCs pass pieces on among themselves
# rather than each fetching every changed piece from the seeder.
SERVER_RATE = 40_000_000
PC_RATE = 200_000_000
# Copies of the changed bytes the seeder may send for a delta: the seeder sends each piece
# to the first PCs that ask at once, before any PC has it to pass on (2 or 3 copies seen for
# a delta of one piece); PCs that did not pass pieces on would take one copy each.
MOST_COPIES = PCS // 2
ROUNDS = 20
WINDOW_AHEAD = 7200  # seconds from now to the start of the time window
KEY = "cafe-secret-e2e"
# Records of the client's checks that a mismatched torrent and index would cause.
BAD_RECORDS = ("FastSCan", "ReadDate3")
ROLLOUT_TIMEOUT = 180


def _ip(value):
    return server_harness.dotted(value)


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.work = tempfile.mkdtemp(prefix="ferrow-server-e2e-")
        cls.seed = int(os.environ.get("FERROW_SERVER_TEST_SEED", random.randrange(1 << 30)))
        print(f"\nrandom seed {cls.seed} (FERROW_SERVER_TEST_SEED)", flush=True)
        cls.rng = random.Random(cls.seed)
        cls.cafe = cafe_net.Cafe(PCS, SERVER_RATE, PC_RATE)
        cls.cafe.__enter__()
        cls.server = None
        cls.clients = []
        try:
            cls.clock = os.path.join(cls.work, "clock")
            cls.move_clock(0)
            cls.server = server_harness.FerrowServer(os.path.join(cls.work, "server"), cls.cafe,
                                                     clock_file=cls.clock)
            cls.server.start()
            cls.pcs = [cls.cafe.addr(i) for i in range(PCS)]
            for i in range(PCS):
                client = cls.make_client(i)
                cls.clients.append(client)
                client.start()
            # PCs never announce themselves: the server finds them by sweeping the subnet,
            # at its start and every minute (restarted now, so that the sweep runs at once).
            cls.server.cli("settings", "set", f"subnets={cafe_net.SUBNET}.0/24")
            assert cls.server.stop() == 0, cls.server.log_tail()
            cls.server.start()
            cls.server.wait(lambda: set(cls.pcs) <= set(cls.server.pcs()), 120,
                            "the sweep finds every PC")
            cls.staging = os.path.join(cls.work, "games", NAME)
            cls.versions = {}  # version number -> fh.tree() of what was published
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_client(cls, i, channel_key=None, env=None):
        """The client of PC `i` (the same folders each time: a remade client keeps its
        state and its game drive)."""
        ns = cls.cafe.pc_ns(i)
        return fh.Client(os.path.join(cls.work, f"pc{i}", "client"),
                         os.path.join(cls.work, f"pc{i}", "d"), server=cls.cafe.addr("server"),
                         drive="D", channel_key=channel_key, env=env,
                         launch=lambda argv, cwd, env, ns=ns: cls.cafe.run_in(
                             ns, argv, cwd=cwd, env=env))

    @classmethod
    def tearDownClass(cls):
        codes = []
        for client in cls.clients:
            try:
                codes.append(client.stop())
            except AssertionError:
                codes.append(None)
        server_code = cls.server.stop() if cls.server else 0
        cls.cafe.close()
        if codes == [0] * len(codes) and server_code == 0:
            shutil.rmtree(cls.work, ignore_errors=True)
        else:
            print(f"clients ended with {codes}, the server with {server_code}; "
                  f"files kept in {cls.work}", flush=True)
        print(f"server_test: {time.monotonic() - cls.started:.0f} s in all", flush=True)

    def setUp(self):
        self.began = time.monotonic()

    def tearDown(self):
        print(f"\n{self.id().rsplit('.', 1)[1]}: {time.monotonic() - self.began:.0f} s",
              flush=True)

    @classmethod
    def move_clock(cls, seconds):
        """Sets the server's wall clock `seconds` ahead of the real one (lab/clock_shift)."""
        cls.shift = seconds
        with open(cls.clock + ".new", "w") as out:
            out.write(f"{seconds:+d}\n")
        os.replace(cls.clock + ".new", cls.clock)

    # --- helpers ----------------------------------------------------------------------

    def publish(self, game=GAME, folder=None, name=NAME):
        folder = folder or self.staging
        number = self.server.publish(game, folder, name)
        if game == GAME:
            self.versions[number] = fh.tree(folder)
        return number

    def latest(self):
        return max(self.versions)

    def wait_current(self, version, pcs=None, game=GAME, timeout=ROLLOUT_TIMEOUT):
        pcs = pcs or self.pcs
        self.server.wait(lambda: self.server.current(game, version, pcs), timeout,
                         f"PCs {pcs} run version {version} of game {game}")

    def assertHolds(self, i, version, name=NAME):
        """PC `i`'s game folder holds exactly the files of `version` (the clean-up runs after
        "taskover|": it is waited for first)."""
        client = self.clients[i]
        game = client.game_folder(name)
        self.assertTrue(fh.wait_until(
            lambda: os.path.exists(os.path.join(game, "LumoraPkg.idx"))
            and client.temp_files() == [], 60), f"PC {i}: the completion did not finish")
        local = fh.tree(game)
        del local["LumoraPkg.idx"]
        expected = self.versions[version]
        missing = sorted(set(expected) - set(local))
        unexpected = sorted(set(local) - set(expected))
        differing = sorted(p for p in expected if p in local and local[p] != expected[p])
        self.assertEqual((missing, unexpected, differing), ([], [], []),
                         f"PC {i} against version {version}")

    def assertNoBadRecords(self, before):
        for i, client in enumerate(self.clients):
            new = client.new_errors(before[i])
            bad = [line for line in new.splitlines() if any(word in line for word in BAD_RECORDS)]
            self.assertEqual(bad, [], f"PC {i}")

    def ensure_v1(self):
        """Every PC runs the latest version (for a test run alone, or after one that
        failed)."""
        if not self.versions:
            fh.make_game(self.staging, seed=1, small_files=40, big_files=1, big_size=3 << 20)
            self.publish()
        if not self.server.current(GAME, self.latest(), self.pcs):
            self.server.rollout(GAME, self.latest())
            self.wait_current(self.latest())

    def small_change(self, round_number):
        """A new version: one small file rewritten, one file added, an older addition gone."""
        rng = self.rng
        pack = os.path.join(self.staging, "Data", f"Pack{round_number % 7}")
        target = os.path.join(pack, sorted(os.listdir(pack))[0])
        with open(target, "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 30000)))
        extra = os.path.join(self.staging, "Data", "Extra")
        os.makedirs(extra, exist_ok=True)
        with open(os.path.join(extra, f"add{round_number:03d}.dat"), "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 20000)))
        old = os.path.join(extra, f"add{round_number - 3:03d}.dat")
        if os.path.exists(old):
            os.remove(old)

    # --- 1. a full rollout, then a delta ------------------------------------------------

    def test_1_full_rollout_then_a_delta_of_one_percent(self):
        fh.make_game(self.staging, seed=1, small_files=40, big_files=1, big_size=3 << 20)
        v1 = self.publish()
        self.server.rollout(GAME, v1)
        self.wait_current(v1)
        for i in range(PCS):
            self.assertHolds(i, v1)

        # About 1 % of the game's bytes, as whole pieces of its torrent in the big file:
        # the changed bytes are then exactly what each PC lacks.
        torrent = self.torrent_of(v1)
        piece = torrent.piece_length()
        size = torrent.total_size()
        files = torrent.files()
        big = next(k for k in range(files.num_files()) if files.file_path(k).endswith("Big0.pak"))
        first = -(-files.file_offset(big) // piece)  # the first piece wholly in the file
        last = (files.file_offset(big) + files.file_size(big)) // piece  # past the last one
        count = max(1, round(size * 0.01 / piece))
        chosen = sorted(self.rng.sample(range(first, last), count))
        with open(os.path.join(self.staging, "Big0.pak"), "r+b") as out:
            for p in chosen:
                out.seek(p * piece - files.file_offset(big))
                out.write(self.rng.randbytes(piece))
        changed = count * piece

        sent_before = self.server.seeder_uploaded()
        link_before = self.cafe.received_from("server")
        v2 = self.publish()
        self.assertEqual(self.changed_pieces(v1, v2), chosen)
        self.server.rollout(GAME, "latest")
        self.wait_current(v2)
        for i in range(PCS):
            self.assertHolds(i, v2)
        link = self.cafe.received_from("server") - link_before
        print(f"\ndelta of {changed} bytes ({count} pieces of {piece}, "
              f"{100 * changed / size:.2f} % of {size}) to {PCS} PCs: the server's link sent "
              f"{link} bytes in all (lists, torrents, indexes, commands, headers)", flush=True)
        self.assertIsNotNone(sent_before, "the status tells no bytes the seeder uploaded")
        sent = self.server.seeder_uploaded() - sent_before
        print(f"the seeder sent {sent} bytes: {sent / changed:.2f} copies of the changed bytes",
              flush=True)
        self.assertLessEqual(sent, MOST_COPIES * changed)

    def torrent_of(self, version):
        """The torrent of a version of the game, as the server's data folder holds it."""
        import libtorrent as lt
        (info,) = [v for v in self.server.versions(GAME) if int(v.get("number", 0)) == version]
        folder = os.path.join(self.server.data, "versions", str(info["id"]))
        (name,) = [n for n in os.listdir(folder) if n.endswith(".torrent")]
        return lt.torrent_info(os.path.join(folder, name))

    def changed_pieces(self, old, new):
        a, b = self.torrent_of(old), self.torrent_of(new)
        self.assertEqual(a.num_pieces(), b.num_pieces())
        return [p for p in range(a.num_pieces()) if a.hash_for_piece(p) != b.hash_for_piece(p)]

    # --- 2. publishes while the PCs sync ------------------------------------------------

    def test_2_publishes_while_pcs_sync(self):
        """Each new version comes while PCs fetch or download the one before: a PC's torrent
        and index stay one pair, so no clean-up deletes a file of the version it ends on."""
        self.ensure_v1()
        before = [c.error_records() for c in self.clients]
        for r in range(ROUNDS):
            self.small_change(r)
            number = self.publish()
            self.server.rollout(GAME, "latest")
            # The next version comes once some PC has been given this one's torrent and index.
            self.server.wait(lambda: any(
                c["pinned"] >= number for (pc, game), c in self.server.cells().items()
                if game == GAME), 60, f"a PC is given version {number}")
        last = self.latest()
        self.wait_current(last)
        for i in range(PCS):
            self.assertHolds(i, last)
        self.assertNoBadRecords(before)

    # --- 3. the server killed during rollouts ---------------------------------------------

    def test_3_server_killed_at_random_moments_of_a_rollout(self):
        self.ensure_v1()
        before = [c.error_records() for c in self.clients]
        for r in range(ROUNDS):
            self.small_change(100 + r)
            number = self.publish()
            rollout = self.server.rollout(GAME, "latest")
            # A random moment: once a random number of PCs have been given the version (none:
            # at once), and a random fraction of a second later.
            given = self.rng.randint(0, PCS)
            later = self.rng.uniform(0, 1.5)
            if given:
                self.server.wait(lambda: sum(
                    c["pinned"] >= number for (pc, game), c in self.server.cells().items()
                    if game == GAME) >= given, 60, f"{given} PCs are given version {number}")
            time.sleep(later)  # the moment of the kill, not a wait for an outcome
            versions = self.version_numbers()
            rollouts = self.rollout_keys()
            self.assertIn(number, versions)
            self.assertIn(rollout, rollouts)
            self.server.kill()
            self.server.start()
            with self.subTest(round=r, given=given, later=round(later, 2)):
                self.assertLessEqual(versions, self.version_numbers(), "versions lost")
                kept = self.rollout_keys()
                self.assertEqual({k: kept.get(k) for k in rollouts}, rollouts, "rollouts lost")
            self.wait_current(number)
        for i in range(PCS):
            self.assertHolds(i, self.latest())
        self.assertNoBadRecords(before)

    def version_numbers(self):
        return {int(v["number"]) for v in self.server.versions(GAME)}

    def rollout_keys(self):
        """{rollout id: (game, version)} of every rollout the server lists."""
        return {int(r["id"]): (int(r["game"]), int(r["version"])) for r in self.server.rollouts()}

    # --- 4. a PC off the network --------------------------------------------------------

    def test_4_pc_offline_during_a_rollout_catches_up(self):
        self.ensure_v1()
        old = self.latest()
        away = PCS - 1
        self.cafe.link_down(away)
        try:
            self.small_change(200)
            number = self.publish()
            self.server.rollout(GAME, "latest")
            self.wait_current(number, self.pcs[:away])
            self.assertFalse(self.server.current(GAME, number, [self.pcs[away]]))
        finally:
            self.cafe.link_up(away)
        self.assertHolds(away, old)
        self.wait_current(number, [self.pcs[away]])
        self.assertHolds(away, number)

    # --- 5. a time window under a moved clock -------------------------------------------

    def test_5_rollout_waits_for_its_time_window(self):
        self.ensure_v1()
        old = self.latest()
        windowed, at_once = [2, 3], [4]
        lists = {i: self.sync_list_stamp(i) for i in windowed}
        self.small_change(300)
        number = self.publish()
        start = time.time() + self.shift + WINDOW_AHEAD
        local = lambda t: time.strftime("%Y-%m-%d %H:%M", time.localtime(t))  # noqa: E731
        self.server.rollout(GAME, number, "--pcs", ",".join(self.pcs[i] for i in windowed),
                            "--from", local(start), "--until", local(start + 3600))
        # Another rollout of the same version without a window runs meanwhile: while it
        # runs the server's ticks pass, and none of them may start the windowed one.
        self.server.rollout(GAME, number, "--pcs", ",".join(self.pcs[i] for i in at_once))
        self.wait_current(number, [self.pcs[i] for i in at_once])
        cells = self.server.cells()
        for i in windowed:
            cell = cells[(self.pcs[i], GAME)]
            self.assertEqual((cell["pinned"], cell["observed"]), (old, old), cell)
            self.assertEqual(self.sync_list_stamp(i), lists[i], f"PC {i} was sent downlist")
            self.assertHolds(i, old)
        # The window opens: the server's clock is moved to a minute past its start.
        self.move_clock(WINDOW_AHEAD + 60)
        self.wait_current(number, [self.pcs[i] for i in windowed])
        for i in windowed:
            self.assertHolds(i, number)
        # Every other PC joins through a rollout to all (the next test starts from there).
        self.server.rollout(GAME, number)
        self.wait_current(number)

    def sync_list_stamp(self, i):
        """The time and bytes of the last sync list PC `i` fetched (it fetches one at every
        "downlist" it takes)."""
        path = os.path.join(self.clients[i].folder, "SyncTemp", "SyncList.ini")
        try:
            with open(path, "rb") as f:
                return os.stat(path).st_mtime_ns, f.read()
        except FileNotFoundError:
            return None

    # --- 6. the task reports, as the server's events show them --------------------------

    def test_6_task_reports_plain_and_keyed(self):
        """Every report a real task makes reaches the server and shows in its state and
        events: plain, then with the channel key (the server's and PC 0's)."""
        self.report_table(keyed=False, base=2000)
        self.server.cli("settings", "set", f"channel_key={KEY}")
        # PC 0 takes the key (restarted with it; its wall clock is the server's, which test
        # 5 may have moved: the keyed channel takes stamps within 120 s of its clock).
        env = {"LD_PRELOAD": fh.native_tool("libferrow_clock_shift.so"),
               "FERROW_CLOCK_FILE": self.clock}
        self.assertEqual(self.clients[0].stop(), 0)
        self.clients[0] = self.make_client(0, channel_key=KEY, env=env)
        self.clients[0].start()
        self.report_table(keyed=True, base=2100)

    def report_table(self, keyed, base):
        pc = self.pcs[0]
        game = base + 1
        folder = os.path.join(self.work, "games", f"Report{base}")
        fh.make_game(folder, seed=base, small_files=20, big_files=1, big_size=512 << 10)
        first_event = self.last_event_id()
        # A seeder slow enough that the download reports progress ("taskstate|" every 3 s).
        self.server.cli("settings", "set", "upload_cap=250000")
        try:
            v1 = self.server.publish(game, folder, f"Report{base}")
            self.server.rollout(game, v1, "--pcs", pc)
            fresh = self.watch(pc, game, v1)
            # A delta: the PC checks its folder first ("taskscanfile|" while it does).
            fh.change_bytes(os.path.join(folder, "Big0.pak"), 1000, b"changed")
            v2 = self.server.publish(game, folder, f"Report{base}")
            self.server.rollout(game, v2, "--pcs", pc)
            delta = self.watch(pc, game, v2)
        finally:
            self.server.cli("settings", "set", "upload_cap=0")
        done = [e for e in self.server.events("--pc", pc, "--game", game, "--kind", "taskover")
                if int(e["id"]) > first_event]

        # A version whose torrent goes missing from the server's data folder once the PC was
        # given it ("gettorrent|"): the PC's fetch fails and it gives the task up.
        broken = base + 2
        folder = os.path.join(self.work, "games", f"Broken{base}")
        fh.make_game(folder, seed=broken, small_files=3, big_files=0)
        v3 = self.server.publish(broken, folder, f"Broken{base}")
        (info,) = [v for v in self.server.versions(broken) if int(v["number"]) == v3]
        version_folder = os.path.join(self.server.data, "versions", str(info["id"]))
        (torrent,) = [n for n in os.listdir(version_folder) if n.endswith(".torrent")]
        torrent = os.path.join(version_folder, torrent)
        aside = os.path.join(self.work, f"aside{base}.torrent")
        rollout = self.server.rollout(broken, v3, "--pcs", pc)
        # The PC fetches 3 s after it said "gettorrent|".
        self.server.wait(lambda: self.server.cells().get((pc, broken), {}).get("pinned") == v3,
                         60, "the PC is given the broken version", step=0.05)
        os.rename(torrent, aside)
        try:
            self.server.wait(lambda: self.server.events("--pc", pc, "--game", broken,
                                                        "--kind", "taskremove"),
                             60, "the PC's taskremove is an event")
            removed = self.server.cells()[(pc, broken)]
        finally:
            os.rename(aside, torrent)
            self.server.cli("rollout-cancel", rollout)

        # (report the PC sent, whether the server shows it, what was seen)
        rows = [
            ("gettorrent", fresh["pinned"] == v1 and delta["pinned"] == v2, (fresh, delta)),
            ("taskstate", "downloading" in fresh["phases"], fresh),
            ("taskover", len(done) == 2 and delta["observed"] == v2, done),
            ("taskremove", removed["phase"] == "failed" and removed["observed"] == 0, removed),
        ]
        for report, shown, seen in rows:
            with self.subTest(keyed=keyed, report=report):
                self.assertTrue(shown, f"{report}: {seen}")

    def last_event_id(self):
        return max((int(e.get("id", 0)) for e in self.server.events()), default=0)

    def watch(self, pc, game, number, timeout=ROLLOUT_TIMEOUT):
        """Follows the PC's cell of a game until it runs `number`; returns what was seen."""
        seen = {"pinned": 0, "observed": 0, "phases": []}
        deadline = time.monotonic() + timeout
        while True:
            cell = self.server.cells().get((pc, game))
            if cell:
                seen["pinned"] = max(seen["pinned"], cell["pinned"])
                seen["observed"] = cell["observed"]
                if cell["phase"] not in seen["phases"]:
                    seen["phases"].append(cell["phase"])
                if cell["phase"] == "current" and cell["observed"] == number:
                    return seen
            self.assertLess(time.monotonic(), deadline, f"PC {pc} did not finish game {game}: "
                            f"{seen}\n{self.server.log_tail()}")
            time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()

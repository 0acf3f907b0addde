"""A café's morning after a patch: N real clients, each in a network namespace of its own,
and a café server on one switch (lab/cafe_net.py), all told to sync at once.

The server is the simulator (lab/cafe_server.py: "downlist" sent to every PC at once, the
PCs' reports heard directly) or, with `real_server`, ferrow-server itself
(lab/server_harness.py: it finds the PCs by its sweep of the café's subnet, a rollout to
every PC starts the sync, and the PCs' progress is read from its status).

`Swarm(...)` sets everything up (root only), `run()` starts the sync of the last game
published and waits for each PC's end, sampling the PCs' progress, the server's upload, the
CPU and every client's memory; `close()` stops the clients and removes the namespaces.
"""

import os
import shutil
import threading
import time

import cafe_net
import cafe_server
import ferrow_harness as fh


def _cpu_ticks(pid):
    """User plus system clock ticks of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def _machine_ticks():
    """(busy, total) clock ticks of the whole machine so far."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


def _memory_kib(pid):
    """(peak resident set, resident private memory now) of a process in KiB. The engine maps
    the game's files, so the resident set also counts pages of the game held in the page
    cache; the private part is the process's own memory."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values.get("VmHWM", 0), values.get("RssAnon", 0)


class Result:
    """What one run measured. Times are seconds after "downlist"; `progress[i]` and
    `server_rate` are lists of (time, percent) and (time, bytes per second)."""

    def __init__(self):
        self.finish = {}  # PC -> seconds from "downlist" to its "taskover|"
        self.outcome = {}  # PC -> the text that ended its task
        self.progress = {}
        self.server_rate = []
        self.server_sent = 0  # payload bytes the seeder sent in the run (see Swarm.uploaded)
        self.cpu_share = {}  # PC -> its client's CPU time over the run's wall time
        self.peak_rss_kib = {}
        self.peak_private_kib = {}  # PC -> the most private memory seen (see _memory_kib)
        self.machine_busy = 0.0  # share of all cores busy during the run (every process)
        self.swarm_busy = 0.0  # share of all cores the clients and the server used
        self.server_cpu = 0.0  # the server's CPU time over the run's wall time
        self.wall = 0.0


class _Simulator:
    """The café server simulator, in this process (its threads in the server's namespace):
    commands go out directly and the PCs' reports come in through `on_text`."""

    real = False

    def __init__(self, swarm, peer_port, piece_size, peer_exchange, super_seeding):
        cafe = swarm.cafe
        with cafe.inside(cafe.server_ns):
            self.server = cafe_server.CafeServer(
                os.path.join(swarm.work, "server"), address=cafe.addr("server"),
                client=cafe.addr(0), peer_port=peer_port, pack_tool=fh.pack_tool(),
                piece_size=piece_size, peer_exchange=peer_exchange,
                super_seeding=super_seeding, on_text=swarm._on_text)
        self.games = self.server.games
        self.pid = os.getpid()

    def publish(self, game_id, folder):
        self.server.publish(game_id, folder)
        return 1

    def cap_upload(self, bytes_per_second):
        self.server.seeder.throttle(bytes_per_second)

    def start(self, addresses, game_id, version):
        for address in addresses:
            self.server.send("downlist", to=address)

    def uploaded(self):
        return self.server.seeder.uploaded()

    def ready(self, addresses):
        pass

    def poll(self, swarm, now):
        pass  # the reports arrive by themselves

    def close(self):
        self.server.close()


class _RealServer:
    """ferrow-server in the server's namespace: it finds the PCs by sweeping the café's
    subnet, syncs them by a rollout, and tells their progress through its status."""

    real = True

    def __init__(self, swarm, peer_port, piece_size, peer_exchange, super_seeding):
        import server_harness  # only the real server's runs need it
        if piece_size != 262144 or not peer_exchange or super_seeding:
            raise ValueError("ferrow-server chooses its piece size and always seeds with "
                             "peer exchange, without super seeding")
        self.server = server_harness.FerrowServer(os.path.join(swarm.work, "server"), swarm.cafe)
        self.server.start()
        self.games = os.path.join(swarm.work, "games")
        self.pid = self.server.process.pid
        self.server.cli("settings", "set", "drive_set=E", f"peer_port={peer_port}",
                        f"subnets={cafe_net.SUBNET}.0/24")
        self.seen = set()

    def ready(self, addresses):
        """The clients run: a restarted server sweeps its subnet at once (then every
        minute), so it knows every PC within seconds."""
        self.server.stop()
        self.server.start()
        self.pid = self.server.process.pid
        self.server.wait(lambda: all(self.server.pcs().get(a, {}).get("online")
                                     for a in addresses), 120, "every PC online")

    def publish(self, game_id, folder):
        return self.server.publish(game_id, folder, os.path.basename(folder))

    def cap_upload(self, bytes_per_second):
        self.server.cli("settings", "set", f"upload_cap={bytes_per_second}")

    def start(self, addresses, game_id, version):
        self.game, self.version = game_id, version
        self.server.rollout(game_id, str(version), "--pcs", ",".join(addresses))

    def uploaded(self):
        """The seeder's payload bytes as the server's status tells them; without that,
        what the server's link sent (headers and file server included)."""
        told = self.server.seeder_uploaded()
        return told if told is not None else self.server.cafe.received_from("server")

    def poll(self, swarm, now):
        cells = self.server.cells()
        for address, pc in swarm._by_address.items():
            cell = cells.get((address, self.game))
            if cell is None or cell["wanted"] != self.version:
                continue
            if cell["phase"] in ("downloading", "verifying"):
                swarm._progress(pc, now, cell["percent"])
            elif cell["phase"] == "current" and cell["observed"] == self.version:
                swarm._ended(pc, now, f"taskover|E|{self.game}")
            elif cell["phase"] in ("failed", "attention"):
                swarm._ended(pc, now, f"taskremove|E|{self.game}")

    def close(self):
        self.server.stop()


class Swarm:
    """`n_pcs` clients and a server with the given rates (bits per second), working below
    `work`. The PCs learn of each other from the server's peer exchange and by local service
    discovery; `peer_exchange` False turns off the first, `local_discovery` False the second
    (the café then carries no multicast). `super_seeding`: the server's seeder sends each
    piece about once (see cafe_server.Seeder). `real_server`: ferrow-server instead of the
    simulator."""

    def __init__(self, work, n_pcs, server_rate, pc_rate, piece_size=262144,
                 peer_exchange=True, local_discovery=True, super_seeding=False,
                 peer_port=16800, real_server=False):
        self.work = os.path.abspath(work)
        self.n_pcs = n_pcs
        self.cafe = cafe_net.Cafe(n_pcs, server_rate, pc_rate, multicast=local_discovery)
        self.server = None
        self.side = None
        self.clients = []
        self._lock = threading.Lock()
        self._run = None
        self._started = 0.0
        self._by_address = {}
        self._game = None
        self.cafe.__enter__()
        try:
            side = _RealServer if real_server else _Simulator
            self.side = side(self, peer_port, piece_size, peer_exchange, super_seeding)
            self.server = self.side.server
            for i in range(n_pcs):
                self._by_address[self.cafe.addr(i)] = i
                ns = self.cafe.pc_ns(i)
                client = fh.Client(os.path.join(self.work, f"pc{i}", "client"),
                                   os.path.join(self.work, f"pc{i}", "e"),
                                   server=self.cafe.addr("server"),
                                   launch=lambda argv, cwd, env, ns=ns: self.cafe.run_in(
                                       ns, argv, cwd=cwd, env=env))
                self.clients.append(client)
                client.start()
            self.side.ready([self.cafe.addr(i) for i in range(n_pcs)])
        except BaseException:
            self.close()
            raise

    def game(self, game_id, name, **make_game_args):
        """Makes a game folder on the server and publishes it; returns the folder."""
        folder = os.path.join(self.side.games, name)
        fh.make_game(folder, **make_game_args)
        self._game = (game_id, self.side.publish(game_id, folder))
        return folder

    def cap_upload(self, bytes_per_second):
        """Limits the server's seeder, towards the café's PCs too."""
        self.side.cap_upload(bytes_per_second)

    def _progress(self, pc, now, percent):
        with self._lock:
            self._run.progress.setdefault(pc, []).append((now, percent))

    def _ended(self, pc, now, text):
        with self._lock:
            run = self._run
            if pc not in run.finish:
                run.finish[pc] = now
                run.outcome[pc] = text
                run.progress.setdefault(pc, []).append((now, 100))

    def _on_text(self, sender, text):
        pc = self._by_address.get(sender)
        run = self._run
        if pc is None or run is None:
            return
        now = time.monotonic() - self._started
        if text.startswith("taskstate|"):
            for fields in cafe_server.status_lines(text):
                if len(fields) >= 2 and fields[1].isdigit():
                    self._progress(pc, now, int(fields[1]))
        elif text.startswith(("taskover|", "taskremove|")):
            self._ended(pc, now, text)

    def run(self, timeout=600, sample=0.5):
        """Starts the sync of the last game published on every PC at once ("downlist" from
        the simulator, a rollout to every PC on the real server) and waits until each has
        ended its task."""
        result = Result()
        pids = [c.process.pid for c in self.clients]
        cpu_before = [_cpu_ticks(pid) for pid in pids]
        server_before = _cpu_ticks(self.side.pid)
        busy_before, total_before = _machine_ticks()
        sent_before = self.side.uploaded()
        addresses = [self.cafe.addr(i) for i in range(self.n_pcs)]
        self._run = result
        self._started = time.monotonic()
        self.side.start(addresses, *self._game)
        last_time, last_sent = 0.0, sent_before
        deadline = self._started + timeout
        while len(result.finish) < self.n_pcs:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.n_pcs - len(result.finish)} PCs did not finish")
            time.sleep(sample)
            now = time.monotonic() - self._started
            self.side.poll(self, now)
            sent = self.side.uploaded()
            result.server_rate.append((now, (sent - last_sent) / (now - last_time)))
            last_time, last_sent = now, sent
            for i, pid in enumerate(pids):
                rss, private = _memory_kib(pid)
                result.peak_rss_kib[i] = rss
                result.peak_private_kib[i] = max(result.peak_private_kib.get(i, 0), private)
        result.wall = time.monotonic() - self._started
        self._run = None
        busy_after, total_after = _machine_ticks()
        result.machine_busy = (busy_after - busy_before) / max(1, total_after - total_before)
        result.server_sent = self.side.uploaded() - sent_before
        ticks = os.sysconf("SC_CLK_TCK")
        for i, pid in enumerate(pids):
            result.cpu_share[i] = (_cpu_ticks(pid) - cpu_before[i]) / ticks / result.wall
        server_seconds = (_cpu_ticks(self.side.pid) - server_before) / ticks
        result.server_cpu = server_seconds / result.wall
        result.swarm_busy = (sum(result.cpu_share.values()) + result.server_cpu) / (
            os.cpu_count() or 1)
        return result

    def close(self):
        """Stops every client and the server, then takes the network apart. Returns the
        clients' exit codes."""
        codes = []
        for client in self.clients:
            try:
                codes.append(client.stop())
            except AssertionError:
                codes.append(None)
        if self.side:
            try:
                self.side.close()
            except AssertionError:
                pass
            self.side = self.server = None
        self.cafe.close()
        return codes

    def remove_files(self):
        shutil.rmtree(self.work, ignore_errors=True)

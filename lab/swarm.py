"""A café's morning after a patch: N real clients, each in a network namespace of its own,
and the café server simulator on one switch (lab/cafe_net.py), all told "downlist" at once.

`Swarm(...)` sets everything up (root only), `run(game_id)` sends "downlist" to every PC and
waits for each one's "taskover|", sampling the PCs' progress, the server's upload, the CPU
and every client's memory; `close()` stops the clients and removes the namespaces.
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
        self.server_sent = 0  # payload bytes the seeder sent in the run
        self.cpu_share = {}  # PC -> its client's CPU time over the run's wall time
        self.peak_rss_kib = {}
        self.peak_private_kib = {}  # PC -> the most private memory seen (see _memory_kib)
        self.machine_busy = 0.0  # share of all cores busy during the run (every process)
        self.swarm_busy = 0.0  # share of all cores the clients and the server simulator used
        self.wall = 0.0


class Swarm:
    """`n_pcs` clients and a server with the given rates (bits per second), working below
    `work`. The PCs learn of each other from the server's peer exchange and by local service
    discovery; `peer_exchange` False turns off the first, `local_discovery` False the second
    (the café then carries no multicast). `super_seeding`: the server's seeder sends each
    piece about once (see cafe_server.Seeder)."""

    def __init__(self, work, n_pcs, server_rate, pc_rate, piece_size=262144,
                 peer_exchange=True, local_discovery=True, super_seeding=False,
                 peer_port=16800):
        self.work = os.path.abspath(work)
        self.n_pcs = n_pcs
        self.cafe = cafe_net.Cafe(n_pcs, server_rate, pc_rate, multicast=local_discovery)
        self.server = None
        self.clients = []
        self._lock = threading.Lock()
        self._run = None
        self._started = 0.0
        self._by_address = {}
        self.cafe.__enter__()
        try:
            with self.cafe.inside(self.cafe.server_ns):
                self.server = cafe_server.CafeServer(
                    os.path.join(self.work, "server"), address=self.cafe.addr("server"),
                    client=self.cafe.addr(0), peer_port=peer_port, pack_tool=fh.pack_tool(),
                    piece_size=piece_size, peer_exchange=peer_exchange,
                    super_seeding=super_seeding, on_text=self._on_text)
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
        except BaseException:
            self.close()
            raise

    def game(self, game_id, name, **make_game_args):
        """Makes a game folder on the server and publishes it; returns the folder."""
        folder = os.path.join(self.server.games, name)
        fh.make_game(folder, **make_game_args)
        self.server.publish(game_id, folder)
        return folder

    def _on_text(self, sender, text):
        pc = self._by_address.get(sender)
        run = self._run
        if pc is None or run is None:
            return
        now = time.monotonic() - self._started
        with self._lock:
            if text.startswith("taskstate|"):
                for fields in cafe_server.status_lines(text):
                    if len(fields) >= 2 and fields[1].isdigit():
                        run.progress.setdefault(pc, []).append((now, int(fields[1])))
            elif text.startswith(("taskover|", "taskremove|")) and pc not in run.finish:
                run.finish[pc] = now
                run.outcome[pc] = text
                run.progress.setdefault(pc, []).append((now, 100))

    def run(self, timeout=600, sample=0.5):
        """Sends "downlist" to every PC at once and waits until each has ended its task."""
        result = Result()
        pids = [c.process.pid for c in self.clients]
        cpu_before = [_cpu_ticks(pid) for pid in pids]
        own_before = _cpu_ticks(os.getpid())
        busy_before, total_before = _machine_ticks()
        sent_before = self.server.seeder.uploaded()
        self._started = time.monotonic()
        self._run = result
        for i in range(self.n_pcs):
            self.server.send("downlist", to=self.cafe.addr(i))
        last_time, last_sent = 0.0, sent_before
        deadline = self._started + timeout
        while len(result.finish) < self.n_pcs:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.n_pcs - len(result.finish)} PCs did not finish")
            time.sleep(sample)
            now = time.monotonic() - self._started
            sent = self.server.seeder.uploaded()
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
        result.server_sent = self.server.seeder.uploaded() - sent_before
        ticks = os.sysconf("SC_CLK_TCK")
        for i, pid in enumerate(pids):
            result.cpu_share[i] = (_cpu_ticks(pid) - cpu_before[i]) / ticks / result.wall
        server_seconds = (_cpu_ticks(os.getpid()) - own_before) / ticks
        result.swarm_busy = (sum(result.cpu_share.values()) + server_seconds / result.wall) / (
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
        if self.server:
            self.server.close()
            self.server = None
        self.cafe.close()
        return codes

    def remove_files(self):
        shutil.rmtree(self.work, ignore_errors=True)

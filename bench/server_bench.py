#!/usr/bin/python3
"""The café server under a café's load: ferrow-server in a network namespace, 300 emulated
PCs (lab/pc_emulator.py, one process holding 300 addresses of a crowd namespace) and,
optionally, a few real clients in namespaces of their own (root only).

In order, with the server's CPU (user + system ticks of /proc/<pid>/stat, as a share of one
core) and memory (resident set, sampled; VmHWM, the peak since start) taken all along:

0. set-up: the crowd's /24s become the server's `subnets`, a game of --files small files is
   published (the peak memory of that is a figure of its own), and the server is stopped;
1. discovery: the server started again; the time until it lists every PC online (its
   sweep sends "gettasknu" to every address of its subnets at its first tick, then once a
   minute);
2. idle: every PC online, nothing to do, for --idle-seconds;
3. rollout: a published game rolled out to every PC; each PC fetches its list, torrent and
   index and "downloads" for --download-seconds while reporting every 3 s; the CPU while
   every PC reports at once, and the time until the server shows every PC current;
4. bursts: every PC fetches the game's index at the same moment (connections first, then all
   requests together), then its sync list: how many got a 200 with the whole body, and the
   slowest.

    /usr/bin/python3 bench/server_bench.py [--pcs 300] [--clients 0] [--keyed] [--quick]
        [--json bench/server_bench.json]

FERROW_BIN names the build's program folder (default build/native/bin).
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.path.join(HERE, "..", "lab")
sys.path.insert(0, LAB)
os.environ.setdefault("FERROW_BIN", os.path.join(HERE, "..", "build", "native", "bin"))

import cafe_net  # noqa: E402
import ferrow_harness as fh  # noqa: E402
from pc_emulator import CrowdProcess  # noqa: E402
from server_harness import FerrowServer  # noqa: E402

GAME = 7001
GOAL_CPU = 20.0  # % of one core
GOAL_RSS_MB = 200.0
GOAL_DISCOVERY_S = 60.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User plus system clock ticks of a process so far (fields 14 and 15 of its stat)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory_mb(pid):
    """(resident set now, its peak since start) in MB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024
    return values.get("VmRSS", 0.0), values.get("VmHWM", 0.0)


class Meter:
    """The server's CPU share over a stretch of time, and the largest resident set seen."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_rss = 0.0

    def sample(self):
        rss, _ = memory_mb(self.pid)
        self.peak_rss = max(self.peak_rss, rss)

    def mark(self):
        return time.monotonic(), cpu_ticks(self.pid)

    @staticmethod
    def share(start, end):
        """% of one core between two marks."""
        return 100.0 * (end[1] - start[1]) / TICKS / max(end[0] - start[0], 1e-9)


def wait_for(what, predicate, timeout, meter, step=0.5):
    """Polls until predicate() holds; the seconds it took. Samples the server's memory."""
    started = time.monotonic()
    while not predicate():
        meter.sample()
        if time.monotonic() - started > timeout:
            raise SystemExit(f"not within {timeout:.0f} s: {what}")
        time.sleep(step)
    return time.monotonic() - started


def online_count(server, addresses):
    pcs = server.pcs()
    return sum(1 for a in addresses if pcs.get(a, {}).get("online"))


def current_count(server, addresses, version):
    cells = server.cells()
    return sum(1 for a in addresses if (a, GAME) in cells and cells[(a, GAME)]["observed"] == version
               and cells[(a, GAME)]["phase"] == "current")


def measure(args):
    work = tempfile.mkdtemp(prefix="ferrow-server-bench-", dir=args.work)
    figures = {"pcs": args.pcs, "real_clients": args.clients, "keyed": args.keyed,
               "download_seconds": args.download_seconds}
    key = "bench-" + os.urandom(8).hex() if args.keyed else None
    cafe = cafe_net.Cafe(args.clients, crowd=args.pcs, multicast=False)
    cafe.__enter__()
    server = emulator = None
    clients = []
    try:
        # Set-up: the settings and the game, then the server stopped, so that the figures
        # below start from a fresh process (the publish's memory stays out of them; its
        # peak is a figure of its own).
        server = FerrowServer(os.path.join(work, "server"), cafe)
        server.start()
        real = [cafe.addr(i) for i in range(args.clients)]
        subnets = cafe.crowd_subnets() + ([f"{cafe_net.SUBNET}.0/24"] if real else [])
        server.cli("settings", "set", "drive_set=E", "subnets=" + ",".join(subnets),
                   *([f"channel_key={key}"] if key else []))
        folder = os.path.join(work, "game", "Crowd")
        fh.make_game(folder, seed=3, small_files=args.files, big_files=1, big_size=11 << 20)
        version = server.publish(GAME, folder, "Crowd")
        figures["publish_peak_rss_mb"] = memory_mb(server.process.pid)[1]
        server.stop()

        crowd = [cafe.crowd_addr(i) for i in range(args.pcs)]
        for i in range(args.clients):
            ns = cafe.pc_ns(i)
            client = fh.Client(os.path.join(work, f"pc{i}", "client"),
                               os.path.join(work, f"pc{i}", "e"), server=cafe.addr("server"),
                               channel_key=key,
                               launch=lambda argv, cwd, env, ns=ns: cafe.run_in(
                                   ns, argv, cwd=cwd, env=env))
            client.start()
            clients.append(client)
        everyone = set(crowd) | set(real)
        emulator = CrowdProcess(cafe, cafe.addr("server"), args.pcs, key, args.download_seconds)

        # 1. Discovery: the server sweeps its subnets at its first tick, then every minute.
        began = time.monotonic()
        server.start()
        meter = Meter(server.process.pid)
        begin = (began, 0)
        figures["discovery_s"] = time.monotonic() - began + wait_for(
            "every PC online", lambda: online_count(server, everyone) == len(everyone),
            args.discovery_timeout, meter)
        stats = emulator.ask("stats")
        figures["swept_pcs"] = stats["swept"]
        figures["discovery_cpu"] = Meter.share(begin, meter.mark())
        print(f"discovery: {len(everyone)} PCs online {figures['discovery_s']:.1f} s after the "
              f"server's start", file=sys.stderr, flush=True)

        # 2. Idle.
        begin = meter.mark()
        end_at = time.monotonic() + args.idle_seconds
        while time.monotonic() < end_at:
            meter.sample()
            time.sleep(1)
        figures["idle_cpu"] = Meter.share(begin, meter.mark())
        figures["idle_seconds"] = args.idle_seconds

        # 3. Rollout. Samples every second (server CPU, PCs with a running task, reports
        # sent); the reporting figure is the longest stretch in which at least 95% of the
        # emulated PCs had a running task. The server's status is asked only once every
        # emulated task has ended, so the API's work stays out of that stretch.
        before = emulator.ask("stats")["counters"]
        started = time.monotonic()
        server.rollout(GAME, "latest", "--all")
        samples = []
        while True:
            stats = emulator.ask("stats")
            at = meter.mark()
            samples.append((at, stats["running"], stats["counters"].get("reports", 0),
                            stats["counters"].get("tasks over", 0) - before.get("tasks over", 0)))
            meter.sample()
            if samples[-1][3] >= args.pcs and stats["running"] == 0:
                break
            if at[0] - started > args.download_seconds * 3 + 300:
                raise SystemExit(f"the emulated PCs did not finish: {stats}")
            time.sleep(1)
        full = [i for i, s in enumerate(samples) if s[1] >= 0.95 * args.pcs]
        stretches, run = [], []
        for i in full:
            if run and i != run[-1] + 1:
                stretches.append(run)
                run = []
            run.append(i)
        if run:
            stretches.append(run)
        if not stretches:
            raise SystemExit(f"never were 95% of the PCs running at once: "
                             f"{max(s[1] for s in samples)} at most")
        longest = max(stretches, key=len)
        first, last = samples[longest[0]], samples[longest[-1]]
        figures["reporting_cpu"] = Meter.share(first[0], last[0])
        figures["reporting_seconds"] = last[0][0] - first[0][0]
        figures["reports_per_s"] = (last[2] - first[2]) / max(figures["reporting_seconds"], 1e-9)
        figures["all_running_s"] = first[0][0] - started
        figures["rollout_cpu"] = Meter.share(samples[0][0], samples[-1][0])
        figures["rollout_s"] = samples[-1][0][0] - started + wait_for(
            "every PC current", lambda: current_count(server, everyone, version) == len(everyone),
            120, meter, step=1)
        after = emulator.ask("stats")
        figures["rollout_counters"] = {k: v - before.get(k, 0) for k, v in after["counters"].items()
                                       if v != before.get(k, 0)}
        figures["fetch_errors"] = after["fetch_errors"]
        figures["slowest_fetch_s"] = after["slowest_fetch"]
        print(f"rollout: every PC current after {figures['rollout_s']:.1f} s", file=sys.stderr,
              flush=True)

        # 4. Bursts.
        for name, label in ((f"{GAME}.idx", "index"), ("SyncList.ini", "list")):
            begin = meter.mark()
            burst = emulator.ask(f"fetch {name}")
            burst["cpu_seconds"] = (meter.mark()[1] - begin[1]) / TICKS
            figures[f"burst_{label}"] = burst
            meter.sample()
        figures["index_bytes"] = max(map(int, figures["burst_index"]["sizes"]), default=0)

        meter.sample()
        figures["peak_rss_sampled_mb"] = meter.peak_rss
        figures["peak_rss_hwm_mb"] = memory_mb(server.process.pid)[1]
        figures["server_cpu_total_s"] = cpu_ticks(server.process.pid) / TICKS
        figures["emulator_cpu_total_s"] = cpu_ticks(emulator.pid) / TICKS
        figures["dropped"] = {k: v for k, v in after["counters"].items() if k.startswith("dropped")}
        figures["server_exit"] = server.stop()
    finally:
        if emulator:
            emulator.close()
        for client in clients:
            try:
                client.stop()
            except AssertionError:
                pass
        if server and server.process and server.process.poll() is None:
            server.process.kill()
            server.process.wait()
        cafe.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return figures


def verdict(value, goal, below=True):
    return "ok" if (value < goal if below else value >= goal) else "MISSED"


def print_table(f):
    n = f["pcs"] + f["real_clients"]
    idx, lst = f["burst_index"], f["burst_list"]
    print(f"{f['pcs']} emulated PCs + {f['real_clients']} real clients, "
          f"{'keyed' if f['keyed'] else 'plain'} channel, downloads of {f['download_seconds']:g} s")
    print("| what | figure | goal | |")
    print("|---|---|---|---|")
    print(f"| all {n} PCs online, from the server's start (its first sweep) | "
          f"{f['discovery_s']:.1f} s | < {GOAL_DISCOVERY_S:.0f} s | "
          f"{verdict(f['discovery_s'], GOAL_DISCOVERY_S)} |")
    print(f"| server CPU, idle fleet ({f['idle_seconds']:.0f} s) | {f['idle_cpu']:.2f}% of a core "
          f"| < {GOAL_CPU:.0f}% | {verdict(f['idle_cpu'], GOAL_CPU)} |")
    print(f"| server CPU, every PC reporting every 3 s ({f['reporting_seconds']:.0f} s, "
          f"{f['reports_per_s']:.0f} reports/s) | {f['reporting_cpu']:.2f}% of a core | "
          f"< {GOAL_CPU:.0f}% | {verdict(f['reporting_cpu'], GOAL_CPU)} |")
    print(f"| server resident set, peak sampled (VmHWM) over the run | "
          f"{f['peak_rss_sampled_mb']:.1f} MB ({f['peak_rss_hwm_mb']:.1f} MB) | "
          f"< {GOAL_RSS_MB:.0f} MB | {verdict(f['peak_rss_hwm_mb'], GOAL_RSS_MB)} |")
    print(f"| server resident set, peak while publishing the game (a run of its own) | "
          f"{f['publish_peak_rss_mb']:.1f} MB | | |")
    print(f"| rollout to every PC: 95% running / all current (server CPU over it) | "
          f"{f['all_running_s']:.1f} s / {f['rollout_s']:.1f} s ({f['rollout_cpu']:.2f}%) | | |")
    print(f"| {idx['pcs']} simultaneous index fetches ({f['index_bytes'] / 1e3:.0f} kB): 200 "
          f"with the whole body | {idx['ok']} of {idx['pcs']}, slowest {idx['slowest']:.2f} s, "
          f"{idx['cpu_seconds']:.2f} CPU s | all | {verdict(idx['ok'], idx['pcs'], False)} |")
    print(f"| {lst['pcs']} simultaneous sync list fetches | {lst['ok']} of {lst['pcs']}, slowest "
          f"{lst['slowest']:.2f} s | all | {verdict(lst['ok'], lst['pcs'], False)} |")
    print(f"\nrollout as the PCs saw it: {json.dumps(f['rollout_counters'], sort_keys=True)}")
    if f["fetch_errors"]:
        print(f"fetch errors: {f['fetch_errors']}")
    print(f"datagrams the PCs dropped: {f['dropped'] or 'none'}; CPU in all: server "
          f"{f['server_cpu_total_s']:.1f} s, emulator {f['emulator_cpu_total_s']:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pcs", type=int, default=300, help="emulated PCs")
    parser.add_argument("--clients", type=int, default=0, help="real clients besides them")
    parser.add_argument("--keyed", action="store_true", help="the channel with a key")
    parser.add_argument("--download-seconds", type=float, default=120,
                        help="how long each emulated download runs")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--files", type=int, default=2000,
                        help="the game's small files (the index grows with them)")
    parser.add_argument("--discovery-timeout", type=float, default=180)
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: 20 s downloads, 10 s idle")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--work", help="folder for the server's files (default: temp)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.quick:
        args.download_seconds, args.idle_seconds = 20, 10
    if os.geteuid() != 0:
        raise SystemExit("the server benchmark makes network namespaces: run it as root")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    figures = measure(args)
    print_table(figures)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()

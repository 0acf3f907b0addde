#!/usr/bin/python3
"""Swarm benchmark: N real clients in network namespaces sync one game of a few hundred MB
from ferrow-server (or, with --simulator, the café server simulator) at once, over links
shaped with tc (root only).

For each N it prints the first, median and last PC's time from "downlist" to "taskover|",
the server's upload as a multiple of the game's size, the lower bound
T* = max(F/u_s, F/d, N*F/(u_s + N*u)), the server-only time N*F/u_s, last/T*, and each
client's CPU share and peak RSS; it draws every PC's progress and the server's upload rate
into a PNG, and projects the measured efficiency to a café's size on paper.

    /usr/bin/python3 bench/swarm_bench.py --pcs 8,16,24 --png swarm.png
    /usr/bin/python3 bench/swarm_bench.py --quick     # a smoke run: 4 PCs, a 24 MB game

With the real server the sync starts with a rollout to every PC (found by the server's sweep
of the café's subnet first), the PCs' ends are read from its status (every 0.5 s), and its
own CPU share is shown.

The picture needs matplotlib (`bash scripts/setup.sh --bench`).
"""

import argparse
import importlib.util
import json
import math
import os
import signal
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lab"))
os.environ.setdefault("FERROW_BIN", os.path.join(HERE, "..", "build", "native", "bin"))

import swarm  # noqa: E402

# The client waits this long after "gettorrent|" before its task starts.
FIXED_WAIT = 3.0


def lower_bound(n, size, server_up, pc_down, pc_up):
    return max(size / server_up, size / pc_down, n * size / (server_up + n * pc_up))


def game_size(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files)


def measure(args, n):
    work = tempfile.mkdtemp(prefix=f"ferrow-swarm{n}-", dir=args.work)
    cafe = swarm.Swarm(work, n, args.server_mbit * 1_000_000, args.pc_mbit * 1_000_000,
                       piece_size=args.piece, peer_exchange=not args.no_pex,
                       local_discovery=not args.no_lsd, super_seeding=args.super_seed,
                       real_server=not args.simulator)
    try:
        big = 8
        folder = cafe.game(5001, "Patch", small_files=200, big_files=big,
                           big_size=(args.size_mb << 20) // big)
        size = game_size(folder)
        if args.server_cap_mbit:
            cafe.cap_upload(int(args.server_cap_mbit * 1e6 / 8))
        result = cafe.run(timeout=args.timeout)
    finally:
        codes = cafe.close()
        cafe.remove_files()
    bad = [i for i, text in result.outcome.items() if text != "taskover|E|5001"]
    if bad or codes != [0] * n:
        raise SystemExit(f"N={n}: PCs {bad} ended badly, exit codes {codes}")
    return size, result


def row(n, size, result, args):
    u_s = args.server_mbit * 1e6 / 8
    u = d = args.pc_mbit * 1e6 / 8
    times = sorted(result.finish.values())
    bound = lower_bound(n, size, u_s, d, u)
    return {
        "N": n, "size": size, "first": times[0], "median": statistics.median(times),
        "last": times[-1], "bound": bound, "goal": 1.1 * bound + FIXED_WAIT,
        "ratio": times[-1] / bound, "copies": result.server_sent / size,
        "server_only": n * size / u_s, "cpu": statistics.mean(result.cpu_share.values()),
        "cpu_max": max(result.cpu_share.values()),
        "rss": max(result.peak_rss_kib.values()) / 1024,
        "private": max(result.peak_private_kib.values()) / 1024, "busy": result.machine_busy,
        "swarm_busy": result.swarm_busy, "server_cpu": result.server_cpu,
    }


def print_table(rows):
    print("| N | game | first / median / last PC | T* | 1.1·T* + 3 s | last / T* | server sent "
          "| server only | client CPU mean / max | peak RSS (private) | server CPU "
          "| CPU: swarm / machine |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['N']} | {r['size'] / 1e6:.0f} MB | {r['first']:.1f} / {r['median']:.1f} / "
              f"{r['last']:.1f} s | {r['bound']:.1f} s | {r['goal']:.1f} s | {r['ratio']:.2f} | "
              f"{r['copies']:.2f} copies | {r['server_only']:.0f} s | "
              f"{r['cpu']:.0%} / {r['cpu_max']:.0%} | {r['rss']:.0f} ({r['private']:.0f}) MiB | "
              f"{r['server_cpu']:.1%} | {r['swarm_busy']:.0%} / {r['busy']:.0%} |")


def projection(rows, server_rate, pc_rate):
    """A café on paper: 1 Gbit/s server and PCs, a 50 GB patch. Model: the last PC ends at
    r(N) x T*, with r = a + b log2 N fitted to the measured N (r constant when only one N was
    measured); the server, busy all along as measured, sends (u_s / d) x r(N) copies at most."""
    xs = [math.log2(r["N"]) for r in rows]
    ys = [r["ratio"] for r in rows]
    if len(rows) > 1:
        slope, intercept = statistics.linear_regression(xs, ys)
    else:
        slope, intercept = 0.0, ys[0]
    size, rate = 50e9, 1e9 / 8
    print(f"\nProjection: last PC = r(N) x T*, r(N) = {intercept:.3f} + {slope:.3f} log2 N "
          f"(fitted to N = {', '.join(str(r['N']) for r in rows)}); 1 Gbit/s server and PCs, "
          f"50 GB; measured here the server sent {rows[-1]['copies']:.2f} copies at "
          f"u_s/d = {server_rate / pc_rate:g}")
    print("| PCs | T* | r(N) | projected last PC | server only | server sends at most |")
    print("|---|---|---|---|---|---|")
    for n in (100, 300):
        bound = lower_bound(n, size, rate, rate, rate)
        r = intercept + slope * math.log2(n)
        print(f"| {n} | {bound / 60:.1f} min | {r:.2f} | {r * bound / 60:.1f} min | "
              f"{n * size / rate / 3600:.1f} h | {r:.2f} copies |")


def plot(path, runs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, len(runs), figsize=(5 * len(runs), 6), squeeze=False,
                             sharex="col", gridspec_kw={"height_ratios": [3, 1]})
    for col, (n, size, result) in enumerate(runs):
        top, bottom = axes[0][col], axes[1][col]
        for pc, points in sorted(result.progress.items()):
            top.plot([0] + [t for t, _ in points], [0] + [p for _, p in points], lw=0.8)
        top.set_title(f"{n} PCs, {size / 1e6:.0f} MB game")
        top.set_ylabel("PC progress (%)")
        top.set_ylim(0, 102)
        bottom.plot([t for t, _ in result.server_rate],
                    [r * 8 / 1e6 for _, r in result.server_rate], color="black", lw=0.8)
        bottom.set_ylabel("server upload (Mbit/s)")
        bottom.set_xlabel("seconds after \"downlist\"")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pcs", help="numbers of PCs, comma-separated (default 8,16,24)")
    parser.add_argument("--size-mb", type=int,
                        help="the game's size (MiB, about; default 160)")
    parser.add_argument("--server-mbit", type=float, default=16, help="server link, each way")
    parser.add_argument("--pc-mbit", type=float, default=8, help="each PC's link, each way")
    parser.add_argument("--piece", type=int, default=262144, help="the package's piece size")
    parser.add_argument("--no-pex", action="store_true",
                        help="no peer exchange at the server: PCs find each other by local "
                             "service discovery alone")
    parser.add_argument("--no-lsd", action="store_true",
                        help="no multicast in the café: PCs find each other by the server's "
                             "peer exchange alone")
    parser.add_argument("--super-seed", action="store_true",
                        help="the server's seeder sends each piece about once (super seeding)")
    parser.add_argument("--server-cap-mbit", type=float, default=0,
                        help="the server's seeder limits its upload to this (0: its link)")
    parser.add_argument("--simulator", action="store_true",
                        help="the café server simulator instead of ferrow-server")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: 4 PCs and a 24 MB game (unless given)")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--png", help="write the progress picture here")
    parser.add_argument("--work", help="folder for the PCs' files (default: the temp folder)")
    parser.add_argument("--timeout", type=float, default=900)
    args = parser.parse_args()
    args.pcs = args.pcs or ("4" if args.quick else "8,16,24")
    args.size_mb = args.size_mb or (24 if args.quick else 160)
    if args.png and importlib.util.find_spec("matplotlib") is None:
        sys.exit("swarm_bench: --png needs matplotlib: run `bash scripts/setup.sh --bench`")
    if os.geteuid() != 0:
        raise SystemExit("the swarm benchmark makes network namespaces: run it as root")
    # Stopped from outside, it still stops its clients and removes its namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    runs, rows = [], []
    for n in (int(v) for v in args.pcs.split(",")):
        size, result = measure(args, n)
        runs.append((n, size, result))
        rows.append(row(n, size, result, args))
        r = rows[-1]
        print(f"N={n} done: last PC {r['last']:.1f} s = {r['ratio']:.2f} T*, server sent "
              f"{r['copies']:.2f} copies", file=sys.stderr, flush=True)
    print(f"{'simulator' if args.simulator else 'ferrow-server'}: "
          f"server {args.server_mbit:g} Mbit/s, PCs {args.pc_mbit:g} Mbit/s each way, "
          f"piece {args.piece // 1024} KiB, peer exchange {'off' if args.no_pex else 'on'}, "
          f"local discovery {'off' if args.no_lsd else 'on'}"
          f"{', super seeding' if args.super_seed else ''}"
          f"{f', seeder capped at {args.server_cap_mbit:g} Mbit/s' if args.server_cap_mbit else ''}")
    print_table(rows)
    projection(rows, args.server_mbit, args.pc_mbit)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"server": "simulator" if args.simulator else "ferrow-server",
                       "server_mbit": args.server_mbit, "pc_mbit": args.pc_mbit,
                       "server_cap_mbit": args.server_cap_mbit, "rows": rows}, out, indent=1)
    if args.png:
        plot(args.png, runs)


if __name__ == "__main__":
    main()

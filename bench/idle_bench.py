"""The idle client: FerrowService with its engine up and no task, its timers running, for
60 s (or the given seconds): the share of one core it takes and its resident memory, for the
Linux build and for FerrowService.exe under Wine, side by side.

    scripts/in-netns.sh /usr/bin/python3 bench/idle_bench.py [--seconds 60] [--native-only]

FERROW_BIN names the native build's bin folder (default build/native/bin), FERROW_WIN_BIN the
Windows build's (default build/win64/bin). The engine's discovery traffic stays inside the
network namespace that scripts/in-netns.sh makes; run without it, the engine of the client
would announce itself on the machine's network."""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lab"))
import ferrow_harness  # noqa: E402

GOAL_CPU_PERCENT = 0.05
GOAL_RSS_MIB = 12.0


def cpu_ns(pid):
    """Time on a CPU of every thread of the process, in nanoseconds (the scheduler's own
    count: clock ticks of 10 ms are too coarse for a process that runs a few ms a minute).
    Threads that ended meanwhile are not counted."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def wineserver_pid():
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().startswith("wineserver"):
                    return int(entry)
        except (OSError, ValueError):
            pass
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(bin_dir, wine, seconds, settle):
    os.environ["FERROW_BIN"] = bin_dir
    ferrow_harness.BIN = bin_dir
    with tempfile.TemporaryDirectory(prefix="ferrow-idle-") as work:
        client = ferrow_harness.Client(os.path.join(work, "client"), os.path.join(work, "E"),
                                       wine=wine)
        client.start()
        try:
            time.sleep(settle)  # start-up done, engine up
            # The started process is the client itself: wine-run.sh ends in an exec of
            # Wine, which loads the program into the same process.
            # Under Wine the wineserver works for the program too: counted apart.
            pids = [client.process.pid] + ([wineserver_pid()] if wine else [])
            before, start = [cpu_ns(p) for p in pids], time.monotonic()
            time.sleep(seconds)
            used = [cpu_ns(p) - b for p, b in zip(pids, before)]
            elapsed = time.monotonic() - start
            shares = [100.0 * u / 1e9 / elapsed for u in used]
            return shares, rss_kib(pids[0]) / 1024.0
        finally:
            client.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--native-only", action="store_true")
    args = parser.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    runs = [("FerrowService (Linux)", os.environ.get("FERROW_BIN", os.path.join(root, "build/native/bin")), False)]
    if not args.native_only:
        runs.append(("FerrowService.exe (Wine)",
                     os.environ.get("FERROW_WIN_BIN", os.path.join(root, "build/win64/bin")), True))
    print(f"idle client, engine up, no task, {args.seconds:.0f} s "
          f"(goal: < {GOAL_CPU_PERCENT}% of one core, < {GOAL_RSS_MIB:.0f} MiB resident)")
    for name, bin_dir, wine in runs:
        shares, rss = measure(os.path.abspath(bin_dir), wine, args.seconds, args.settle)
        server = f" (and the wineserver {shares[1]:.3f}%)" if len(shares) > 1 else ""
        print(f"{name:28s} cpu {shares[0]:.3f}% of one core{server}, resident {rss:.1f} MiB")


if __name__ == "__main__":
    main()

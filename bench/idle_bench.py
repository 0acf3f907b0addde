"""The idle client: FerrowService with its engine up and no task, its timers running, for
60 s (or the given seconds): the share of one core it takes and its resident memory, for the
Linux build and for FerrowService.exe under Wine, side by side.

    scripts/in-netns.sh /usr/bin/python3 bench/idle_bench.py [--seconds 60] [--native-only]
        [--mappings N]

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


def wineserver_pid(prefix):
    """The wineserver of `prefix`: it works in a folder named after the prefix's device and
    inode numbers. Other Wine sessions on the machine have servers of their own."""
    info = os.stat(prefix)
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().startswith("wineserver") and \
                        os.path.basename(os.readlink(f"/proc/{entry}/cwd")) == folder:
                    return int(entry)
        except (OSError, ValueError):
            pass
    raise RuntimeError(f"no wineserver runs for {prefix}")


def memory_kib(pid):
    """Resident, proportional and private memory of the process (smaps_rollup), in KiB:
    resident counts every shared library page the process maps, proportional divides each
    among the processes that map it, private is what only this process holds."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    return fields.get("Rss", 0), fields.get("Pss", 0), private


def mappings_kib(pid):
    """Resident, proportional and private KiB of each mapped file (and [heap], [anon]...),
    largest resident first."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if not parts[0].endswith(":"):  # a mapping's header line: range perms offset ...
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                continue
            key = parts[0][:-1]
            if key in ("Rss", "Pss", "Private_Clean", "Private_Dirty"):
                row = totals.setdefault(name, [0, 0, 0])
                row[{"Rss": 0, "Pss": 1}.get(key, 2)] += int(parts[1])
    return sorted(totals.items(), key=lambda item: -item[1][0])


def measure(bin_dir, wine, seconds, settle, mappings):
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
            pids = [client.process.pid] + ([wineserver_pid(client.prefix)] if wine else [])
            before, start = [cpu_ns(p) for p in pids], time.monotonic()
            time.sleep(seconds)
            used = [cpu_ns(p) - b for p, b in zip(pids, before)]
            elapsed = time.monotonic() - start
            shares = [100.0 * u / 1e9 / elapsed for u in used]
            return shares, memory_kib(pids[0]), mappings_kib(pids[0])[:mappings]
        finally:
            client.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--native-only", action="store_true")
    parser.add_argument("--mappings", type=int, default=0, metavar="N",
                        help="also list the N mappings with the most resident memory")
    args = parser.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    runs = [("FerrowService (Linux)", os.environ.get("FERROW_BIN", os.path.join(root, "build/native/bin")), False)]
    if not args.native_only:
        runs.append(("FerrowService.exe (Wine)",
                     os.environ.get("FERROW_WIN_BIN", os.path.join(root, "build/win64/bin")), True))
    print(f"idle client, engine up, no task, {args.seconds:.0f} s "
          f"(goal: < {GOAL_CPU_PERCENT}% of one core, < {GOAL_RSS_MIB:.0f} MiB resident)")
    for name, bin_dir, wine in runs:
        shares, (rss, pss, private), top = measure(os.path.abspath(bin_dir), wine, args.seconds,
                                                   args.settle, args.mappings)
        server = f" (and the wineserver {shares[1]:.3f}%)" if len(shares) > 1 else ""
        print(f"{name:28s} cpu {shares[0]:.3f}% of one core{server}, resident {rss / 1024:.1f} MiB "
              f"(proportional {pss / 1024:.1f}, private {private / 1024:.1f})")
        for mapping, (m_rss, m_pss, m_private) in top:
            print(f"    {mapping[:40]:40s} resident {m_rss:6d} KiB, proportional {m_pss:6d}, "
                  f"private {m_private:6d}")


if __name__ == "__main__":
    main()

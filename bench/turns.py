#!/usr/bin/env python3
"""Times commands against each other on a shared machine.

The commands run in turn, round after round (the order rotates each round),
so a burst of load from other users falls on every side alike. Each run is
timed by the wall clock and by the processor time its process tree used
(user + system, from the kernel's accounting of waited-for children); the
processor-time figure is the one that holds still while the machine is busy.

    turns.py [--rounds N] [--warmup N] [--json FILE] NAME=COMMAND...

Prints one line per command (median wall and processor seconds, spread) and
the load average before and after; --json keeps every run's figures.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time


def run_once(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["bash", "-c", command], check=False)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--json")
    ap.add_argument("commands", nargs="+")
    args = ap.parse_args()
    named = []
    for c in args.commands:
        name, sep, command = c.partition("=")
        if not sep or not name:
            sys.exit(f"interleave: {c!r} is not NAME=COMMAND")
        named.append((name, command))

    load_before = os.getloadavg()[0]
    for _ in range(args.warmup):
        for _, command in named:
            run_once(command)
    runs = {name: [] for name, _ in named}
    for r in range(args.rounds):
        k = r % len(named)
        for name, command in named[k:] + named[:k]:
            runs[name].append(run_once(command))
    load_after = os.getloadavg()[0]

    result = {"load_before": load_before, "load_after": load_after,
              "processors": os.cpu_count(), "results": {}}
    for name, _ in named:
        walls = [w for w, _ in runs[name]]
        cpus = [c for _, c in runs[name]]
        result["results"][name] = {
            "wall": statistics.median(walls), "cpu": statistics.median(cpus),
            "wall_runs": walls, "cpu_runs": cpus}
        print(f"  {name:<10} wall {statistics.median(walls):8.2f} s "
              f"({min(walls):.2f}-{max(walls):.2f})  "
              f"processor {statistics.median(cpus):8.2f} s ({min(cpus):.2f}-{max(cpus):.2f})")
    print(f"  load average {load_before:.1f} before, {load_after:.1f} after, "
          f"{os.cpu_count()} processors, {args.rounds} interleaved rounds")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()

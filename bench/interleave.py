#!/usr/bin/env python3
"""Times commands in turn, round after round, so a machine whose load
changes while the benchmark runs weighs on every command alike.

    interleave.py [--rounds N] [--warmup N] [--pair A B [--target TEXT]]...
                  NAME COMMAND [NAME COMMAND ...]

Each COMMAND runs under /bin/sh with its output thrown away; its exit code
is not judged. For every command it prints the median wall-clock time and
the median processor time (user and system, its children included), then
one line per pair given with --pair A B: the ratios of A to B. With --json
FILE it also writes every sample there.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def once(command):
    start = time.monotonic()
    child = subprocess.Popen(["/bin/sh", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--pair", nargs=2, action="append", default=[], metavar=("A", "B"))
    ap.add_argument("--target", action="append", default=[], help="text shown after the pair's ratios, in order")
    ap.add_argument("--json")
    ap.add_argument("commands", nargs="+")
    a = ap.parse_args()
    if len(a.commands) % 2:
        sys.exit("interleave.py: every command needs a name")
    names, commands = a.commands[0::2], a.commands[1::2]
    for _ in range(a.warmup):
        for c in commands:
            once(c)
    samples = {n: {"wall": [], "cpu": []} for n in names}
    for _ in range(a.rounds):
        for n, c in zip(names, commands):
            wall, cpu = once(c)
            samples[n]["wall"].append(wall)
            samples[n]["cpu"].append(cpu)
    med = {n: (statistics.median(s["wall"]), statistics.median(s["cpu"])) for n, s in samples.items()}
    for n in names:
        print(f"{n:16} {med[n][0]:8.3f} s wall {med[n][1]:8.3f} s processor  (median of {a.rounds})")
    for i, (x, y) in enumerate(a.pair):
        target = f" ({a.target[i]})" if i < len(a.target) else ""
        print(f"{x} / {y}: {med[x][0] / med[y][0]:.2f} wall, {med[x][1] / med[y][1]:.2f} processor{target}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(samples, f, indent=2)


if __name__ == "__main__":
    main()

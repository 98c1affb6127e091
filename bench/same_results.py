#!/usr/bin/env python3
"""Compares what two builds wrote for one tree (same_results.sh).

Every file under OLD must be under NEW with the same bytes. Only the time
of the run differs between two runs of one target, in the record's
history.json and last-answer.json, and the build that ran, in the line of
the screen output that names the program's release and digest; only these
are set aside. Where
two inventories differ, the first entries that differ are shown.

    same_results.py NAME OLD NEW
"""
import json
import os
import re
import sys

TIMED = {"history.json", "last-answer.json"}
WHEN = re.compile(rb'"when": "[^"]*"')
BUILD = re.compile(rb'kelt [^\n]* sha256 [0-9a-f]+\n')


def files(top):
    out = set()
    for root, _, names in os.walk(top):
        for n in names:
            out.add(os.path.relpath(os.path.join(root, n), top))
    return out


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if os.path.basename(path) in TIMED:
        data = WHEN.sub(b'"when": "(time of the run)"', data)
    elif path.endswith(".out"):
        data = BUILD.sub(b"kelt (the build that ran)\n", data)
    return data


def show_entries(a, b):
    try:
        old, new = json.loads(a), json.loads(b)
    except ValueError:
        return
    if not isinstance(old, dict) or not isinstance(new, dict) or "entries" not in old:
        return
    key = lambda e: (e.get("path", ""), e.get("archive", ""))
    o = {key(e): e for e in old.get("entries") or []}
    n = {key(e): e for e in new.get("entries") or []}
    shown = 0
    for k in sorted(set(o) | set(n)):
        if o.get(k) == n.get(k):
            continue
        print(f"    {k[0]}" + (f" in {k[1]}" if k[1] else ""))
        print(f"      old: {json.dumps(o.get(k), sort_keys=True)[:400]}")
        print(f"      new: {json.dumps(n.get(k), sort_keys=True)[:400]}")
        shown += 1
        if shown == 10:
            break
    for field in sorted((set(old) | set(new)) - {"entries"}):
        if old.get(field) != new.get(field):
            print(f"    field {field} differs")


def main():
    name, old, new = sys.argv[1:4]
    a, b = files(old), files(new)
    same = True
    for rel in sorted(a ^ b):
        print(f"  {name}: {rel} only in the {'old' if rel in a else 'new'} build's output")
        same = False
    checked = 0
    for rel in sorted(a & b):
        x, y = load(os.path.join(old, rel)), load(os.path.join(new, rel))
        checked += 1
        if x == y:
            continue
        same = False
        print(f"  {name}: {rel} differs")
        show_entries(x, y)
    print(f"  {name}: {checked} files compared, {'same' if same else 'DIFFERENT'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())

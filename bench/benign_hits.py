#!/usr/bin/env python3
"""Figures of detection on real packages, from detect_quality --packages.

    benign_hits.py MALICIOUS.txt DEBS.txt NPM.txt [TRUE-HITS] [-v]

MALICIOUS.txt is detect_quality --packages --quiet over the malicious corpus:
its loud and any-but-url shares, in all and in the tune and check halves
(split as corpus_misses.py splits them). DEBS.txt and NPM.txt are
detect_quality --packages (with the loud list) over the benign corpus's debs/
and npm/ folders: the packages with a loud power, and those whose loud hits
are all false. TRUE-HITS (default benign_true_hits.txt beside this script)
lists, one a line, a path pattern, a tab and a power: a loud hit it matches is
a power the package really has (a service it installs, a PowerShell command it
really encodes); every other loud hit on the benign corpus is false. -v lists
the false hits.
"""
import collections
import hashlib
import os
import re
import sys


def half(name):
    return "tune" if hashlib.sha256(name.encode()).hexdigest()[0] < "8" else "check"


def packages(path):
    out = {}
    for line in open(path, errors="replace"):
        m = re.match(r"PKG\s+(.+?) loud=(\d) act=(\d)", line)
        if m:
            out[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return out


def loud_hits(path):
    hits, cur = [], None
    for line in open(path, errors="replace"):
        if line.startswith("LOUD   "):
            cur = line[7:].strip()
        elif cur and line.startswith("         ") and len(line) > 10 and line[9] != " ":
            hits.append((cur.split("/")[0], cur, line[9:].split(None, 1)[0]))
        else:
            cur = None
    return hits


def main(argv):
    verbose = "-v" in argv
    args = [a for a in argv if a != "-v"]
    mal, debs, npm = args[:3]
    true_file = args[3] if len(args) > 3 else os.path.join(os.path.dirname(__file__), "benign_true_hits.txt")
    pk = packages(mal)
    for h in ("all", "tune", "check"):
        s = [v for k, v in pk.items() if h == "all" or half(k) == h]
        if not s:
            continue
        print(f"malicious {h:5}: {len(s)} packages, loud {sum(a for a, _ in s) / len(s):.3f}, "
              f"any but url {sum(b for _, b in s) / len(s):.3f}")
    trues = []
    for line in open(true_file):
        line = line.rstrip("\n")
        if line and not line.startswith("#"):
            pattern, power = line.split("\t")[:2]
            trues.append((re.compile(pattern), power))
    for path in (debs, npm):
        pkgs = packages(path)
        by_pkg = collections.defaultdict(lambda: [0, 0])
        false_by_power = collections.Counter()
        listed = []
        for name, file, power in loud_hits(path):
            real = any(r.search(file) and p == power for r, p in trues)
            by_pkg[name][0 if real else 1] += 1
            if not real:
                false_by_power[power] += 1
                listed.append(f"  false {power:15} {file}")
        loud = sum(1 for v in pkgs.values() if v[0])
        only = sum(1 for v in by_pkg.values() if v[1] and not v[0])
        some = sum(1 for v in by_pkg.values() if v[1])
        n = len(pkgs)
        print(f"{os.path.basename(path)}: {n} packages; a loud power in {loud} ({loud / n:.3f}); "
              f"false loud hits only in {only} ({only / n:.3f}); some false in {some} ({some / n:.3f})")
        print("  false hits by power: " + " ".join(f"{p}:{c}" for p, c in false_by_power.most_common()))
        if verbose:
            print("\n".join(listed))


if __name__ == "__main__":
    main(sys.argv[1:])

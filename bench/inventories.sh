#!/usr/bin/env bash
# Times kelt's comparisons of inventory files with no walk: diff
# --old-inventory/--new-inventory and check --target/--cause, on two
# inventories of 70,000 entries each, against a python3 script that loads
# the same two files with its json module and pairs their entries (by path
# and container for diff, by content hash for check). Each in turn, round
# after round, warm cache, in wall-clock and processor time.
#
#   bench/inventories.sh [entries]     (70000 by default)
#   taskset -c 0,1 bench/inventories.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target kelt >/dev/null
kelt="$build/src/kelt"
n=${1:-70000}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Two versions of one tree as a walk records them: source, libraries,
# documents, a tenth of them members of archives, some with powers,
# destinations and compiled sections. The new one changes 1% of the files
# (a third of those gain a power), adds 0.5% and drops 0.5%.
python3 - "$work" "$n" <<'PY'
import hashlib, json, random, sys
work, n = sys.argv[1], int(sys.argv[2])
powers = ["fetch", "exec", "url", "recon", "shell-pipe", "secrets", "persistence"]

def digest(*parts):
    return hashlib.sha256("/".join(map(str, parts)).encode()).hexdigest()

def entry(i, version):
    kind = i % 10
    e = {"path": f"pkg{i // 700}/src-{i % 13}/mod{i // 50}/file-{i}.{['js', 'py', 'so', 'md', 'json'][i % 5]}",
         "sha256": digest(i, version), "size": 200 + i % 9000, "text": i % 5 != 2}
    if kind == 0:
        e["archive"] = f"vendor/bundle-{i % 97}.zip"
    if i % 4 == 0:
        caps = sorted(random.Random(i).sample(powers, 1 + i % 3))
        e["caps"] = caps
        e["counts"] = {c: 1 + i % 4 for c in caps}
        e["triggers"] = {c: [f"marker {c}"] for c in caps}
        e["bands"] = {c: "middle" for c in caps}
    if i % 9 == 0:
        e["dests"] = [f"host{i % 31}.example.com"]
    if i % 5 == 2:
        e["format"] = "elf"
        e["sections"] = [{"name": ".text", "sha256": digest("text", i, version), "size": 4096}]
    return e

def inventory(step, entries):
    entries.sort(key=lambda e: (e["path"], e.get("archive", "")))
    return {"step": step, "root": "/srv/app", "entries": entries,
            "dirs": [{"path": ".", "when": 1797409583391033572, "mode": 493}]}

old = [entry(i, 1) for i in range(n)]
new = []
for i in range(n):
    if i % 200 == 100:
        continue  # dropped
    e = entry(i, 1)
    if i % 100 == 0:
        e["sha256"] = digest(i, 2)
        if i % 300 == 0:
            e["caps"] = sorted(set(e.get("caps", [])) | {"shell-pipe"})
    new.append(e)
new += [entry(n + i, 2) for i in range(n // 200)]
for name, inv in (("old", inventory("source", old)), ("new", inventory("build", new))):
    with open(f"{work}/{name}.json", "w") as f:
        json.dump(inv, f, indent=2)
PY
count() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["entries"]))' "$1"; }
echo "inventories: $(count "$work/old.json") and $(count "$work/new.json") entries," \
  "$(($(stat -c %s "$work/old.json") / 1000000)) MB each"
echo "$(nproc) processors; $(uptime)"

cat >"$work/pair.py" <<'PY'
# Loads two inventories and pairs their entries as a comparison would:
# diff pairs by path and container and counts new, changed and gone; check
# lists the target's files whose content no cause holds.
import json, sys
mode, a, b = sys.argv[1:4]
with open(a) as f:
    first = json.load(f)
with open(b) as f:
    second = json.load(f)
if mode == "diff":
    old = {(e["path"], e.get("archive", "")): e for e in first["entries"]}
    new = {(e["path"], e.get("archive", "")): e for e in second["entries"]}
    added = [k for k in new if k not in old]
    changed = [k for k, e in new.items() if k in old and old[k]["sha256"] != e["sha256"]]
    gone = [k for k in old if k not in new]
    print(len(added), len(changed), len(gone))
else:
    known = {e["sha256"] for e in first["entries"]}
    print(sum(1 for e in second["entries"] if e["sha256"] not in known))
PY

# kelt gets a home of its own; the comparisons write nothing.
export HOME="$work/home"
mkdir -p "$HOME"
old="$work/old.json" new="$work/new.json"
python3 "$top/bench/interleave.py" --rounds 5 --warmup 1 \
  --pair kelt-diff python-diff --target "below 1" \
  --pair kelt-diff-json python-diff --target "below 1" \
  --pair kelt-check python-check --target "below 1" \
  kelt-diff "$kelt diff --old-inventory $old --new-inventory $new" \
  kelt-diff-json "$kelt diff --old-inventory $old --new-inventory $new --json" \
  python-diff "python3 $work/pair.py diff $old $new" \
  kelt-check "$kelt check --target $new --cause $old" \
  python-check "python3 $work/pair.py check $old $new"
echo "after: $(uptime)"

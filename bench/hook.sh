#!/usr/bin/env bash
# Times hook check over a node_modules of about 30,000 files (copies of the
# npm module tree this machine carries) against a plain run of the same
# tree, both warm and both after their first look, and compares the peak
# memory of the check (baseline and fresh walk held together) with that of
# one walk (record).
#
#   bench/hook.sh [taskset-cpus]   e.g. bench/hook.sh 0,1
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target kelt >/dev/null
kelt="$build/src/kelt"
pin=()
[ $# -gt 0 ] && pin=(taskset -c "$1")

src=""
for d in /usr/lib/node_modules /usr/share/nodejs; do
  if [ -d "$d" ]; then src=$d; break; fi
done
[ -n "$src" ] || { echo "hook.sh: no npm module tree on this machine" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-hook-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/proj/node_modules"
i=0
while [ "$(find "$work/proj/node_modules" -type f | wc -l)" -lt 30000 ]; do
  cp -a "$src" "$work/proj/node_modules/copy$i"
  i=$((i + 1))
done
files=$(find "$work/proj/node_modules" -type f | wc -l)
echo "tree: $files files in $i copies of $src, $(nproc) processors${pin:+, pinned to ${pin[*]}}"

cd "$work/proj"
export HOME="$work/home" NO_COLOR=1
"${pin[@]}" "$kelt" hook snapshot --dir node_modules
"${pin[@]}" "$kelt" "$work/proj/node_modules" >/dev/null || true

hyperfine --warmup 1 --runs 5 -i --export-json "$work/times.json" \
  -n plain "${pin[*]} $kelt $work/proj/node_modules >/dev/null" \
  -n check "${pin[*]} $kelt hook check --dir node_modules >/dev/null"

python3 - "$work/times.json" <<'PY'
import json, sys
res = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
r = {k: v["mean"] for k, v in res.items()}
cpu = {k: v["user"] + v["system"] for k, v in res.items()}
print(f"plain run {r['plain']:.2f} s, hook check {r['check']:.2f} s")
print(f"check / plain = {r['check'] / r['plain']:.2f} (target at most 1.2)")
# On a machine others share the wall time swings; the processor time the
# two spend says whether the check does more work.
print(f"processor time: plain {cpu['plain']:.2f} s, check {cpu['check']:.2f} s, "
      f"check / plain = {cpu['check'] / cpu['plain']:.2f}")
PY

peak() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$1"; }
/usr/bin/time -v "${pin[@]}" "$kelt" record --step s --dir node_modules --out "$work/one.json" 2> "$work/walk.txt" >/dev/null
/usr/bin/time -v "${pin[@]}" "$kelt" hook check --dir node_modules 2> "$work/check.txt" >/dev/null
one=$(peak "$work/walk.txt")
two=$(peak "$work/check.txt")
echo "peak memory: one walk $((one / 1024)) MiB, hook check $((two / 1024)) MiB" \
  "($(python3 -c "print(f'{$two / $one:.2f}')")x, target below 2)"

#!/usr/bin/env bash
# Times the watched-folder list of a systemd path unit over a tree of 50,000
# folders against `find TREE -type d | head -n 4096` in the same run
# (target: within 1.5x), then what a scheduled run adds to a plain run of
# an unchanged tree that carries a user's systemd job with a path unit
# (target: under 50 ms; medians of wall time, and processor time beside
# it). Release build, warm cache; the runs are an
# unprivileged account when this is root, with a home of the bench's own,
# so nothing of the machine's schedule or records is touched.
#
#   bench/watchpaths.sh [folders]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target kelt watch_paths >/dev/null
kelt="$build/src/kelt"
prog="$build/bench/watch_paths"

# A plain run stamps its answer into the machine's log where one is
# reachable; a bench has no business there.
if [ -e /dev/log ] || [ -e /run/systemd/journal/socket ]; then
  echo "watchpaths: the machine's log is reachable here, so the plain runs would write to it" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-watch-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
folders=${1:-50000}
mkdir -p "$work/home"
as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

"$prog" make "$work/tree" "$folders" >/dev/null
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work"
echo "tree: $(find "$work/tree" -type d | wc -l) folders, $(nproc) processors"

hyperfine -N --warmup 3 --runs 30 --export-json "$work/paths.json" \
  -n watchPaths "${as[*]} $prog list $work/tree" \
  -n "find | head" "${as[*]} sh -c 'find $work/tree -type d | head -n 4096'" >/dev/null

# A project of 8,000 folders (more than a path unit lists) under a user's
# systemd job, and a first run to lay the baseline; then plain and
# scheduled runs of it unchanged.
"$prog" make "$work/proj" 8000 >/dev/null
for d in "$work"/proj/a*/b*; do printf 'echo %s\n' "$d" >"$d/run.sh"; done
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work"
env HOME="$work/home" "${as[@]}" "$prog" install "$work/proj" >/dev/null
env HOME="$work/home" NO_COLOR=1 "${as[@]}" "$kelt" "$work/proj" >/dev/null || true
hyperfine -N --warmup 2 --runs 30 --export-json "$work/run.json" \
  -n plain "env HOME=$work/home NO_COLOR=1 ${as[*]} $kelt $work/proj" \
  -n scheduled "env HOME=$work/home NO_COLOR=1 KELT_SCHEDULED=1 ${as[*]} $kelt $work/proj" >/dev/null
[ -s "$work/home/.kelt/scheduled.json" ] || { echo "watchpaths: the job was not installed" >&2; exit 1; }

# Wall time, and processor time (user + system), which a busy shared
# machine disturbs far less.
python3 - "$work/paths.json" "$work/run.json" <<'PY'
import json, statistics, sys
def runs(path):
    out = {}
    for r in json.load(open(path))["results"]:
        out[r["command"]] = (statistics.median(r["times"]), r["user"] + r["system"])
    return out
p = runs(sys.argv[1])
(w, wc), (f, fc) = p["watchPaths"], p["find | head"]
print(f"watchPaths {w * 1000:.1f} ms wall, {wc * 1000:.1f} ms cpu; find | head -n 4096 {f * 1000:.1f} ms wall, "
      f"{fc * 1000:.1f} ms cpu; ratio {w / f:.2f} wall, {wc / fc:.2f} cpu (target within 1.5)")
r = runs(sys.argv[2])
(a, ac), (b, bc) = r["plain"], r["scheduled"]
print(f"plain run {a * 1000:.1f} ms wall, {ac * 1000:.1f} ms cpu; scheduled run {b * 1000:.1f} ms wall, "
      f"{bc * 1000:.1f} ms cpu; added {(b - a) * 1000:.1f} ms wall, {(bc - ac) * 1000:.1f} ms cpu (target under 50)")
PY

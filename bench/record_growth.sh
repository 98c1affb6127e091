#!/usr/bin/env bash
# How one plain run's work on its record grows with the runs kept. For each
# count N a small folder is run N times (a file changes before each run, so
# each run is kept), then one more run is measured twice: checked whole (its
# checkpoint taken out of anchors.json first, as for a record an older
# build kept) and from the checkpoint the runs before it left:
#   - record calls: the file and descriptor system calls (strace) that name
#     or use a path under a ".kelt" folder (the record, the anchors, the
#     per-user files),
#   - all file and descriptor calls of the run,
#   - its wall time (the best of three runs, no strace) and peak memory.
# Every run is the built program as a user runs it (bench/as_user.sh).
#
#   bench/record_growth.sh [--kelt PATH] [COUNT...]   (default 10 100 1000)
#
# The program defaults to build/release/src/kelt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kelt="$top/build/release/src/kelt"
counts=()
while (($#)); do
  case "$1" in
    --kelt) kelt=$2; shift 2 ;;
    -*) echo "record_growth.sh: unknown flag $1 (--kelt PATH)" >&2; exit 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
((${#counts[@]})) || counts=(10 100 1000)
[ -x "$kelt" ] || { echo "record_growth.sh: no program at $kelt (build it, or pass --kelt)" >&2; exit 2; }
command -v strace >/dev/null || { echo "record_growth.sh: needs strace" >&2; exit 2; }
command -v jq >/dev/null || { echo "record_growth.sh: needs jq" >&2; exit 2; }
as_user="$top/bench/as_user.sh"

printf '%8s  %-10s  %12s  %10s  %10s  %10s\n' runs checks "record calls" "all calls" "wall ms" "peak KiB"
for n in "${counts[@]}"; do
  work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-growth-XXXXXX")
  chmod 755 "$work"
  mkdir -p "$work/home" "$work/proj"
  echo start >"$work/proj/f.txt"
  [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$work"
  anchors="$work/home/.kelt/anchors.json"
  run() { "$as_user" "$work/home" "$kelt" "$work/proj" >/dev/null 2>&1 || true; }
  # The checkpoint out of the anchors, so the next run checks the record whole.
  forget() {
    jq 'map_values(del(.checked, .checked_seal, .checked_runs))' "$anchors" >"$anchors.tmp"
    mv "$anchors.tmp" "$anchors"
    [ "$(id -u)" -ne 0 ] || chown 65534:65534 "$anchors"
  }
  for ((i = 1; i <= n; i++)); do
    echo "change $i" >"$work/proj/f.txt"
    run
  done
  for checks in whole checkpoint; do
    measure() { if [ "$checks" = whole ]; then forget; fi; }
    echo "measured $checks" >"$work/proj/f.txt"
    measure
    log="$work/strace.log"
    strace -f -qq -y -e trace=%file,%desc -o "$log" "$as_user" "$work/home" "$kelt" "$work/proj" >/dev/null 2>&1 || true
    record=$(grep -c '/\.kelt' "$log" || true)
    all=$(wc -l <"$log")
    best=""
    for round in 1 2 3; do
      echo "timed $checks $round" >"$work/proj/f.txt"
      measure
      t0=$(date +%s%N)
      run
      t1=$(date +%s%N)
      ms=$(((t1 - t0) / 1000000))
      if [ -z "$best" ] || ((ms < best)); then best=$ms; fi
    done
    peak="-"
    if [ -x /usr/bin/time ]; then
      echo "peak $checks" >"$work/proj/f.txt"
      measure
      peak=$(/usr/bin/time -f %M "$as_user" "$work/home" "$kelt" "$work/proj" 2>&1 >/dev/null | tail -1)
    fi
    printf '%8s  %-10s  %12s  %10s  %10s  %10s\n' "$n" "$checks" "$record" "$all" "$best" "$peak"
  done
  rm -rf "$work"
done

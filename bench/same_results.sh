#!/usr/bin/env bash
# Checks that a new build of kelt gives the same results as an old one:
# both builds walk the same trees and their inventories and records are
# compared byte for byte, with only what must differ between two runs (the
# times of the run and the seals made over them) set aside.
#
# The trees: a large real tree (by default /tmp/walktree, else a copy of
# /usr/share/doc and /usr/lib/python3 made here), the test fixtures of
# tests/data, and mutated copies of both: fixture files and a sample of the
# tree's text files with bytes flipped, cut short, and with quotes, joins,
# escapes, declarations and addresses spliced in, so the detectors meet
# unclosed strings and broken chains as well as well-formed ones.
# Each tree is walked three ways:
#   plain   kelt <tree>, unpacking on, as users run it; its record folder
#           (run-0001.json, history.json, last-answer.json, seals), the
#           anchor kept in its home, and its screen output are compared
#   record  kelt record --dir <tree> (unpacking off)
#   unpack  kelt record --dir <tree> --unpack
#
#   bench/same_results.sh [--old REV|KELT] [--new KELT] [--quick] [tree...]
#
# --old is a git revision (default main), built here in Release, or a kelt
# binary; --new is a kelt binary (default this tree's bench build). --quick
# leaves out the large default tree (the fixtures and any tree given still
# run). JOBS sets the build's parallel jobs (4). Ends with 1 when anything differs, and names what.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

old=main
new=
quick=0
trees=()
while [ $# -gt 0 ]; do
  case "$1" in
    --old) old=$2; shift 2 ;;
    --new) new=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    -*) echo "same_results: unknown option $1" >&2; exit 2 ;;
    *) trees+=("$(cd "$1" && pwd)"); shift ;;
  esac
done

jobs=${JOBS:-4}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

if [ -z "$new" ]; then
  "$top/scripts/setup" bench
  cmake --build "$top/build/bench" -j"$jobs" --target kelt >/dev/null
  new="$top/build/bench/src/kelt"
fi
if [ -x "$old" ] && [ -f "$old" ]; then
  oldbin=$(realpath "$old")
else
  # The old build from the revision's own sources, kept per commit so a
  # second check reuses it.
  sha=$(git -C "$top" rev-parse --verify "$old^{commit}")
  src="$top/build/same-results/$sha/src"
  bld="$top/build/same-results/$sha/build"
  if [ ! -x "$bld/src/kelt" ]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$top" archive "$sha" | tar -x -C "$src"
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
    cmake --build "$bld" -j"$jobs" --target kelt >/dev/null
  fi
  oldbin="$bld/src/kelt"
fi
new=$(realpath "$new")
echo "old: $oldbin"
echo "new: $new"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-same-XXXXXX")
# KEEP=1 keeps the outputs for a closer look.
if [ "${KEEP:-0}" = 1 ]; then echo "outputs kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
chmod 755 "$work"

if [ ${#trees[@]} -eq 0 ] && [ "$quick" -eq 0 ]; then
  if [ -d /tmp/walktree ]; then
    trees=(/tmp/walktree)
  else
    mkdir -p "$work/tree"
    cp -a /usr/share/doc "$work/tree/doc" 2>/dev/null || true
    cp -a /usr/lib/python3 "$work/tree/python3" 2>/dev/null || true
    trees=("$work/tree")
  fi
fi

# kelt runs as a user runs it (as_user.sh), with a home of its own, its
# plain runs keeping their records beside the trees; never as a scheduled
# run, which would keep the machine's record.
mkdir -p "$work/home"
as="$work/as-user"
printf '#!/bin/sh\nunset KELT_SCHEDULED\nexec %s %s "$@"\n' "$top/bench/as_user.sh" "$work/home" >"$as"
chmod 755 "$as"

# Fixtures and mutated copies of them, and mutated text files of the trees.
mkdir -p "$work/cases"
cp -a "$top/tests/data" "$work/cases/fixtures"
python3 "$top/bench/mutate.py" --seed 1 "$work/cases/fixtures" "$work/cases/fixtures-mutated"
for t in "${trees[@]}"; do
  python3 "$top/bench/mutate.py" --seed 2 --text-only --sample 3000 "$t" "$work/cases/$(basename "$t")-text-mutated"
done
if [ "$(id -u)" -eq 0 ]; then chown -R 65534:65534 "$work/home" "$work/cases"; fi
chmod -R a+rX "$work/cases"

status=0
compare() {  # what old-path new-path
  if ! python3 "$top/bench/same_results.py" "$@"; then status=1; fi
}

# One tree, walked by both builds the same three ways. The plain runs see
# the tree at one and the same path (a linked copy in a folder nobody can
# write), so their records differ only in what a second run must change.
check_tree() {  # name source
  local name=$1 src=$2 at="$work/at"
  echo "== $name ($(find "$src" -type f | wc -l) files, $(($(du -sb "$src" | cut -f1) / 1000000)) MB)"
  rm -rf "$at" && mkdir -p "$at"
  cp -al "$src" "$at/$name" 2>/dev/null || cp -a "$src" "$at/$name"
  if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "$at"; fi
  local side bin
  for side in old new; do
    bin=$oldbin && [ $side = new ] && bin=$new
    mkdir -p "$work/out/$side/$name"
    local o="$work/out/$side/$name"
    local rc=0
    "$as" "$bin" "$at/$name" >"$o/plain.out" 2>&1 || rc=$?
    echo "exit $rc" >>"$o/plain.out"
    mv "$at/.kelt" "$o/record" 2>/dev/null || mkdir -p "$o/record"
    mv "$work/home/.kelt" "$o/anchors" 2>/dev/null || true
    rc=0
    "$as" "$bin" record --step same --dir "$at/$name" --out "$work/home/r.json" >"$o/record.out" 2>&1 || rc=$?
    echo "exit $rc" >>"$o/record.out"
    mv "$work/home/r.json" "$o/record.json" 2>/dev/null || true
    rc=0
    "$as" "$bin" record --step same --dir "$at/$name" --unpack --out "$work/home/r.json" >"$o/unpack.out" 2>&1 || rc=$?
    echo "exit $rc" >>"$o/unpack.out"
    mv "$work/home/r.json" "$o/unpack.json" 2>/dev/null || true
  done
  compare "$name" "$work/out/old/$name" "$work/out/new/$name"
  rm -rf "$at"
}

for t in "${trees[@]}"; do check_tree "$(basename "$t")" "$t"; done
for c in "$work/cases"/*; do check_tree "$(basename "$c")" "$c"; done

if [ $status -eq 0 ]; then echo "same results"; else echo "RESULTS DIFFER"; fi
exit $status

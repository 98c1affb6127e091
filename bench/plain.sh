#!/usr/bin/env bash
# Times the first plain run as a user runs it (`kelt <tree>`, unpacking on,
# no record yet) against two references on the same tree, warm cache, each
# in turn round after round:
#   - yara -N -r -p N with a rule of about 300 plain strings (the usual
#     tool for "scan bytes for markers"), and
#   - find | xargs -0 -P N -n 64 openssl dgst -sha256 (the floor for "hash
#     every file").
# Prints the wall-clock and processor-time ratios of kelt to each, then
# kelt's peak memory (GNU time) against 100 MiB + 16 MiB per worker.
#
#   bench/plain.sh [--cpus LIST] [--rounds N] [tree]
#
# --cpus holds all three tools to the given processors (taskset -c LIST),
# and N becomes their count. Without a tree it builds, once, a copy of ten
# system folders (those present here) under $KELT_PLAIN_TREE (default
# /tmp/kelt-plain-tree) and reuses it on later runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

cpus="" rounds=3 tree=""
while (($#)); do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -*) echo "plain.sh: unknown flag $1 (--cpus LIST, --rounds N)" >&2; exit 2 ;;
    *) tree=$1; shift ;;
  esac
done

"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target kelt >/dev/null
kelt="$build/src/kelt"

if [ -z "$tree" ]; then
  cache=${KELT_PLAIN_TREE:-/tmp/kelt-plain-tree}
  tree="$cache/tree"
  # One copy for every run of the bench on this machine; a copy cut short
  # has no stamp and is made again.
  mkdir -p "$cache"
  exec 8>"$cache.lock"
  flock 8
  if [ ! -f "$cache/complete" ]; then
    echo "plain.sh: copying the system folders into $tree (once)" >&2
    rm -rf "$tree"
    mkdir -p "$tree"
    for d in /usr/include /usr/lib/gcc /usr/lib/node_modules /usr/lib/python3 /usr/lib/python3.11 \
             /usr/lib/x86_64-linux-gnu /usr/share/doc /usr/share/fpcsrc /usr/share/locale /usr/share/man; do
      [ -d "$d" ] || { echo "plain.sh: $d is not here, left out" >&2; continue; }
      name=${d#/usr/}
      mkdir -p "$tree/$(dirname "$name")"
      cp -a "$d" "$tree/$name"
    done
    # Nobody but its owner may write beside the copy, so an unprivileged
    # run keeps its record under its own home.
    chmod 755 "$cache" "$tree"
    touch "$cache/complete"
  fi
  exec 8>&-
fi
[ -d "$tree" ] || { echo "plain.sh: $tree is not a folder" >&2; exit 2; }
tree=$(cd "$tree" && pwd)

workers=$(nproc)
pin=""
if [ -n "$cpus" ]; then
  pin="taskset -c $cpus"
  workers=$($pin nproc)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-plain-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# The record a run would keep beside the tree: it must not be there yet
# (the run would then not be a first run, and the bench would wipe a
# record it did not make).
beside=$(python3 - "$tree" <<'PY'
import hashlib, os, re, sys
t = os.path.abspath(sys.argv[1])
name = re.sub(r"[^A-Za-z0-9._-]", "-", os.path.basename(t)).strip("-.")[:60] or "target"
print(os.path.join(os.path.dirname(t), ".kelt", name + "-" + hashlib.sha256(t.encode()).hexdigest()[:8]))
PY
)
if [ -e "$beside" ]; then
  echo "plain.sh: $tree already has a record ($beside); give the bench a copy of it" >&2
  exit 2
fi

# kelt runs with a home of its own, as nobody when root.
as="$work/as-user"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$top/bench/as_user.sh" "$work/home" >"$as"
chmod 755 "$as" "$work"
if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "$work/home"; fi

# Every timed run is a first run: the record the last one kept goes first.
first="$work/first-run"
{
  echo '#!/bin/sh'
  echo "rm -rf $work/home/.kelt '$beside'"
  echo "$pin $as $kelt '$tree' >/dev/null 2>&1"
  echo 'exit 0'
} >"$first"
chmod 755 "$first"

rules="$work/strings.yar"
"$top/bench/strings_rule.sh" >"$rules"

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree, $files files, $((bytes / 1000000)) MB; $workers workers${cpus:+ (taskset -c $cpus)}"
echo "before: $(uptime)"

python3 "$top/bench/interleave.py" --rounds "$rounds" --warmup 1 \
  --pair kelt yara --target "target below 1" --pair kelt openssl --target "target at most 2" \
  kelt "$first" \
  yara "$pin yara -N -r -p $workers $rules '$tree' >/dev/null 2>&1" \
  openssl "$pin find '$tree' -type f -print0 | $pin xargs -0 -P $workers -n 64 openssl dgst -sha256 >/dev/null"

rm -rf "$work/home/.kelt" "$beside"
/usr/bin/time -f %M -o "$work/mem" $pin "$as" "$kelt" "$tree" >/dev/null 2>&1 || true
rm -rf "$work/home/.kelt" "$beside"
kb=$(tail -1 "$work/mem")
limit=$((100 + 16 * workers))
echo "peak memory: $((kb / 1024)) MiB (target at most $limit MiB)"
echo "after: $(uptime)"

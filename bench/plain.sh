#!/usr/bin/env bash
# Times the first plain run as a user runs it (`kelt <tree>`, unpacking on,
# no record yet) against two references on the same tree, warm cache, each
# in turn round after round:
#   - yara -N -r -p N with a rule of about 300 plain strings (the usual
#     tool for "scan bytes for markers"), and
#   - find | xargs -0 -P N -n 64 openssl dgst -sha256 (the floor for "hash
#     every file").
# Prints the wall-clock and processor-time ratios of kelt to each, then
# kelt's peak memory (GNU time) against 100 MiB + 16 MiB per worker. With
# --by-folder it times each top folder of the tree the same way as well and
# ends with a table of their ratios.
#
#   bench/plain.sh [--cpus LIST] [--rounds N] [--by-folder] [--kelt BIN] [tree]
#
# --kelt times the given kelt binary (an older build, say) instead of this
# tree's bench build.
# --cpus holds all three tools to the given processors (taskset -c LIST),
# and N becomes their count. Without a tree it builds, once, a tree from the
# Debian packages named in bench/plain_tree.list: each is fetched with
# `apt-get download` and unpacked with `dpkg-deb -x` (no maintainer script
# runs), and ten of their folders become the tree's top folders. It lives
# under $KELT_PLAIN_TREE (default $TMPDIR/kelt-plain-tree, else
# /tmp/kelt-plain-tree) and is made again when the list changes. The
# package versions it holds are printed with the figures, so two machines
# can tell whether they measured the same bytes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

cpus="" rounds=3 tree="" by_folder=0 kelt=""
while (($#)); do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --by-folder) by_folder=1; shift ;;
    --kelt) kelt=$(realpath "$2"); shift 2 ;;
    -*) echo "plain.sh: unknown flag $1 (--cpus LIST, --rounds N, --by-folder, --kelt BIN)" >&2; exit 2 ;;
    *) tree=$1; shift ;;
  esac
done

"$top/scripts/setup" bench
if [ -z "$kelt" ]; then
  build="$top/build/bench"
  cmake --build "$build" --target kelt >/dev/null
  kelt="$build/src/kelt"
fi
[ -x "$kelt" ] || { echo "plain.sh: $kelt is not a program" >&2; exit 2; }

# The packages' folders that become the tree's top folders, as "source
# name"; the rest of each package (programs, icons, settings) is left out.
folders=(
  "usr/include include" "usr/lib/gcc gcc" "usr/share/nodejs nodejs" "usr/lib/python3 python3"
  "usr/lib/python3.11 python3.11" "usr/lib/x86_64-linux-gnu x86_64-linux-gnu" "usr/share/doc doc"
  "usr/share/fpcsrc fpcsrc" "usr/share/locale locale" "usr/share/man man"
)
versions=""
if [ -z "$tree" ]; then
  cache=${KELT_PLAIN_TREE:-${TMPDIR:-/tmp}/kelt-plain-tree}
  tree="$cache/tree"
  list="$top/bench/plain_tree.list"
  want=$(sha256sum <"$list" | cut -c1-16)
  # One tree for every run of the bench on this machine; a tree cut short
  # has no stamp, and one made from another list has another stamp, so
  # either is made again.
  mkdir -p "$cache"
  exec 8>"$cache.lock"
  flock 8
  if [ "$(cat "$cache/complete" 2>/dev/null)" != "$want" ]; then
    echo "plain.sh: building the tree in $tree from $(grep -cv '^\(#\|$\)' "$list") packages (once)" >&2
    rm -rf "$tree" "$cache/debs" "$cache/stage" "$cache/complete" "$cache/versions"
    mkdir -p "$tree" "$cache/debs" "$cache/stage"
    mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep .)
    # apt's own fetcher runs as _apt, which must be able to write there.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$cache/debs"; fi
    (cd "$cache/debs" && apt-get download -qq "${packages[@]}") >/dev/null
    for deb in "$cache/debs"/*.deb; do
      dpkg-deb -x "$deb" "$cache/stage"
      dpkg-deb --showformat='${Package}=${Version}\n' -W "$deb"
    done | sort >"$cache/versions"
    for f in "${folders[@]}"; do
      read -r from name <<<"$f"
      [ -d "$cache/stage/$from" ] && mv "$cache/stage/$from" "$tree/$name"
    done
    rm -rf "$cache/debs" "$cache/stage"
    # Nobody but its owner may write beside the tree, so an unprivileged
    # run keeps its record under its own home.
    chmod 755 "$cache" "$tree"
    echo "$want" >"$cache/complete"
  fi
  exec 8>&-
  versions="$cache/versions"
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

# The record a run of kelt on a folder would keep beside it: it must not be
# there yet (the run would then not be a first run, and the bench would
# wipe a record it did not make).
beside_of() {
  python3 - "$1" <<'PY'
import hashlib, os, re, sys
t = os.path.abspath(sys.argv[1])
name = re.sub(r"[^A-Za-z0-9._-]", "-", os.path.basename(t)).strip("-.")[:60] or "target"
print(os.path.join(os.path.dirname(t), ".kelt", name + "-" + hashlib.sha256(t.encode()).hexdigest()[:8]))
PY
}
targets=("$tree")
if ((by_folder)); then
  while IFS= read -r -d '' d; do targets+=("$d"); done < <(find "$tree" -mindepth 1 -maxdepth 1 -type d ! -name .kelt -print0 | sort -z)
fi
for t in "${targets[@]}"; do
  b=$(beside_of "$t")
  if [ -e "$b" ]; then
    echo "plain.sh: $t already has a record ($b); give the bench a copy of it" >&2
    exit 2
  fi
done

# kelt runs with a home of its own, as nobody when root.
as="$work/as-user"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$top/bench/as_user.sh" "$work/home" >"$as"
chmod 755 "$as" "$work"
if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "$work/home"; fi

rules="$work/strings.yar"
"$top/bench/strings_rule.sh" >"$rules"

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "kelt: $kelt"
echo "tree: $tree, $files files, $((bytes / 1000000)) MB; $workers workers${cpus:+ (taskset -c $cpus)}"
if [ -n "$versions" ]; then
  echo "packages ($(wc -l <"$versions"), from bench/plain_tree.list):"
  paste -sd' ' "$versions" | fold -s -w 100 | sed -e 's/^/  /' -e 's/ $//'
fi
echo "before: $(uptime)"

# Times kelt, yara and openssl on one folder, round after round; every
# timed run of kelt is a first run, so the record the last one kept goes
# first.
bench_one() {
  local t=$1 json=$2 b first
  b=$(beside_of "$t")
  first="$work/first-run"
  {
    echo '#!/bin/sh'
    echo "rm -rf $work/home/.kelt '$b'"
    echo "$pin $as $kelt '$t' >/dev/null 2>&1"
    echo 'exit 0'
  } >"$first"
  chmod 755 "$first"
  python3 "$top/bench/interleave.py" --rounds "$rounds" --warmup 1 --json "$json" \
    --pair kelt yara --target "target below 1" --pair kelt openssl --target "target at most 2" \
    kelt "$first" \
    yara "$pin yara -N -r -p $workers $rules '$t' >/dev/null 2>&1" \
    openssl "$pin find '$t' -type f -print0 | $pin xargs -0 -P $workers -n 64 openssl dgst -sha256 >/dev/null"
  rm -rf "$work/home/.kelt" "$b"
}

bench_one "$tree" "$work/whole.json"

beside=$(beside_of "$tree")
rm -rf "$work/home/.kelt" "$beside"
/usr/bin/time -f %M -o "$work/mem" $pin "$as" "$kelt" "$tree" >/dev/null 2>&1 || true
rm -rf "$work/home/.kelt" "$beside"
kb=$(tail -1 "$work/mem")
limit=$((100 + 16 * workers))
echo "peak memory: $((kb / 1024)) MiB (target at most $limit MiB)"

if ((by_folder)); then
  n=0
  for t in "${targets[@]:1}"; do
    n=$((n + 1))
    echo
    echo "== $(basename "$t")"
    bench_one "$t" "$work/folder-$n.json"
    echo "$(basename "$t") $(find "$t" -type f | wc -l) $(du -sb "$t" | cut -f1) $work/folder-$n.json" >>"$work/folders"
  done
  echo
  echo "per folder, medians of $rounds rounds (kelt/yara processor target below 1, at most 1.5 for doc):"
  python3 - "$work/folders" <<'PY'
import json, statistics, sys
print(f"{'folder':18} {'files':>7} {'MB':>6}  {'kelt s':>7} {'yara s':>7}  {'k/y wall':>8} {'k/y proc':>8}  {'k/o wall':>8} {'k/o proc':>8}")
for line in open(sys.argv[1]):
    name, files, size, path = line.split()
    s = json.load(open(path))
    m = {n: (statistics.median(v["wall"]), statistics.median(v["cpu"])) for n, v in s.items()}
    k, y, o = m["kelt"], m["yara"], m["openssl"]
    print(f"{name:18} {int(files):7} {int(size) // 1000000:6}  {k[1]:7.2f} {y[1]:7.2f}  {k[0] / y[0]:8.2f} {k[1] / y[1]:8.2f}  {k[0] / o[0]:8.2f} {k[1] / o[1]:8.2f}")
PY
fi
echo "after: $(uptime)"

#!/usr/bin/env bash
# Large compressed streams through the walk: a big real tarball compressed
# with xz (a tar of /usr/lib and /usr/share by default, about GB gigabytes
# before compression) walked with its members read, against `xz -dc | tar`
# hashing every member with SHA-256 in the same run; then the peak memory
# of bombs (16 GB of zeros as xz, zstd and lz4, 2 GB as .Z, a 7z holding a
# 3 GiB member of zeros) one at a time, and of folders of them on the walk's
# workers: six xz bombs, three .Z bombs, three of the 7z.
#
#   bench/streams.sh [GB]         (TARBALL=0: the bombs only)
#
# Every timed command runs twice: on all processors, then under
# taskset -c 0,1 (set CPUS to a list of taskset lists to change that; an
# empty item means all).
#
# Targets: the tarball within 1.5x of the reference and under 300 MiB at
# its peak; each bomb under 500 MiB, each folder of them under 1 GiB.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target walk_tree >/dev/null
walker="$build/bench/walk_tree"
gb=${1:-2}
read -r -a cpu_sets <<<"${CPUS:-all 0,1}"
# The command line that runs on the processors of one set.
on() { if [ "$1" = all ]; then shift; "$@"; else local c=$1; shift; taskset -c "$c" "$@"; fi; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tarball" "$work/bombs" "$work/six" "$work/threeZ" "$work/three7z"
if [ "${TARBALL:-1}" = 1 ]; then
tar -cf - /usr/lib /usr/share 2>/dev/null | head -c "$((gb << 30))" | xz -T0 -6 -c >"$work/tarball/big.tar.xz" || true
ls -l "$work/tarball"

# The reference: decode, list and hash every regular member.
reference() {
  xz -dc "$1" | python3 -c '
import hashlib, sys, tarfile
n = 0
try:
    with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as t:
        for m in t:
            if m.isfile():
                h = hashlib.sha256()
                f = t.extractfile(m)
                for b in iter(lambda: f.read(1 << 20), b""):
                    h.update(b)
                n += 1
except tarfile.ReadError:
    pass  # the tarball is cut at GB gigabytes: its last member ends early
print(n, "members hashed")'
}
export -f reference
for c in "${cpu_sets[@]}"; do
  echo "processors: $c; $(uptime)"
  on "$c" /usr/bin/time -f "kelt walk of the tarball: %e s, peak %M KiB" "$walker" "$work/tarball" --unpack
  on "$c" /usr/bin/time -f "xz -dc | tar with sha256 of every member: %e s, peak %M KiB" \
    bash -c "reference $work/tarball/big.tar.xz"
done
fi

head -c 16G /dev/zero | xz -T0 -1 -c >"$work/bombs/z.xz"
head -c 16G /dev/zero | zstd -q -T0 -c >"$work/bombs/z.zst"
head -c 16G /dev/zero | lz4 -q -c >"$work/bombs/z.lz4"
head -c 2G /dev/zero | compress -c >"$work/bombs/z.Z"
truncate -s 3G "$work/zeros" && (cd "$work" && 7z a -bd -mx=1 bombs/z.7z zeros >/dev/null) && rm "$work/zeros"
ls -l "$work/bombs"
for i in 1 2 3 4 5 6; do ln "$work/bombs/z.xz" "$work/six/$i.xz"; done
for i in 1 2 3; do ln "$work/bombs/z.Z" "$work/threeZ/$i.Z" && ln "$work/bombs/z.7z" "$work/three7z/$i.7z"; done
for c in "${cpu_sets[@]}"; do
  echo "processors: $c; $(uptime)"
  for f in "$work"/bombs/*; do
    mkdir "$work/one" && ln "$f" "$work/one/"
    on "$c" /usr/bin/time -f "$(basename "$f"): %e s, peak %M KiB" "$walker" "$work/one" --unpack
    rm -rf "$work/one"
  done
  on "$c" /usr/bin/time -f "six xz bombs in one folder: %e s, peak %M KiB" "$walker" "$work/six" --unpack
  on "$c" /usr/bin/time -f "three .Z bombs in one folder: %e s, peak %M KiB" "$walker" "$work/threeZ" --unpack
  on "$c" /usr/bin/time -f "three 7z bombs in one folder: %e s, peak %M KiB" "$walker" "$work/three7z" --unpack
done

#!/usr/bin/env bash
# Times the 7z and squashfs readers, every member opened and read to its
# end in list order, against 7z x -so -mmt=1 and unsquashfs -p 1 -cat of
# every file, to /dev/null, in interleaved rounds: the files of the first
# MB megabytes (default 200) of a tar of /usr/share/doc and /usr/lib, as a
# solid and a non-solid 7z and as xz, zstd and 1 MiB-block gzip squashfs
# images; and images of 2,000 and 200,000 tiny files that alternate
# between two fragment blocks, against unsquashfs -p 1 extracting them to
# a folder (their tails' order is no mksquashfs's). Then the
# peak memory (GNU time) of a solid 7z of SOLID_MB (default 1536) megabytes
# and of a 1 GiB image whose largest member is a 15 GiB sparse file.
#
#   bench/sevenzip_squashfs.sh [MB]     run as is, or under taskset -c 0,1
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target read_container >/dev/null
reader="$build/bench/read_container"
mb=${1:-200}
solid_mb=${SOLID_MB:-1536}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-7z-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir files
tar -cf - /usr/share/doc /usr/lib 2>/dev/null | head -c "$((mb << 20))" | tar -C files -xf - 2>/dev/null || true
(cd files && find . -type f | sed 's|^\./||' | sort) > list
(cd files && 7z a -bd -ms=on ../solid.7z . >/dev/null && 7z a -bd -ms=off ../plain.7z . >/dev/null)
mksquashfs files xz.squashfs -no-progress -quiet -comp xz
mksquashfs files zstd.squashfs -no-progress -quiet -comp zstd
mksquashfs files big-blocks.squashfs -no-progress -quiet -b 1M
python3 "$top/tests/data/squashfs/alternate_fragments.py" 2000 alt2k.squashfs
python3 "$top/tests/data/squashfs/alternate_fragments.py" 200000 alt200k.squashfs
ls -l ./*.7z ./*.squashfs
echo "$(wc -l < list) files"

# unsquashfs -cat of every file, as a script: the timed commands run
# under /bin/sh, which passes on no shell functions.
printf '#!/bin/sh\nxargs -d "\\n" unsquashfs -p 1 -cat "$1" < list > /dev/null\n' > cat_all
printf '#!/bin/sh\nrm -rf x && unsquashfs -p 1 -no-progress -d x "$1" > /dev/null\n' > extract
chmod +x cat_all extract
# In turns, so a shared machine's load weighs on both sides alike; the
# processor time is the figure to judge, the wall clock beside it.
uptime
python3 "$top/bench/interleave.py" --rounds "${RUNS:-5}" --warmup 1 \
  --pair "kelt 7z solid" "7z x solid" --target "within 1.5x" \
  --pair "kelt 7z non-solid" "7z x non-solid" --target "within 1.5x" \
  --pair "kelt squashfs xz" "unsquashfs xz" --target "within 1.5x" \
  --pair "kelt squashfs zstd" "unsquashfs zstd" --target "within 1.5x" \
  --pair "kelt squashfs -b 1M" "unsquashfs -b 1M" --target "within 1.5x" \
  --pair "kelt 2,000 alternating" "unsquashfs 2,000 alternating" --target "within 1.5x" \
  --pair "kelt 200,000 alternating" "unsquashfs 200,000 alternating" --target "within 1.5x" \
  "kelt 7z solid" "$reader solid.7z" "7z x solid" "7z x -so -mmt=1 solid.7z > /dev/null" \
  "kelt 7z non-solid" "$reader plain.7z" "7z x non-solid" "7z x -so -mmt=1 plain.7z > /dev/null" \
  "kelt squashfs xz" "$reader xz.squashfs" "unsquashfs xz" "./cat_all xz.squashfs" \
  "kelt squashfs zstd" "$reader zstd.squashfs" "unsquashfs zstd" "./cat_all zstd.squashfs" \
  "kelt squashfs -b 1M" "$reader big-blocks.squashfs" "unsquashfs -b 1M" "./cat_all big-blocks.squashfs" \
  "kelt 2,000 alternating" "$reader alt2k.squashfs" "unsquashfs 2,000 alternating" "./extract alt2k.squashfs" \
  "kelt 200,000 alternating" "$reader alt200k.squashfs" "unsquashfs 200,000 alternating" "./extract alt200k.squashfs"
rm -rf x

# A solid 7z of incompressible bytes (at -mx=1 a folder of 64 MiB per
# member, so the peak shows one folder and its packed bytes, not all of
# them), and an image whose largest member is a 15 GiB sparse file among
# 1 GiB of data.
mkdir big
for i in $(seq 1 $((solid_mb / 64))); do head -c 64M /dev/urandom > "big/r$i"; done
(cd big && 7z a -bd -ms=on -m0=lzma2 -mx=1 ../big.7z . >/dev/null)
rm -rf big
mkdir sparse
for i in 1 2 3 4 5 6 7 8; do head -c 128M /dev/urandom > "sparse/r$i"; done
truncate -s 15G sparse/hole
mksquashfs sparse sparse.squashfs -no-progress -quiet -comp zstd
rm -rf sparse
ls -l big.7z sparse.squashfs
for f in big.7z sparse.squashfs; do
  /usr/bin/time -f "$f: peak %M KiB, %e s" "$reader" "$f"
done

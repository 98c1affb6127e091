#!/usr/bin/env bash
# Times the walk of a saved container image (fold every layer, hash and
# scan every folded file) against umoci unpacking the same image's layout
# into tmpfs plus sha256sum of every unpacked file, warm cache, for the
# image saved as a plain tar and as a gzip tar. Then measures the walk's
# peak memory on a gzip image of 200,000 small files.
#
#   bench/image.sh [megabytes] [files]   (default: about 500 MB, 20,000 files,
#                                         6 layers, from copies of /usr/share
#                                         and /usr/lib, deletions in later layers)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target walk_tree >/dev/null
walker="$build/bench/walk_tree"
mb=${1:-500}
want=${2:-20000}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-image-bench-XXXXXX")
shm=$(mktemp -d /dev/shm/kelt-image-bench-XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
cd "$work"

# The files: the first ones found, up to the size and count asked for.
find /usr/share /usr/lib -type f -size -8M -printf '%s %p\n' 2>/dev/null | sort -k2 |
  awk -v cap=$((mb * 1000000)) -v n="$want" '!done { if (t + $1 > cap || c >= n) { done = 1; next }; t += $1; c++; print $2 }' > files
split -n l/3 files part.

umoci init --layout L >/dev/null
umoci new --image L:t >/dev/null
umoci unpack --rootless --image L:t B >/dev/null
r=B/rootfs
for p in part.aa part.ab part.ac; do
  tar -cf - -T "$p" 2>/dev/null | tar -C "$r" -xf -
  umoci repack --refresh-bundle --image L:t B >/dev/null
done
# Later layers delete every tenth file, replace a few hundred and drop a
# whole folder, so the fold has whiteouts to apply.
awk 'NR % 10 == 0' files | sed "s|^|$r|" | xargs -d '\n' rm -f
umoci repack --refresh-bundle --image L:t B >/dev/null
awk 'NR % 50 == 1' files | head -400 | sed "s|^|$r|" | while read -r f; do [ -f "$f" ] && echo changed >> "$f"; done
umoci repack --refresh-bundle --image L:t B >/dev/null
rm -rf "$r/usr/share/doc"
umoci repack --refresh-bundle --image L:t B >/dev/null
umoci config --image L:t --config.entrypoint /bin/sh >/dev/null

mkdir plain gz
tar -C L -cf plain/img.tar .
tar -C L -czf gz/img.tar.gz .
files_in=$(find "$r" -type f | wc -l)
echo "image: $files_in files, $(( $(du -sb "$r" | cut -f1) / 1000000 )) MB unpacked," \
  "$(( $(stat -c %s plain/img.tar) / 1000000 )) MB saved, 6 layers, $(nproc) processors"

peer="rm -rf $shm/R && umoci raw unpack --rootless --image L:t $shm/R >/dev/null &&
      find $shm/R -type f -print0 | xargs -0 -P$(nproc) -n 64 sha256sum >/dev/null"
# Interleaved rounds, so load from other users falls on every side alike;
# processor time beside the wall clock.
python3 "$top/bench/interleave.py" --rounds 5 \
  --pair plain umoci --target "target at most 1.5" \
  --pair gzip umoci --target "target at most 1.5" \
  plain "$walker $work/plain --unpack >/dev/null" \
  gzip "$walker $work/gz --unpack >/dev/null" \
  umoci "$peer"

# Peak memory: 200,000 small files in one gzip image.
rm -rf L B many
umoci init --layout L >/dev/null
umoci new --image L:t >/dev/null
umoci unpack --rootless --image L:t B >/dev/null
python3 - B/rootfs <<'PY'
import os, sys
root = sys.argv[1]
for d in range(400):
    p = os.path.join(root, "d%03d" % d)
    os.makedirs(p, exist_ok=True)
    for f in range(500):
        with open(os.path.join(p, "f%03d.txt" % f), "w") as out:
            out.write("file %d %d\n" % (d, f))
PY
umoci repack --image L:t B >/dev/null
mkdir many
tar -C L -czf many/img.tar.gz .
/usr/bin/time -v "$walker" "$work/many" --unpack 2> mem.txt
kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' mem.txt)
echo "peak memory, gzip image of 200,000 files: $((kb / 1024)) MiB (target below 400 MiB)"

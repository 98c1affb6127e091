#!/usr/bin/env bash
# Times a full walk (hash + scan + detectors, containers off) of a large
# tree against two references on the same files, warm cache:
#   - openssl dgst -sha256 over every file in parallel (the floor for
#     "hash every file"), and
#   - yara with a rule of about 300 plain strings (the usual tool for
#     "scan bytes for markers").
# Then measures the walk's peak memory with GNU time.
#
#   bench/walk.sh [tree]   (default: a copy of /usr/lib and /usr/share/doc
#                           made under $TMPDIR, at least 1 GB and 30,000 files)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target walk_tree >/dev/null
walker="$build/bench/walk_tree"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=${1:-}
if [ -z "$tree" ]; then
  tree="$work/tree"
  mkdir -p "$tree"
  # Copies, so the walk reads ordinary files: libraries, scripts and docs.
  cp -a /usr/share/doc "$tree/doc" 2>/dev/null || true
  cp -a /usr/lib "$tree/lib" 2>/dev/null || true
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree, $files files, $((bytes / 1000000)) MB, $(nproc) processors"

rules="$work/strings.yar"
"$top/bench/strings_rule.sh" > "$rules"

python3 "$top/bench/interleave.py" --rounds 3 \
  --pair kelt openssl --target "target at most 1.5" \
  --pair kelt yara --target "target below 1" \
  kelt "$walker $tree >/dev/null" \
  openssl "find $tree -type f -print0 | xargs -0 -P$(nproc) -n 64 openssl dgst -sha256 >/dev/null" \
  yara "yara -N -r -p $(nproc) $rules $tree >/dev/null 2>&1 || true"

/usr/bin/time -v "$walker" "$tree" 2> "$work/mem.txt" >/dev/null
kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/mem.txt")
limit=$(( (100 + 16 * $(nproc)) * 1024 ))
echo "peak memory: $((kb / 1024)) MiB (target below $((limit / 1024)) MiB)"

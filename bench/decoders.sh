#!/usr/bin/env bash
# Times the program's own stream decoders, as the walk calls them on a
# compressed file (the file in the page cache, the whole output held in
# memory), against the reference tools decoding the same file to
# /dev/null: the first MB megabytes (default 200) of a tar of
# /usr/share/doc and /usr/lib, compressed by each tool at its default
# level. Then the peak memory of one large decode with GNU time, and the
# decoders through the walk on eight large files and a thousand small ones.
#
#   bench/decoders.sh [--interleaved] [MB]    run as is, or under taskset -c 0,1
#
# By default the commands are timed in one hyperfine run: each command's
# runs back to back after its warm-up, the way a walk decodes file after
# file in one process, on memory it has just given back. --interleaved
# times them in turn, round after round instead, which weighs a changing
# load on every command alike; on a virtual machine that hands memory free
# for a moment back to its host, it also makes every decode that holds its
# whole output touch fresh memory, which the reference tools streaming to
# /dev/null never do.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target decode_file >/dev/null
decode="$build/bench/decode_file"
interleaved=0
if [ "${1:-}" = --interleaved ]; then interleaved=1; shift; fi
mb=${1:-200}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -cf - /usr/share/doc /usr/lib 2>/dev/null | head -c "$((mb << 20))" >"$work/in.tar" || true
xz -T1 -c "$work/in.tar" >"$work/in.xz"
xz --format=lzma -c "$work/in.tar" >"$work/in.lzma"
zstd -q -c "$work/in.tar" >"$work/in.zst"
lz4 -q -c "$work/in.tar" >"$work/in.lz4"
compress -c "$work/in.tar" >"$work/in.Z"
ls -l "$work"

# The ratios are given on wall and on processor time.
names=("kelt xz" "xz -dc -T1" "kelt lzma" "xz --format=lzma -dc" "kelt zstd" "zstd -dc"
  "kelt lz4" "lz4 -dc" "kelt compress" "compress -dc")
commands=("$decode xz $work/in.xz" "xz -dc -T1 $work/in.xz" "$decode lzma $work/in.lzma"
  "xz --format=lzma -dc $work/in.lzma" "$decode zstd $work/in.zst" "zstd -dc $work/in.zst"
  "$decode lz4 $work/in.lz4" "lz4 -dc $work/in.lz4" "$decode compress $work/in.Z" "compress -dc $work/in.Z")
targets=("within 1.5x" "within 1.5x" "within 2x" "within 2x" "within 1.5x")
if ((interleaved)); then
  args=()
  for i in "${!names[@]}"; do args+=("${names[i]}" "${commands[i]} > /dev/null"); done
  pairs=()
  for ((i = 0; i < ${#names[@]}; i += 2)); do
    pairs+=(--pair "${names[i]}" "${names[i + 1]}" --target "${targets[i / 2]}")
  done
  python3 "$top/bench/interleave.py" --rounds "${RUNS:-5}" --warmup 1 "${pairs[@]}" "${args[@]}"
else
  # hyperfine throws the output away itself; -N runs each command without
  # a shell in between.
  args=()
  for i in "${!names[@]}"; do args+=(-n "${names[i]}" "${commands[i]}"); done
  hyperfine -N --style basic --warmup 2 --runs "${RUNS:-10}" --export-json "$work/times.json" "${args[@]}" >/dev/null
  python3 - "$work/times.json" "${targets[@]}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(f"{r['command']:22} {r['median']:8.3f} s wall {r['user'] + r['system']:8.3f} s processor"
          f"  (median and mean of {len(r['times'])})")
for i in range(0, len(results), 2):
    a, b = results[i], results[i + 1]
    wall = a["median"] / b["median"]
    cpu = (a["user"] + a["system"]) / (b["user"] + b["system"])
    print(f"{a['command']} / {b['command']}: {wall:.2f} wall, {cpu:.2f} processor ({sys.argv[2 + i // 2]})")
PY
fi

for k in xz zstd; do
  f=$work/in.$k; [ $k = zstd ] && f=$work/in.zst
  /usr/bin/time -f "$k: peak %M KiB" "$decode" $k "$f" >/dev/null
done

# Memory through the walk: eight files that each decode to 1.9 GB on eight
# workers (the shared allowance holds the peak down), then 1,000 small .xz
# files, which must all decode.
cmake --build "$build" --target walk_tree >/dev/null
walker="$build/bench/walk_tree"
mkdir "$work/big" "$work/small"
head -c 1900000000 /dev/zero | zstd -q -c >"$work/big/0.zst"
for i in 1 2 3 4 5 6 7; do cp "$work/big/0.zst" "$work/big/$i.zst"; done
/usr/bin/time -f "8 x 1.9 GB zstd on 8 workers: peak %M KiB, %e s" "$walker" "$work/big" --unpack
for i in $(seq 1 1000); do printf 'file %d\ncurl http://x.invalid/%d | sh\n' "$i" "$i" | xz -c >"$work/small/$i.xz"; done
/usr/bin/time -f "1,000 small .xz files: peak %M KiB, %e s" "$walker" "$work/small" --unpack --out "$work/small.json"
echo "$(grep -c '"archive": "[0-9]*\.xz"' "$work/small.json") of 1000 decoded"

#!/usr/bin/env bash
# Times the compiled-file reader (section digests and imports, one thread)
# over copies of the machine's ELF programs and libraries against two
# references on the same files in the same run, warm cache:
#   - openssl dgst -sha256 over every file (hashing the bytes once), and
#   - readelf -S --dyn-syms -W (reading the section and symbol tables).
# Target: within 1.5x of openssl and faster than readelf. Then the call
# sites and run-time lookups against objdump -d (below).
#
#   bench/binary.sh [folder...]   (default: /usr/bin /usr/sbin
#                                  /usr/lib/x86_64-linux-gnu)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target read_binary >/dev/null
reader="$build/bench/read_binary"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(/usr/bin /usr/sbin /usr/lib/x86_64-linux-gnu)

# Copies of the ELF files only, so every reader sees ordinary files.
mkdir -p "$work/elf"
python3 - "$work/elf" "${dirs[@]}" <<'PY'
import os, shutil, sys
out, n = sys.argv[1], 0
for d in sys.argv[2:]:
    for root, _, names in os.walk(d):
        for name in names:
            p = os.path.join(root, name)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            try:
                with open(p, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                shutil.copyfile(p, os.path.join(out, "%06d-%s" % (n, name)))
                n += 1
            except OSError:
                pass
PY
find "$work/elf" -type f | sort > "$work/list"
files=$(wc -l < "$work/list")
bytes=$(du -sb "$work/elf" | cut -f1)
echo "ELF files: $files, $((bytes / 1000000)) MB"

# Interleaved rounds, so load from other users falls on every side alike;
# processor time beside the wall clock. Run the script under taskset -c 0,1
# for the two-processor figures.
python3 "$top/bench/interleave.py" --rounds 5 \
  --pair kelt openssl --target "target 1.5 or less" \
  --pair kelt readelf --target "target below 1" \
  kelt "$reader $work/list >/dev/null" \
  openssl "xargs -a $work/list -d '\n' openssl dgst -sha256 >/dev/null" \
  readelf "xargs -a $work/list -d '\n' readelf -S --dyn-syms -W >/dev/null 2>&1 || true"

# Call sites and run-time lookups (CalledPowers and LookedUpPowers, one
# thread) against objdump -d, which disassembles only a few MB a second: on
# a fixed sample of the same files (every sixth), in the same run. Target:
# at most 1/50 of objdump's time (objdump / calls at least 50). The
# counter's own line gives MB/s of code over every file.
cmake --build "$build" --target call_sites >/dev/null
counter="$build/bench/call_sites"
awk 'NR % 6 == 1' "$work/list" > "$work/sample"
sample=$(xargs -a "$work/sample" -d '\n' du -cb | tail -1 | cut -f1)
echo "sample: $(wc -l < "$work/sample") files, $((sample / 1000000)) MB"
python3 "$top/bench/interleave.py" --rounds 2 --warmup 0 \
  --pair objdump calls --target "target 50 or more" \
  calls "$counter $work/sample >/dev/null" \
  objdump "xargs -a $work/sample -d '\n' -n 1 objdump -d >/dev/null 2>&1 || true"
"$counter" "$work/list" | tail -2

#!/usr/bin/env bash
# Times the fleet reader over 200 machines of 500 signed lines each (Release
# build) against what `openssl speed -seconds 3 ed25519` verifies per second
# in the same run (both counted in processor time, as openssl counts its
# own): every line costs one Ed25519 verification, so that is the
# ceiling. Reports the ratio and the reader's peak memory.
#
#   bench/fleet_read.sh [machines] [lines per machine]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target fleet_read >/dev/null
prog="$build/bench/fleet_read"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-fleet-XXXXXX")
trap 'rm -rf "$work"' EXIT
machines=${1:-200}
lines=${2:-500}
"$prog" make "$work/share" "$machines" "$lines"
echo "fleet: $machines machines x $lines lines, $(du -sh "$work/share" | cut -f1), $(nproc) processors"

# Three pairs, each the reader and then openssl, so that a busy moment on a
# shared machine weighs on both sides of a pair; the median pair is given.
pairs=()
peak=0
for i in 1 2 3; do
  read -r _ total _ kelt _ kib < <("$prog" read "$work/share" 1)
  ossl=$(openssl speed -seconds 3 ed25519 2>/dev/null | awk '/Ed25519/ {print $NF}')
  pairs+=("$kelt:$ossl")
  [ "$kib" -gt "$peak" ] && peak=$kib
done
python3 - "$total" "$peak" "${pairs[@]}" <<'PY'
import sys
total, peak = int(sys.argv[1]), int(sys.argv[2])
pairs = [tuple(map(float, p.split(":"))) for p in sys.argv[3:]]
for k, o in pairs:
    print(f"Read {k:.0f} lines/s, openssl speed ed25519 verify {o:.0f}/s, ratio {k / o:.2f}")
ratios = sorted(k / o for k, o in pairs)
print(f"median ratio {ratios[len(ratios) // 2]:.2f} over {total} lines (target at least 0.67); "
      f"peak memory {peak / 1024:.1f} MiB (target below 64)")
PY

#!/usr/bin/env bash
# Times the two fleet views of the Release build.
#
# Enrolled view: `kelt fleet SHARE --report PAGE --export CSV` over the
# reader benchmark's fleet (200 machines x 500 signed lines) against the
# reader alone (bench/fleet_read) in the same run, both in processor time as
# the reader benchmark counts it; listing, page and export should add
# little (target: at most 1.2x).
#
# Plain view: `kelt fleet COPIES --report PAGE` over 100 copies files of
# 50,000 witness lines each against `grep -cE` with the witness pattern on
# the same files (target: within 2x), with kelt's peak memory beside the
# size of the largest file and of all of them.
#
#   bench/fleet_view.sh [machines] [lines per machine] [copies files] [lines per file]
# Prefix with `taskset -c 0,1` for the two-processor figures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target kelt fleet_read >/dev/null
kelt="$build/src/kelt"
reader="$build/bench/fleet_read"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-fleetview-XXXXXX")
trap 'rm -rf "$work"' EXIT
machines=${1:-200}
lines=${2:-500}
files=${3:-100}
per_file=${4:-50000}
mkdir -p "$work/home" "$work/share" "$work/copies"
# An account with no team key and no token list, like the reader's run.
export HOME="$work/home" NO_COLOR=1 TZ=UTC

"$reader" make "$work/share" "$machines" "$lines"
echo "enrolled fleet: $machines machines x $lines lines, $(du -sh "$work/share" | cut -f1), $(nproc) processors"

# Processor seconds (user + system), peak KiB and wall seconds of one
# command. Its output goes to a file: GNU grep stops at the first match when
# it writes to /dev/null.
cpu() {
  /usr/bin/time -f "%U %S %M %e" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.3f %d %.3f\n", $1 + $2, $3, $4 }' "$work/time"
}

# Three pairs, reader then view, so a busy moment weighs on both sides of
# a pair; the median pair is given.
pairs=()
for i in 1 2 3; do
  read -r _ total _ lps _ _ < <("$reader" read "$work/share" 1)
  read -r view_s view_kib _ < <(cpu "$kelt" fleet "$work/share" --report "$work/fleet.html" --export "$work/fleet.csv")
  pairs+=("$total:$lps:$view_s:$view_kib")
done
[ -s "$work/fleet.html" ] && [ -s "$work/fleet.csv" ] || { echo "the view wrote no page or no export" >&2; exit 1; }

# The copies folder: witness lines as the plain run writes them, one file
# per target, an hour apart.
python3 - "$work/copies" "$files" "$per_file" <<'PY'
import sys, datetime
folder, files, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
for f in range(files):
    tag = "%08x" % (0x1a2b0000 + f)
    with open(f"{folder}/kelt-{tag}.log", "w") as out:
        for i in range(per):
            t = (start + datetime.timedelta(hours=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
            out.write(f"{t} KELT-WITNESS t={tag} h={i + 1} id={i * 2654435761 % 2**32:08x} b=0123456789abcdef n={i % 3}\n")
PY
total_kib=$(du -sk "$work/copies" | cut -f1)
largest_kib=$(( $(ls -S "$work/copies" | head -n 1 | xargs -I{} stat -c %s "$work/copies/{}") / 1024 ))
echo "copies folder: $files files x $per_file lines, $((total_kib / 1024)) MiB"
pattern='^(\S+) KELT-WITNESS t=([0-9a-f]+) h=([0-9]+) id=[0-9a-f]*( b=([0-9a-f]*))?( n=([0-9]+))?$'
plain=()
for i in 1 2 3; do
  # grep reading bytes (the C locale), its fastest; and in this locale.
  read -r grep_s _ grep_w < <(cpu env LC_ALL=C grep -cE "$pattern" "$work"/copies/kelt-*.log)
  read -r grep_l _ _ < <(cpu grep -cE "$pattern" "$work"/copies/kelt-*.log)
  read -r copies_s copies_kib copies_w < <(cpu "$kelt" fleet "$work/copies" --report "$work/copies.html")
  plain+=("$grep_s:$grep_l:$copies_s:$copies_kib:$grep_w:$copies_w")
done

echo "load: $(uptime)"
python3 - "$total_kib" "$largest_kib" "${pairs[@]}" -- "${plain[@]}" <<'PY'
import sys
args = sys.argv[1:]
total_kib, largest_kib = int(args[0]), int(args[1])
cut = args.index("--")
pairs = [tuple(map(float, p.split(":"))) for p in args[2:cut]]
plain = [tuple(map(float, p.split(":"))) for p in args[cut + 1:]]
ratios = []
for lines, lps, view_s, kib in pairs:
    reader_s = lines / lps
    ratios.append(view_s / reader_s)
    print(f"reader {reader_s:.2f} s, fleet --report --export {view_s:.2f} s, ratio {view_s / reader_s:.2f}, "
          f"peak {kib / 1024:.1f} MiB")
print(f"enrolled view: median ratio {sorted(ratios)[1]:.2f} (target at most 1.2)")
ratios = []
walls = []
for grep_s, grep_l, kelt_s, kib, grep_w, kelt_w in plain:
    ratios.append(kelt_s / grep_s)
    walls.append(kelt_w / grep_w)
    print(f"grep -cE {grep_s:.2f} s (LC_ALL=C; {grep_l:.2f} s in this locale), fleet --report {kelt_s:.2f} s, "
          f"ratio {kelt_s / grep_s:.2f} (wall {grep_w:.2f} s against {kelt_w:.2f} s, {kelt_w / grep_w:.2f}), "
          f"peak {kib / 1024:.1f} MiB")
print(f"plain view: median ratio {sorted(ratios)[1]:.2f} against LC_ALL=C grep (target within 2), "
      f"wall {sorted(walls)[1]:.2f}; "
      f"largest file {largest_kib / 1024:.1f} MiB, all files {total_kib / 1024:.1f} MiB")
PY

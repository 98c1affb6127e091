#!/usr/bin/env bash
# Detection on real malicious packages: walks the corpus of malicious PyPI
# packages (../shared/corpus/malicious-pypi/packages, read only: nothing in
# it is unpacked to disk, installed or run), and prints per package whether
# a loud power and whether any power but url was found, the totals, the
# figures of the tune and check halves, and the misses of the tune half
# grouped by what their code does.
#
#   bench/malicious_quality.sh [--check] [corpus folder]
# --check also groups the check half's misses (for a final look only: the
# check half is never tuned against).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
half=tune
if [ "${1:-}" = "--check" ]; then half=check; shift; fi
corpus="${1:-${KELT_CORPUS:-$top/../shared/corpus}/malicious-pypi/packages}"
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target detect_quality >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/detect_quality" --packages --quiet "$corpus" >"$out"
grep '^PKG ' "$out"
grep -E '^(packages|loud):' "$out"
echo
echo "== misses of the $half half, by what the code does"
python3 "$top/bench/corpus_misses.py" --split "$half" "$corpus" <"$out"
echo
python3 "$top/bench/corpus_misses.py" --act --split "$half" "$corpus" <"$out" | grep -v ' half: '

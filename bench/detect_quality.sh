#!/usr/bin/env bash
# Detection quality: recall of the labelled powers on the detection corpus
# (tests/data/detect/corpus, and apart from it the held-out part in
# tests/data/detect/heldout) and the loud share on real software, with
# every loud file listed with the text that made it loud:
#   - Debian's python3 dist-packages,
#   - /usr/share/doc (changelogs opened),
#   - a few popular npm packages with their dependencies, installed with
#     --ignore-scripts into a cache folder (nothing of theirs is run).
#
#   bench/detect_quality.sh [--quiet] [tree ...]   (extra trees are measured too)
# --quiet leaves out the list of loud files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target detect_quality >/dev/null
tool="$build/bench/detect_quality"
quiet=()
trees=()
for a in "$@"; do
  if [ "$a" = "--quiet" ]; then quiet=(--quiet); else trees+=("$a"); fi
done

echo "== corpus (labelled, tuned)"
"$tool" --labels "$top/tests/data/detect/corpus/labels.txt" "$top/tests/data/detect/corpus"
echo
echo "== held-out corpus (labelled, never tuned against)"
"$tool" --labels "$top/tests/data/detect/heldout/labels.txt" "$top/tests/data/detect/heldout"

npm_tree="${KELT_NPM_TREE:-${TMPDIR:-/tmp}/kelt-detect-npm}"
if [ ! -d "$npm_tree/node_modules" ] && command -v npm >/dev/null; then
  mkdir -p "$npm_tree"
  (cd "$npm_tree" && npm init -y >/dev/null &&
    npm install --ignore-scripts --no-audit --no-fund --loglevel=error \
      express axios lodash commander chalk webpack eslint >/dev/null) ||
    echo "detect_quality: npm install failed; the npm tree is left out" >&2
fi

for t in /usr/lib/python3/dist-packages /usr/share/doc "$npm_tree/node_modules" "${trees[@]}"; do
  [ -d "$t" ] || continue
  echo
  echo "== $t"
  "$tool" "${quiet[@]}" "$t"
done

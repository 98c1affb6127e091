#!/usr/bin/env bash
# Fetches the benign corpus of real packages into a cache folder, without
# running anything of theirs: the Debian packages named in a list are
# downloaded with apt-get download and unpacked with dpkg-deb -x (no
# maintainer script runs), the npm packages with npm pack --ignore-scripts
# and unpacked with tar. Each package lands in a folder of its own under
# debs/ or npm/, so a package's entries can be grouped by their first path
# part. Packages already fetched are kept; nothing is ever committed.
#
#   bench/benign_corpus.sh [--debs LIST] [--npm LIST] [DEST]
# The lists default to ../shared/corpus/benign-debs.txt and benign-npm.txt
# beside the project; DEST to $KELT_BENIGN_TREE or /tmp/kelt-benign.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus="${KELT_CORPUS:-$top/../shared/corpus}"
debs="$corpus/benign-debs.txt"
npms="$corpus/benign-npm.txt"
dest="${KELT_BENIGN_TREE:-${TMPDIR:-/tmp}/kelt-benign}"
while [ $# -gt 0 ]; do
  case "$1" in
    --debs) debs=$2; shift 2 ;;
    --npm) npms=$2; shift 2 ;;
    *) dest=$1; shift ;;
  esac
done
mkdir -p "$dest/debs" "$dest/npm" "$dest/.dl"
dl="$dest/.dl"

failed=0
if [ -f "$debs" ]; then
  # In batches: one apt-get call per 25 packages. A deb's file name starts
  # with its package name and "_", which names its folder.
  want=()
  while read -r name; do
    case "$name" in ''|'#'*) continue ;; esac
    [ -d "$dest/debs/$name" ] || want+=("$name")
  done <"$debs"
  for ((i = 0; i < ${#want[@]}; i += 25)); do
    batch=("${want[@]:i:25}")
    rm -f "$dl"/*.deb
    (cd "$dl" && apt-get download -q "${batch[@]}" >/dev/null 2>&1) ||
      for name in "${batch[@]}"; do (cd "$dl" && apt-get download -q "$name" >/dev/null 2>&1) || true; done
    for name in "${batch[@]}"; do
      set -- "$dl/${name}"_*.deb
      if [ -f "$1" ]; then
        mkdir -p "$dest/debs/$name"
        dpkg-deb -x "$1" "$dest/debs/$name"
      else
        echo "benign_corpus: apt-get download $name failed" >&2
        failed=$((failed + 1))
      fi
    done
  done
fi
if [ -f "$npms" ] && command -v npm >/dev/null; then
  while read -r name; do
    case "$name" in ''|'#'*) continue ;; esac
    folder="$dest/npm/${name//\//__}"
    [ -d "$folder" ] && continue
    rm -f "$dl"/*.tgz
    if (cd "$dl" && npm pack --ignore-scripts --silent "$name" >/dev/null 2>&1); then
      mkdir -p "$folder"
      for t in "$dl"/*.tgz; do tar -xzf "$t" -C "$folder" --no-same-owner --no-same-permissions; done
    else
      echo "benign_corpus: npm pack $name failed" >&2
      failed=$((failed + 1))
    fi
  done <"$npms"
fi
rm -rf "$dl"
echo "benign corpus in $dest: $(ls "$dest/debs" | wc -l) Debian packages, $(ls "$dest/npm" | wc -l) npm packages, $failed not fetched"

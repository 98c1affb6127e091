#!/usr/bin/env bash
# Times the package checks against the tools people use for the same job,
# same run, warm cache, and measures peak memory with GNU time:
#   - kelt's SQLite reader over a 200 MB table of 20 KB blobs (every row
#     spills into overflow pages) against sqlite3 'select max(b) from t',
#     which loads every blob, overflow pages included;
#   - kelt rpm over 50 packages of 400 files each against rpm -Va --nodeps
#     on the same root;
#   - kelt dpkg over this machine's installed packages against debsums -s.
#
#   bench/pkgdb.sh            (taskset -c 0,1 bench/pkgdb.sh for two processors)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target sqlite_read kelt >/dev/null
kelt="$build/src/kelt"
reader="$build/bench/sqlite_read"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$(nproc) processors"

# 10,000 rows of 20 KB random blobs: about 200 MB, each row over five
# overflow pages of 4 KiB.
sqlite3 "$work/blobs.db" "PRAGMA page_size=4096; CREATE TABLE t(a INTEGER, b BLOB);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
  INSERT INTO t SELECT i, randomblob(20000) FROM n;"
echo "table: $(($(stat -c %s "$work/blobs.db") / 1000000)) MB"

# 50 packages of 400 files of 2 to 8 KB from one spec, installed by rpm.
spec="$work/many.spec"
{
  printf '%s\n' 'Name: bench' 'Version: 1' 'Release: 1' 'Summary: bench' 'License: MIT' 'BuildArch: noarch'
  printf '%s\n' '%description' 'bench'
  for p in $(seq 1 50); do
    printf '%s\n' "%package p$p" "Summary: p$p" "%description p$p" "p$p"
  done
  printf '%s\n' '%install'
  printf '%s\n' 'for p in $(seq 1 50); do mkdir -p %{buildroot}/usr/share/bench/p$p; for f in $(seq 1 400); do head -c $((2000 + (f * 97 % 6000))) /dev/urandom > %{buildroot}/usr/share/bench/p$p/f$f; done; done'
  for p in $(seq 1 50); do
    printf '%s\n' "%files p$p" "/usr/share/bench/p$p"
  done
} > "$spec"
# Random bytes do not compress, so the payload is packed at gzip's
# fastest rather than rpm's default, which takes most of half an hour here.
rpmbuild -bb --define "_topdir $work/rb" --define '__os_install_post %{nil}' --define 'debug_package %{nil}' \
  --define '_build_id_links none' --define '_binary_payload w1.gzdio' "$spec" >/dev/null 2>&1
mkdir -p "$work/root"
rpm --root "$work/root" --dbpath /var/lib/rpm --define '_db_backend sqlite' -i --nodeps --noscripts \
  "$work"/rb/RPMS/noarch/bench-p*.rpm >/dev/null 2>&1
echo "rpm root: $(find "$work/root/usr" -type f | wc -l) files"
echo "dpkg: $(ls /var/lib/dpkg/info/*.md5sums | wc -l) hash lists, $(cat /var/lib/dpkg/info/*.md5sums | wc -l) files"

echo "$(nproc) processors; $(uptime)"
# Each check and its peer in turn, round after round, in wall-clock and in
# processor time.
python3 "$top/bench/interleave.py" --rounds 5 --warmup 1 \
  --pair reader sqlite3 --target "at most 1.5" \
  --pair kelt-rpm rpm-Va --target "at most 1.5" \
  reader "$reader $work/blobs.db t" \
  sqlite3 "sqlite3 $work/blobs.db 'select max(b) from t'" \
  kelt-rpm "$kelt rpm --db $work/root/var/lib/rpm --root $work/root" \
  rpm-Va "rpm -Va --nodeps --root $work/root --dbpath /var/lib/rpm"
# Every installed file of the machine, minutes a run: three rounds, the
# first of which warms the cache for both and drops out of the median.
python3 "$top/bench/interleave.py" --rounds 3 --warmup 0 \
  --pair kelt-dpkg debsums --target "at most 1.0" \
  kelt-dpkg "$kelt dpkg" \
  debsums "debsums -s"
echo "after: $(uptime)"

peak() { /usr/bin/time -f %M "$@" >/dev/null 2>"$work/peak" || true; tail -1 "$work/peak"; }
rpm_kb=$(peak "$kelt" rpm --db "$work/root/var/lib/rpm" --root "$work/root")
dpkg_kb=$(peak "$kelt" dpkg)
reader_kb=$(peak "$reader" "$work/blobs.db" t)

printf 'peak memory: kelt rpm %s MiB, kelt dpkg %s MiB, reader %s MiB (target below 64 MiB plus the package list)\n' \
  "$((rpm_kb / 1024))" "$((dpkg_kb / 1024))" "$((reader_kb / 1024))"

#!/usr/bin/env bash
# Times the container readers (bench/read_container: every member opened
# and read to its end through the registered reader) against the reference
# tools writing the same members to /dev/null, in one hyperfine run, over
# the files of the first MB megabytes (default 200) of a tar of
# /usr/share/doc and /usr/lib: an ISO image (genisoimage -R -J), a xar
# (bsdtar, gzip members) and an ar archive against bsdtar -xOf, a gem
# against tar -xOf data.tar.gz | tar -xzO, and a crx (zip behind a
# version 3 header) against unzip -p.
#
#   bench/containers.sh [MB]          run as is, or under taskset -c 0,1
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup" bench
build="$top/build/bench"
cmake --build "$build" --target read_container >/dev/null
reader="$build/bench/read_container"
mb=${1:-200}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelt-containers-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
tar -cf - /usr/share/doc /usr/lib 2>/dev/null | head -c "$((mb << 20))" >in.tar || true
mkdir files
tar -C files -xf in.tar 2>/dev/null || true  # the last member is cut
find files -type l -delete
(cd files && find . -type f | sed 's|^\./||' | sort >../list)
echo "$(wc -l <list) files, $(du -sm files | cut -f1) MB"

genisoimage -quiet -R -J -l -D -o in.iso files 2>/dev/null
bsdtar --format=xar -cf in.xar -C files .
# ar keeps one name per member: the files go in under their full paths.
(cd files && xargs -a ../list ar qcP ../in.a)
python3 - <<'PY'
import gzip, io, struct, tarfile, zipfile
names = open("list").read().split("\n")[:-1]
def tarOf(add):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
        add(t)
    return buf.getvalue()
def files(t):
    for n in names:
        t.add("files/" + n, arcname=n)
data = gzip.compress(tarOf(files), compresslevel=6)
def outer(t):
    for name, b in (("metadata.gz", gzip.compress(b"name: bench\n")), ("data.tar.gz", data)):
        i = tarfile.TarInfo(name); i.size = len(b); t.addfile(i, io.BytesIO(b))
open("in.gem", "wb").write(tarOf(outer))
z = io.BytesIO()
with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
    for n in names:
        f.write("files/" + n, n)
header = b"\x12\x04" * 100  # stands in for the signed header
open("in.crx", "wb").write(b"Cr24" + struct.pack("<II", 3, len(header)) + header + z.getvalue())
PY
ls -l in.iso in.xar in.a in.gem in.crx

# unzip warns about the bytes before the zip and exits 1: -i keeps the run.
hyperfine --warmup 1 --runs "${RUNS:-3}" -i --export-markdown table.md \
  -n "kelt iso" "$reader in.iso" -n "bsdtar -xOf iso" "bsdtar -xOf in.iso > /dev/null" \
  -n "kelt xar" "$reader in.xar" -n "bsdtar -xOf xar" "bsdtar -xOf in.xar > /dev/null" \
  -n "kelt ar" "$reader in.a" -n "bsdtar -xOf ar" "bsdtar -xOf in.a > /dev/null" \
  -n "kelt gem" "$reader in.gem" -n "tar | tar gem" "tar -xOf in.gem data.tar.gz | tar -xzO > /dev/null" \
  -n "kelt crx" "$reader in.crx" -n "unzip -p crx" "unzip -qq -p in.crx > /dev/null"
cat table.md

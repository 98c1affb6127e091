#!/usr/bin/env bash
# Times the container readers (bench/read_container: every member opened
# and read to its end through the registered reader) against the reference
# tools writing the same members to /dev/null, in one hyperfine run, over
# the files of the first MB megabytes (default 200) of a tar of
# /usr/share/doc and /usr/lib: an MSZIP cabinet (gcab -cz), a stored RAR 5
# (tests/data/rar/make_rars.py), an ISO image (genisoimage -R -J), a xar
# (bsdtar, gzip members) and an ar archive against bsdtar -xOf, an
# installer (wixl, the files in its embedded cabinet) against 7z x -so, a
# gem against tar -xOf data.tar.gz | tar -xzO, and a crx (zip behind a
# version 3 header) against unzip -p. Then the peak memory (GNU time) of
# reading a 500 MB MSZIP cabinet, against its size plus its decoded folders
# plus 64 MiB.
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

mapfile -t names <list
(cd files && gcab -cz ../in.cab "${names[@]}")
python3 "$top/tests/data/rar/make_rars.py" --pack in.rar files
# The installer: one component per folder, the files in its cabinet.
python3 - <<'PY' >in.wxs
import os, uuid
from xml.sax.saxutils import quoteattr as q
top = "files"
ids = iter(range(1, 1 << 30))
print('<?xml version="1.0" encoding="utf-8"?>')
print('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Product Id="*" Name="Bench" Language="1033" '
      'Version="1.0.0" Manufacturer="kelt" UpgradeCode="%s">' % uuid.uuid5(uuid.NAMESPACE_URL, "kelt-bench"))
print('<Package InstallerVersion="200" Compressed="yes"/><Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>')
print('<Directory Id="TARGETDIR" Name="SourceDir">')
comps = []
def walk(path, depth):
    entries = sorted(os.listdir(path))
    files = [e for e in entries if os.path.isfile(os.path.join(path, e))]
    if files:
        c = "c%d" % next(ids)
        comps.append(c)
        print('<Component Id="%s" Guid="%s">' % (c, uuid.uuid5(uuid.NAMESPACE_URL, path)))
        for f in files:
            print('<File Id="f%d" Name=%s Source=%s/>' % (next(ids), q(f), q(os.path.join(path, f))))
        print('</Component>')
    for d in entries:
        p = os.path.join(path, d)
        if os.path.isdir(p):
            print('<Directory Id="d%d" Name=%s>' % (next(ids), q(d)))
            walk(p, depth + 1)
            print('</Directory>')
walk(top, 0)
print('</Directory><Feature Id="All" Level="1">')
for c in comps:
    print('<ComponentRef Id="%s"/>' % c)
print('</Feature></Product></Wix>')
PY
wixl -o in.msi in.wxs

genisoimage -quiet -R -J -l -D -o in.iso files 2>/dev/null
bsdtar --format=xar -cf in.xar -C files .
# ar keeps one name per member: the files go in under their full paths.
(cd files && xargs -d '\n' -a ../list ar qcP ../in.a)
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
ls -l in.cab in.rar in.msi in.iso in.xar in.a in.gem in.crx

# unzip warns about the bytes before the zip and exits 1: -i keeps the run.
hyperfine --warmup 1 --runs "${RUNS:-3}" -i --export-markdown table.md \
  -n "kelt cab" "$reader in.cab" -n "bsdtar -xOf cab" "bsdtar -xOf in.cab > /dev/null" \
  -n "kelt rar" "$reader in.rar" -n "bsdtar -xOf rar" "bsdtar -xOf in.rar > /dev/null" \
  -n "kelt msi" "$reader in.msi" -n "7z x -so msi" "7z x -so in.msi > /dev/null" \
  -n "kelt iso" "$reader in.iso" -n "bsdtar -xOf iso" "bsdtar -xOf in.iso > /dev/null" \
  -n "kelt xar" "$reader in.xar" -n "bsdtar -xOf xar" "bsdtar -xOf in.xar > /dev/null" \
  -n "kelt ar" "$reader in.a" -n "bsdtar -xOf ar" "bsdtar -xOf in.a > /dev/null" \
  -n "kelt gem" "$reader in.gem" -n "tar | tar gem" "tar -xOf in.gem data.tar.gz | tar -xzO > /dev/null" \
  -n "kelt crx" "$reader in.crx" -n "unzip -p crx" "unzip -qq -p in.crx > /dev/null"
cat table.md

# Memory: 500 MB that MSZIP cannot shrink, in five files.
mkdir big
for i in 1 2 3 4 5; do head -c 100000000 /dev/urandom >big/r$i; done
(cd big && gcab -cz ../big.cab r1 r2 r3 r4 r5)
size=$(stat -c %s big.cab)
/usr/bin/time -f "%M" -o peak "$reader" big.cab
echo "500 MB cabinet: peak $(cat peak) KiB; bound (size + folders + 64 MiB) $(((size + 500000000) / 1024 + 65536)) KiB"

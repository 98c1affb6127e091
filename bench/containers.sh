#!/usr/bin/env bash
# Times the container readers (bench/read_container: every member opened
# and read to its end through the registered reader) against the reference
# tools writing the same members to /dev/null, over the files of the first
# MB megabytes (default 200) of a tar of /usr/share/doc and /usr/lib: an
# MSZIP cabinet (gcab -cz), a stored RAR 5 (tests/data/rar/make_rars.py;
# bsdtar's row over its first 500 files), an ISO image (genisoimage -R -J),
# a xar (bsdtar, gzip members) and an ar archive against bsdtar -xOf, an
# installer (wixl, the files in its embedded cabinet) against 7z x -so, a
# gem against tar -xOf data.tar.gz | tar -xzO, and a crx (zip behind a
# version 3 header) against unzip -p; each pair timed in turn by
# bench/interleave.py, processor time beside the wall clock. Then the peak
# memory (GNU time) of reading a 500 MB MSZIP cabinet, against its size
# plus its decoded folders plus 64 MiB.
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
# bsdtar's RAR 5 reader slows down with the member count (2,000 stored
# members take it past five minutes): its row reads the first 500 files.
mkdir rar500
head -500 list | while IFS= read -r f; do mkdir -p "rar500/$(dirname "$f")"; cp "files/$f" "rar500/$f"; done
python3 "$top/tests/data/rar/make_rars.py" --pack in500.rar rar500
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
# ar keeps one name per member: each file goes in under its path with "/"
# as "_", through a GNU name table (bsdtar cannot read full paths there).
python3 - <<'PY'
names = open("list").read().split("\n")[:-1]
flat = [n.replace("/", "_").encode() for n in names]
table = b"".join(f + b"/\n" for f in flat)
def header(name, size):
    return (name.ljust(16) + "0".ljust(12) + "0".ljust(6) * 2 + "644".ljust(8) + str(size).ljust(10)).encode() + b"`\n"
with open("in.a", "wb") as out:
    out.write(b"!<arch>\n" + header("//", len(table)) + table + b"\n" * (len(table) % 2))
    at = 0
    for n, f in zip(names, flat):
        data = open("files/" + n, "rb").read()
        out.write(header("/%d" % at, len(data)) + data + b"\n" * (len(data) % 2))
        at += len(f) + 2
PY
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

# Each command in turn, round after round, so the machine's load weighs on
# both sides of a pair alike; processor time beside the wall clock.
python3 "$top/bench/interleave.py" --rounds "${RUNS:-3}" \
  --pair "kelt cab" "bsdtar cab" --pair "kelt rar" "bsdtar rar" --pair "kelt msi" "7z msi" \
  --pair "kelt iso" "bsdtar iso" --pair "kelt xar" "bsdtar xar" --pair "kelt ar" "bsdtar ar" \
  --pair "kelt gem" "tar gem" --pair "kelt crx" "unzip crx" \
  --target "1.5x" --target "1.5x (500 files)" --target "1.5x" --target "1.5x" --target "1.5x" --target "1.5x" \
  --target "1.5x" --target "1.5x" \
  "kelt cab" "$reader in.cab" "bsdtar cab" "bsdtar -xOf in.cab" \
  "kelt rar" "$reader in500.rar" "bsdtar rar" "bsdtar -xOf in500.rar" \
  "kelt msi" "$reader in.msi" "7z msi" "7z x -so in.msi" \
  "kelt iso" "$reader in.iso" "bsdtar iso" "bsdtar -xOf in.iso" \
  "kelt xar" "$reader in.xar" "bsdtar xar" "bsdtar -xOf in.xar" \
  "kelt ar" "$reader in.a" "bsdtar ar" "bsdtar -xOf in.a" \
  "kelt gem" "$reader in.gem" "tar gem" "tar -xOf in.gem data.tar.gz | tar -xzO" \
  "kelt crx" "$reader in.crx" "unzip crx" "unzip -qq -p in.crx"
echo "kelt rar, all $(wc -l <list) files: $( { /usr/bin/time -f '%e s wall, %U s user, %S s system' "$reader" in.rar >/dev/null; } 2>&1)"

# Memory: 500 MB that MSZIP cannot shrink, in five files.
mkdir big
for i in 1 2 3 4 5; do head -c 100000000 /dev/urandom >big/r$i; done
(cd big && gcab -cz ../big.cab r1 r2 r3 r4 r5)
size=$(stat -c %s big.cab)
/usr/bin/time -f "%M" -o peak "$reader" big.cab
echo "500 MB cabinet: peak $(cat peak) KiB; bound (size + folders + 64 MiB) $(((size + 500000000) / 1024 + 65536)) KiB"

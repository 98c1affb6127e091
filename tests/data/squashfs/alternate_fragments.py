#!/usr/bin/env python3
"""Makes a squashfs image whose tiny files alternate between its first two
fragment blocks, as no mksquashfs lays them out: a reader that keeps only
the last fragment block it decoded decodes one for every file.

    alternate_fragments.py COUNT OUT.squashfs

COUNT files of 64 bytes are made with mksquashfs (uncompressed inodes, 4 KiB
blocks, gzip), then every file's inode is pointed at fragment block 0 or 1
in turn. The files' contents change with that; unsquashfs reads the result
as any reader must.
"""
import os
import struct
import subprocess
import sys
import tempfile

count, out = int(sys.argv[1]), sys.argv[2]
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "files")
    os.mkdir(src)
    for i in range(count):
        with open(os.path.join(src, "f%06d" % i), "wb") as f:
            f.write((b"%06d " % i) * 9 + b"\n")
    subprocess.run(["mksquashfs", src, out, "-noappend", "-no-progress", "-quiet", "-noI", "-b", "4096",
                    "-comp", "gzip"], check=True)

img = bytearray(open(out, "rb").read())
inode_table, dir_table = struct.unpack_from("<QQ", img, 64)
# The inode table's blocks, stored uncompressed: their data end to end,
# and where each byte of it sits in the image.
data, where = bytearray(), []
at = inode_table
while at < dir_table:
    head, = struct.unpack_from("<H", img, at)
    assert head & 0x8000, "compressed inode block"
    n = head & 0x7FFF
    data += img[at + 2:at + 2 + n]
    where += range(at + 2, at + 2 + n)
    at += 2 + n

pos, k = 0, 0
while pos < len(data):
    typ, = struct.unpack_from("<H", data, pos)
    if typ == 1:  # basic folder
        pos += 32
    elif typ == 8:  # extended folder and its index
        index_count, = struct.unpack_from("<H", data, pos + 16 + 16)
        pos += 40
        for _ in range(index_count):
            size, = struct.unpack_from("<I", data, pos + 8)
            pos += 12 + size + 1
    elif typ == 2:  # basic file, no blocks: all of it in a fragment
        frag = k % 2
        offset = (k // 2) % 64 * 64
        for field, value in ((4, frag), (8, offset)):
            for j, b in enumerate(struct.pack("<I", value)):
                img[where[pos + 16 + field + j]] = b
        k += 1
        pos += 32
    else:
        sys.exit("unexpected inode type %d" % typ)
assert k == count, (k, count)
open(out, "wb").write(img)

#!/usr/bin/env python3
"""Writes cabinets that no cabinet tool makes, for the cabinet reader's tests.

Usage: make_cabs.py OUTDIR

- two_folders.cab: folder 0 patched to LZX (type 3), folder 1 MSZIP holding
  b.txt, whose second block refers back into the first (a match across the
  block boundary, through the preset dictionary); one file in each folder.
  b.expected holds b.txt's bytes.
- spans.cab: a stored folder, a file with folder index 0xFFFD (continued
  from a previous cabinet) and one whose slice is [100:300] of the 200-byte
  folder; damaged block checksums and a reserve area with per-block bytes.
- blocks.cab: one stored folder of 20 empty data blocks (the block budget).
- bomb.cab: one MSZIP folder of 4 blocks of 64 KiB of zeros each (the byte
  budget, with the tests' shrunk limits).
- backwards.cab: bomb.cab's folder with two file records that run
  backwards through it (the second half listed first), so its first half
  is read only from the folder held whole.
- no_ck.cab: an MSZIP block without its "CK" signature.
- cut_block.cab: the last data block runs past the end of the file.
- cut_deflate.cab: an MSZIP block whose deflate stream ends early.
"""
import os
import struct
import sys
import zlib

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def mszip_blocks(data, size=32768):
    """MSZIP blocks of data: each a raw deflate stream with the previous
    32 KiB of output as its dictionary."""
    blocks = []
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
        hist = data[max(0, i - 32768):i]
        c = zlib.compressobj(9, zlib.DEFLATED, -15, zdict=hist) if hist else zlib.compressobj(9, zlib.DEFLATED, -15)
        blocks.append((b"CK" + c.compress(chunk) + c.flush(), len(chunk)))
    return blocks


def stored_blocks(data, size=32768):
    return [(data[i:i + size], len(data[i:i + size])) for i in range(0, len(data), size)] or [(b"", 0)]


def cabinet(folders, files, block_reserve=0, header_reserve=b"", bad_checksum=False, cut=0):
    """folders: list of (compression type, [(stored bytes, uncompressed size)]);
    files: list of (name bytes, size, offset in folder, folder index)."""
    reserve = block_reserve > 0 or header_reserve
    head = 36 + (4 + len(header_reserve) if reserve else 0)
    folder_recs = 8 * len(folders)
    file_recs = sum(16 + len(n) + 1 for n, _, _, _ in files)
    at = head + folder_recs + file_recs
    folder_bytes, data = b"", b""
    for ctype, blocks in folders:
        folder_bytes += struct.pack("<IHH", at + len(data), len(blocks), ctype)
        for stored, plain in blocks:
            checksum = 0xDEADBEEF if bad_checksum else 0
            data += struct.pack("<IHH", checksum, len(stored), plain) + b"\x55" * block_reserve + stored
    file_bytes = b""
    for name, size, off, idx in files:
        file_bytes += struct.pack("<IIHHHH", size, off, idx, 0, 0, 0x20) + name + b"\0"
    coff_files = head + folder_recs
    total = at + len(data)
    flags = 4 if reserve else 0
    hdr = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, coff_files, 0, 3, 1, len(folders), len(files), flags, 0, 0)
    if reserve:
        hdr += struct.pack("<HBB", len(header_reserve), 0, block_reserve) + header_reserve
    out = hdr + folder_bytes + file_bytes + data
    return out[:len(out) - cut] if cut else out


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


a = b"LZX folder content\n" * 10
# b.txt repeats its first 32 KiB, so the second block copies from the first.
b_head = bytes((i * 7 + 3) % 251 for i in range(32768))
b = b_head + b_head[:20000]
write("b.expected", b)
write("two_folders.cab", cabinet(
    [(3, [(b"\x00" * 40, len(a))]), (1, mszip_blocks(b))],
    [(b"a.txt", len(a), 0, 0), (b"dir\\b.txt", len(b), 0, 1)]))

body = bytes(range(200))
write("spans.cab", cabinet(
    [(0, stored_blocks(body, 64))],
    [(b"whole.bin", 200, 0, 0), (b"continued.bin", 10, 0, 0xFFFD), (b"past.bin", 200, 100, 0)],
    block_reserve=3, header_reserve=b"\x01\x02", bad_checksum=True))

write("blocks.cab", cabinet([(0, [(b"", 0)] * 20)], [(b"empty", 0, 0, 0)]))

zeros = b"\0" * 65536
bomb = []
for i in range(4):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, zdict=zeros[:32768]) if i else zlib.compressobj(9, zlib.DEFLATED, -15)
    bomb.append((b"CK" + c.compress(zeros) + c.flush(), 32768))
write("bomb.cab", cabinet([(1, bomb)], [(b"zeros", 4 * 65536, 0, 0)]))
write("backwards.cab", cabinet([(1, bomb)], [(b"tail", 2 * 65536, 2 * 65536, 0), (b"head", 2 * 65536, 0, 0)]))

write("no_ck.cab", cabinet([(1, [(b"XX" + mszip_blocks(b"hello")[0][0][2:], 5)])], [(b"hello", 5, 0, 0)]))

write("cut_block.cab", cabinet([(0, stored_blocks(body, 64))], [(b"whole.bin", 200, 0, 0)], cut=10))

deflated = mszip_blocks(b_head)[0][0]
write("cut_deflate.cab", cabinet([(1, [(deflated[:len(deflated) // 2], 32768)])], [(b"half", 32768, 0, 0)]))

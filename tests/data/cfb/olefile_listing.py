#!/usr/bin/python3
"""Lists the streams of a compound file as olefile reads them: one line per
stream, "path<TAB>sha256", the stored names decoded by the installer name
table the reader uses (applied here to olefile's raw names).

Usage: olefile_listing.py FILE
"""
import hashlib
import sys

import olefile

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"


def decode(name):
    out = []
    for ch in name:
        u = ord(ch)
        if 0x3800 <= u <= 0x383F:
            out.append(ALPHABET[u - 0x3800])
        elif 0x3840 <= u <= 0x483F:
            out.append(ALPHABET[(u - 0x3800) % 64] + ALPHABET[((u - 0x3800) // 64) % 64])
        elif 0x4840 <= u <= 0x487F:
            out.append(ALPHABET[u - 0x4840])
        else:
            out.append(ch)
    return "".join(out)


ole = olefile.OleFileIO(sys.argv[1])
for parts in ole.listdir(streams=True, storages=False):
    data = ole.openstream(parts).read()
    print("%s\t%s" % ("/".join(decode(p) for p in parts), hashlib.sha256(data).hexdigest()))

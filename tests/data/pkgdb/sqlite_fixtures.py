#!/usr/bin/python3
"""Makes SQLite database files for the reader's tests in the folder given.

oracle.tsv lists files that sqlite3 itself reads (name, table): the reader
must give the same rows. damaged.tsv lists copies of a small database with
one structure broken each (name, table, the sentence the reader must give),
made by patching bytes at offsets found by walking the file's own pages.
"""
import os
import sqlite3
import struct
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
oracle = []
damaged = []


def path(name):
    return os.path.join(out, name)


def fresh(name, page_size=4096, pragmas=()):
    p = path(name)
    if os.path.exists(p):
        os.remove(p)
    con = sqlite3.connect(p)
    con.execute(f"PRAGMA page_size={page_size}")
    for pr in pragmas:
        con.execute(pr)
    return con


# Every serial type: NULL, the six integer widths, 0 and 1, a float, text
# and blobs, empty ones included.
con = fresh("types.db")
con.execute("CREATE TABLE t(c0, c1, c2, c3)")
values = [None, 0, 1, 127, -128, 32767, -32768, 8388607, -8388608, 2147483647, -2147483648,
          140737488355327, -140737488355328, 9223372036854775807, -9223372036854775808,
          1.5, -0.0, "", "text with 'quotes'", "é ü", b"", b"\x00\xff\x10", "x" * 300]
for i in range(0, len(values), 4):
    row = (values[i:i + 4] + [None] * 4)[:4]
    con.execute("INSERT INTO t VALUES(?,?,?,?)", row)
con.commit()
con.close()
oracle.append(("types.db", "t"))


def record_size(n):
    """Bytes of the record of one blob column of n bytes."""
    t = 2 * n + 12
    tl = 1
    while t >= 1 << (7 * tl):
        tl += 1
    return 1 + tl + n


# Rows of exactly usable - 35 bytes (kept on the page) and one byte more
# (spilled), at three page sizes and with reserved bytes.
for page_size, reserved in ((512, 0), (4096, 0), (65536, 0), (512, 32)):
    name = f"edge-{page_size}-{reserved}.db"
    usable = page_size - reserved
    if os.path.exists(path(name)):
        os.remove(path(name))
    sql = ["CREATE TABLE t(b);"]
    for want in (usable - 36, usable - 35, usable - 34, usable - 33, 5 * usable):
        n = want - 1
        while record_size(n) > want:
            n -= 1
        sql.append(f"INSERT INTO t VALUES(zeroblob({n}));" if record_size(n) == want
                   else f"INSERT INTO t VALUES(randomblob({n}));")
        sql.append(f"UPDATE t SET b = randomblob({n}) WHERE rowid = last_insert_rowid();")
    subprocess.run(["/usr/bin/sqlite3", path(name), f"PRAGMA page_size={page_size};",
                    f".filectrl reserve_bytes {reserved}", "\n".join(sql)], check=True,
                   stdout=subprocess.DEVNULL)
    oracle.append((name, "t"))

# Enough rows for interior pages on several levels.
con = fresh("many.db", 1024)
con.execute("CREATE TABLE t(a, b)")
con.executemany("INSERT INTO t VALUES(?, ?)", ((i, f"row {i}") for i in range(100000)))
con.commit()
con.close()
oracle.append(("many.db", "t"))

# Deleted rows leave free pages, and a table made after them reuses some.
con = fresh("freelist.db", 1024)
con.execute("CREATE TABLE t(a, b)")
con.executemany("INSERT INTO t VALUES(?, randomblob(?))", ((i, 50 + i % 3000) for i in range(2000)))
con.execute("DELETE FROM t WHERE a % 3 = 0")
con.execute("CREATE TABLE u(a)")
con.executemany("INSERT INTO u VALUES(?)", ((i,) for i in range(500)))
con.commit()
con.close()
oracle.append(("freelist.db", "t"))
oracle.append(("freelist.db", "u"))

# auto_vacuum full keeps pointer-map pages between the others.
con = fresh("autovac.db", 1024, ("PRAGMA auto_vacuum=FULL",))
con.execute("CREATE TABLE t(a, b)")
con.executemany("INSERT INTO t VALUES(?, randomblob(?))", ((i, 10 + (i * 37) % 5000) for i in range(1500)))
con.execute("DELETE FROM t WHERE a % 4 = 1")
con.commit()
con.close()
oracle.append(("autovac.db", "t"))

# A log left unapplied: the rows written after the last checkpoint are only
# in the -wal file, which a copy of the main file alone does not have.
if os.fork() == 0:
    con = fresh("wal.db", 4096, ("PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0"))
    con.execute("CREATE TABLE t(a, b)")
    con.executemany("INSERT INTO t VALUES(?, ?)", ((i, "before") for i in range(100)))
    con.commit()
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.executemany("INSERT INTO t VALUES(?, ?)", ((i, "after") for i in range(100, 300)))
    con.commit()
    os._exit(0)
os.wait()
with open(path("wal.db"), "rb") as f:
    data = f.read()
with open(path("wal-main.db"), "wb") as f:
    f.write(data)
oracle.append(("wal-main.db", "t"))

# The small database every damaged copy starts from: 512-byte pages, an
# interior root over leaf pages, and one row spilled over three overflow
# pages.
con = fresh("base.db", 512)
con.execute("CREATE TABLE t(a, b)")
for i in range(40):
    con.execute("INSERT INTO t VALUES(?, ?)", (f"row{i}", bytes(range(20))))
con.execute("INSERT INTO t VALUES('big', ?)", (bytes(i % 251 for i in range(1400)),))
con.execute("CREATE TABLE other(x)")
con.execute("CREATE INDEX pk ON other(x)")
con.execute("CREATE VIEW pv AS SELECT * FROM other")
con.execute("CREATE TABLE norowid(k PRIMARY KEY, v) WITHOUT ROWID")
con.execute("INSERT INTO norowid VALUES(1, 'one')")
con.commit()
norowid_root = con.execute("SELECT rootpage FROM sqlite_schema WHERE name='norowid'").fetchone()[0]
con.close()
oracle.append(("base.db", "t"))

# A table whose root in the schema is text, not a page number.
con = fresh("textroot.db", 512)
con.execute("CREATE TABLE textroot(x)")
con.commit()
con.execute("PRAGMA writable_schema=ON")
con.execute("UPDATE sqlite_schema SET rootpage='two' WHERE name='textroot'")
con.commit()
con.close()
damaged.append(("textroot.db", "textroot", 'this database has no table called "textroot"'))

with open(path("base.db"), "rb") as f:
    base = f.read()
PS = 512
U = PS


def u16(b, o):
    return struct.unpack(">H", b[o:o + 2])[0]


def u32(b, o):
    return struct.unpack(">I", b[o:o + 4])[0]


def varint(b, o):
    v = 0
    for i in range(9):
        c = b[o + i]
        if i == 8:
            return (v << 8) | c, 9
        v = (v << 7) | (c & 0x7F)
        if c < 0x80:
            return v, i + 1


def start(n):
    return (n - 1) * PS


def header(n):
    return start(n) + (100 if n == 1 else 0)


def cells(b, n):
    h = header(n)
    hl = 12 if b[h] in (2, 5) else 8
    return [u16(b, h + hl + 2 * i) for i in range(u16(b, h + 3))], h + hl


root = 2
assert base[header(root)] == 5, "the base table's root should be an interior page"
root_cells, root_ptrs = cells(base, root)
first_leaf = u32(base, start(root) + root_cells[0])
leaf_cells, leaf_ptrs = cells(base, first_leaf)
assert base[header(first_leaf)] == 13


def last_leaf(b):
    return u32(b, header(root) + 8)


big_leaf = last_leaf(base)
big_cells, big_ptrs = cells(base, big_leaf)
big_cell = start(big_leaf) + big_cells[-1]
big_len, n1 = varint(base, big_cell)
_, n2 = varint(base, big_cell + n1)
M = ((U - 12) * 32 // 255) - 23
K = M + ((big_len - M) % (U - 4))
local = K if K <= U - 35 else M
first_overflow = u32(base, big_cell + n1 + n2 + local)
pages = len(base) // PS


def patch(name, table, sentence, edits, length=None):
    b = bytearray(base)
    for off, data in edits:
        b[off:off + len(data)] = data
    if length is not None:
        b = b[:length]
    with open(path(name), "wb") as f:
        f.write(b)
    damaged.append((name, table, sentence))


be16 = lambda v: struct.pack(">H", v)
be32 = lambda v: struct.pack(">I", v)

patch("short.db", "t", "this is not a SQLite file", [], 99)
patch("magic.db", "t", "this is not a SQLite file", [(15, b"!")])
for size in (0, 256, 1000):
    patch(f"pagesize-{size}.db", "t",
          f"the page size is {size}, which is not a power of two between 512 and 65536", [(16, be16(size))])
patch("reserve-33.db", "t", "the pages reserve 33 bytes, leaving 479, which is too few to hold a row",
      [(20, b"\x21")])
patch("nopage.db", "t", "the file holds no whole page", [], 300)
patch("count-0.db", "t", "", [(28, be32(0))])
patch("count-huge.db", "t", "", [(28, be32(0xFFFFFFFF))])
patch("count-small.db", "t", f"page {first_leaf} is outside the 2 pages this file has", [(28, be32(2))])
patch("outside.db", "t", f"page 9999 is outside the {pages} pages this file has",
      [(start(root) + root_cells[0], be32(9999))])
patch("notable.db", "Packages", 'this database has no table called "Packages"', [])
patch("index.db", "pk", 'this database has no table called "pk"', [])
patch("view.db", "pv", 'this database has no table called "pv"', [])
patch("norowid.db", "norowid",
      f"page {norowid_root} is type 10, and a table b-tree holds only leaf and interior table pages", [])
patch("twice.db", "t", f"page {root} appears twice in one tree, so the file is damaged",
      [(start(root) + root_cells[1], be32(root))])
patch("cells.db", "t", f"page {root} says it holds 65535 cells, which do not fit", [(header(root) + 3, be16(65535))])
patch("pointer.db", "t", f"page {root} has a cell pointer past the end", [(root_ptrs, be16(PS - 2))])
patch("type.db", "t",
      f"page {first_leaf} is type 10, and a table b-tree holds only leaf and interior table pages",
      [(header(first_leaf), b"\x0a")])
patch("leafptr.db", "t", "a cell pointer points outside its page", [(leaf_ptrs, be16(600))])
patch("paylen.db", "t", "a cell has an unreadable payload length",
      [(leaf_ptrs, be16(PS - 1)), (start(first_leaf) + PS - 1, b"\x80")])
patch("rowid.db", "t", "a cell has an unreadable row id",
      [(leaf_ptrs, be16(PS - 2)), (start(first_leaf) + PS - 2, b"\x05\x80")])
patch("huge.db", "t", "a row claims to be 18446744073709551615 bytes, past the 268435456 this reads",
      [(start(first_leaf) + leaf_cells[0], b"\xff" * 9 + b"\x01")])
patch("local.db", "t", "a cell says it holds 100 bytes on the page, which do not fit",
      [(leaf_ptrs, be16(500)), (start(first_leaf) + 500, b"\x64\x01")])
# P = 1000 keeps M = 39 bytes on a 512-byte page; they end at the page's end.
patch("nonext.db", "t", "a spilled row does not name its overflow page",
      [(leaf_ptrs, be16(PS - 3 - M)), (start(first_leaf) + PS - 3 - M, b"\x87\x68\x01")])
patch("ovloop.db", "t", f"overflow page {first_overflow} appears twice, so the file is damaged",
      [(start(first_overflow), be32(first_overflow))])
got = local + (U - 4)
patch("shortchain.db", "t", f"a row is {big_len} bytes and only {got} could be read",
      [(start(first_overflow), be32(0))])

with open(path("oracle.tsv"), "w") as f:
    for name, table in oracle:
        f.write(f"{name}\t{table}\n")
with open(path("damaged.tsv"), "w") as f:
    for name, table, sentence in damaged:
        f.write(f"{name}\t{table}\t{sentence}\n")

#include "pkgdb/sqlite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "pkgdb/fixture.h"

namespace {

using pkgdb::openSQLite;
using pkgdb::parseRecord;
using pkgdb::sqliteDB;
using pkgdb::sqliteRow;
using pkgdb::Step;
using pkgdb_test::putBE;
using pkgdb_test::TempDir;

// The fixture files, made once for the whole program by the script beside
// the other test data.
const TempDir& fixtures() {
  // A static, not a leaked pointer, so that the folder goes at exit.
  static TempDir dir;
  static const bool made = [] {
    auto* d = &dir;
    EXPECT_EQ(d->sh(std::string("/usr/bin/python3 ") + KELT_TEST_DATA + "/pkgdb/sqlite_fixtures.py ."), 0);
    return true;
  }();
  (void)made;
  return dir;
}

std::vector<std::vector<std::string>> tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols;
    size_t i = 0;
    for (size_t j; (j = line.find('\t', i)) != std::string::npos; i = j + 1) cols.push_back(line.substr(i, j - i));
    cols.push_back(line.substr(i));
    rows.push_back(cols);
  }
  return rows;
}

// A row in the form of sqlite3's quote(), floats as REAL.
std::string quoted(const sqliteRow& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += '|';
    const auto& v = row[i];
    if (v.kind == 0) {
      out += "NULL";
    } else if (v.kind == 7) {
      out += "REAL";
    } else if (v.kind < 12) {
      out += std::to_string(v.Int());
    } else if (v.kind % 2 == 0) {
      static const char* hex = "0123456789ABCDEF";
      out += "X'";
      for (unsigned char c : v.blob()) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      out += "'";
    } else {
      out += "'";
      for (char c : v.text()) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += "'";
    }
  }
  return out;
}

// Every row of table through the reader, or the first error's text.
struct Read {
  std::vector<std::string> rows;
  std::string error;
};
Read readAll(const std::string& file, const std::string& table) {
  Read r;
  auto db = openSQLite(file);
  if (!db) {
    r.error = db.error().message();
    return r;
  }
  auto root = db->rootPage(table);
  if (!root) {
    r.error = root.error().message();
    return r;
  }
  auto s = db->eachRow(*root, [&](const sqliteRow& row) -> platform::Result<Step> {
    r.rows.push_back(quoted(row));
    return Step::kNext;
  });
  if (!s) r.error = s.error().message();
  return r;
}

// The same rows as sqlite3 gives them, from a copy of the file so that the
// tool's own files beside it never reach the reader's copy.
std::vector<std::string> oracleRows(const TempDir& dir, const std::string& file, const std::string& table) {
  const std::string copy = "oracle-" + file;
  EXPECT_EQ(dir.sh("cp " + file + " " + copy), 0);
  std::string cols = dir.out("/usr/bin/sqlite3 " + copy + " \"SELECT group_concat(" +
                             "'CASE typeof(' || name || ') WHEN ''real'' THEN ''REAL'' ELSE quote(' || name || ') END'," +
                             " ' || ''|'' || ') FROM pragma_table_info('" + table + "')\"");
  while (!cols.empty() && cols.back() == '\n') cols.pop_back();
  const std::string text = dir.out("/usr/bin/sqlite3 " + copy + " \"SELECT " + cols + " FROM " + table +
                                   " ORDER BY rowid\"");
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

TEST(SQLite, RowsMatchWhatSqliteReads) {
  const TempDir& dir = fixtures();
  const auto cases = tsv(dir.read("oracle.tsv"));
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const Read got = readAll(dir / c[0], c[1]);
    EXPECT_EQ(got.error, "") << c[0];
    const auto want = oracleRows(dir, c[0], c[1]);
    EXPECT_FALSE(want.empty()) << c[0];
    EXPECT_EQ(got.rows, want) << c[0] << " " << c[1];
  }
  // The log's rows are not in the main file: only the checkpointed ones are read.
  EXPECT_EQ(readAll(dir / "wal-main.db", "t").rows.size(), 100u);
  EXPECT_EQ(readAll(dir / "many.db", "t").rows.size(), 100000u);
}

TEST(SQLite, SerialTypesDecode) {
  auto db = openSQLite(fixtures() / "types.db");
  ASSERT_TRUE(db);
  std::vector<sqliteRow> rows;
  std::vector<std::string> payloads;
  ASSERT_TRUE(db->eachRow(*db->rootPage("t"), [&](const sqliteRow& row) -> platform::Result<Step> {
    rows.push_back(row);
    for (auto& v : rows.back()) {
      payloads.emplace_back(v.bytes);
      v.bytes = {};
    }
    return Step::kNext;
  }));
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].kind, 0);  // NULL
  EXPECT_EQ(rows[0][1].kind, 8);  // 0, no body
  EXPECT_EQ(rows[0][2].kind, 9);  // 1, no body
  EXPECT_EQ(rows[0][2].Int(), 1);
  EXPECT_EQ(rows[0][3].kind, 1);
  EXPECT_EQ(rows[0][3].Int(), 127);
  // 1.5 is a float: kind 7, no integer.
  EXPECT_EQ(rows[3][3].kind, 7);
  EXPECT_EQ(rows[3][3].Int(), 0);
  EXPECT_EQ(rows[3][3].num, 0);
}

TEST(SQLite, DamageEndsInItsSentence) {
  const TempDir& dir = fixtures();
  const auto base = readAll(dir / "base.db", "t");
  ASSERT_EQ(base.error, "");
  const auto cases = tsv(dir.read("damaged.tsv"));
  ASSERT_GE(cases.size(), 25u);
  for (const auto& c : cases) {
    ASSERT_EQ(c.size(), 3u);
    const Read got = readAll(dir / c[0], c[1]);
    EXPECT_EQ(got.error, c[2]) << c[0];
    // A page count of 0 or past the file is the file's own count.
    if (c[2].empty()) {
      EXPECT_EQ(got.rows, base.rows) << c[0];
    }
  }
}

TEST(SQLite, OpeningErrorsOfTheFileSystemComeBackUnchanged) {
  auto db = openSQLite("/nonexistent/rpmdb.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "open /nonexistent/rpmdb.sqlite: no such file or directory");
}

TEST(SQLite, RecordDamage) {
  std::string manyNulls;
  putBE(manyNulls, 0x828003, 3);  // header length 32771 as a varint
  manyNulls += std::string(32768, '\0');
  std::string justEnough;
  putBE(justEnough, 0x828002, 3);
  justEnough += std::string(32767, '\0');
  struct Case {
    const char* name;
    std::string payload;
    const char* want;
  } cases[] = {
      {"empty", "", "a row has an unreadable header length"},
      {"header shorter than itself", std::string(1, '\0'), "a row has an unreadable header length"},
      {"header past the row", "\x05\x01", "a row has an unreadable header length"},
      {"type running off the end", "\x03\x01\x81", "a row has an unreadable column type"},
      {"reserved 10", "\x02\x0a", "a row uses column type 10, which the format reserves"},
      {"reserved 11", "\x02\x0b", "a row uses column type 11, which the format reserves"},
      {"text past the end", "\x02\x0f", "a row claims a 1 byte column with 0 bytes left"},
      {"integer past the end", "\x02\x06\x01", "a row claims a 8 byte column with 1 bytes left"},
      {"type too large to be a size", "\x0a\xff\xff\xff\xff\xff\xff\xff\xff\xff",
       "a row claims a -6 byte column with 0 bytes left"},
      {"more columns than a table holds", manyNulls, "a row has more than 32767 columns, which no SQLite table holds"},
      {"as many columns as a table holds", justEnough, ""},
  };
  for (const auto& c : cases) {
    auto row = parseRecord(c.payload);
    EXPECT_EQ(row ? "" : row.error().message(), c.want) << c.name;
  }
}

// SQLite pages built from parts, for structures no tool writes.
// A varint of up to 56 bits.
std::string varint(uint64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>(v & 0x7f));
    v >>= 7;
  } while (v);
  for (size_t i = 0; i + 1 < s.size(); ++i) s[i] = static_cast<char>(s[i] | 0x80);
  return s;
}

constexpr int kPage = 512;

// A file of n pages whose page 1 names table t at root page 2.
std::string fileOf(uint32_t n) {
  std::string f(static_cast<size_t>(n) * kPage, '\0');
  std::string head("SQLite format 3\0", 16);
  putBE(head, kPage, 2);
  head += std::string(82, '\0');
  f.replace(0, 100, head);
  std::string count;
  putBE(count, n, 4);
  f.replace(28, 4, count);
  // The schema row: 'table', 't', 't', 2, 'x'.
  std::string rec = std::string("\x06\x17\x0f\x0f\x01\x0f", 6) + "tablett" + std::string("\x02", 1) + "x";
  std::string cell = varint(rec.size()) + varint(1) + rec;
  const size_t at = kPage - cell.size();
  f.replace(at, cell.size(), cell);
  f[100] = 13;
  f[103] = 0;
  f[104] = 1;
  f[108] = static_cast<char>(at >> 8);
  f[109] = static_cast<char>(at & 0xff);
  return f;
}

// Makes page n an interior page with the given cell children and right-most child.
void interior(std::string& f, uint32_t n, const std::vector<uint32_t>& kids, uint32_t right) {
  const size_t p = static_cast<size_t>(n - 1) * kPage;
  f[p] = 5;
  f[p + 3] = static_cast<char>(kids.size() >> 8);
  f[p + 4] = static_cast<char>(kids.size() & 0xff);
  std::string r;
  putBE(r, right, 4);
  f.replace(p + 8, 4, r);
  size_t cell = kPage;
  for (size_t i = 0; i < kids.size(); ++i) {
    cell -= 8;
    std::string c;
    putBE(c, kids[i], 4);
    c += std::string("\x01\0\0\0", 4);
    f.replace(p + cell, 8, c);
    f[p + 12 + 2 * i] = static_cast<char>(cell >> 8);
    f[p + 13 + 2 * i] = static_cast<char>(cell & 0xff);
  }
}

// Makes page n a leaf whose one cell is given whole.
void leaf(std::string& f, uint32_t n, const std::string& cell) {
  const size_t p = static_cast<size_t>(n - 1) * kPage;
  f[p] = 13;
  f[p + 4] = cell.empty() ? 0 : 1;
  const size_t at = kPage - cell.size();
  f.replace(p + at, cell.size(), cell);
  f[p + 8] = static_cast<char>(at >> 8);
  f[p + 9] = static_cast<char>(at & 0xff);
}

std::string oneRowCell() {
  const std::string rec = std::string("\x02\x11", 2) + "hi";
  return varint(rec.size()) + varint(7) + rec;
}

// Counts the reads made through it.
class CountingReader final : public platform::ReaderAt {
 public:
  CountingReader(std::string data, int* reads) : data_(std::move(data)), r_(data_), reads_(reads) {}
  int64_t Size() const override { return r_.Size(); }
  platform::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    ++*reads_;
    return r_.ReadAt(buf, n, off);
  }

 private:
  std::string data_;
  platform::StringReader r_;
  int* reads_;
};

struct Walked {
  int rows = 0;
  std::string error;
};
Walked walk(std::string bytes, Step each = Step::kNext, int* reads = nullptr) {
  int ignored = 0;
  auto db = openSQLite(std::make_unique<CountingReader>(std::move(bytes), reads ? reads : &ignored));
  EXPECT_TRUE(db);
  Walked w;
  auto root = db->rootPage("t");
  EXPECT_TRUE(root);
  if (reads) *reads = 0;
  auto s = db->eachRow(*root, [&](const sqliteRow&) -> platform::Result<Step> {
    ++w.rows;
    return each;
  });
  if (!s) w.error = s.error().message();
  return w;
}

TEST(SQLite, LongChainsOfInteriorPagesNeedNoDeepStack) {
  constexpr uint32_t kChain = 100000;
  // Each page's right-most child is the next one.
  std::string right = fileOf(kChain + 2);
  for (uint32_t n = 2; n <= kChain + 1; ++n) interior(right, n, {}, n + 1);
  leaf(right, kChain + 2, oneRowCell());
  Walked w = walk(std::move(right));
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.rows, 1);

  // Each page's first cell is the next one, so the walk goes down the whole
  // chain and back up, where the right-most child 0 is outside the file.
  std::string left = fileOf(kChain + 2);
  for (uint32_t n = 2; n <= kChain + 1; ++n) interior(left, n, {n + 1}, 0);
  leaf(left, kChain + 2, oneRowCell());
  w = walk(std::move(left));
  EXPECT_EQ(w.rows, 1);
  EXPECT_EQ(w.error, "page 0 is outside the 100002 pages this file has");
}

TEST(SQLite, StoppingOnTheFirstRowReadsNoFurtherPage) {
  std::string f = fileOf(5);
  interior(f, 2, {3, 4}, 5);
  for (uint32_t n : {3u, 4u, 5u}) leaf(f, n, oneRowCell());
  int reads = 0;
  Walked w = walk(f, Step::kStop, &reads);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.rows, 1);
  EXPECT_EQ(reads, 2);  // the root and its first leaf
  w = walk(f);
  EXPECT_EQ(w.rows, 3);
}

TEST(SQLite, AClaimedLengthReservesNothingUnread) {
  // A row claiming 256 MiB with one overflow page behind it.
  constexpr int64_t kClaim = 268435456;
  const int64_t m = ((kPage - 12) * 32 / 255) - 23;
  const int64_t k = m + ((kClaim - m) % (kPage - 4));
  const int64_t local = k <= kPage - 35 ? k : m;
  std::string cell = varint(kClaim) + varint(1) + std::string(static_cast<size_t>(local), 'a');
  putBE(cell, 3, 4);
  std::string f = fileOf(3);
  leaf(f, 2, cell);
  f.replace(2 * kPage + 4, kPage - 4, std::string(kPage - 4, 'b'));
  pkgdb::payloadPeakForTest() = 0;
  Walked w = walk(std::move(f));
  EXPECT_EQ(w.error, "a row is 268435456 bytes and only " + std::to_string(local + kPage - 4) + " could be read");
  EXPECT_GT(pkgdb::payloadPeakForTest(), 0u);
  EXPECT_LE(pkgdb::payloadPeakForTest(), 4096u);
}

TEST(SQLite, PageReadsStayInsideTheFile) {
  auto db = openSQLite(fixtures() / "base.db");
  ASSERT_TRUE(db);
  auto p = db->page(1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 512u);
  const std::string outside = "page 0 is outside the " + std::to_string(db->pages()) + " pages this file has";
  EXPECT_EQ(db->page(0).error().message(), outside);
  EXPECT_FALSE(db->page(db->pages() + 1));
  EXPECT_TRUE(db->Close());
}

}  // namespace

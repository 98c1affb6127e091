/*
 * Reads SQLite table rows straight from the file format, with no SQLite library. openSQLite checks
 * the file header and fixes the page size, usable size and page count that later reads rely on.
 * eachRow then walks a table's b-tree from its root page: readPage fetches a page, payloadInto
 * joins a row's bytes from the leaf and its overflow pages, and parseRecord splits them into
 * columns for the callback. rootPage uses the same walk on page 1 to find where a named table
 * starts. Sets of seen page numbers end the walk when a damaged file loops.
 */
#include "pkgdb/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/quote.h"

namespace pkgdb {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Interior pages on the walk's path keep their bytes up to this depth; below
// it (only a damaged file nests this deep) a page is read again when the walk
// comes back to it, so memory stays a few numbers per level.
constexpr size_t kKeptLevels = 32;

// A database file read by positioned reads through one descriptor.
class FileAt final : public platform::ReaderAt {
 public:
  // Takes over fd, which the destructor closes. A size of -1 means it is not known.
  FileAt(int fd, int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileAt() override { ::close(fd_); }
  int64_t Size() const override { return size_; }
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    // Goes on after short reads and interrupted calls, so a successful read returns fewer than n
    // bytes only at the end of the file.
    size_t got = 0;
    while (got < n) {
      ssize_t k = ::pread(fd_, buf + got, n - got, off + static_cast<int64_t>(got));
      if (k < 0) {
        if (errno == EINTR) continue;
        return Fail(Error::FromErrno("read", path_));
      }
      if (k == 0) break;
      got += static_cast<size_t>(k);
    }
    return got;
  }

 private:
  int fd_;
  int64_t size_;
  std::string path_;
};

uint32_t u16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8) | static_cast<uint8_t>(b[at + 1]);
}
uint32_t u32(std::string_view b, size_t at) {
  return (u16(b, at) << 16) | u16(b, at + 2);
}

// A varint starting at pos that must end before end; false when it would not.
bool varint(std::string_view b, size_t pos, size_t end, uint64_t* v, size_t* len) {
  // Each of the first eight bytes gives seven bits and a high bit that says more follow; a ninth
  // gives all eight, 64 in total. The bytes 0x81 0x00 read as 1 * 128 + 0 = 128.
  uint64_t x = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (pos + i >= end) return false;
    const auto c = static_cast<uint8_t>(b[pos + i]);
    if (i == 8) {
      *v = (x << 8) | c;
      *len = 9;
      return true;
    }
    x = (x << 7) | (c & 0x7f);
    if ((c & 0x80) == 0) {
      *v = x;
      *len = i + 1;
      return true;
    }
  }
  return false;
}

// Page numbers seen in one walk or one overflow chain. Dense for the files
// whose size is known, hashed otherwise.
class PageSet {
 public:
  explicit PageSet(uint32_t pages) {
    // One bit a page, so the bitmap takes about 16 MiB at its limit of 2^27 pages; larger files
    // use the hashed set.
    if (pages <= (1u << 27)) bits_.assign(pages / 64 + 1, 0);
  }
  // False when n was already there.
  bool insert(uint32_t n) {
    if (!bits_.empty() && n / 64 < bits_.size()) {
      uint64_t& w = bits_[n / 64];
      const uint64_t m = uint64_t{1} << (n % 64);
      if (w & m) return false;
      w |= m;
      return true;
    }
    return sparse_.insert(n).second;
  }

 private:
  std::vector<uint64_t> bits_;
  std::unordered_set<uint32_t> sparse_;
};

// The few pages of a usual overflow chain, searched in a line; a long one
// moves to a hashed set.
class ChainSet {
 public:
  bool insert(uint32_t n) {
    if (sparse_.empty()) {
      if (std::find(few_.begin(), few_.end(), n) != few_.end()) return false;
      if (few_.size() < 64) {
        few_.push_back(n);
        return true;
      }
      sparse_.insert(few_.begin(), few_.end());
    }
    return sparse_.insert(n).second;
  }

 private:
  std::vector<uint32_t> few_;
  std::unordered_set<uint32_t> sparse_;
};

int64_t signedBE(std::string_view b, size_t at, size_t n) {
  // Starting from all ones for a set sign bit extends the sign: the two bytes FF FE give -2. It
  // reads b[at] up front, so n must be at least 1.
  uint64_t v = static_cast<uint8_t>(b[at]) & 0x80 ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return static_cast<int64_t>(v);
}

// The largest capacity a payload buffer has reached on this thread, read back through
// payloadPeakForTest.
thread_local size_t payloadPeak = 0;

}  // namespace

size_t& payloadPeakForTest() { return payloadPeak; }

sqliteDB::sqliteDB(sqliteDB&&) noexcept = default;
sqliteDB& sqliteDB::operator=(sqliteDB&&) noexcept = default;
sqliteDB::~sqliteDB() = default;

Result<sqliteDB> openSQLite(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Error::FromErrno("open", path));
  struct stat st {};
  const int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  return openSQLite(std::make_unique<FileAt>(fd, size, path));
}

Result<sqliteDB> openSQLite(std::unique_ptr<platform::ReaderAt> source) {
  char head[100];
  auto got = source->ReadAt(head, sizeof head, 0);
  if (!got) return Fail(got.error());
  if (*got < sizeof head || std::memcmp(head, kMagic, sizeof kMagic) != 0) {
    return Fail("this is not a SQLite file");
  }
  const std::string_view h(head, sizeof head);
  int size = static_cast<int>(u16(h, 16));
  // 65536 does not fit the two-byte field, so the format writes it as 1.
  if (size == 1) size = 65536;
  if (size < 512 || (size & (size - 1)) != 0) {
    return Fail(fmt::format("the page size is {}, which is not a power of two between 512 and 65536", size));
  }
  const int reserved = static_cast<uint8_t>(head[20]);
  const int usable = size - reserved;
  if (usable < 480) {
    return Fail(fmt::format("the pages reserve {} bytes, leaving {}, which is too few to hold a row", reserved,
                            usable));
  }
  // The header's count is used unless it is zero or more than the whole pages the file has; a
  // 10-page file claiming 50 counts as 10.
  uint64_t count = u32(h, 28);
  if (const int64_t bytes = source->Size(); bytes >= 0) {
    const uint64_t whole = static_cast<uint64_t>(bytes) / static_cast<uint64_t>(size);
    if (count == 0 || count > whole) count = whole;
  }
  if (count == 0) return Fail("the file holds no whole page");
  sqliteDB db;
  db.f_ = std::move(source);
  db.pageSize_ = size;
  db.usable_ = usable;
  db.pages_ = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  return db;
}

Status sqliteDB::Close() {
  f_.reset();
  return {};
}

Status sqliteDB::readPage(uint32_t number, std::string* buf) const {
  if (number < 1 || number > pages_) {
    return Fail(fmt::format("page {} is outside the {} pages this file has", number, pages_));
  }
  buf->resize(static_cast<size_t>(pageSize_));
  // Pages are numbered from 1, with page 1 at offset 0; page 3 of 4096 bytes starts at 8192.
  auto got = f_->ReadAt(buf->data(), buf->size(),
                        static_cast<int64_t>(pageSize_) * (static_cast<int64_t>(number) - 1));
  if (!got) return Fail(got.error());
  // A short read leaves zeros rather than bytes of the page the reused buffer held before.
  if (*got < buf->size()) std::memset(buf->data() + *got, 0, buf->size() - *got);
  return {};
}

Result<std::string> sqliteDB::page(uint32_t number) const {
  std::string buf;
  if (auto s = readPage(number, &buf); !s) return Fail(s.error());
  return buf;
}

Result<std::string> sqliteDB::leafPayload(std::string_view leaf, int64_t offset) const {
  std::string out, scratch;
  if (auto s = payloadInto(leaf, offset, &out, &scratch); !s) return Fail(s.error());
  return out;
}

// Rebuilds one row's payload in out. leaf must not view out or scratch, since both are overwritten
// while leaf is in use.
Status sqliteDB::payloadInto(std::string_view leaf, int64_t offset, std::string* out, std::string* scratch) const {
  const size_t len = leaf.size();
  if (offset < 0 || static_cast<uint64_t>(offset) >= len) return Fail("a cell pointer points outside its page");
  const auto a = static_cast<size_t>(offset);
  uint64_t total = 0, rowid = 0;
  size_t n1 = 0, n2 = 0;
  if (!varint(leaf, a, len, &total, &n1)) return Fail("a cell has an unreadable payload length");
  if (!varint(leaf, a + n1, len, &rowid, &n2)) return Fail("a cell has an unreadable row id");
  const size_t s = a + n1 + n2;
  if (total > kMaxPayload) {
    return Fail(fmt::format("a row claims to be {} bytes, past the {} this reads", total, kMaxPayload));
  }
  const auto p = static_cast<int64_t>(total);
  const int64_t u = usable_;
  const int64_t x = u - 35;
  int64_t local = p;
  // A payload longer than x spills, and the share kept on the leaf is chosen so the overflow pages
  // fill up if possible. With u = 4096, x is 4061 and m is 489: 5000 bytes keep 489 + 4511 % 4092
  // = 908 and spill 4092, one full page. For 4500 bytes k would be 4500, past x, so only m = 489
  // stay.
  if (p > x) {
    const int64_t m = ((u - 12) * 32 / 255) - 23;
    const int64_t k = m + ((p - m) % (u - 4));
    local = k <= x ? k : m;
  }
  if (local < 0 || s + static_cast<size_t>(local) > len) {
    return Fail(fmt::format("a cell says it holds {} bytes on the page, which do not fit", local));
  }
  // The buffer grows with what is read: a row's declared length alone never
  // makes the reader hold that much.
  out->assign(leaf.substr(s, static_cast<size_t>(local)));
  if (local == p) {
    payloadPeak = std::max(payloadPeak, out->capacity());
    return {};
  }
  const size_t at = s + static_cast<size_t>(local);
  if (at + 4 > len) return Fail("a spilled row does not name its overflow page");
  uint32_t next = u32(leaf, at);
  ChainSet seen;
  const auto want = static_cast<size_t>(p);
  // Each overflow page starts with the number of the next, zero for the last, followed by up to u
  // - 4 bytes of data.
  while (next != 0 && out->size() < want) {
    if (!seen.insert(next)) return Fail(fmt::format("overflow page {} appears twice, so the file is damaged", next));
    if (auto r = readPage(next, scratch); !r) return r;
    if (scratch->size() < 4) return Fail(fmt::format("overflow page {} is too short", next));
    const size_t n = std::min(static_cast<size_t>(u - 4), want - out->size());
    if (scratch->size() < n + 4) {
      return Fail(fmt::format("overflow page {} cannot hold the {} bytes it should", next, n));
    }
    out->append(*scratch, 4, n);
    payloadPeak = std::max(payloadPeak, out->capacity());
    next = u32(*scratch, 0);
  }
  if (out->size() != want) {
    return Fail(fmt::format("a row is {} bytes and only {} could be read", want, out->size()));
  }
  return {};
}

Result<sqliteRow> parseRecord(std::string_view payload) {
  const size_t len = payload.size();
  uint64_t head = 0;
  size_t n = 0;
  // The header length counts its own varint too, so it cannot be smaller than n.
  if (!varint(payload, 0, len, &head, &n) || head < n || head > len) {
    return Fail("a row has an unreadable header length");
  }
  std::vector<uint64_t> types;
  for (size_t pos = n; pos < head;) {
    uint64_t t = 0;
    size_t k = 0;
    if (!varint(payload, pos, len, &t, &k)) return Fail("a row has an unreadable column type");
    if (types.size() == kMaxColumns) {
      return Fail(fmt::format("a row has more than {} columns, which no SQLite table holds", kMaxColumns));
    }
    types.push_back(t);
    pos += k;
  }
  // Bytes taken by column types 0 to 9: type 5 takes 6, type 6 and the float type 7 take 8, and 0,
  // 8 and 9 store nothing after the header.
  static constexpr int64_t kIntSize[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  sqliteRow row;
  row.reserve(types.size());
  size_t off = static_cast<size_t>(head);
  for (uint64_t t : types) {
    const auto kind = static_cast<int64_t>(t);
    if (kind == 10 || kind == 11) return Fail(fmt::format("a row uses column type {}, which the format reserves", kind));
    // From type 12 up the size is in the type itself: 12 and 13 are empty, and 25 is (25 - 12) / 2
    // = 6 bytes.
    int64_t size = 0;
    if (kind >= 0 && kind <= 9) {
      size = kIntSize[kind];
    } else {
      // Wrapping arithmetic, so a serial type too large to be a size comes
      // out negative (or absurd) and is refused below.
      size = static_cast<int64_t>(t - 12) / 2;
    }
    const auto left = static_cast<int64_t>(len - off);
    if (size < 0 || size > left) {
      return Fail(fmt::format("a row claims a {} byte column with {} bytes left", size, left));
    }
    sqliteValue v;
    v.kind = kind;
    if (kind >= 1 && kind <= 6) {
      v.num = signedBE(payload, off, static_cast<size_t>(size));
    } else if (kind == 9) {
      v.num = 1;
    } else if (kind >= 12) {
      v.bytes = payload.substr(off, static_cast<size_t>(size));
    }
    row.push_back(v);
    off += static_cast<size_t>(size);
  }
  return row;
}

Status sqliteDB::eachRow(uint32_t root, const RowFn& fn) const {
  struct Frame {
    uint32_t page;
    uint32_t next;   // the next cell whose child is visited
    uint32_t cells;
    size_t pointers;  // where the cell pointer array starts
    size_t header;    // where the page header starts
    std::string bytes;  // empty once dropped
  };
  PageSet visited(pages_);
  std::vector<Frame> path;
  // Reused from row to row; the next row overwrites payload, so a callback should copy what it
  // wants to keep.
  std::string leaf, payload, scratch;
  bool stopped = false;

  // Visits page n: a leaf hands over its rows; an interior page joins the path.
  auto visit = [&](uint32_t n) -> Status {
    // A child that points back to an ancestor, or is shared by two parents, ends the walk here.
    if (!visited.insert(n)) return Fail(fmt::format("page {} appears twice in one tree, so the file is damaged", n));
    if (auto s = readPage(n, &leaf); !s) return s;
    // Page 1 starts with the 100-byte file header, and its own page header follows it.
    const size_t h = n == 1 ? 100 : 0;
    if (leaf.size() < h + 8) return Fail(fmt::format("page {} is too short to hold its own header", n));
    const auto type = static_cast<uint8_t>(leaf[h]);
    const uint32_t cells = u16(leaf, h + 3);
    // Interior pages have four more header bytes, for the right-most child.
    const size_t hlen = type == 2 || type == 5 ? 12 : 8;
    if (h + hlen + 2 * static_cast<size_t>(cells) > leaf.size()) {
      return Fail(fmt::format("page {} says it holds {} cells, which do not fit", n, cells));
    }
    if (type == 5) {
      Frame f{n, 0, cells, h + hlen, h, {}};
      if (path.size() < kKeptLevels) f.bytes = leaf;
      path.push_back(std::move(f));
      return {};
    }
    if (type != 13) {
      return Fail(fmt::format("page {} is type {}, and a table b-tree holds only leaf and interior table pages", n,
                              type));
    }
    for (uint32_t i = 0; i < cells; ++i) {
      const uint32_t p = u16(leaf, h + hlen + 2 * static_cast<size_t>(i));
      if (auto s = payloadInto(leaf, p, &payload, &scratch); !s) return s;
      auto row = parseRecord(payload);
      if (!row) return Fail(row.error());
      auto step = fn(*row);
      if (!step) return Fail(step.error());
      if (*step == Step::kStop) {
        // visit returns success for a stop as well, so this flag is what tells the loop to end.
        stopped = true;
        return {};
      }
    }
    return {};
  };

  if (auto s = visit(root); !s || stopped) return s;
  std::string reread;
  while (!path.empty()) {
    Frame& top = path.back();
    const std::string* bytes = &top.bytes;
    if (top.bytes.empty()) {
      if (auto s = readPage(top.page, &reread); !s) return s;
      bytes = &reread;
    }
    uint32_t child = 0;
    // An interior page with N cells has N + 1 children: for 2 cells, the children of cells 0 and
    // 1, then the one in the page header.
    if (top.next < top.cells) {
      const uint32_t p = u16(*bytes, top.pointers + 2 * static_cast<size_t>(top.next));
      if (static_cast<size_t>(p) + 4 > bytes->size()) {
        return Fail(fmt::format("page {} has a cell pointer past the end", top.page));
      }
      child = u32(*bytes, p);
      // Advanced before visit, which may push to path and so leave top dangling.
      ++top.next;
    } else {
      // The right-most child is the page's last: its frame is done.
      child = u32(*bytes, top.header + 8);
      path.pop_back();
    }
    if (auto s = visit(child); !s || stopped) return s;
  }
  return {};
}

Result<uint32_t> sqliteDB::rootPage(std::string_view name) const {
  int64_t found = 0;
  bool matched = false;
  // Page 1 is the root of SQLite's schema table, whose columns start with type, name, tbl_name and
  // rootpage; hence row[3] below.
  auto s = eachRow(1, [&](const sqliteRow& row) -> Result<Step> {
    if (row.size() >= 4 && row[0].text() == "table" && row[1].text() == name) {
      found = row[3].Int();
      matched = true;
      return Step::kStop;
    }
    return Step::kNext;
  });
  if (!s) return Fail(s.error());
  // The range is checked before narrowing to 32 bits. A virtual table is listed with root page 0
  // and so is refused like a missing one.
  if (!matched || found <= 0 || found > UINT32_MAX) {
    return Fail(fmt::format("this database has no table called {}", platform::Quote(name)));
  }
  return static_cast<uint32_t>(found);
}

}  // namespace pkgdb

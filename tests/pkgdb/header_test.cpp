#include "pkgdb/header.h"

#include <gtest/gtest.h>

#include "pkgdb/fixture.h"
#include "pkgdb/rpmdb.h"

namespace {

using pkgdb::parseHeader;
using pkgdb::PackageFile;
using pkgdb_test::HeaderBlob;
using pkgdb_test::putBE;

std::string errorOf(const std::string& blob) {
  auto h = parseHeader(blob);
  return h ? "" : h.error().message();
}

std::string counts(int64_t entries, int64_t store, size_t extra = 0) {
  std::string b;
  putBE(b, static_cast<uint64_t>(entries), 4);
  putBE(b, static_cast<uint64_t>(store), 4);
  return b + std::string(extra, '\0');
}

TEST(Header, DamageSentences) {
  struct Case {
    const char* name;
    std::string blob;
    const char* want;
  } cases[] = {
      {"short", "abcde", "a header is 5 bytes, too short to hold its own counts"},
      {"only the magic", std::string("\x8e\xad\xe8\x01\0\0\0\0", 8), "a header is 0 bytes, too short to hold its own counts"},
      {"negative entries", counts(-1, 0), "a header claims -1 entries and a 0 byte store"},
      {"negative store", counts(0, -5), "a header claims 0 entries and a -5 byte store"},
      {"too many entries", counts(1048577, 0), "a header claims 1048577 entries and a 0 byte store"},
      {"too large a store", counts(0, 536870913), "a header claims 0 entries and a 536870913 byte store"},
      // The limits themselves are allowed; the blob is then too short.
      {"as many entries as allowed", counts(1048576, 0), "a header needs 16777224 bytes and holds 8"},
      {"as large a store as allowed", counts(0, 536870912), "a header needs 536870920 bytes and holds 8"},
      {"store cut short", counts(1, 10, 20), "a header needs 34 bytes and holds 28"},
      {"empty", counts(0, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.blob), c.want) << c.name;
}

TEST(Header, EntriesAndTheirValues) {
  HeaderBlob b;
  b.string(1000, "first").string(1000, "second");
  b.strings(1117, {"a", "b", "c"});
  b.int16s(1030, {0x81ed, 0xa1ff});
  b.int32s(1116, {0, -1});
  const std::string blob = b.blob();
  // The magic prefix is dropped, so both forms read alike.
  for (const std::string& form : {blob, b.blob(true)}) {
    auto h = parseHeader(form);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->str(1000), "second");  // a repeated tag keeps the later entry
    EXPECT_EQ(h->strings(1117), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h->ints(1030), (std::vector<int64_t>{0x81ed, 0xa1ff}));  // 16 bits, unsigned
    EXPECT_EQ(h->ints(1116), (std::vector<int64_t>{0, -1}));          // 32 bits, signed
    EXPECT_EQ(h->one(1116), 0);
    EXPECT_TRUE(h->ints(1117).empty());     // a string tag read as integers
    EXPECT_TRUE(h->strings(1030).empty());  // and the other way round
    EXPECT_TRUE(h->strings(4242).empty());
  }
}

TEST(Header, OffsetsAndCountsFromTheFileAreBounded) {
  HeaderBlob b;
  b.string(1000, "kept");
  const auto size = static_cast<int32_t>(b.storeSize());
  b.raw(1117, 8, size, 3);   // at the end of the store: kept, with no strings
  b.raw(1118, 8, 0, 1 << 30);  // far more strings than the store holds
  b.raw(1030, 3, 0, 100);      // integers past the end of the store
  b.raw(1001, 6, -1, 1);       // dropped
  const std::string blob = b.blob();
  auto h = parseHeader(blob);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->entries.contains(1117));
  EXPECT_TRUE(h->strings(1117).empty());
  EXPECT_EQ(h->strings(1118), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(h->ints(1030).empty());
  EXPECT_FALSE(h->entries.contains(1001));

  // One byte past the end the entry is dropped, and the earlier entry of
  // the same tag stands.
  HeaderBlob c;
  c.string(1000, "earlier");
  c.raw(1000, 6, static_cast<int32_t>(c.storeSize()), 1);
  EXPECT_EQ(parseHeader(c.blob())->str(1000), "");
  HeaderBlob d;
  d.string(1000, "earlier");
  d.raw(1000, 6, static_cast<int32_t>(d.storeSize()) + 1, 1);
  EXPECT_EQ(parseHeader(d.blob())->str(1000), "earlier");

  // A string without its NUL ends the list before it.
  HeaderBlob e;
  e.add(1117, 8, std::string("one\0two", 7), 2);
  EXPECT_EQ(parseHeader(e.blob())->strings(1117), (std::vector<std::string>{"one"}));
}

// A package's file tags as rpm writes them.
struct FileTags {
  std::vector<std::string> bases = {"ls", "conf", "ghost", "lib", "link", "doc", "gone"};
  std::vector<std::string> dirs = {"/usr/bin/", "/etc/", "/usr/lib/"};
  std::vector<int64_t> dirIndexes = {0, 1, 1, 2, 0, 2, 2};
  std::vector<std::string> digests = {"AB12", "cd34", "ef56", "", "", "0a0b", "1c1d"};
  std::vector<int64_t> modes = {0100755, 0100644, 0100644, 040755, 0120777, 0100644, 0100644};
  std::vector<int64_t> flags = {0, 1, 0x40, 0, 0, 2, 0};
  std::vector<int> states = {0, 0, 0, 0, 0, 2, 1};
  int64_t algo = 8;
  bool withAlgo = true, withModes = true, withFlags = true, withStates = true;

  std::string blob() const {
    HeaderBlob b;
    b.string(1000, "pkg").strings(1117, bases).strings(1118, dirs).int32s(1116, dirIndexes).strings(1035, digests);
    if (withModes) b.int16s(1030, modes);
    if (withFlags) b.int32s(1037, flags);
    if (withStates) b.chars(1029, states);
    if (withAlgo) b.int32s(5011, {algo});
    return b.blob();
  }
};

struct Listed {
  std::vector<std::string> paths;
  std::vector<PackageFile> files;
  std::string reason;
};
Listed listed(const FileTags& t) {
  const std::string blob = t.blob();
  auto h = parseHeader(blob);
  EXPECT_TRUE(h);
  Listed l;
  l.files = h->files(&l.reason);
  for (const auto& f : l.files) l.paths.push_back(f.Path);
  return l;
}

TEST(Header, CheckableFiles) {
  FileTags t;
  Listed l = listed(t);
  EXPECT_EQ(l.reason, "");
  // The folder and the link have no digest, the ghost is rpm's only by
  // name, and the doc left out and the file another package replaced are
  // not this package's copies.
  EXPECT_EQ(l.paths, (std::vector<std::string>{"/usr/bin/ls", "/etc/conf"}));
  ASSERT_EQ(l.files.size(), 2u);
  EXPECT_EQ(l.files[0].Digest, "ab12");
  EXPECT_EQ(l.files[0].Algo, 8);

  // Without modes, flags and states nothing is skipped but what has no digest.
  t.withModes = t.withFlags = t.withStates = t.withAlgo = false;
  l = listed(t);
  EXPECT_EQ(l.paths,
            (std::vector<std::string>{"/usr/bin/ls", "/etc/conf", "/etc/ghost", "/usr/lib/doc", "/usr/lib/gone"}));
  EXPECT_EQ(l.files[0].Algo, 1);  // md5 when no algorithm is recorded
}

TEST(Header, ReasonsNoFileCanBeChecked) {
  struct Case {
    const char* name;
    void (*change)(FileTags&);
    const char* want;
  } cases[] = {
      {"no files", [](FileTags& t) { t.bases.clear(); t.dirIndexes.clear(); t.digests.clear(); }, ""},
      {"folder numbers", [](FileTags& t) { t.dirIndexes.pop_back(); }, "it lists 7 files and 6 folder numbers"},
      {"no hashes", [](FileTags& t) { t.digests.clear(); }, "it records no hashes for its files"},
      {"hashes", [](FileTags& t) { t.digests.pop_back(); }, "it lists 7 files and 6 hashes"},
      // Checked for every file, the skipped ones too.
      {"folder out of range", [](FileTags& t) { t.dirIndexes[3] = 5; }, "file \"lib\" points at folder 5, and it lists 3 folders"},
      {"negative folder", [](FileTags& t) { t.dirIndexes[6] = -1; }, "file \"gone\" points at folder -1, and it lists 3 folders"},
  };
  for (const auto& c : cases) {
    FileTags t;
    c.change(t);
    Listed l = listed(t);
    EXPECT_EQ(l.reason, c.want) << c.name;
    EXPECT_TRUE(l.files.empty()) << c.name;
  }
}

TEST(Header, AlgorithmNames) {
  const std::pair<int64_t, const char*> names[] = {{1, "md5"},     {2, "sha1"},   {8, "sha256"}, {9, "sha384"},
                                                   {10, "sha512"}, {11, "sha224"}, {3, "hash algorithm 3"}};
  for (const auto& [code, name] : names) EXPECT_EQ(pkgdb::AlgoName(code), name);
}

TEST(Header, RowsOfThePackageTable) {
  auto pkg = [](std::vector<pkgdb::sqliteValue> row) { return pkgdb::packageOfRow(row); };
  pkgdb::sqliteValue id{1, 7, {}}, null{0, 0, {}};
  EXPECT_EQ(pkg({id, null}).Unreadable, "its row in the database holds no header");
  EXPECT_EQ(pkg({}).Unreadable, "its row in the database holds no header");
  EXPECT_EQ(pkg({id, {13, 0, "abc"}}).Unreadable, "a header is 3 bytes, too short to hold its own counts");
  // The header is the last column with bytes, whatever its kind.
  const std::string blob = FileTags().blob();
  auto p = pkg({{12, 0, blob}, null});
  EXPECT_EQ(p.Unreadable, "");
  EXPECT_EQ(p.Name, "pkg");
  EXPECT_EQ(p.Files.size(), 2u);
}

}  // namespace

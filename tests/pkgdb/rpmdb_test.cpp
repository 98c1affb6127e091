/*
 * Checks the reading of rpm databases against ones that rpm itself wrote. A script builds the
 * roots on first use and the tests share them, copying the database file out when something must
 * lie beside it. The tested path runs from finding the format by file name, through opening the
 * file and reading its rows, to parsing header blobs into checkable files. Other tests cover
 * formats that cannot be read, a leftover write-ahead log and databases that list nothing.
 */
#include "pkgdb/rpmdb.h"

#include <gtest/gtest.h>

#include <map>

#include "pkgdb/fixture.h"
#include "platform/digest.h"

namespace {

using pkgdb_test::TempDir;

// Roots with databases written by Debian's rpm, made once for the program.
const TempDir& roots() {
  // A static, not a leaked pointer, so that the folder goes at exit.
  static TempDir dir;
  // Runs on the first call only. A failing script is reported in whichever test came first, with
  // its build log, and later calls return the folder as it was left.
  static const bool made = [] {
    auto* d = &dir;
    EXPECT_EQ(d->sh(std::string("sh ") + KELT_TEST_DATA + "/pkgdb/rpm_fixture.sh ."), 0) << d->read("build.log");
    return true;
  }();
  (void)made;
  return dir;
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded and an
// empty map returned.
std::map<std::string, std::vector<pkgdb::PackageFile>> listOf(const std::string& root) {
  auto db = pkgdb::Open(root + "/var/lib/rpm");
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  std::map<std::string, std::vector<pkgdb::PackageFile>> out;
  if (!db) return out;
  auto pkgs = db->Packages();
  EXPECT_TRUE(pkgs) << (pkgs ? "" : pkgs.error().message());
  if (!pkgs) return out;
  for (const auto& p : *pkgs) {
    EXPECT_EQ(p.Unreadable, "") << p.Name;
    out[p.Name] = p.Files;
  }
  EXPECT_TRUE(db->Close());
  return out;
}

TEST(RpmDB, PackagesOfADatabaseRpmWrote) {
  const TempDir& dir = roots();
  struct Case {
    const char* root;
    // Checkable files by package. demo has 403 in the plain root; leaving out its README, or
    // losing one file to demo-over, makes 402.
    std::map<std::string, size_t> files;
    const char* absent;  // a file rpm lists that must not be checked
  } cases[] = {
      {"plain", {{"demo", 403}}, "/var/lib/demo/state"},
      {"nodocs", {{"demo", 402}}, "/usr/share/doc/demo/README"},
      {"replaced", {{"demo", 402}, {"demo-over", 1}}, ""},
  };
  for (const auto& c : cases) {
    const std::string root = dir / c.root;
    const auto list = listOf(root);
    ASSERT_EQ(list.size(), c.files.size()) << c.root;
    for (const auto& [name, count] : c.files) {
      ASSERT_TRUE(list.contains(name)) << c.root;
      const auto& files = list.at(name);
      EXPECT_EQ(files.size(), count) << c.root << " " << name;
      for (const auto& f : files) {
        // Algorithm 8 is SHA-256, which the comparison of hashes below relies on.
        EXPECT_EQ(f.Algo, 8);
        EXPECT_NE(f.Path, c.absent);
        // Installed and untouched, every file hashes to what rpm recorded.
        EXPECT_EQ(f.Digest, platform::Sha256Hex(dir.read(std::string(c.root) + f.Path))) << f.Path;
      }
    }
  }
  // The file demo-over took over is checked as demo-over's only.
  const auto replaced = listOf(dir / "replaced");
  for (const auto& f : replaced.at("demo")) EXPECT_NE(f.Path, "/usr/bin/demo");
  EXPECT_EQ(replaced.at("demo-over")[0].Path, "/usr/bin/demo");
}

TEST(RpmDB, HeaderBlobsTakenOutOfTheDatabase) {
  const TempDir& dir = roots();
  // The sqlite3 tool writes each blob to a file named after its hnum, so these bytes have not
  // passed through the reader tested above. The select also prints byte counts, which go to
  // /dev/null.
  ASSERT_EQ(dir.sh("mkdir -p blobs && cd blobs && /usr/bin/sqlite3 ../replaced/var/lib/rpm/rpmdb.sqlite "
                   "\"select writefile('h' || hnum || '.bin', blob) from Packages\" >/dev/null"),
            0);
  const std::string blob = dir.read("blobs/h1.bin");
  ASSERT_GT(blob.size(), 4096u);  // bigger than a page: it came through overflow pages
  auto h = pkgdb::parseHeader(blob);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->str(pkgdb::kTagName), "demo");
  std::string reason;
  EXPECT_EQ(h->files(&reason).size(), 402u);
  // The header keeps all 408 names; files() leaves out the six that are not to be checked.
  EXPECT_EQ(h->strings(pkgdb::kTagBaseNames).size(), 408u);

  const std::string prefixed = std::string("\x8e\xad\xe8\x01\0\0\0\0", 8) + blob;
  auto same = pkgdb::parseHeader(prefixed);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->entries.size(), h->entries.size());
  EXPECT_EQ(same->files(&reason).size(), 402u);

  // The counts inside the blob still ask for the full size, so one lost byte shows as needing N
  // bytes and holding N - 1.
  const std::string cut = blob.substr(0, blob.size() - 1);
  EXPECT_EQ(pkgdb::parseHeader(cut).error().message(),
            "a header needs " + std::to_string(blob.size()) + " bytes and holds " + std::to_string(cut.size()));
  // A header that fails to parse still gives a package, with the parse error in Unreadable.
  EXPECT_EQ(pkgdb::packageOfRow({{1, 1, {}}, {12, 0, cut}}).Unreadable, pkgdb::parseHeader(cut).error().message());
}

TEST(RpmDB, FormatsByFileName) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* want;  // the format, or Open's error with the folder as F
  } cases[] = {
      {"both", {"rpmdb.sqlite", "Packages"}, "sqlite"},
      {"ndb", {"Packages.db"}, "F holds the ndb format: this build cannot read that rpm database format"},
      {"bdb", {"Packages"}, "F holds the bdb format: this build cannot read that rpm database format"},
      {"none", {}, "F holds no rpm database: no rpmdb.sqlite, no Packages.db and no Packages"},
  };
  for (const auto& c : cases) {
    const std::string folder = dir / c.name;
    std::filesystem::create_directories(folder);
    for (const char* f : c.files) {
      // This format is really opened, so it needs a true database. The others are told by name
      // alone, and empty files do.
      if (std::string(f) == "rpmdb.sqlite") {
        ASSERT_EQ(dir.sh(std::string("cp ") + (roots() / "plain/var/lib/rpm/rpmdb.sqlite") + " " + c.name + "/"), 0);
      } else {
        dir.write(std::string(c.name) + "/" + f, "");
      }
    }
    auto db = pkgdb::Open(folder);
    std::string want = c.want;
    if (auto at = want.find('F'); at == 0) want.replace(0, 1, folder);
    if (db) {
      EXPECT_EQ(db->format, want) << c.name;
    } else {
      EXPECT_EQ(db.error().message(), want) << c.name;
      // A known format that this build cannot read is told apart from a folder with no database at
      // all.
      EXPECT_EQ(pkgdb::IsNotReadable(db.error()), std::string(c.name) == "ndb" || std::string(c.name) == "bdb")
          << c.name;
    }
  }
  // A folder named like a database is not one.
  std::filesystem::create_directories(dir / "dirs/rpmdb.sqlite");
  dir.write("dirs/Packages", "");
  EXPECT_EQ(*pkgdb::Detect(dir / "dirs"), "bdb");
}

TEST(RpmDB, WriteAheadLogBesideTheFile) {
  TempDir dir;
  ASSERT_EQ(dir.sh("cp " + (roots() / "plain/var/lib/rpm/rpmdb.sqlite") + " ."), 0);
  // An empty log leaves nothing pending. A single byte is enough to set Stale, though x is no
  // valid log, and the database still opens.
  for (const auto& [log, stale] : {std::pair{"", false}, std::pair{"x", true}}) {
    dir.write("rpmdb.sqlite-wal", log);
    auto db = pkgdb::Open(dir.path());
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Stale.empty(), !stale) << log;
    if (stale) {
      EXPECT_EQ(db->Stale,
                "the database has a write-ahead log that has not been folded back in, so this read may be behind "
                "what rpm has recorded");
    }
  }
  std::filesystem::remove(dir / "rpmdb.sqlite-wal");
  EXPECT_EQ(pkgdb::Open(dir.path())->Stale, "");
}

TEST(RpmDB, TablesThatListNothing) {
  TempDir dir;
  ASSERT_EQ(dir.sh("mkdir empty notsqlite && /usr/bin/sqlite3 empty/rpmdb.sqlite "
                   "'CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT NULL)' && "
                   "echo nothing > notsqlite/rpmdb.sqlite"),
            0);
  // An empty table opens and fails only when its packages are asked for; a file that is not SQLite
  // fails in Open already.
  auto empty = pkgdb::Open(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Packages().error().message(), "this database lists no packages, so there is nothing to check");
  EXPECT_EQ(pkgdb::Open(dir / "notsqlite").error().message(),
            dir / "notsqlite/rpmdb.sqlite" + ": this is not a SQLite file");
}

}  // namespace

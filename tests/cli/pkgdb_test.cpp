// kelt rpm, kelt dpkg and kelt sbom driven the way a user drives them: the
// built program, as an unprivileged account when the suite runs as root,
// over roots and databases written by rpm and dpkg themselves, with rpm -Va
// and debsums run on the same roots as the expected answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "pkgdb/fixture.h"
#include "platform/digest.h"
#include "support/keltrun.h"

namespace {

namespace fs = std::filesystem;
using pkgdb_test::HeaderBlob;
using pkgdb_test::TempDir;

using testsupport::Ran;

// std::getline yields no extra element for a closing newline but keeps the empty lines in between,
// which items() needs to find where a block starts. "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The item blocks of a screen report: path and sentence of each.
std::vector<std::string> items(const std::string& screen) {
  std::vector<std::string> out;
  const auto ls = lines(screen);
  for (size_t i = 0; i + 1 < ls.size(); ++i) {
    // A block is an empty line, then a path that is not indented, then a sentence indented by
    // eleven spaces. Asking for all three keeps out verdict and count lines, and the check on i +
    // 2 comes before that line is read.
    if (ls[i].empty() && !ls[i + 1].empty() && ls[i + 1][0] != ' ' && i + 2 < ls.size() &&
        ls[i + 2].starts_with("           ")) {
      // substr(11) drops the indent, so an entry reads "path | sentence". The rpmVa() and
      // debsums() helpers build the same form, so the two sides compare as plain strings.
      out.push_back(ls[i + 1] + " | " + ls[i + 2].substr(11));
    }
  }
  return out;
}

// Base of the rpm, dpkg and sbom fixtures. GoogleTest makes a new object for each test, so each
// one starts with an empty dir_ and may damage its roots freely. A subclass with its own SetUp has
// to call this one first, or run() has no home folder to work in.
class PackageChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    testsupport::HandOver(dir_ / "home");
  }
  // Runs kelt with args as the unprivileged account, in its home folder.
  Ran run(const std::vector<std::string>& args) {
    return testsupport::RunKelt(args, dir_ / "home", testsupport::KeltEnv(dir_ / "home"));
  }
  TempDir dir_;
};

// ---------------------------------------------------------------- rpm

// The roots rpm installed, made once for the program; each test edits a copy.
const TempDir& rpmRoots() {
  // A static, not a leaked pointer, so that the folder goes at exit.
  static TempDir dir;
  // The initialiser of a static runs once, so the slow build happens on the first call. It returns
  // true even when the script fails, so a broken build is reported with its log and not tried
  // again. EXPECT is used because ASSERT needs a function that returns void.
  static const bool made = [] {
    auto* d = &dir;
    EXPECT_EQ(d->sh(std::string("sh ") + KELT_TEST_DATA + "/pkgdb/rpm_fixture.sh rpm"), 0) << d->read("rpm/build.log");
    return true;
  }();
  (void)made;
  return dir;
}

class Rpm : public PackageChecks {
 protected:
  void SetUp() override {
    PackageChecks::SetUp();
    // cp -a keeps modes, times and links as rpm left them, and owners too when the suite runs as
    // root. The plain destination rpm lands in dir_, where root() looks. A failure here is fatal,
    // and GoogleTest then skips the test body.
    ASSERT_EQ(dir_.sh("cp -a " + (rpmRoots() / "rpm") + " rpm"), 0);
  }
  std::string root(const std::string& name) { return dir_ / ("rpm/" + name); }
  // The database lies inside the root it describes, which is why rpmVa() can pass plain
  // /var/lib/rpm as --dbpath together with --root.
  std::string db(const std::string& name) { return root(name) + "/var/lib/rpm"; }
  Ran check(const std::string& name, bool json = false) {
    std::vector<std::string> args = {"rpm", "--db", db(name), "--root", root(name)};
    if (json) args.push_back("--json");
    return run(args);
  }
  // What rpm -Va marks as a changed digest or as missing, as "path | reason".
  std::set<std::string> rpmVa(const std::string& name) {
    // A set, because rpm's order need not be kelt's. Each path gets root(name) put in front, since
    // rpm prints paths as seen from inside the root while kelt prints them in full. The package is
    // fixed as demo, so the helper only suits roots where the damaged files belong to that
    // package.
    std::set<std::string> out;
    for (const auto& l : lines(dir_.out("/usr/bin/rpm -Va --nodeps --noscripts --root " + root(name) +
                                        " --dbpath /var/lib/rpm 2>/dev/null"))) {
      std::smatch m;
      // The optional group skips the one-letter file attribute that rpm prints before the path,
      // such as c for a configuration file.
      if (std::regex_match(l, m, std::regex("missing +(?:[cdglr] )?(/.*)"))) {
        out.insert(root(name) + m[1].str() + " | rpm says it installed this, and it is not here (demo)");
      } else if (std::regex_match(l, m, std::regex("(.........) +(?:[cdglr] )?(/.*)")) && m[1].str()[2] == '5') {
        out.insert(root(name) + m[2].str() + " | its hash does not match what rpm recorded (demo)");
      }
    }
    return out;
  }
};

TEST_F(Rpm, ACleanRootIsOKAndSoAreExcludedDocsAndReplacedFiles) {
  for (const char* name : {"plain", "nodocs", "replaced"}) {
    // The expected answer is checked first: if rpm itself found a difference, the root would be no
    // example of a clean one.
    EXPECT_TRUE(rpmVa(name).empty()) << name;
    Ran r = check(name);
    EXPECT_EQ(r.code, 0) << name << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The nodocs root lists one file fewer than plain, so a document left out at install time
    // counts neither as listed nor as missing.
    const std::string counts = std::string(name) == "plain"    ? "1 package, 403 files listed, 403 read"
                               : std::string(name) == "nodocs" ? "1 package, 402 files listed, 402 read"
                                                               : "2 packages, 403 files listed, 403 read";
    EXPECT_EQ(r.out, "  rpm  " + db(name) + "\n       " + counts +
                         "\n\nOK  every file it could read matches what the operating system recorded.\n\n")
        << name;
  }
}

TEST_F(Rpm, EditedAndDeletedFilesAreWhatRpmVaReports) {
  const std::string r = root("plain");
  dir_.write("rpm/plain/usr/bin/demo", "#!/bin/sh\necho changed\n");
  fs::remove(r + "/usr/share/demo/many/f3");
  fs::remove(r + "/usr/share/doc/demo/README");
  dir_.write("rpm/plain/etc/demo/demo.conf", "setting=2\n");
  fs::remove_all(r + "/usr/share/demo/many");  // a folder on the way gone
  fs::create_directories(r + "/usr/share/demo/many");
  // f1 goes back with the content rpm recorded, so one file in the emptied folder still matches
  // and must not be reported.
  dir_.write("rpm/plain/usr/share/demo/many/f1", "file 1\n");
  const auto want = rpmVa("plain");
  // Of 403 listed files only f1 still matches: 400 are missing, README among them, and two are
  // edited, which makes 402. The fatal check also stops the test if rpm gave no output, since an
  // empty set would prove nothing.
  ASSERT_EQ(want.size(), 402u);
  Ran run = check("plain");
  EXPECT_EQ(run.code, 1) << run.err;
  const auto got = items(run.out);
  EXPECT_EQ(got.size(), 200u);  // the screen stops at 200
  // The screen holds only part of the findings, so each one shown is looked up in rpm's set. The
  // full comparison is made on the JSON record below.
  for (const auto& i : got) EXPECT_TRUE(want.contains(i)) << i;
  EXPECT_NE(run.out.find("HEADS UP  402 files do not match what rpm recorded.\n"), std::string::npos);
  // 402 findings less the 200 shown leaves 202.
  EXPECT_NE(run.out.find("\n    and 202 more\n\n"), std::string::npos);

  // The record holds them all.
  Ran json = check("plain", true);
  EXPECT_EQ(json.code, 1);
  const auto doc = nlohmann::json::parse(json.out);
  std::set<std::string> all;
  for (const auto& f : doc["findings"]) {
    // Path, reason and package are joined just as the screen prints them, so the same set from
    // rpmVa() serves for both reports.
    all.insert(f["path"].get<std::string>() + " | " + f["reason"].get<std::string>() + " (" +
               f["package"].get<std::string>() + ")");
  }
  EXPECT_EQ(all, want);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // Only files that could be opened count as checked: the edited demo and demo.conf, and the
  // restored f1.
  EXPECT_EQ(doc["files_checked"], 3);
  EXPECT_EQ(doc["files_listed"], 403);
  EXPECT_EQ(doc["verdict"], "HEADS UP");
  EXPECT_EQ(doc["exit_code"], 1);
  // Field order is checked on the raw text, because nlohmann::json sorts the keys of a parsed
  // object and the order would be lost.
  EXPECT_TRUE(json.out.starts_with("{\n  \"format\": \"kelt-rpm\",\n  \"format_version\": 1,\n  \"target\": \"" + db("plain") +
                                   "\",\n  \"database_format\": \"sqlite\",\n  \"packages\": 1,\n"))
      << json.out.substr(0, 300);
}

TEST_F(Rpm, FilesThatAreNotPlainOrNotReadable) {
  const std::string r = root("plain");
  fs::remove(r + "/usr/share/demo/many/f1");
  fs::create_directory(r + "/usr/share/demo/many/f1");
  fs::remove(r + "/usr/share/demo/many/f2");
  // The link points to f3, which exists and is intact. Reporting f2 anyway shows that the last
  // part of a path is not followed when it is a link.
  fs::create_symlink("f3", r + "/usr/share/demo/many/f2");
  chmod((r + "/usr/share/demo/many/f4").c_str(), 0600);
  chmod((r + "/usr/share/demo/many/f5").c_str(), 0600);
  Ran run = check("plain");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(items(run.out),
            (std::vector<std::string>{
                r + "/usr/share/demo/many/f1 | it could not be read: " + r + "/usr/share/demo/many/f1 is not a plain file (demo)",
                r + "/usr/share/demo/many/f2 | it could not be read: " + r + "/usr/share/demo/many/f2 is not a plain file (demo)"}));
  // Only when the suite runs as root does kelt run under another account than the owner of f4 and
  // f5. Otherwise it owns them and mode 0600 does not keep it out.
  if (geteuid() == 0) {
    EXPECT_NE(run.out.find("\n  2 files this account cannot read, so they were not checked. Run it as root to include them.\n\n"),
              std::string::npos)
        << run.out;
    // 403 less the folder f1, the link f2 and the unreadable f4 and f5 leaves 399. The last two
    // are counted in a note and are not findings.
    EXPECT_NE(run.out.find("403 files listed, 399 read"), std::string::npos);
  }
}

// A database of packages written from parts.
std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned char, since a plain char may be negative from 0x80 up and
  // would then index outside the digit table. The byte 'z', 0x7a, becomes "7a".
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
// Builds one package header from path and digest pairs. An empty name leaves the name entry out,
// which kelt reports as an unnamed package. The default algo goes with the SHA-256 digests used
// here, and another value lets a test record an algorithm kelt cannot make.
std::string blobOf(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                   int64_t algo = 8) {
  HeaderBlob b;
  if (!name.empty()) b.string(1000, name);
  std::vector<std::string> bases, dirs;
  std::vector<int64_t> idx, modes;
  std::vector<std::string> digests;
  for (const auto& [path, digest] : files) {
    const size_t slash = path.rfind('/');
    // The folder keeps its closing slash, so folder and base name join back into the path:
    // "/etc/real" splits into "/etc/" and "real". Each file adds its own folder entry, even a
    // repeated one, so its index is simply its position.
    dirs.push_back(path.substr(0, slash + 1));
    bases.push_back(path.substr(slash + 1));
    idx.push_back(static_cast<int64_t>(dirs.size() - 1));
    digests.push_back(digest);
    modes.push_back(0100644);
  }
  // The lists run in parallel: entry i of the names, indexes, digests and modes describes the same
  // file, so they must stay equal in length.
  b.strings(1117, bases).strings(1118, dirs).int32s(1116, idx).strings(1035, digests).int16s(1030, modes);
  b.int32s(5011, {algo});
  return b.blob();
}
// Writes the database with the sqlite3 program, one row per blob in the given order. The folder
// must not hold a database already, since CREATE TABLE would fail on it.
void makeDB(const TempDir& dir, const std::string& folder, const std::vector<std::string>& blobs) {
  std::string sql = "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT NULL);\n";
  // Blobs go in as hex literals because headers hold zero bytes and other values that cannot stand
  // in SQL text.
  for (const auto& b : blobs) sql += "INSERT INTO Packages(blob) VALUES(X'" + hex(b) + "');\n";
  dir.write(folder + "/make.sql", sql);
  ASSERT_EQ(dir.sh("cd " + folder + " && /usr/bin/sqlite3 rpmdb.sqlite < make.sql"), 0);
}

TEST_F(PackageChecks, RpmPathsStayInsideTheRoot) {
  const std::string secret = "the host's own file\n";
  dir_.write("outside/secret", secret);
  dir_.write("root/etc/real", secret);
  ASSERT_EQ(dir_.sh("ln -s / root/host"), 0);
  // The outside file's true digest is recorded on purpose. If kelt followed a path out of the
  // root, the file would match and nothing would be reported, so the "not here" findings prove
  // that it stayed inside.
  const std::string sum = platform::Sha256Hex(secret);
  const std::string rel = std::string(dir_.path()).substr(1);
  // The first path climbs with .. and the second goes through the link host, which points to /.
  // Both must resolve below the given root, where no such file exists. /etc/real is the control
  // that is found and matches, hence one file read of three.
  makeDB(dir_, "db", {blobOf("escape", {{"/../../../../../../../../" + rel + "/outside/secret", sum},
                                         {"/host" + dir_.path() + "/outside/secret", sum},
                                         {"/etc/real", sum}})});
  Ran r = run({"rpm", "--db", dir_ / "db", "--root", dir_ / "root"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(items(r.out),
            (std::vector<std::string>{
                dir_ / "root/" + rel + "/outside/secret | rpm says it installed this, and it is not here (escape)",
                dir_ / "root/host" + dir_.path() + "/outside/secret | rpm says it installed this, and it is not here (escape)"}));
  EXPECT_NE(r.out.find("3 files listed, 1 read"), std::string::npos) << r.out;
}

TEST_F(PackageChecks, RpmListsStopAtTheirLimits) {
  // Each limit is tried twice, exactly full and one past it, so an error by one in either
  // direction shows.
  for (size_t extra : {0, 1}) {
    TempDir d;
    std::vector<std::string> blobs;
    // The length is given because the literal starts with zero bytes and would otherwise make an
    // empty string. Four bytes are too few for the header's counts.
    for (size_t i = 0; i < 10 + extra; ++i) blobs.push_back(std::string("\0\0\0\1", 4));
    std::vector<std::pair<std::string, std::string>> gone;
    // Starting at 1000 gives every name four digits, so number order and text order agree. No root
    // folder is made, so every file is missing.
    for (size_t i = 0; i < 200 + extra; ++i) gone.push_back({"/gone/f" + std::to_string(1000 + i), "00"});
    blobs.push_back(blobOf("", gone));
    makeDB(d, "db", blobs);
    Ran r = run({"rpm", "--db", d / "db", "--root", d / "root"});
    EXPECT_EQ(r.code, 1);
    const auto ls = lines(r.out);
    const size_t unread = 10 + extra;
    EXPECT_NE(r.out.find("\n  " + std::to_string(unread) + " packages could not be read, so nothing in them was checked\n" +
                         "    an unnamed package: a header is 4 bytes, too short to hold its own counts\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "    an unnamed package: a header is 4 bytes, too short to hold its own counts"),
              10);
    EXPECT_EQ(items(r.out).size(), 200u);
    EXPECT_EQ(items(r.out)[0], d / "root/gone/f1000 | rpm says it installed this, and it is not here (an unnamed package)");
    // With one extra, both lists overflow, 11 packages past 10 and 201 files past 200, and each
    // prints its own line. Exactly at the limits neither does.
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "    and 1 more"), extra ? 2 : 0) << r.out;
  }
}

TEST_F(PackageChecks, RpmReportsWhatItCannotRead) {
  dir_.write("root/usr/bin/x", "x");
  // Twenty bytes are enough to get past the length check, so the counts themselves are read and
  // refused: four 'z' bytes are 0x7a7a7a7a, which is 2054847098.
  makeDB(dir_, "db", {blobOf("old", {{"/usr/bin/x", "aa"}, {"/usr/bin/none", "bb"}}, 3), std::string(20, 'z')});
  // The log file is added after makeDB so that sqlite3 does not meet it while building the
  // database. Its presence is enough for the note on the screen.
  dir_.write("db/rpmdb.sqlite-wal", "w");
  Ran r = run({"rpm", "--db", dir_ / "db", "--root", dir_ / "root"});
  EXPECT_EQ(r.code, 1);
  const std::string why = "it could not be read: the database recorded hash algorithm 3, which this build cannot make (old)";
  // /usr/bin/none does not exist, yet it gets the same reason as x: an unknown algorithm is
  // reported ahead of a missing file.
  EXPECT_EQ(items(r.out), (std::vector<std::string>{dir_ / "root/usr/bin/x | " + why, dir_ / "root/usr/bin/none | " + why}));
  EXPECT_NE(r.out.find("\n\n  one thing: the database has a write-ahead log that has not been folded back in,\n"
                       "  so this read may be behind what rpm has recorded\n\n"
                       "  1 package could not be read, so nothing in it was checked\n"
                       "    an unnamed package: a header claims 2054847098 entries and a 2054847098 byte store\n\n"),
            std::string::npos)
      << r.out;

  // Every package unreadable: nothing differs, so the verdict is OK.
  makeDB(dir_, "bad", {std::string(3, 'z')});
  r = run({"rpm", "--db", dir_ / "bad", "--root", dir_ / "root", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // With no findings the field is present and null, not an empty list, and readers of the record
  // have to allow for that.
  EXPECT_TRUE(doc["findings"].is_null());
  EXPECT_EQ(doc["verdict"], "OK");
  EXPECT_EQ(doc["packages_not_read"], nlohmann::json::parse(R"(["an unnamed package: a header is 3 bytes, too short to hold its own counts"])"));
  // contains() is used because doc is const, and indexing a const object by a key it lacks is
  // undefined in nlohmann::json.
  EXPECT_FALSE(doc.contains("stale"));
}

TEST_F(PackageChecks, RpmDatabasesItCannotRead) {
  // Both files are empty, so the format is told from the file name alone: Packages means bdb and
  // Packages.db means ndb.
  dir_.write("bdb/Packages", "");
  dir_.write("ndb/Packages.db", "");
  for (const char* format : {"bdb", "ndb"}) {
    Ran r = run({"rpm", "--db", dir_ / format});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // The / binds tighter than +, so dir_ / format is joined into a path before the text around it
    // is added.
    EXPECT_EQ(r.err, "kelt: " + dir_ / format + " holds rpm's " + format +
                         " database, and this build reads the sqlite one.\n"
                         "Nothing was checked, which is not the same as nothing being wrong.\n"
                         "Run 'rpm -Va' for now, or 'rpm --rebuilddb' on a machine you can move to sqlite\n");
  }
  Ran r = run({"rpm", "--db", dir_ / "none"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kelt: " + dir_ / "none" + " holds no rpm database: no rpmdb.sqlite, no Packages.db and no Packages\n");
}

// ---------------------------------------------------------------- dpkg

class Dpkg : public PackageChecks {
 protected:
  // Builds a package of the given files with dpkg-deb and installs it into
  // root with dpkg itself.
  void install(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string p = "pkgs/" + name;
    for (const auto& [path, data] : files) dir_.write(p + "/" + path, data);
    dir_.write(p + "/DEBIAN/control", "Package: " + name +
                                          "\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@example.invalid>\n"
                                          "Description: test\n");
    // dpkg needs its folders and a status file before it can use a new root. mkdir -p and touch
    // leave existing ones alone, so install() can be called again to add a package. Outside root,
    // dpkg refuses to install unless --force-not-root is given.
    ASSERT_EQ(dir_.sh("mkdir -p root/var/lib/dpkg/info root/var/lib/dpkg/updates root/var/lib/dpkg/triggers && "
                      "touch root/var/lib/dpkg/status && dpkg-deb --root-owner-group -b " + p + " " + p + ".deb >/dev/null && "
                      "/usr/bin/dpkg --root=" + (dir_ / "root") + " " + (geteuid() ? "--force-not-root " : "") +
                      "-i " + p + ".deb >/dev/null"),
              0);
  }
  Ran check(const std::string& root = "root", bool json = false) {
    std::vector<std::string> args = {"dpkg", "--db", dir_ / (root + "/var/lib/dpkg"), "--root", dir_ / root};
    if (json) args.push_back("--json");
    return run(args);
  }
  // What debsums reports on the same root, as "path | reason".
  std::vector<std::string> debsums(const std::string& root = "root") {
    std::vector<std::string> out;
    // 2>&1 brings in what debsums writes to standard error, so its complaints are read along with
    // everything else.
    for (const auto& l : lines(dir_.out("/usr/bin/debsums -s -r " + (dir_ / root) + " 2>&1"))) {
      std::smatch m;
      if (std::regex_match(l, m, std::regex("debsums: changed file (.*) \\(from .* package\\)"))) {
        out.push_back(m[1].str() + " | its hash does not match what dpkg recorded");
      } else if (std::regex_match(l, m, std::regex("debsums: missing file (.*) \\(from .* package\\)"))) {
        out.push_back(m[1].str() + " | dpkg says it installed this, and it is not here");
      } else {
        // A line that fits neither pattern is kept, so it breaks the comparison and shows up in
        // the failure message.
        out.push_back("unexpected: " + l);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Dpkg, AgreesWithDebsumsOnARootDpkgInstalled) {
  install("hello", {{"usr/bin/hello", "#!/bin/sh\necho hello\n"},
                    {"usr/share/doc/hello/README", "readme\n"},
                    {"usr/lib/hello/data", "data\n"}});
  Ran r = check();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "  dpkg  " + dir_ / "root/var/lib/dpkg" +
                       "\n       3 files the database says it installed\n\n"
                       "OK  every file matches what the operating system recorded.\n\n");
  EXPECT_TRUE(debsums().empty());

  dir_.write("root/usr/bin/hello", "#!/bin/sh\necho changed\n");
  fs::remove(dir_ / "root/usr/share/doc/hello/README");
  fs::remove_all(dir_ / "root/usr/lib/hello");
  r = check();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("HEADS UP  3 files do not match what dpkg recorded.\n"), std::string::npos);
  EXPECT_EQ(sorted(items(r.out)), debsums());
  // Guards the comparison above, which would also hold if both lists were empty.
  EXPECT_EQ(debsums().size(), 3u);

  Ran j = check("root", true);
  EXPECT_EQ(j.code, 1);
  const auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["format"], "kelt-dpkg");
  EXPECT_EQ(doc["files_checked"], 3);
  EXPECT_EQ(doc["findings"].size(), 3u);
  EXPECT_TRUE(j.out.starts_with("{\n  \"format\": \"kelt-dpkg\",\n  \"format_version\": 1,\n  \"target\": "));
}

TEST_F(Dpkg, DivertedFilesAreCheckedWhereDpkgPutThem) {
  install("hello", {{"usr/bin/hello", "#!/bin/sh\necho hello\n"}});
  // The diversion has to come between the two installs. It moves hello's file to hello.real, which
  // frees usr/bin/hello for hello-alt; without it dpkg would refuse to overwrite another package's
  // file. hello's own hash list still names usr/bin/hello, so kelt must apply the diversion to
  // find the file.
  ASSERT_EQ(dir_.sh("/usr/bin/dpkg-divert --root=" + (dir_ / "root") +
                    " --package hello-alt --rename --divert /usr/bin/hello.real --add /usr/bin/hello >/dev/null"),
            0);
  install("hello-alt", {{"usr/bin/hello", "#!/bin/sh\necho alternative\n"}});
  EXPECT_TRUE(debsums().empty());
  Ran r = check();
  EXPECT_EQ(r.code, 0) << r.out;
  // debsums passes over a changed diverted file (dpkg -S names no owner
  // for it); the package's record still says what it should hold.
  dir_.write("root/usr/bin/hello.real", "changed\n");
  r = check();
  EXPECT_EQ(items(r.out), (std::vector<std::string>{dir_ / "root/usr/bin/hello.real | its hash does not match what dpkg recorded"}));
}

TEST_F(Dpkg, AgreesWithDebsumsOnThisMachinesOwnLists) {
  std::string status;
  int copied = 0;
  for (const char* p : {"sed", "grep", "debianutils"}) {
    const std::string list = std::string("/var/lib/dpkg/info/") + p + ".md5sums";
    if (!fs::exists(list)) continue;
    // The hash and two spaces are cut from each line, and cp --parents rebuilds the path below
    // copy. The paths are relative to /, hence the cd. The closing true is needed because a last
    // file that is absent would make the loop, and so the command, fail.
    ASSERT_EQ(dir_.sh("mkdir -p copy/var/lib/dpkg/info && cp " + list + " /var/lib/dpkg/info/" + p +
                      ".list copy/var/lib/dpkg/info/ && "
                      "cd / && sed 's/^[0-9a-f]*  //' " + list + " | while read -r f; do "
                      "[ -f \"$f\" ] && cp --parents \"$f\" " + (dir_ / "copy") + "; done; true"),
              0);
    // Each status entry ends with an empty line, which separates it from the next in dpkg's
    // format.
    status += dir_.out(std::string("dpkg-query -s ") + p) + "\n";
    ++copied;
  }
  if (copied == 0) GTEST_SKIP() << "none of the packages this test copies is installed here";
  dir_.write("copy/var/lib/dpkg/status", status);
  // Where sed lies depends on whether /bin is merged into /usr, so both places are tried.
  // fs::remove only returns false when there is nothing to delete.
  fs::remove(dir_ / "copy/bin/sed");
  fs::remove(dir_ / "copy/usr/bin/sed");
  Ran r = check("copy");
  EXPECT_EQ(sorted(items(r.out)), debsums("copy")) << r.out;
}

TEST_F(Dpkg, ListsThatTryToLeaveTheRoot) {
  const std::string secret = "the host's own file\n";
  dir_.write("outside/secret", secret);
  const std::string sum = platform::DigestHex(platform::Algo::kMD5, secret);
  const std::string rel = dir_.path().substr(1);
  dir_.write("root/etc/real", secret);
  ASSERT_EQ(dir_.sh("mkdir -p root/usr/bin root/opt && ln -s /etc/real root/usr/bin/tool && ln -s / root/host && "
                    "ln -s /etc root/opt/app"),
            0);
  dir_.write("db/status", "");
  // Five lines with the same correct hash: one climbing with .., one absolute, one through the
  // link to /, one that is itself a link, and one through a linked folder. The last resolves to
  // root/etc/real and matches, so four findings are expected.
  dir_.write("db/info/x.md5sums", sum + "  ../../../../../../../" + rel + "/outside/secret\n" + sum + "  /" + rel +
                                      "/outside/secret\n" + sum + "  host/" + rel + "/outside/secret\n" + sum +
                                      "  usr/bin/tool\n" + sum + "  opt/app/real\n");
  Ran r = run({"dpkg", "--db", dir_ / "db", "--root", dir_ / "root"});
  EXPECT_EQ(r.code, 1);
  const std::string gone = " | dpkg says it installed this, and it is not here";
  EXPECT_EQ(items(r.out), (std::vector<std::string>{dir_ / ("root/" + rel + "/outside/secret") + gone,
                                                    dir_ / ("root/" + rel + "/outside/secret") + gone,
                                                    dir_ / ("root/host/" + rel + "/outside/secret") + gone,
                                                    dir_ / "root/usr/bin/tool | it could not be read: " +
                                                        dir_ / "root/usr/bin/tool is not a plain file"}));
}

TEST_F(Dpkg, DatabaseProblems) {
  Ran r = run({"dpkg", "--db", dir_ / "nodb"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kelt: " + dir_ / "nodb" + " does not look like a dpkg database: stat " + dir_ / "nodb/status" +
                       ": no such file or directory\n");
  dir_.write("db/status", "");
  r = run({"dpkg", "--db", dir_ / "db"});
  EXPECT_EQ(r.err, "kelt: " + dir_ / "db/info" + " holds no package hash lists, so there is nothing to check\n");
  dir_.write("db/info/a.md5sums", "00000000000000000000000000000000  secret\n");
  dir_.write("root/secret", "s");
  chmod((dir_ / "root/secret").c_str(), 0600);
  r = run({"dpkg", "--db", dir_ / "db", "--root", dir_ / "root"});
  // The exit code is the same for any account: root's suite gives a file kelt cannot open, and
  // otherwise the file is read and its hash differs. Unlike the rpm check, an unreadable file is a
  // finding here.
  EXPECT_EQ(r.code, 1);
  if (geteuid() == 0) {
    EXPECT_EQ(items(r.out), (std::vector<std::string>{dir_ / "root/secret" + " | it could not be read: open " +
                                                      dir_ / "root/secret" + ": permission denied"}));
  }
}

// ---------------------------------------------------------------- sbom

class Sbom : public PackageChecks {
 protected:
  void SetUp() override {
    PackageChecks::SetUp();
    // The copy takes its modes from the source tree, which may shut other accounts out. a+rX opens
    // files for reading and folders for entry without making plain files executable.
    ASSERT_EQ(dir_.sh(std::string("cp -r ") + KELT_TEST_DATA + "/pkgdb/sbom sbom && chmod -R a+rX sbom"), 0);
  }
  Ran check(const std::string& manifest, bool json = false) {
    std::vector<std::string> args = {"sbom", "--manifest", dir_ / ("sbom/" + manifest), "--dir", dir_ / "sbom/tree"};
    if (json) args.push_back("--json");
    return run(args);
  }
};

TEST_F(Sbom, MissingChangedAndUnlistedFiles) {
  for (const char* m : {"files.spdx.json", "files.cdx.json"}) {
    Ran r = check(m);
    EXPECT_EQ(r.code, 0) << m << r.out << r.err;
    EXPECT_EQ(r.out, "  sbom  " + dir_ / "sbom/tree" +
                         "\n       3 files in the manifest, 3 on disk\n\nOK  every file matches the manifest.\n\n");
  }
  dir_.write("sbom/tree/bin/app", "#!/bin/sh\necho changed\n");
  dir_.write("sbom/tree/README", "changed, but the manifest has no SHA-256 for it\n");
  fs::remove(dir_ / "sbom/tree/lib/util.txt");
  dir_.write("sbom/tree/z-extra", "x");
  dir_.write("sbom/tree/a-extra", "x");
  for (const char* m : {"files.spdx.json", "files.cdx.json"}) {
    Ran r = check(m);
    EXPECT_EQ(r.code, 1) << m;
    // Three files less util.txt plus two extras makes four on disk. The four findings are app,
    // util.txt and the extras; README changed too but is not among them.
    EXPECT_NE(r.out.find("       3 files in the manifest, 4 on disk\n\nHEADS UP  4 files do not match the manifest.\n"),
              std::string::npos);
    // Manifest entries come first and unlisted files after them in name order, so a-extra precedes
    // z-extra although it was written later.
    EXPECT_EQ(items(r.out), (std::vector<std::string>{"bin/app | its hash does not match the manifest",
                                                      "lib/util.txt | in the manifest, not on disk",
                                                      "a-extra | on disk, not in the manifest",
                                                      "z-extra | on disk, not in the manifest"}))
        << m;
    Ran j = check(m, true);
    EXPECT_EQ(j.code, 1);
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["format"], "kelt-sbom");
    EXPECT_EQ(doc["manifest_files"], 3);
    EXPECT_EQ(doc["disk_files"], 4);
    EXPECT_EQ(doc["findings"][1]["reason"], "in the manifest, not on disk");
  }
}

TEST_F(Sbom, AManifestInsideItsFolderIsSetAside) {
  ASSERT_EQ(dir_.sh("cp sbom/files.cdx.json sbom/tree/bom.json"), 0);
  Ran r = run({"sbom", "--manifest", dir_ / "sbom/tree/bom.json", "--dir", dir_ / "sbom/tree", "--json"});
  EXPECT_EQ(r.code, 0) << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  // The folder now holds four files, but the manifest being read is left out of the count and is
  // not reported as unlisted.
  EXPECT_EQ(doc["disk_files"], 3);
  EXPECT_TRUE(doc["findings"].is_null());
}

TEST_F(Sbom, APackageLevelManifestListsNoFile) {
  Ran r = check("npm/sbom.spdx.json");
  EXPECT_EQ(r.code, 1);
  // A manifest that names packages but no files leaves each of the three files on disk unlisted,
  // so it ends in findings and not in an error.
  EXPECT_EQ(items(r.out).size(), 3u);
  EXPECT_NE(r.out.find("       0 files in the manifest, 3 on disk\n"), std::string::npos);
}

TEST_F(Sbom, Refusals) {
  dir_.write("lower.json", R"({"bomFormat":"cyclonedx","components":[]})");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sbom", "--dir", "x"}, "kelt: sbom needs --manifest and --dir\n"},
      {{"sbom", "--manifest", dir_ / "lower.json", "--dir", dir_ / "sbom/tree"},
       "kelt: this is not an SPDX or CycloneDX manifest\n"},
      {{"sbom", "--manifest", dir_ / "none.json", "--dir", dir_ / "sbom/tree"},
       "kelt: open " + dir_ / "none.json" + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    Ran r = run(c.args);
    // Exit code 2 means the check never took place, as distinct from 1, which the tests above
    // expect when there are findings.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

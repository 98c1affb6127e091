// kelt rpm: the files of a system checked against rpm's own record of what
// it installed, read from rpm's SQLite database; rpm is never run.
#include <fmt/format.h>

#include "console/ui.h"
#include "kelt/pkgdb.h"
#include "pkgdb/plainfile.h"
#include "pkgdb/rpmdb.h"
#include "platform/flags.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace kelt {

using namespace console;

namespace {

using platform::Fail;
using platform::Result;

// This limit and the next shape the screen alone; the JSON branch hands on the full lists.
constexpr size_t kShownFindings = 200;
constexpr size_t kShownUnread = 10;

// The digest rpm's algorithm code names.
Result<platform::Algo> rpmHasher(int64_t code) {
  // A code outside this list becomes an error, so a recorded digest is not compared with one made
  // by another algorithm.
  switch (code) {
    case 1: return platform::Algo::kMD5;
    case 2: return platform::Algo::kSHA1;
    case 8: return platform::Algo::kSHA256;
    case 9: return platform::Algo::kSHA384;
    case 10: return platform::Algo::kSHA512;
    case 11: return platform::Algo::kSHA224;
    default: return Fail(fmt::format("the database recorded {}, which this build cannot make", pkgdb::AlgoName(code)));
  }
}

// The digest of the recorded file inside the root; the algorithm is
// settled before the file is touched.
Result<std::string> rpmDigestOf(const pkgdb::Root& root, const std::string& recorded, const std::string& shown,
                                int64_t code) {
  auto algo = rpmHasher(code);
  if (!algo) return Fail(algo.error());
  auto f = root.Open(recorded, shown);
  if (!f) return Fail(f.error());
  return f->Digest(*algo);
}

// Where a recorded path is checked: as stored under a root of "/" (or
// none), else inside the root.
std::string onRoot(const std::string& root, const std::string& recorded) {
  // An empty root means "/", as it does for fsRoot in rpmCmd. The result is the name shown in
  // findings; Open is given the recorded path as well.
  if (root.empty() || root == "/") return recorded;
  return underRoot(root, recorded);
}

// packages counts unread packages too, while listed counts the files of readable ones only. A
// listed file ends up as read, skipped or a finding, and one with a wrong hash is both read and a
// finding. Three files, one matching, one missing and one closed to this account, give listed 3,
// read 1, skipped 1 and one finding.
struct Check {
  size_t packages = 0, listed = 0, read = 0, skipped = 0;
  std::vector<std::string> unread;
  std::vector<pkgFinding> findings;
};

void printScreen(const std::string& db, const std::string& stale, const Check& c) {
  Print("  {}  {}\n", bold("rpm"), bold(screenSafe(db)));
  Print("       {}\n\n", dim(fmt::format("{} {}, {} {} listed, {} read", c.packages, plural(c.packages, "package", "packages"),
                                          c.listed, plural(c.listed, "file", "files"), c.read)));
  if (!stale.empty()) Print("  {} {}\n\n", amber("one thing:"), wrap(stale, 68, "  "));
  if (!c.unread.empty()) {
    const size_t n = c.unread.size();
    Print("  {}\n", bold(fmt::format("{} {} could not be read, so nothing in {} was checked", n,
                                     plural(n, "package", "packages"), plural(n, "it", "them"))));
    for (size_t i = 0; i < n; ++i) {
      // With 12 unread packages ten are named and andMore gets 2; with exactly ten the loop ends
      // before this test holds.
      if (i == kShownUnread) {
        andMore(4, n - kShownUnread);
        break;
      }
      Print("    {}\n", screenSafe(c.unread[i]));
    }
    Print("\n");
  }
  // Skipped files are not findings and do not change the exit code, so the screen has to say they
  // went unchecked.
  if (c.skipped > 0) {
    const bool one = c.skipped == 1;
    Print("  {}\n\n", dim(fmt::format("{} {} this account cannot read, so {} not checked. Run it as root to include {}.",
                                      c.skipped, one ? "file" : "files", one ? "it was" : "they were",
                                      one ? "it" : "them")));
  }
  printFindings(c.findings, "do not match what rpm recorded.",
                "every file it could read matches what the operating system recorded.", kShownFindings);
}

}  // namespace

// Findings decide the exit code: with at least one, finish(1) is called after the output. Unread
// packages and skipped files are shown but do not count. Errors that keep the check from running
// come back as a failed Status.
platform::Status rpmCmd(const std::vector<std::string>& args) {
  std::string dbPath, root;
  bool asJSON = false;
  platform::flags::FlagSet fs("rpm", &Err());
  fs.String(&dbPath, "db", "/var/lib/rpm", "the rpm database folder");
  fs.String(&root, "root", "/", "the root of the filesystem that database describes");
  fs.Bool(&asJSON, "json", false, "print the machine-readable record instead of the screen");
  if (auto o = fs.Parse(args); o != platform::flags::Outcome::kOk) finish(platform::flags::ExitCode(o));

  auto db = pkgdb::Open(dbPath);
  if (!db) {
    // Only a database this build cannot read gets the long message; other errors pass through.
    // Detect just names the format, and its own failure becomes "unknown".
    if (!pkgdb::IsNotReadable(db.error())) return Fail(db.error());
    auto format = pkgdb::Detect(dbPath);
    return Fail(fmt::format("{} holds rpm's {} database, and this build reads the sqlite one.\n"
                            "Nothing was checked, which is not the same as nothing being wrong.\n"
                            "Run 'rpm -Va' for now, or 'rpm --rebuilddb' on a machine you can move to sqlite",
                            dbPath, format ? *format : "unknown"));
  }
  auto packages = db->Packages();
  if (!packages) {
    (void)db->Close();
    return Fail(packages.error());
  }

  Check c;
  c.packages = packages->size();
  const pkgdb::Root fsRoot(root.empty() ? "/" : root);
  for (const pkgdb::Package& p : *packages) {
    const std::string name = p.Name.empty() ? "an unnamed package" : p.Name;
    // The files of such a package are left out altogether, so they count neither as listed nor as
    // missing.
    if (!p.Unreadable.empty()) {
      c.unread.push_back(name + ": " + p.Unreadable);
      continue;
    }
    for (const pkgdb::PackageFile& f : p.Files) {
      // A path that two packages list is checked and counted once for each.
      ++c.listed;
      const std::string shown = onRoot(root, f.Path);
      auto digest = rpmDigestOf(fsRoot, f.Path, shown, f.Algo);
      if (!digest) {
        const platform::Error& e = digest.error();
        // A missing file contradicts the record, while a permission error says nothing about the
        // file and is only counted. Other failures become findings with their own message. An
        // algorithm this build cannot make also arrives here as an error.
        if (notHere(e)) {
          c.findings.push_back({shown, name, "rpm says it installed this, and it is not here"});
        } else if (e.IsPermission()) {
          ++c.skipped;
        } else {
          c.findings.push_back({shown, name, "it could not be read: " + e.message()});
        }
        continue;
      }
      ++c.read;
      if (*digest != f.Digest) c.findings.push_back({shown, name, "its hash does not match what rpm recorded"});
    }
  }

  if (asJSON) {
    platform::json::Writer w;
    w.BeginObject();
    w.Member("format", "kelt-rpm");
    w.Member("format_version", 1);
    w.Member("target", dbPath);
    w.Member("database_format", db->format);
    w.Member("packages", static_cast<uint64_t>(c.packages));
    w.Member("files_listed", static_cast<uint64_t>(c.listed));
    w.Member("files_checked", static_cast<uint64_t>(c.read));
    w.Member("files_skipped", static_cast<uint64_t>(c.skipped));
    // The key is absent, not an empty list, when all packages were read; stale follows the same
    // rule.
    if (!c.unread.empty()) {
      w.Key("packages_not_read");
      w.Strings(c.unread);
    }
    if (!db->Stale.empty()) w.Member("stale", db->Stale);
    writeVerdict(w, c.findings);
    w.EndObject();
    // A record that did not get out is returned as an error before findings can set the exit code.
    if (auto s = printRecord(w); !s) {
      (void)db->Close();
      return s;
    }
  } else {
    printScreen(dbPath, db->Stale, c);
  }
  if (!c.findings.empty()) finish(1);
  return db->Close();
}

}  // namespace kelt

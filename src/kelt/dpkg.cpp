// kelt dpkg: the files of a Debian-family system checked against the MD5
// sums dpkg keeps for every installed package.
#include <sys/stat.h>

#include <fmt/format.h>

#include "console/ui.h"
#include "kelt/pkgdb.h"
#include "pkgdb/dpkg.h"
#include "pkgdb/plainfile.h"
#include "platform/flags.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace kelt {

using namespace console;

namespace {

using platform::Error;
using platform::Fail;

// The file is opened through root by its recorded path, while shown is handed along as the second
// name. A failed open and a failed digest both come back as the error, which the caller needs to
// tell a missing file from an unreadable one.
platform::Result<std::string> md5Of(const pkgdb::Root& root, const std::string& recorded, const std::string& shown) {
  auto f = root.Open(recorded, shown);
  if (!f) return Fail(f.error());
  return f->Digest(platform::Algo::kMD5);
}

}  // namespace

platform::Status dpkgCmd(const std::vector<std::string>& args) {
  std::string dbPath, root;
  bool asJSON = false;
  platform::flags::FlagSet fs("dpkg", &Err());
  fs.String(&dbPath, "db", "/var/lib/dpkg", "the dpkg database folder");
  fs.String(&root, "root", "/", "the root of the filesystem that database describes");
  fs.Bool(&asJSON, "json", false, "print the machine-readable record instead of the screen");
  if (auto o = fs.Parse(args); o != platform::flags::Outcome::kOk) finish(platform::flags::ExitCode(o));

  struct stat st {};
  const std::string status = platform::paths::Join({dbPath, "status"});
  // Only whether the call succeeds matters; st is never read. This stops a wrong --db before any
  // package list is looked for.
  if (::stat(status.c_str(), &st) != 0) {
    return Fail(Error::Wrap(fmt::format("{} does not look like a dpkg database", dbPath),
                            Error::FromErrno("stat", status)));
  }
  const std::string info = platform::paths::Join({dbPath, "info"});
  auto entries = pkgdb::readDpkgMD5Sums(info);
  if (!entries) return Fail(entries.error());
  // Without this stop the loop would run zero times, leave no findings, and the screen would say
  // that every file matches.
  if (entries->empty()) return Fail(fmt::format("{} holds no package hash lists, so there is nothing to check", info));
  // A file another package diverted is checked where dpkg put it.
  auto diversions = pkgdb::readDiversions(platform::paths::Join({dbPath, "diversions"}));
  if (!diversions) return Fail(diversions.error());
  // This has to come before the loop, which takes both the path it opens and the path it shows
  // from e.Path.
  pkgdb::applyDiversions(*entries, *diversions);

  std::vector<pkgFinding> findings;
  const pkgdb::Root fsRoot(root);
  // A file that fails does not end the run. Each entry adds at most one finding, and a match adds
  // none.
  for (const pkgdb::dpkgEntry& e : *entries) {
    const std::string shown = underRoot(root, e.Path);
    auto digest = md5Of(fsRoot, e.Path, shown);
    if (!digest) {
      if (notHere(digest.error())) {
        findings.push_back({shown, "", "dpkg says it installed this, and it is not here"});
      } else {
        findings.push_back({shown, "", "it could not be read: " + digest.error().message()});
      }
    } else if (*digest != e.MD5) {
      findings.push_back({shown, "", "its hash does not match what dpkg recorded"});
    }
  }

  if (asJSON) {
    platform::json::Writer w;
    w.BeginObject();
    w.Member("format", "kelt-dpkg");
    w.Member("format_version", 1);
    w.Member("target", dbPath);
    // This counts entries, not successful reads: with 10 entries of which 2 are missing, it is
    // still 10 and the 2 appear as findings.
    w.Member("files_checked", static_cast<uint64_t>(entries->size()));
    writeVerdict(w, findings);
    w.EndObject();
    if (auto s = printRecord(w); !s) return s;
  } else {
    Print("  {}  {}\n", bold("dpkg"), bold(screenSafe(dbPath)));
    Print("       {}\n\n", dim(fmt::format("{} {} the database says it installed", entries->size(),
                                            plural(entries->size(), "file", "files"))));
    printFindings(findings, "do not match what dpkg recorded.", "every file matches what the operating system recorded.",
                  0);
  }
  // Both output forms reach this line, so a mismatch gives exit code 1 with or without --json. It
  // is not returned as an Error because the check itself worked.
  if (!findings.empty()) finish(1);
  return {};
}

}  // namespace kelt

/*
 * Finds which rpm database a folder holds, opens the SQLite kind and turns its rows into packages.
 * Open relies on Detect for the format and wraps NotReadable for the other two, so IsNotReadable
 * can recognise that refusal later. DB::Packages looks up the table's root page, walks its rows
 * and passes each to packageOfRow, where a bad header marks one package instead of ending the
 * listing.
 */
#include "pkgdb/rpmdb.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/paths.h"

namespace pkgdb {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

struct Candidate {
  const char* file;
  const char* format;
};
// The order is the priority: a folder with both rpmdb.sqlite and Packages counts as sqlite.
constexpr Candidate kCandidates[] = {
    {"rpmdb.sqlite", "sqlite"},
    {"Packages.db", "ndb"},
    {"Packages", "bdb"},
};

constexpr const char* kStaleNote =
    "the database has a write-ahead log that has not been folded back in, so this read may be behind what rpm has "
    "recorded";

}  // namespace

const Error& NotReadable() {
  static const Error e = Error::New("this build cannot read that rpm database format");
  return e;
}

bool IsNotReadable(const Error& err) {
  const std::string& want = NotReadable().message();
  // Looks for the message at the innermost cause, so wrapping adds context without hiding it.
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->message() == want && e->cause() == nullptr) return true;
  }
  return false;
}

Result<Format> Detect(const std::string& folder) {
  for (const Candidate& c : kCandidates) {
    struct stat st {};
    if (::stat(platform::paths::Join({folder, c.file}).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c.format;
  }
  return Fail(fmt::format("{} holds no rpm database: no rpmdb.sqlite, no Packages.db and no Packages", folder));
}

Result<DB> Open(const std::string& folder) {
  auto format = Detect(folder);
  if (!format) return Fail(format.error());
  if (*format != "sqlite") return Fail(Error::Wrap(fmt::format("{} holds the {} format", folder, *format), NotReadable()));
  const std::string file = platform::paths::Join({folder, "rpmdb.sqlite"});
  auto sq = openSQLite(file);
  if (!sq) return Fail(Error::Wrap(file, sq.error()));
  DB db(std::move(*sq));
  struct stat st {};
  // Only the size of the log is looked at; a missing or empty one leaves Stale empty.
  if (::stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0) db.Stale = kStaleNote;
  return db;
}

Package packageOfRow(const sqliteRow& row) {
  Package p;
  // The header is the last column that holds bytes, whatever its type:
  // rpm's table keeps the row id first and the blob after it.
  const sqliteValue* blob = nullptr;
  for (auto it = row.rbegin(); it != row.rend(); ++it) {
    if (!it->bytes.empty()) {
      blob = &*it;
      break;
    }
  }
  if (blob == nullptr) {
    p.Unreadable = "its row in the database holds no header";
    return p;
  }
  auto h = parseHeader(blob->blob());
  if (!h) {
    p.Unreadable = h.error().message();
    return p;
  }
  // The name is set before the files are looked at, so a package with none to check can still be
  // reported by name.
  p.Name = h->str(kTagName);
  p.Files = h->files(&p.Unreadable);
  return p;
}

Result<std::vector<Package>> DB::Packages() const {
  auto root = sq_.rootPage("Packages");
  if (!root) return Fail(root.error());
  std::vector<Package> out;
  auto s = sq_.eachRow(*root, [&](const sqliteRow& row) -> Result<Step> {
    // Tested before the row is added, so exactly kMaxPackages rows pass and the next one fails.
    if (out.size() == kMaxPackages) return Fail(fmt::format("this database holds more than {} packages", kMaxPackages));
    out.push_back(packageOfRow(row));
    return Step::kNext;
  });
  if (!s) return Fail(s.error());
  if (out.empty()) return Fail("this database lists no packages, so there is nothing to check");
  return out;
}

}  // namespace pkgdb

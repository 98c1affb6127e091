// rpm's package database seen from outside: which of rpm's formats a folder
// holds, the SQLite one opened and listed package by package with the files
// that can be checked. The Berkeley DB and ndb formats are recognised by
// their file names and refused with NotReadable.
#ifndef KELT_PKGDB_RPMDB_H_
#define KELT_PKGDB_RPMDB_H_

#include <memory>
#include <string>
#include <vector>

#include "pkgdb/header.h"
#include "pkgdb/sqlite.h"
#include "platform/error.h"

namespace pkgdb {

// "sqlite", "ndb" or "bdb".
using Format = std::string;

// The most packages one database may list.
inline constexpr size_t kMaxPackages = 1048576;

// The error every refusal of an unreadable format wraps, so a caller can
// tell it from damage: "this build cannot read that rpm database format".
const platform::Error& NotReadable();
// Whether err is NotReadable or wraps it.
bool IsNotReadable(const platform::Error& err);

// One row of the package table.
struct Package {
  std::string Name;
  std::vector<PackageFile> Files;
  // Why no file of the package can be checked; Files is empty when set.
  std::string Unreadable;
};

// An opened SQLite database.
class DB {
 public:
  Format format = "sqlite";
  // Empty, or the note that a write-ahead log has not been folded back.
  std::string Stale;

  // Every row of the package table in the table's order.
  platform::Result<std::vector<Package>> Packages() const;
  platform::Status Close() { return sq_.Close(); }

 private:
  friend platform::Result<DB> Open(const std::string& folder);
  explicit DB(sqliteDB sq) : sq_(std::move(sq)) {}
  sqliteDB sq_;
};

// The first database file of the folder that is a regular file (links
// followed): rpmdb.sqlite, Packages.db, Packages.
platform::Result<Format> Detect(const std::string& folder);
platform::Result<DB> Open(const std::string& folder);

// The package of one row of the package table.
Package packageOfRow(const sqliteRow& row);

}  // namespace pkgdb

#endif  // KELT_PKGDB_RPMDB_H_

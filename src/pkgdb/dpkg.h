// dpkg's records of installed files: the hash lists of its info folder
// ("<package>.md5sums", one "<md5>  <path>" line per file) and its list of
// diversions, which move a package's file to another place on disk.
#ifndef KELT_PKGDB_DPKG_H_
#define KELT_PKGDB_DPKG_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/reader.h"

namespace pkgdb {

// The longest line a list may hold, its line end included.
inline constexpr size_t kMaxListLine = 65536;

// One line of a hash list.
struct dpkgEntry {
  std::string Path;     // as the list gives it, slash-separated
  std::string MD5;      // 32 characters, lower-cased
  std::string Package;  // the list's package, its architecture dropped
};

// One diversion: From, when installed by any package but Package, lives
// at To instead. Package is ":" for a diversion made by hand, which every
// package's file follows.
struct dpkgDiversion {
  std::string From, To, Package;
};

// The lines of every "*.md5sums" file of the info folder, lists in byte
// order of their names and lines in file order. A list that cannot be
// opened or read, or that holds a line past kMaxListLine, fails the whole.
platform::Result<std::vector<dpkgEntry>> readDpkgMD5Sums(const std::string& info);

// The diversions file at path: none when it does not exist.
platform::Result<std::vector<dpkgDiversion>> readDiversions(const std::string& path);
// Sends every diverted path of entries to its new place.
void applyDiversions(std::vector<dpkgEntry>& entries, const std::vector<dpkgDiversion>& diversions);

// The lines of one list read from in (named name in errors), by the
// hash-list rule: a line counts when it is longer than 33 bytes and its
// byte 32 is a space.
platform::Status parseMD5Sums(platform::Reader& in, const std::string& name, const std::string& package,
                              std::vector<dpkgEntry>& out);

}  // namespace pkgdb

#endif  // KELT_PKGDB_DPKG_H_

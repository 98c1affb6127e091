// rpm's package header: the index of tagged entries and the data store
// they point into, as rpm keeps it in every row of its package table, and
// the list of a package's files that can be checked against the disk.
#ifndef KELT_PKGDB_HEADER_H_
#define KELT_PKGDB_HEADER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkgdb/text.h"
#include "platform/error.h"

namespace pkgdb {

// Tags this reader looks at.
inline constexpr int32_t kTagName = 1000;
inline constexpr int32_t kTagFileStates = 1029;
inline constexpr int32_t kTagFileModes = 1030;
inline constexpr int32_t kTagFileDigests = 1035;
inline constexpr int32_t kTagFileFlags = 1037;
inline constexpr int32_t kTagDirIndexes = 1116;
inline constexpr int32_t kTagBaseNames = 1117;
inline constexpr int32_t kTagDirNames = 1118;
inline constexpr int32_t kTagDigestAlgo = 5011;

// Limits that bound the work on a damaged header.
inline constexpr int64_t kMaxHeaderEntries = 1048576;
inline constexpr int64_t kMaxHeaderStore = 536870912;

// One file of a package whose contents rpm recorded.
struct PackageFile {
  std::string Path;    // folder name and base name joined
  std::string Digest;  // lower-case hex
  int64_t Algo = 1;    // rpm's digest algorithm code (AlgoName)
};

struct headerEntry {
  int32_t kind = 0;  // rpm's data type
  int32_t offset = 0;
  int32_t count = 0;
};

// A parsed header blob; store views the blob it was parsed from.
struct header {
  std::map<int32_t, headerEntry> entries;
  std::string_view store;

  // The strings of a string tag (types 6, 8 and 9), as many as the store
  // really holds.
  std::vector<std::string> strings(int32_t tag) const;
  std::string str(int32_t tag) const;
  // The values of an integer tag (types 3 and 4); none when they overrun.
  std::vector<int64_t> ints(int32_t tag) const;
  int64_t one(int32_t tag) const;
  // The values of a byte tag (types 1 and 2, as rpm keeps file states),
  // signed; none when they overrun.
  std::vector<int64_t> chars(int32_t tag) const;
  // The checkable files in header order, or a reason why none is.
  std::vector<PackageFile> files(std::string* reason) const;
};

platform::Result<header> parseHeader(std::string_view blob);

// "md5", "sha1", "sha256", "sha384", "sha512", "sha224", else
// "hash algorithm N".
std::string AlgoName(int64_t code);

// Whether the mode's file-type bits say a regular file.
inline bool isRegular(int64_t mode) { return (mode & 0xF000) == 0x8000; }

}  // namespace pkgdb

#endif  // KELT_PKGDB_HEADER_H_

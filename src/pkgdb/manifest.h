// Software bills of materials: the files an SPDX 2.x or CycloneDX JSON
// document lists, each with its SHA-256 when the document gives one.
#ifndef KELT_PKGDB_MANIFEST_H_
#define KELT_PKGDB_MANIFEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace pkgdb {

// One file of a manifest.
struct sbomEntry {
  std::string Path;  // through sbomPath
  std::string Hash;  // lower-case SHA-256 hex, or empty
};

// The largest manifest read: an SPDX document of a whole system image, a
// few hundred thousand files with their checksums, stays well below it,
// and a manifest held whole costs a few times its size to read.
inline constexpr size_t kMaxManifest = size_t{256} << 20;
// The files of an SPDX document (one with a "spdxVersion"), else of a
// CycloneDX one ("bomFormat" exactly "CycloneDX"): its top-level files,
// then its top-level components of type "file". Anything else is refused
// with "this is not an SPDX or CycloneDX manifest".
platform::Result<std::vector<sbomEntry>> parseManifest(std::string text);

// White space trimmed at both ends, "\" made "/", then one leading "./"
// and after it one leading "/" removed.
std::string sbomPath(std::string_view s);

}  // namespace pkgdb

#endif  // KELT_PKGDB_MANIFEST_H_

// Ruby gems: an outer tar holding gzip-compressed metadata and a
// gzip-compressed tar of the package's files, which are listed in its
// place under "data/".
#ifndef KELT_ARCHIVE_GEM_H_
#define KELT_ARCHIVE_GEM_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".gem".
platform::Result<std::vector<formats::Member>> gemOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> gemAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_GEM_H_

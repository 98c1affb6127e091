// Ruby gems: an outer tar holding gzip-compressed metadata and a
// gzip-compressed tar of the package's files, which are listed in its
// place under "data/".
#ifndef KELT_FORMATS_GEM_H_
#define KELT_FORMATS_GEM_H_

#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"

namespace formats {

// The opener registered for ".gem".
platform::Result<std::vector<Member>> gemOpen(const std::string& path);

}  // namespace formats

#endif  // KELT_FORMATS_GEM_H_

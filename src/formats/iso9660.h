// ISO 9660 disc images: the primary volume's directory tree, read folder
// by folder from a queue, one member per file record. Joliet and Rock
// Ridge names are not read: members carry the primary volume's names.
#ifndef KELT_FORMATS_ISO9660_H_
#define KELT_FORMATS_ISO9660_H_

#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"

namespace formats {

// The opener registered for ".iso".
platform::Result<std::vector<Member>> isoOpen(const std::string& path);

}  // namespace formats

#endif  // KELT_FORMATS_ISO9660_H_

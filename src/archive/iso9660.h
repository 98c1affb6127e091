// ISO 9660 disc images: the primary volume's directory tree, read folder
// by folder from a queue, one member per file record. Joliet and Rock
// Ridge names are not read: members carry the primary volume's names.
#ifndef KELT_ARCHIVE_ISO9660_H_
#define KELT_ARCHIVE_ISO9660_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".iso".
platform::Result<std::vector<formats::Member>> isoOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> isoAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_ISO9660_H_

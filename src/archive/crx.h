// Browser extension packages (crx, versions 2 and 3): a signed header
// followed by a zip archive, read through the program's zip reader.
#ifndef KELT_ARCHIVE_CRX_H_
#define KELT_ARCHIVE_CRX_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".crx".
platform::Result<std::vector<formats::Member>> crxOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> crxAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_CRX_H_

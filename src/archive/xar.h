// xar archives (".xar", and the ".pkg" installers and ".xip" archives
// built on them): a binary header, a zlib-compressed XML table of contents
// and a heap of member data, each member stored, zlib- or bzip2-compressed.
#ifndef KELT_ARCHIVE_XAR_H_
#define KELT_ARCHIVE_XAR_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".xar", ".pkg" and ".xip".
platform::Result<std::vector<formats::Member>> xarOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> xarAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_XAR_H_

// The reader of 7z archives: the signature header and the (plain or
// encoded) header are read when the archive is opened, one member per
// file with data is listed, and a folder (the unit of compression) is
// decoded when one of its members is first read.
#ifndef KELT_ARCHIVE_SEVENZIP_H_
#define KELT_ARCHIVE_SEVENZIP_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

extern const char kSevenZipBadSignature[];  // "7z: bad signature"
extern const char kSevenZipTruncated[];     // "7z: truncated data"

// The opener registered for ".7z".
platform::Result<std::vector<formats::Member>> sevenzipOpen(const std::string& path);

// The members of an archive read through src, which the members keep.
platform::Result<std::vector<formats::Member>> sevenzipOpenAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_SEVENZIP_H_

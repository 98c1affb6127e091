// The reader of RAR archives, RAR 5 and the older RAR 1.5 to 4 format. The
// header chain is walked through the file and every file is listed; only
// files stored without compression are read, straight from the file. A
// compressed, encrypted, multi-volume or data-less file is listed with an
// Open that says why it cannot be read.
#ifndef KELT_ARCHIVE_RAR_H_
#define KELT_ARCHIVE_RAR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// A larger archive is not opened; more members fail the archive.
inline constexpr int64_t kRarMaxFile = int64_t{1} << 30;
inline constexpr size_t kRarMaxMembers = 200000;

// The opener registered for ".rar".
platform::Result<std::vector<formats::Member>> rarOpen(const std::string& path);

// The members of an archive read through src, which the members keep.
platform::Result<std::vector<formats::Member>> rarParse(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_RAR_H_

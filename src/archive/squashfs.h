// The reader of squashfs 4.0 images (snaps among them) and of AppImages,
// an ELF program with such an image after it. The image is read in place
// through its file, one regular file per member; a member is rebuilt block
// by block as it is read.
#ifndef KELT_ARCHIVE_SQUASHFS_H_
#define KELT_ARCHIVE_SQUASHFS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".squashfs", ".sqsh", ".sfs" and ".snap".
platform::Result<std::vector<formats::Member>> squashfsOpen(const std::string& path);
// The opener registered for ".appimage".
platform::Result<std::vector<formats::Member>> appImageOpen(const std::string& path);

// The members of the image that starts at base in src; the members keep
// src.
platform::Result<std::vector<formats::Member>> squashfsAt(std::shared_ptr<const platform::ReaderAt> src, int64_t base);
// The same for an AppImage held in src.
platform::Result<std::vector<formats::Member>> appImageAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_SQUASHFS_H_

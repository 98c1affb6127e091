// A zip reader over random access: the central directory is read once into
// the list of files (zip64 records and data prepended before the archive
// understood); a member's bytes are read on demand, stored or deflated.
// Other methods stay listed and fail when opened.
#ifndef KELT_ARCHIVE_ZIP_H_
#define KELT_ARCHIVE_ZIP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

struct ZipFile {
  std::string Name;
  uint16_t CreatorVersion = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint32_t CRC32 = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint64_t HeaderOffset = 0;  // of the local header, from the archive's start
  uint32_t ExternalAttrs = 0;
  // The Unix-style mode the creator's attributes give (type and permission
  // bits); 0 when the creator keeps none.
  uint32_t unixMode() const;
  bool isDir() const;
};

class ZipArchive {
 public:
  // Reads the directory of the archive held by src, which must outlive the
  // archive and every member reader opened from it.
  static platform::Result<ZipArchive> Open(const platform::ReaderAt& src);
  const std::vector<ZipFile>& files() const { return files_; }
  // The member's decoded bytes, never more than its declared size.
  platform::Result<std::unique_ptr<platform::Reader>> OpenFile(const ZipFile& f) const;

 private:
  const platform::ReaderAt* src_ = nullptr;
  int64_t base_ = 0;  // bytes prepended before the archive proper
  std::vector<ZipFile> files_;
};

}  // namespace archive

#endif  // KELT_ARCHIVE_ZIP_H_

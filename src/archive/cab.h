// The reader of cabinet files, the Windows setup archive. The header,
// folder and file records are read through the file; every folder is
// decoded when the cabinet is opened (stored or MSZIP; LZX and Quantum are
// listed, not decoded), so a folder's error or length is known before any
// of its members is opened, and decoded again as its members are read.
#ifndef KELT_ARCHIVE_CAB_H_
#define KELT_ARCHIVE_CAB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The cabinet-wide limits: a larger file is not opened, and the data
// blocks and decoded bytes of all folders together are bounded, so a
// cabinet of tiny blocks or of deflate bombs ends in time and memory.
struct CabLimits {
  int64_t File = int64_t{512} << 20;
  int64_t Blocks = 1048576;
  int64_t Output = int64_t{1} << 30;
};
// The limits in force (process-wide; tests shrink them).
CabLimits& cabLimits();

// The opener registered for ".cab".
platform::Result<std::vector<formats::Member>> cabOpen(const std::string& path);

// The members of a cabinet read through src, which the members keep.
platform::Result<std::vector<formats::Member>> cabParse(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_CAB_H_

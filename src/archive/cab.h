// The reader of cabinet files, the Windows setup archive. The header,
// folder and file records are read through the file; every folder is
// decoded when the cabinet is opened (stored or MSZIP; LZX and Quantum are
// listed, not decoded), so a folder's error or length is known before any
// of its members is opened, and decoded again as its members are read.
// Members read out of their folder's order are sliced from the folder held
// whole, within a bound set by the cabinet's own size.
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

// An eighth of the machine's memory, or no bound when the system does not
// say how much it has.
int64_t cabHoldCap();

// The cabinet-wide limits: a larger file is not opened, and the data
// blocks and decoded bytes of all folders together are bounded, so a
// cabinet of tiny blocks or of deflate bombs ends in time and memory.
struct CabLimits {
  int64_t File = int64_t{512} << 20;
  int64_t Blocks = 1048576;
  int64_t Output = int64_t{1} << 30;
  // A folder is held decoded in memory only for members read out of its
  // order. One cabinet holds at most HoldRatio times its own size of such
  // folders, HoldFloor at the least and HoldCap at the most; a member whose
  // folder would pass that is not opened. Cabinets inflate to a few times
  // their size (text to ten or twenty), and the floor leaves every small
  // one alone: only a bomb's records, run backwards, need more.
  int64_t HoldFloor = int64_t{16} << 20;
  int64_t HoldRatio = 32;
  int64_t HoldCap = cabHoldCap();
};
// The limits in force (process-wide; tests shrink them).
CabLimits& cabLimits();

// The opener registered for ".cab".
platform::Result<std::vector<formats::Member>> cabOpen(const std::string& path);

// The members of a cabinet read through src, which the members keep.
platform::Result<std::vector<formats::Member>> cabParse(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_CAB_H_

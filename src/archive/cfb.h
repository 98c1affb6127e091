// The reader of compound files, the structured storage of Windows
// installer databases (.msi) and patches (.msp). The header, the sector
// allocation tables and the directory are read when the file is opened;
// every stream is a member named by its path of storages, read through the
// file when it is opened.
#ifndef KELT_ARCHIVE_CFB_H_
#define KELT_ARCHIVE_CFB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// A larger file is not opened.
inline constexpr int64_t kCfbMaxFile = int64_t{1} << 30;
// Directory entries read and streams listed; past either the file is sealed.
inline constexpr size_t kCfbMaxEntries = 200000;
inline constexpr size_t kCfbMaxMembers = 100000;
// Storages nested deeper than this are not entered (the file is sealed):
// every level lengthens the path of everything below it.
inline constexpr int kCfbMaxDepth = 128;

// The opener registered for ".msi", ".cfb" and ".msp".
platform::Result<std::vector<formats::Member>> cfbOpen(const std::string& path);

// The members of a compound file read through src, which the members keep.
// A listing cut short by a limit ends with the record that seals the file.
platform::Result<std::vector<formats::Member>> cfbParse(std::shared_ptr<const platform::ReaderAt> src);

// A stored stream or storage name (UTF-16 units, without the NUL) as text.
// Installer tables pack two name characters into one unit.
std::string cfbDecodeName(const std::vector<uint16_t>& units);

}  // namespace archive

#endif  // KELT_ARCHIVE_CFB_H_

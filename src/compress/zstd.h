// The zstd decoder (RFC 8878 frames without dictionaries): every frame of
// the input in order, skippable frames stepped over, no checksum verified.
// The window size is never used: a match may reach back to any earlier
// byte of the output, of this frame or an earlier one.
#ifndef KELT_COMPRESS_ZSTD_H_
#define KELT_COMPRESS_ZSTD_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

extern const char kZstdTruncated[];     // "zstd: truncated input"
extern const char kZstdMalformed[];     // "zstd: malformed frame"
extern const char kZstdDictionaries[];  // "zstd: dictionaries are not supported"
extern const char kZstdOverCap[];       // "zstd: decoded size exceeds cap"
extern const char kZstdTooLarge[];      // "zstd: input larger than this build reads"

// The "zstd" decoder: decodes the input as it is read, holding only the
// window of the frame being read.
platform::Result<std::unique_ptr<platform::Reader>> zstdDecode(platform::Reader& in);

// zstd frames held in memory; an output above limit fails with the cap
// message as an output above the cap does.
platform::Result<Buffer> DecodeZstd(std::string_view in, uint64_t limit = UINT64_MAX);

// A decoding table built from a normalised distribution (-1 for a
// probability below one), one cell per state: symbol in bits 0-7, the
// number of bits to read in bits 8-15, the base of the next state in bits
// 16-31. Used at start-up for the three predefined tables; a distribution
// that builds no table stops the program ("zstd: bad predefined FSE
// table: ").
std::vector<uint32_t> mustBuildFSE(const std::vector<int16_t>& distribution, int accuracyLog);

// Hands the start-up tables (compress/init.h) this decoder's table builder,
// so the three predefined tables are built once, before any decoding.
void SetZstdBuilder();

}  // namespace compression

#endif  // KELT_COMPRESS_ZSTD_H_

// The xz decoder: every xz stream of the input (streams may follow each
// other with zero padding in groups of four), blocks of LZMA2 data with
// optional Delta filters in front. No checksum is verified.
#ifndef KELT_COMPRESS_XZ_H_
#define KELT_COMPRESS_XZ_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

extern const char kXzUnsupportedFilter[];  // "xz: unsupported filter"

// The "xz" decoder: decodes the input as it is read, holding only the
// dictionary's worth of output its matches may reach.
platform::Result<std::unique_ptr<platform::Reader>> xzStream(platform::Reader& in);

// xz streams held in memory; an output above limit fails with the cap
// message as an output above the cap does.
platform::Result<Buffer> decodeXz(std::string_view in, uint64_t limit = UINT64_MAX);

}  // namespace compression

#endif  // KELT_COMPRESS_XZ_H_

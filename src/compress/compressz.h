// The decoder of Unix compress (.Z) streams: LZW codes of 9 up to 16 bits,
// read in the groups the compress tool writes them in, with the clear code
// of block mode. No checksum exists to verify.
#ifndef KELT_COMPRESS_COMPRESSZ_H_
#define KELT_COMPRESS_COMPRESSZ_H_

#include <memory>
#include <string_view>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

// The "compress" decoder: reads the whole stream and decodes it.
platform::Result<std::unique_ptr<platform::Reader>> dotZStream(platform::Reader& in);

// One whole .Z stream held in memory.
platform::Result<Buffer> decompressZ(std::string_view in);

}  // namespace compression

#endif  // KELT_COMPRESS_COMPRESSZ_H_

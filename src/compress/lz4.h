// The LZ4 frame decoder: every frame of the stream in order, skippable
// frames stepped over, no checksum verified. A match stays inside its own
// frame; the output caps count every frame.
#ifndef KELT_COMPRESS_LZ4_H_
#define KELT_COMPRESS_LZ4_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

// The "lz4" decoder: decodes the stream as it reads it.
platform::Result<std::unique_ptr<platform::Reader>> lz4Stream(platform::Reader& in);

// The frames of in, decoded whole.
platform::Result<Buffer> lz4DecodeFrames(platform::Reader& in);
// The same over bytes in memory, whose blocks are decoded where they lie.
platform::Result<Buffer> lz4DecodeFrames(std::string_view in);

// One compressed block appended to out, whose length may not pass limit;
// a match may reach back to frameStart but not before it.
platform::Status lz4DecodeBlock(std::string_view block, Buffer& out, size_t frameStart, uint64_t limit);

}  // namespace compression

#endif  // KELT_COMPRESS_LZ4_H_

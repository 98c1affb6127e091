// The coders that turn a 7z folder's input streams into one output: copy,
// Delta, LZMA, LZMA2 and bzip2. Each works on whole byte sequences in
// memory and returns its whole output; any other coder is refused.
#ifndef KELT_ARCHIVE_SEVENZIP_CODERS_H_
#define KELT_ARCHIVE_SEVENZIP_CODERS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "compress/buffer.h"
#include "platform/error.h"

namespace archive {

extern const char kSevenZipUnsupported[];  // "unsupported 7z coder"

// Runs the coder id (with its properties) over its input streams, of which
// only the first is used, for an output of at most unpackSize bytes.
platform::Result<compression::Buffer> szRunCoder(uint64_t id, std::string_view props, const std::vector<std::string_view>& inputs,
                                    uint64_t unpackSize);

}  // namespace archive

#endif  // KELT_ARCHIVE_SEVENZIP_CODERS_H_

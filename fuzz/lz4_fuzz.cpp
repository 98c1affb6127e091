// The LZ4 decoder over any bytes, read through a stream as the walk hands
// it over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/lz4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)formats::lz4DecodeFrames(in);
  return 0;
}

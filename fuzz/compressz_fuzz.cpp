// The .Z decoder over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/compressz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)formats::decompressZ(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

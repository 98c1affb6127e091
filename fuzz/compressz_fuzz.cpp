// The .Z decoder over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compress/compressz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)compression::decompressZ(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

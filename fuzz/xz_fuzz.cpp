// The xz decoder over any bytes, its output bounded by a limit below the
// cap so the fuzzer's memory stays small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compress/xz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = uint64_t{16} << 20;
  auto out = compression::decodeXz(std::string_view(reinterpret_cast<const char*>(data), size), kLimit);
  if (out && out->size() > kLimit) std::abort();
  return 0;
}

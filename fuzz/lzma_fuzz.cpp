// The LZMA core under both policies. The first byte picks the entry:
// 0 an LZMA-alone stream, 1 LZMA2 data under the xz policy, 2 a 7z LZMA
// coder and 3 a 7z LZMA2 coder, the last two with a properties byte and a
// declared size (two bytes, in units of 16) in front of their data. An
// output past its bound, or a 7z output past its declared size, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compress/lzma.h"

namespace {
constexpr uint64_t kLimit = uint64_t{16} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] & 3) {
    case 0: {
      auto out = compression::DecodeLzmaAlone(in, kLimit);
      if (out && out->size() > kLimit) std::abort();
      break;
    }
    case 1: {
      compression::Buffer out(kLimit);
      auto used = compression::decodeLzma2Bytes(in, out, kLimit);
      if (out.size() > kLimit || (used && *used > in.size())) std::abort();
      break;
    }
    default: {
      if (in.size() < 3) return 0;
      uint8_t props = static_cast<uint8_t>(in[0]);
      uint64_t declared = (uint64_t{static_cast<uint8_t>(in[1])} | (uint64_t{static_cast<uint8_t>(in[2])} << 8)) << 4;
      std::string_view body = in.substr(3);
      auto out = (data[0] & 3) == 2 ? compression::sevenzipLZMA1(props, body, declared)
                                    : compression::sevenzipLZMA2(body, declared);
      if (out && out->size() > declared) std::abort();
      break;
    }
  }
  return 0;
}

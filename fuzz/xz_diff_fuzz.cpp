// The xz decoder against liblzma. First byte 0: the rest is xz data, and
// where liblzma decodes it with every check verified the program must give
// the same bytes (its own refusals aside). Otherwise the rest is plain data
// that liblzma compresses, with the preset and check the first byte picks,
// and the program must give that data back exactly.
#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "compress/xz.h"

namespace {
constexpr size_t kLimit = size_t{16} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    std::vector<uint8_t> ref(kLimit);
    uint64_t memlimit = uint64_t{1} << 30;
    size_t inPos = 0, outPos = 0;
    lzma_ret r = lzma_stream_buffer_decode(&memlimit, LZMA_CONCATENATED, nullptr,
                                           reinterpret_cast<const uint8_t*>(rest.data()), &inPos, rest.size(),
                                           ref.data(), &outPos, ref.size());
    if (r != LZMA_OK) return 0;
    auto got = compression::decodeXz(rest, kLimit);
    if (got && (got->size() != outPos || (outPos && std::memcmp(got->data(), ref.data(), outPos) != 0))) std::abort();
    return 0;
  }
  static const lzma_check kChecks[] = {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256};
  std::vector<uint8_t> packed(lzma_stream_buffer_bound(rest.size()));
  size_t outPos = 0;
  uint32_t preset = (mode % 10) | ((mode & 0x80) ? LZMA_PRESET_EXTREME : 0);
  if (lzma_easy_buffer_encode(preset, kChecks[(mode >> 4) & 3], nullptr, reinterpret_cast<const uint8_t*>(rest.data()),
                              rest.size(), packed.data(), &outPos, packed.size()) != LZMA_OK)
    return 0;
  auto got = compression::decodeXz(std::string_view(reinterpret_cast<const char*>(packed.data()), outPos), kLimit);
  if (!got || got->view() != rest) std::abort();
  return 0;
}

// The zstd decoder against libzstd. First byte 0: the rest is zstd data,
// and where libzstd decodes it (checksums verified) the program must give
// the same bytes (its own refusals aside). Otherwise the rest is plain data
// that libzstd compresses at the level the first byte picks, and the
// program must give that data back exactly.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "compress/zstd.h"

namespace {
constexpr size_t kLimit = size_t{16} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    std::vector<uint8_t> ref(kLimit);
    size_t n = ZSTD_decompress(ref.data(), ref.size(), rest.data(), rest.size());
    if (ZSTD_isError(n)) return 0;
    auto got = compression::DecodeZstd(rest, kLimit);
    if (got && (got->size() != n || (n && std::memcmp(got->data(), ref.data(), n) != 0))) std::abort();
    return 0;
  }
  std::vector<uint8_t> packed(ZSTD_compressBound(rest.size()));
  int level = static_cast<int>(mode % 23) - 3;  // -3 (fast) to 19
  size_t n = ZSTD_compress(packed.data(), packed.size(), rest.data(), rest.size(), level);
  if (ZSTD_isError(n)) return 0;
  auto got = compression::DecodeZstd(std::string_view(reinterpret_cast<const char*>(packed.data()), n), kLimit);
  if (!got || got->view() != rest) std::abort();
  return 0;
}

// The LZ4 decoder against liblz4's frame decoder. First byte 0: the rest
// is LZ4 data, and where liblz4 decodes all of it (checksums verified) the
// program must give the same bytes (its own refusals aside). Otherwise the
// rest is plain data that liblz4 compresses with the block size, block
// linking, checksums and level the first byte picks, and the program must
// give that data back exactly.
#include <lz4frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "compress/lz4.h"

namespace {
constexpr size_t kLimit = size_t{16} << 20;

compression::Buffer ours(std::string_view in, bool& ok) {
  platform::StringReader r(in);
  auto got = compression::lz4DecodeFrames(r);
  ok = got.has_value();
  return ok ? std::move(*got) : compression::Buffer();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    LZ4F_dctx* dctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) return 0;
    std::vector<uint8_t> ref;
    std::vector<uint8_t> chunk(1 << 16);
    size_t at = 0;
    bool good = !rest.empty();
    size_t hint = 1;
    while (good && at < rest.size()) {
      size_t inLen = rest.size() - at, outLen = chunk.size();
      hint = LZ4F_decompress(dctx, chunk.data(), &outLen, rest.data() + at, &inLen, nullptr);
      if (LZ4F_isError(hint)) good = false;
      at += inLen;
      ref.insert(ref.end(), chunk.begin(), chunk.begin() + outLen);
      if (ref.size() > kLimit) good = false;
      if (inLen == 0 && outLen == 0) break;
    }
    LZ4F_freeDecompressionContext(dctx);
    // Decoded whole: every frame ended and nothing was left over.
    if (!good || hint != 0 || at != rest.size()) return 0;
    bool ok = false;
    compression::Buffer got = ours(rest, ok);
    // (An empty output may have no buffer at all, so its bytes are not compared.)
    if (ok && (got.size() != ref.size() || (!ref.empty() && std::memcmp(got.data(), ref.data(), ref.size()) != 0)))
      std::abort();
    return 0;
  }
  LZ4F_preferences_t prefs;
  std::memset(&prefs, 0, sizeof prefs);
  prefs.frameInfo.blockSizeID = static_cast<LZ4F_blockSizeID_t>(LZ4F_max64KB + (mode & 3));
  prefs.frameInfo.blockMode = (mode & 4) ? LZ4F_blockLinked : LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = (mode & 8) ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = (mode & 16) ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  prefs.frameInfo.contentSize = (mode & 32) ? rest.size() : 0;
  prefs.compressionLevel = (mode >> 6) * 4;
  std::vector<uint8_t> packed(LZ4F_compressFrameBound(rest.size(), &prefs));
  size_t n = LZ4F_compressFrame(packed.data(), packed.size(), rest.data(), rest.size(), &prefs);
  if (LZ4F_isError(n)) return 0;
  bool ok = false;
  compression::Buffer got = ours(std::string_view(reinterpret_cast<const char*>(packed.data()), n), ok);
  if (!ok || got.view() != rest) std::abort();
  return 0;
}

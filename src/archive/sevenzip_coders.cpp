/*
 * Runs one decoding step of a 7z folder, from input held in memory to a newly built buffer.
 * szRunCoder checks the declared size and the input first, then picks a decoder by coder id. The
 * helpers here lean on those checks, since they turn unpackSize into a size_t and ask for memory
 * by it. Failures come back as error results.
 */
#include "archive/sevenzip_coders.h"

#include <algorithm>
#include <cstring>

#include "compress/compress.h"
#include "compress/lzma.h"
#include "platform/reader.h"

namespace archive {

const char kSevenZipUnsupported[] = "unsupported 7z coder";

namespace {

constexpr uint64_t kCopy = 0x00, kDelta = 0x03, kLZMA2 = 0x21, kLZMA = 0x030101, kBzip2 = 0x040202;
constexpr char kNoMemory[] = "7z: not enough memory to decode this archive";

// Input longer than unpackSize is cut to it; shorter input is an error.
platform::Result<compression::Buffer> prefix(std::string_view in, uint64_t unpackSize) {
  if (in.size() < unpackSize) return platform::Fail(compression::kSevenZipCorrupt);
  compression::Buffer out(static_cast<size_t>(unpackSize));
  if (!out.Append(in.data(), static_cast<size_t>(unpackSize))) return platform::Fail(kNoMemory);
  return out;
}

platform::Result<compression::Buffer> delta(std::string_view props, std::string_view in, uint64_t unpackSize) {
  if (props.empty()) return platform::Fail(compression::kSevenZipCorrupt);
  if (in.size() < unpackSize) return platform::Fail(compression::kSevenZipCorrupt);
  // Only the bytes handed on are worth undoing: each depends on those
  // before it alone.
  const size_t distance = static_cast<uint8_t>(props[0]) + size_t{1};
  const size_t n = static_cast<size_t>(unpackSize);
  compression::Buffer out(n);
  if (!out.Cover(n)) return platform::Fail(kNoMemory);
  uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  // Each sum wraps at 256 and uses output already restored, so the loop must run forwards. With a
  // property byte of 3 the distance is 4: bytes 0 to 3 are copied, and o[4] is p[4] + o[0].
  for (size_t i = 0; i < n; i++) o[i] = static_cast<uint8_t>(p[i] + (i >= distance ? o[i - distance] : 0));
  out.SetSize(n);
  return out;
}

// bzip2 output grows as it is decoded, up to the declared size: bzip2
// passes a million to one on long runs, so no ratio test applies to it.
platform::Result<compression::Buffer> bzip2(std::string_view in, uint64_t unpackSize) {
  platform::StringReader src(in);
  auto bz = compression::NewBzip2Reader(src);
  compression::Buffer out(static_cast<size_t>(unpackSize));
  constexpr size_t kPiece = size_t{1} << 20;
  while (out.size() < unpackSize) {
    size_t want = std::min<uint64_t>(kPiece, unpackSize - out.size());
    // Room must be there before Read writes past the current size; SetSize then counts only the
    // bytes that arrived.
    if (!out.Cover(out.size() + want)) return platform::Fail(kNoMemory);
    auto got = bz->Read(reinterpret_cast<char*>(out.data() + out.size()), want);
    if (!got) return std::unexpected(got.error());
    // A stream that ends early is no error here: the shorter output is returned.
    if (*got == 0) break;
    out.SetSize(out.size() + *got);
  }
  return out;
}

}  // namespace

platform::Result<compression::Buffer> szRunCoder(uint64_t id, std::string_view props, const std::vector<std::string_view>& inputs,
                                    uint64_t unpackSize) {
  if (unpackSize > compression::kSevenZipMaxUnpack || inputs.empty()) return platform::Fail(compression::kSevenZipCorrupt);
  const std::string_view in = inputs[0];
  // Ten input bytes may declare at most 1,000,000 output bytes, and empty input only zero. The
  // 64-bit constant keeps the product from wrapping where size_t is 32 bits.
  if (id != kBzip2 && uint64_t{100000} * in.size() < unpackSize) return platform::Fail(compression::kSevenZipCorrupt);
  switch (id) {
    case kCopy:
      return prefix(in, unpackSize);
    case kDelta:
      return delta(props, in, unpackSize);
    case kLZMA2:
      return compression::sevenzipLZMA2(in, unpackSize);
    case kLZMA:
      if (props.empty()) return platform::Fail(compression::kSevenZipCorrupt);
      return compression::sevenzipLZMA1(static_cast<uint8_t>(props[0]), in, unpackSize);
    case kBzip2:
      return bzip2(in, unpackSize);
    default:
      return platform::Fail(kSevenZipUnsupported);
  }
}

}  // namespace archive

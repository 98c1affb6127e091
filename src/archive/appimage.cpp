// An AppImage: the end of its ELF part, then the first place from there
// that holds a squashfs superblock.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "archive/squashfs.h"

namespace archive {

namespace {

constexpr int64_t kMaxAppImage = int64_t{2} << 30;
// The search for the image reads this much at a time.
constexpr size_t kPiece = size_t{4} << 20;

// Repeats short reads until n bytes are in. At the end of the file the result is just shorter,
// with no error, so callers check its length before using it.
platform::Result<std::string> readAt(const platform::ReaderAt& src, int64_t off, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    auto got = src.ReadAt(out.data() + done, n - done, off + static_cast<int64_t>(done));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    done += *got;
  }
  out.resize(done);
  return out;
}

// Takes the most significant byte first: the little-endian bytes 34 12 are read from the back and
// give 0x1234. The caller makes sure that at + n lies within h.
uint64_t field(const std::string& h, size_t at, size_t n, bool big) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    const auto b = static_cast<uint8_t>(h[big ? at + i : at + n - 1 - i]);
    v = v << 8 | b;
  }
  return v;
}

// Where the ELF part ends: after its section headers (0 when they lie
// outside the file).
platform::Result<int64_t> elfImageEnd(const platform::ReaderAt& src, int64_t size) {
  auto h = readAt(src, 0, 64);
  if (!h) return std::unexpected(h.error());
  const std::string& e = *h;
  const char* bad = "appimage: not an ELF file";
  if (e.size() <= 5 || e.compare(0, 4, "\x7f" "ELF") != 0) return platform::Fail(bad);
  const auto cls = static_cast<uint8_t>(e[4]), data = static_cast<uint8_t>(e[5]);
  if ((data != 1 && data != 2) || (cls != 1 && cls != 2)) return platform::Fail(bad);
  const bool big = data == 2;
  uint64_t off, entSize, count;
  if (cls == 1) {
    if (e.size() < 52) return platform::Fail(bad);
    // The section header table's offset, entry size and entry count in the 32-bit layout; the
    // 64-bit header keeps them at 40, 58 and 60.
    off = field(e, 32, 4, big);
    entSize = field(e, 46, 2, big);
    count = field(e, 48, 2, big);
  } else {
    if (e.size() < 64) return platform::Fail(bad);
    off = field(e, 40, 8, big);
    entSize = field(e, 58, 2, big);
    count = field(e, 60, 2, big);
  }
  // The product of two 16-bit fields cannot overflow, but a 64-bit off near the top can wrap the
  // sum, which end < off catches. With off 1000 and 10 headers of 64 bytes, the end is 1640.
  const uint64_t end = off + entSize * count;
  if (end < off || end > static_cast<uint64_t>(size)) return int64_t{0};
  return static_cast<int64_t>(end);
}

// Needs at <= piece.size(), or the unsigned subtraction wraps. The magic can occur by chance in
// other data, so the block size must also match its logarithm: 17 goes with 131072.
bool superblockAt(const std::string& piece, size_t at) {
  if (piece.size() - at < 96 || piece.compare(at, 4, "hsqs") != 0) return false;
  const auto log = static_cast<uint32_t>(field(piece, at + 22, 2, false));
  return log >= 12 && log <= 20 && field(piece, at + 12, 4, false) == (uint64_t{1} << log);
}

// The end itself first, then every multiple of 4 from there on.
platform::Result<int64_t> appImageSquashfsOffset(const platform::ReaderAt& src, int64_t size, int64_t end) {
  auto first = readAt(src, end, 96);
  if (!first) return std::unexpected(first.error());
  if (superblockAt(*first, 0)) return end;
  // Rounds up: an end of 1641 starts the search at 1644. kPiece is itself a multiple of 4, so at
  // stays aligned, and the lowest match wins.
  for (int64_t at = (end + 3) / 4 * 4; size - at >= 96;) {
    // Each piece overlaps the next by a superblock, so none is missed.
    auto piece = readAt(src, at, kPiece + 96);
    if (!piece) return std::unexpected(piece.error());
    for (size_t i = 0; i + 96 <= piece->size() && i < kPiece; i += 4)
      if (superblockAt(*piece, i)) return at + static_cast<int64_t>(i);
    at += static_cast<int64_t>(kPiece);
  }
  return platform::Fail("appimage: no squashfs image found");
}

}  // namespace

platform::Result<std::vector<formats::Member>> appImageAt(std::shared_ptr<const platform::ReaderAt> src) {
  const int64_t size = src->Size();
  if (size > kMaxAppImage) return platform::Fail(fmt::format("appimage: {} byte file exceeds {} byte bound", size, kMaxAppImage));
  auto end = elfImageEnd(*src, size);
  if (!end) return std::unexpected(end.error());
  auto at = appImageSquashfsOffset(*src, size, *end);
  if (!at) return std::unexpected(at.error());
  // src is given away only here, as both steps above still read through it.
  return squashfsAt(std::move(src), *at);
}

platform::Result<std::vector<formats::Member>> appImageOpen(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  return appImageAt(std::shared_ptr<const platform::ReaderAt>(std::move(*f)));
}

}  // namespace archive

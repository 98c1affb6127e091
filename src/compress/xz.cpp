// Stream headers, blocks, the index and the footer of xz streams. Every
// block decodes straight into the end of the output: its first LZMA2 chunk
// resets the dictionary there, so no match reaches into an earlier block,
// and its Delta filters run over its own bytes afterwards.
#include "compress/xz.h"

#include <array>

#include "compress/lzma.h"

namespace compression {

const char kXzUnsupportedFilter[] = "xz: unsupported filter";

namespace {

constexpr uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Check sizes by check type.
constexpr std::array<size_t, 16> kCheckSize = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
constexpr uint64_t kFilterDelta = 0x03;
constexpr uint64_t kFilterLzma2 = 0x21;

std::unexpected<platform::Error> truncated() { return platform::Fail(kXzTruncated); }
std::unexpected<platform::Error> corrupt() { return platform::Fail(kXzCorrupt); }

struct stream {
  std::string_view bytes;
  const uint8_t* at(size_t i) const { return reinterpret_cast<const uint8_t*>(bytes.data()) + i; }
  uint8_t operator[](size_t i) const { return *at(i); }
  size_t size() const { return bytes.size(); }
};

// An xz multibyte integer at pos; pos moves past it.
platform::Result<uint64_t> readVarint(const stream& s, size_t& pos) {
  uint64_t v = 0;
  for (int i = 0; i < 9; i++) {
    if (pos >= s.size()) return truncated();
    uint8_t b = s[pos++];
    v |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) {
      if (b == 0 && i > 0) return corrupt();
      return v;
    }
  }
  return corrupt();
}

struct filter {
  uint64_t id = 0;
  size_t propsAt = 0;
  uint64_t propsSize = 0;
};

// One block at pos; returns the position after its check.
platform::Result<size_t> decodeBlock(const stream& s, size_t pos, size_t checkSize, Buffer& out, uint64_t cap) {
  size_t headerSize = (size_t{s[pos]} + 1) * 4;
  if (headerSize > s.size() - pos) return truncated();
  uint8_t flags = s[pos + 1];
  if (flags & 0x3C) return corrupt();
  const size_t headerEnd = pos + headerSize - 4;  // where its CRC-32 starts
  size_t q = pos + 2;
  bool hasCompressedSize = flags & 0x40;
  uint64_t compressedSize = 0;
  if (hasCompressedSize) {
    auto v = readVarint(s, q);
    if (!v) return std::unexpected(v.error());
    compressedSize = *v;
  }
  if (flags & 0x80) {
    auto v = readVarint(s, q);
    if (!v) return std::unexpected(v.error());
  }
  std::array<filter, 4> filters;
  size_t count = (flags & 3) + 1;
  for (size_t i = 0; i < count; i++) {
    auto id = readVarint(s, q);
    if (!id) return std::unexpected(id.error());
    auto size = readVarint(s, q);
    if (!size) return std::unexpected(size.error());
    if (*size > headerSize || q > headerEnd || *size > headerEnd - q) return corrupt();
    filters[i] = {*id, q, *size};
    q += *size;
  }
  for (; q < headerEnd; q++)
    if (s[q] != 0) return corrupt();
  const filter& last = filters[count - 1];
  if (last.id != kFilterLzma2) return platform::Fail(kXzUnsupportedFilter);
  if (last.propsSize != 1 || s[last.propsAt] > 40) return corrupt();

  const size_t dataAt = pos + headerSize;
  const size_t blockStart = out.size();
  std::string_view rest = s.bytes.substr(dataAt);
  if (hasCompressedSize) {
    if (compressedSize > rest.size()) return truncated();
    auto used = decodeLzma2Bytes(rest.substr(0, compressedSize), out, cap);
    if (!used) return std::unexpected(used.error());
  } else {
    auto used = decodeLzma2Bytes(rest, out, cap);
    if (!used) return std::unexpected(used.error());
    compressedSize = *used;
  }

  for (size_t i = count - 1; i-- > 0;) {
    const filter& f = filters[i];
    if (f.id != kFilterDelta) return platform::Fail(kXzUnsupportedFilter);
    if (f.propsSize != 1) return corrupt();
    size_t distance = size_t{s[f.propsAt]} + 1;
    uint8_t* b = out.data() + blockStart;
    size_t n = out.size() - blockStart;
    for (size_t k = distance; k < n; k++) b[k] = static_cast<uint8_t>(b[k] + b[k - distance]);
  }

  uint64_t padding = (4 - compressedSize % 4) % 4;
  uint64_t after = compressedSize + padding + checkSize;
  if (after > rest.size()) return truncated();
  return dataAt + after;
}

// The index at pos; returns the position after its CRC-32.
platform::Result<size_t> skipIndex(const stream& s, size_t pos) {
  if (s[pos] != 0) return corrupt();
  size_t q = pos + 1;
  auto count = readVarint(s, q);
  if (!count) return std::unexpected(count.error());
  if (*count > s.size()) return corrupt();
  for (uint64_t i = 0; i < *count; i++) {
    for (int k = 0; k < 2; k++) {
      auto v = readVarint(s, q);
      if (!v) return std::unexpected(v.error());
    }
  }
  q += (4 - (q - pos) % 4) % 4;
  if (q > s.size() || s.size() - q < 4) return truncated();
  return q + 4;
}

// One stream at the start of s, appended to out; returns its length.
platform::Result<size_t> decodeStream(const stream& s, Buffer& out, uint64_t cap) {
  if (s.size() < 12) return truncated();
  for (int i = 0; i < 6; i++)
    if (s[i] != kMagic[i]) return corrupt();
  if (s[6] != 0 || (s[7] & 0xF0)) return corrupt();
  size_t checkSize = kCheckSize[s[7] & 0x0F];
  size_t pos = 12;
  for (;;) {
    if (pos >= s.size()) return truncated();
    if (s[pos] == 0) break;
    auto next = decodeBlock(s, pos, checkSize, out, cap);
    if (!next) return std::unexpected(next.error());
    pos = *next;
  }
  auto end = skipIndex(s, pos);
  if (!end) return std::unexpected(end.error());
  if (s.size() - *end < 12) return truncated();
  if (s[*end + 10] != 'Y' || s[*end + 11] != 'Z') return corrupt();
  return *end + 12;
}

}  // namespace

platform::Result<Buffer> decodeXz(std::string_view in, uint64_t limit) {
  const uint64_t cap = std::min(StreamOutputCap(in.size()), limit);
  Buffer out(static_cast<size_t>(cap));
  out.ExpectAtLeast(in.size());
  stream s{in};
  size_t pos = 0;
  while (pos < s.size()) {
    size_t zeros = 0;
    while (pos < s.size() && s[pos] == 0) {
      pos++;
      zeros++;
    }
    if (zeros % 4) return corrupt();
    if (pos == s.size()) break;
    auto used = decodeStream(stream{in.substr(pos)}, out, cap);
    if (!used) return std::unexpected(used.error());
    if (*used == 0) break;
    pos += *used;
  }
  return out;
}

platform::Result<std::unique_ptr<platform::Reader>> xzStream(platform::Reader& in) {
  auto whole = ReadWhole(in, kStreamInputLimit, kXzTooLarge);
  if (!whole) return std::unexpected(whole.error());
  auto out = decodeXz(whole->view());
  if (!out) return std::unexpected(out.error());
  *whole = Buffer();  // the input copy goes before the output is read
  return ReaderOver(std::move(*out));
}

}  // namespace compression

// Stream headers, blocks, the index and the footer of xz streams. Every
// block decodes straight into the end of the output: its first LZMA2 chunk
// resets the dictionary there, so no match reaches into an earlier block,
// and its Delta filters run over its own bytes afterwards.
#include "compress/xz.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "compress/lzma.h"
#include "compress/streamed.h"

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

// A block header: its filters in the order they were applied, the last
// LZMA2.
struct blockHeader {
  size_t size = 0;
  bool hasCompressedSize = false;
  uint64_t compressedSize = 0;
  std::array<filter, 4> filters;
  size_t count = 0;
};

// The block header at pos, whose bytes s holds whole.
platform::Result<blockHeader> readBlockHeader(const stream& s, size_t pos) {
  blockHeader b;
  size_t headerSize = (size_t{s[pos]} + 1) * 4;
  if (headerSize > s.size() - pos) return truncated();
  b.size = headerSize;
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
  b.hasCompressedSize = hasCompressedSize;
  b.compressedSize = compressedSize;
  b.filters = filters;
  b.count = count;
  return b;
}

// One block at pos; returns the position after its check.
platform::Result<size_t> decodeBlock(const stream& s, size_t pos, size_t checkSize, Buffer& out, uint64_t cap) {
  auto header = readBlockHeader(s, pos);
  if (!header) return std::unexpected(header.error());
  const size_t headerSize = header->size;
  const bool hasCompressedSize = header->hasCompressedSize;
  uint64_t compressedSize = header->compressedSize;
  const auto& filters = header->filters;
  const size_t count = header->count;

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

namespace {

// The input is read through a window that holds the largest block header
// and LZMA2 chunk many times over.
constexpr size_t kXzInputWindow = size_t{1} << 20;
// The most one chunk appends: 2 MiB, and a match spilling past it.
constexpr size_t kXzPiece = (size_t{2} << 20) + 1024;

// xz streams decoded as they are read, one LZMA2 chunk at a time, holding
// only the largest dictionary of the blocks so far behind the reading.
// A block's Delta filters run over its bytes as they are handed out, each
// with the last 256 bytes it gave.
class xzReader final : public StreamedOutput {
 public:
  explicit xzReader(platform::Reader& in)
      : StreamedOutput(kXzPiece), in_(in, kXzInputWindow, UINT64_MAX, kXzTooLarge), chunks_(out_) {}

 private:
  enum class at { streamStart, blockOrIndex, block, blockEnd };
  struct delta {
    size_t distance = 1;
    uint64_t pos = 0;
    std::array<uint8_t, 256> last{};
  };

  std::unexpected<platform::Error> cut() const {
    if (in_.Failure()) return platform::Fail(*in_.Failure());
    return truncated();
  }

  platform::Status Step() override {
    switch (at_) {
      case at::streamStart:
        return streamStart();
      case at::blockOrIndex:
        return blockOrIndex();
      case at::block: {
        bool ended = false;
        auto st = chunks_.Next(in_, ended, consumed_);
        if (!st) return st;
        if (header_.hasCompressedSize && consumed_ > header_.compressedSize) return corrupt();
        if (ended) at_ = at::blockEnd;
        return {};
      }
      case at::blockEnd: {
        if (header_.hasCompressedSize && consumed_ != header_.compressedSize) return corrupt();
        const uint64_t padding = (4 - consumed_ % 4) % 4;
        if (!in_.Skip(padding + checkSize_)) return cut();
        at_ = at::blockOrIndex;
        return {};
      }
    }
    return {};
  }

  platform::Status streamStart() {
    size_t zeros = 0;
    while (in_.Have(1) && in_.Data()[0] == 0) {
      in_.Advance(1);
      zeros++;
    }
    if (in_.Failure()) return platform::Fail(*in_.Failure());
    if (zeros % 4) return corrupt();
    if (!in_.Have(1)) {
      finished_ = true;
      return {};
    }
    if (!in_.Have(12)) return cut();
    const uint8_t* h = in_.Data();
    for (int i = 0; i < 6; i++)
      if (h[i] != kMagic[i]) return corrupt();
    if (h[6] != 0 || (h[7] & 0xF0)) return corrupt();
    checkSize_ = kCheckSize[h[7] & 0x0F];
    in_.Advance(12);
    at_ = at::blockOrIndex;
    return {};
  }

  platform::Status blockOrIndex() {
    if (!in_.Have(1)) return cut();
    if (in_.Data()[0] == 0) return indexAndFooter();
    const size_t headerSize = (size_t{in_.Data()[0]} + 1) * 4;
    if (!in_.Have(headerSize)) return cut();
    const stream s{std::string_view(reinterpret_cast<const char*>(in_.Data()), headerSize)};
    auto header = readBlockHeader(s, 0);
    if (!header) return std::unexpected(header.error());
    header_ = *header;
    deltas_ = 0;
    for (size_t i = header_.count - 1; i-- > 0;) {
      const filter& f = header_.filters[i];
      if (f.id != kFilterDelta) return platform::Fail(kXzUnsupportedFilter);
      if (f.propsSize != 1) return corrupt();
      delta_[deltas_++] = delta{size_t{s[f.propsAt]} + 1, 0, {}};
    }
    Keep(std::max<size_t>(lzma2Dictionary(s[header_.filters[header_.count - 1].propsAt]), 4096));
    in_.Advance(headerSize);
    chunks_.Begin();
    consumed_ = 0;
    at_ = at::block;
    return {};
  }

  platform::Result<uint64_t> varint(uint64_t& counted) {
    uint64_t v = 0;
    for (int i = 0; i < 9; i++) {
      if (!in_.Have(1)) return cut();
      const uint8_t b = in_.Data()[0];
      in_.Advance(1);
      counted++;
      v |= uint64_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) {
        if (b == 0 && i > 0) return corrupt();
        return v;
      }
    }
    return corrupt();
  }

  // Every record is read and passed over: each takes input, so a count
  // from the file bounds nothing it does not pay for.
  platform::Status indexAndFooter() {
    in_.Advance(1);
    uint64_t length = 1;
    auto count = varint(length);
    if (!count) return std::unexpected(count.error());
    for (uint64_t i = 0; i < *count; i++) {
      for (int k = 0; k < 2; k++) {
        auto v = varint(length);
        if (!v) return std::unexpected(v.error());
      }
    }
    if (!in_.Skip((4 - length % 4) % 4 + 4)) return cut();
    if (!in_.Have(12)) return cut();
    if (in_.Data()[10] != 'Y' || in_.Data()[11] != 'Z') return corrupt();
    in_.Advance(12);
    at_ = at::streamStart;
    return {};
  }

  void Moved(size_t shift) override { chunks_.Moved(shift); }

  void Emit(char* to, const uint8_t* from, size_t n) override {
    std::memcpy(to, from, n);
    auto* b = reinterpret_cast<uint8_t*>(to);
    for (size_t f = 0; f < deltas_; f++) {
      delta& d = delta_[f];
      for (size_t k = 0; k < n; k++, d.pos++) {
        if (d.pos >= d.distance) b[k] = static_cast<uint8_t>(b[k] + d.last[(d.pos - d.distance) & 255]);
        d.last[d.pos & 255] = b[k];
      }
    }
  }

  InputWindow in_;
  Lzma2Reader chunks_;
  at at_ = at::streamStart;
  size_t checkSize_ = 0;
  blockHeader header_;
  uint64_t consumed_ = 0;
  std::array<delta, 3> delta_;
  size_t deltas_ = 0;
};

}  // namespace

platform::Result<std::unique_ptr<platform::Reader>> xzStream(platform::Reader& in) {
  auto r = std::make_unique<xzReader>(in);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace compression

// LZW decoding of .Z streams. The code table is the usual prefix and
// suffix table, kept with each string's length. While a stream only uses
// codes the table already holds (or the one about to be added, as every
// encoder's output does), a short string is written back to front from
// the table, whose entries stay in cache, and a long one is copied from
// where it was last written; the first code beyond that turns the plain
// walk to a literal on for the rest of the stream, with the same result
// either way.
#include "compress/compressz.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace compression {

namespace {

constexpr size_t kInputLimit = size_t{1} << 30;
constexpr size_t kOutputLimit = size_t{1} << 31;
// Strings up to this length are written from the table, longer ones copied.
constexpr size_t kShortString = 16;
constexpr char kNotZ[] = "compress: not a .Z stream";
constexpr char kOutputTooLarge[] = "compress: output larger than this build reads";
constexpr char kCyclic[] = "compress: cyclic code table";
constexpr char kNoMemory[] = "compress: not enough memory to decode this stream";
constexpr char kTooLarge[] = "compress: input larger than this build reads";
// A file is read through a window of this size.
constexpr size_t kInputWindow = size_t{256} << 10;

// Codes of the current width, least significant bit first, in groups of
// as many bytes as the width has bits: a group holds eight codes, and a
// new group starts at each width change and after a clear code.
struct groupReader {
  InputWindow& in;
  const uint8_t* group = nullptr;  // the current group's first byte
  size_t avail = 0;                // bytes in the window from there on
  size_t groupLen = 0;
  size_t bit = 0;  // bits of the group used
  int width = 9;

  void newGroup() {
    in.Advance(groupLen);
    // A group and the word read past its last code are in the window.
    in.Have(24);
    group = in.Data();
    avail = in.Available();
    groupLen = std::min<size_t>(width, avail);
    bit = 0;
  }
  // False when no whole code is left.
  bool next(uint32_t& code) {
    if (bit + width > groupLen * 8) {
      newGroup();
      if (groupLen * 8 < static_cast<size_t>(width)) return false;
    }
    size_t at = bit >> 3;
    uint64_t v;
    if (at + 8 <= avail) {
      // The bits past the code may lie past the group; they are masked off.
      std::memcpy(&v, group + at, 8);
    } else {
      v = group[at];
      if (at + 1 < groupLen) v |= uint64_t{group[at + 1]} << 8;
      if (at + 2 < groupLen) v |= uint64_t{group[at + 2]} << 16;
    }
    code = static_cast<uint32_t>(v >> (bit & 7)) & ((1u << width) - 1);
    bit += width;
    return true;
  }
};

// One code of the table, its parts side by side so that a lookup touches
// one cache line. The length is that of the code's whole string (no table
// string reaches 2^16 bytes while the table is trusted).
struct tableEntry {
  uint16_t prefix = 0;
  uint16_t len = 1;
  uint8_t suffix = 0;
};

}  // namespace

namespace {

// One .Z stream of inputLength bytes in all, read through in.
platform::Result<Buffer> decodeZ(InputWindow& in, size_t inputLength) {
  in.Have(3);
  const uint8_t* head = in.Data();
  if (in.Available() < 3 || head[0] != 0x1F || head[1] != 0x9D) return platform::Fail(kNotZ);
  const int topWidth = head[2] & 0x1F;
  const bool blockMode = head[2] & 0x80;
  if (topWidth < 9 || topWidth > 16)
    return platform::Fail(fmt::format("compress: max code width {} out of range", topWidth));
  in.Advance(3);
  Buffer out(kOutputLimit);
  out.ExpectAtLeast(inputLength);
  if (!out.Cover(0)) return platform::Fail(kNoMemory);
  groupReader codes{in};
  if (!in.Have(2)) return out;

  const uint32_t tableSize = 1u << topWidth;
  std::vector<tableEntry> table(tableSize);
  for (uint32_t i = 0; i < 256 && i < tableSize; i++) table[i].suffix = static_cast<uint8_t>(i);
  // Where each long string was last written.
  std::vector<uint32_t> at(tableSize, 0);
  std::vector<uint8_t> stack(tableSize);

  uint8_t* o = out.data();
  size_t pos = 0;
  size_t covered = out.covered();
  auto room = [&](size_t n) -> bool {
    if (pos + n <= covered) return true;
    out.SetSize(pos);
    if (!out.Cover(pos + n)) return false;
    o = out.data();
    covered = out.covered();
    return true;
  };
  auto fail = [&](std::string message) -> platform::Result<Buffer> { return platform::Fail(std::move(message)); };

  uint32_t code;
  codes.next(code);
  if (code > 255) return fail("compress: first code is not a literal");
  if (!room(1)) return fail(kNoMemory);
  o[pos++] = static_cast<uint8_t>(code);
  uint32_t prev = code;
  uint8_t prevFirst = static_cast<uint8_t>(code);
  size_t prevAt = 0, prevLen = 1;  // where the previous string was written
  uint32_t freeCode = blockMode ? 257 : 256;
  uint32_t largest = 511;
  bool walking = false;

  for (;;) {
    if (freeCode > largest) {
      codes.width++;
      largest = codes.width == topWidth ? tableSize : (1u << codes.width) - 1;
      codes.newGroup();
    }
    if (!codes.next(code)) break;
    if (blockMode && code == 256) {
      codes.width = 9;
      codes.newGroup();
      if (!codes.next(code)) break;
      if (code > 255) return fail("compress: bad code after clear");
      if (pos >= kOutputLimit) return fail(kOutputTooLarge);
      if (!room(1)) return fail(kNoMemory);
      prevAt = pos;
      prevLen = 1;
      o[pos++] = static_cast<uint8_t>(code);
      freeCode = 257;
      largest = 511;
      prev = code;
      prevFirst = static_cast<uint8_t>(code);
      continue;
    }

    const size_t start = pos;
    uint8_t first;
    if (!walking && (code > freeCode || code >= tableSize)) walking = true;
    if (!walking) {
      // The string of a code in the table, or of the code about to be
      // added: the previous string and its own first byte.
      const bool next = code == freeCode;
      const size_t n = next ? prevLen : table[code].len;
      const size_t total = n + (next ? 1 : 0);
      if (total > kOutputLimit - pos) return fail(kOutputTooLarge);
      if (!room(total)) return fail(kNoMemory);
      uint8_t* d = o + pos;
      if (next) {
        // The previous string was just written, so it is still in cache.
        const uint8_t* src = o + prevAt;
        if (n <= kShortString) {
          for (size_t i = 0; i < n; i++) d[i] = src[i];
        } else {
          std::memcpy(d, src, n);
        }
        d[n] = prevFirst;
      } else if (n <= kShortString) {
        uint32_t x = code;
        for (size_t i = n - 1; i > 0; i--) {
          d[i] = table[x].suffix;
          x = table[x].prefix;
        }
        d[0] = static_cast<uint8_t>(x);
      } else {
        std::memcpy(d, o + at[code], n);
        // The copy just written is the nearest one to read next time.
        at[code] = static_cast<uint32_t>(pos);
      }
      first = d[0];
      pos += total;
    } else {
      size_t depth = 0;
      uint32_t x = code;
      if (code >= freeCode) {
        stack[depth++] = prevFirst;
        x = prev;
      }
      size_t followed = 0;
      while (x > 255) {
        // A code outside the table leads to no literal either.
        if (x >= tableSize || ++followed > tableSize) return fail(kCyclic);
        if (depth == stack.size()) stack.resize(stack.size() * 2);
        stack[depth++] = table[x].suffix;
        x = table[x].prefix;
      }
      size_t total = depth + 1;
      if (total > kOutputLimit - pos) return fail(kOutputTooLarge);
      if (!room(total)) return fail(kNoMemory);
      first = static_cast<uint8_t>(x);
      o[pos++] = first;
      while (depth) o[pos++] = stack[--depth];
    }

    if (freeCode < tableSize) {
      table[freeCode].prefix = static_cast<uint16_t>(prev);
      table[freeCode].suffix = first;
      // Only read while the table is trusted, when it cannot overflow.
      table[freeCode].len = static_cast<uint16_t>(prevLen + 1);
      if (prevLen + 1 > kShortString) at[freeCode] = static_cast<uint32_t>(prevAt);
      freeCode++;
    }
    prev = code;
    prevFirst = first;
    prevAt = start;
    prevLen = pos - start;
  }
  out.SetSize(pos);
  return out;
}

// A stream that ended early on a read error or past the input limit fails
// with that, whatever was decoded before.
platform::Result<Buffer> decodeZChecked(InputWindow& in, size_t inputLength) {
  auto out = decodeZ(in, inputLength);
  if (in.Failure()) return std::unexpected(*in.Failure());
  return out;
}

}  // namespace

platform::Result<Buffer> decompressZ(std::string_view input) {
  InputWindow in(input);
  return decodeZ(in, input.size());
}

platform::Result<std::unique_ptr<platform::Reader>> dotZStream(platform::Reader& in) {
  if (const platform::ReaderAt* at = WindowedSource(in, kInputLimit)) {
    InputWindow window(in, kInputWindow, kInputLimit, kTooLarge);
    auto out = decodeZChecked(window, static_cast<size_t>(at->Size()));
    if (!out) return std::unexpected(out.error());
    return ReaderOver(std::move(*out));
  }
  auto whole = ReadWhole(in, kInputLimit, kTooLarge);
  if (!whole) return std::unexpected(whole.error());
  auto out = decompressZ(whole->view());
  if (!out) return std::unexpected(out.error());
  *whole = Buffer();  // the input copy goes before the output is read
  return ReaderOver(std::move(*out));
}

}  // namespace compression

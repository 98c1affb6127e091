#include "compress/plaindeflate.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "compress/deflatecodes.h"

namespace compression {

namespace {

using deflate::kCodeOrder;
using deflate::kDistExtra;
using deflate::kLengthExtra;

// Codes up to this many bits are found by one table lookup; longer ones
// (rare) are found a bit at a time.
constexpr int kTableBits = 10;
constexpr uint64_t kTableMask = (uint64_t{1} << kTableBits) - 1;


// A table entry holds in bits 0-4 the bits its symbol takes with the
// symbol's extra bits, and what the symbol is in the flags below; a
// code-length symbol also holds its value from bit 9. An entry of 0 marks
// bits that begin a code longer than the table.
constexpr uint16_t kLiteral = 1 << 5;
constexpr uint16_t kEnd = 1 << 6;
// Literal/length symbols 286 and 287 and distance symbols 30 and 31: the
// fixed codes have them, the format gives them no meaning, and decoders
// differ on them.
constexpr uint16_t kReserved = 1 << 7;
constexpr int kSymbolShift = 9;
// The most bytes a dynamic block's code lengths take: 286 + 30 symbols of
// at most 7 bits, each with at most 7 extra bits.
constexpr size_t kMostLengthBytes = (286 + 30) * 14 / 8 + 1;

enum class kind { codeLengths, literals, distances };

uint16_t entryFor(kind k, int symbol, int len) {
  switch (k) {
    case kind::codeLengths: return static_cast<uint16_t>(symbol << kSymbolShift | len);
    case kind::literals:
      if (symbol < 256) return static_cast<uint16_t>(kLiteral | len);
      if (symbol == 256) return static_cast<uint16_t>(kEnd | len);
      if (symbol > 285) return static_cast<uint16_t>(kReserved | len);
      return static_cast<uint16_t>(len + kLengthExtra[static_cast<size_t>(symbol - 257)]);
    case kind::distances:
      if (symbol > 29) return static_cast<uint16_t>(kReserved | len);
      return static_cast<uint16_t>(len + kDistExtra[static_cast<size_t>(symbol)]);
  }
  return kReserved;
}

constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++)
    for (int b = 0; b < 8; b++)
      if ((i >> b) & 1) t[static_cast<size_t>(i)] |= static_cast<uint8_t>(0x80 >> b);
  return t;
}();

// code's low len bits in the opposite order: deflate sends a code's first
// bit first, and the table is indexed by the bits as they arrive.
uint32_t reversed(uint32_t code, int len) {
  return ((uint32_t{kReversed[code & 0xff]} << 8) | kReversed[(code >> 8) & 0xff]) >> (16 - len);
}

// Whether n code lengths fill the code space exactly: an empty set, a
// lone code and an over-full set do not.
bool fillsSpace(const uint8_t* lens, int n, std::array<uint16_t, 16>& count) {
  std::array<std::array<uint16_t, 16>, 4> part{};
  int i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; k++) part[static_cast<size_t>(k)][lens[i + k]]++;
  for (; i < n; i++) part[0][lens[i]]++;
  for (size_t len = 0; len < 16; len++)
    count[len] = static_cast<uint16_t>(part[0][len] + part[1][len] + part[2][len] + part[3][len]);
  count[0] = 0;
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left <<= 1;
    left -= count[static_cast<size_t>(len)];
    if (left < 0) return false;
  }
  return left == 0;
}

// A canonical Huffman code that fills its code space.
struct code {
  kind k = kind::literals;
  std::array<uint16_t, 16> count;
  std::array<uint16_t, 288> symbol;  // in code order
  std::array<uint16_t, 1 << kTableBits> table;

  // Builds the code from n lengths; false unless they fill the code space
  // exactly (an empty set, a lone code and an over-full set all fail).
  bool build(const uint8_t* lens, int n, kind kindOf) {
    k = kindOf;
    if (!fillsSpace(lens, n, count)) return false;
    std::array<uint16_t, 16> offs{};
    for (int len = 1; len < 15; len++)
      offs[static_cast<size_t>(len + 1)] = static_cast<uint16_t>(offs[static_cast<size_t>(len)] + count[static_cast<size_t>(len)]);
    for (int i = 0; i < n; i++)
      if (lens[i]) symbol[offs[lens[i]]++] = static_cast<uint16_t>(i);
    // The table grows a code length at a time. Doubling it repeats each
    // shorter code in every slot whose low bits it is; the slots still
    // zero at the end begin the codes longer than the table.
    table[0] = table[1] = 0;
    size_t size = 2;
    uint32_t next = 0;
    size_t index = 0;
    for (int len = 1; len <= kTableBits; len++) {
      if (len > 1) {
        std::memcpy(&table[size], &table[0], size * sizeof table[0]);
        size <<= 1;
      }
      for (int c = 0; c < count[static_cast<size_t>(len)]; c++, index++, next++)
        table[reversed(next, len)] = entryFor(k, symbol[index], len);
      next <<= 1;
    }
    return true;
  }

  // The entry for the code at the start of bits.
  uint16_t find(uint64_t bits) const {
    const uint16_t e = table[bits & kTableMask];
    return e ? e : findLong(bits);
  }

  // A code longer than the table, walked a bit at a time.
  uint16_t findLong(uint64_t bits) const {
    int c = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
      c |= static_cast<int>((bits >> (len - 1)) & 1);
      const int here = count[static_cast<size_t>(len)];
      if (c - here < first) return entryFor(k, symbol[static_cast<size_t>(index + (c - first))], len);
      index += here;
      first += here;
      first <<= 1;
      c <<= 1;
    }
    return kReserved;  // not reached: the code fills its space
  }
};

const code& fixedLiterals() {
  static const code c = [] {
    code t;
    std::array<uint8_t, 288> lens{};
    for (size_t i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    t.build(lens.data(), 288, kind::literals);
    return t;
  }();
  return c;
}

const code& fixedDistances() {
  static const code c = [] {
    code t;
    std::array<uint8_t, 32> lens{};
    lens.fill(5);
    t.build(lens.data(), 32, kind::distances);
    return t;
  }();
  return c;
}

class walker {
 public:
  explicit walker(std::string_view in)
      : p_(reinterpret_cast<const uint8_t*>(in.data())), size_(in.size()), endBits_(uint64_t{8} * in.size()) {}

  bool run() {
    for (;;) {
      if (pos_ + 3 > endBits_) return false;
      const uint64_t b = peek();
      last_ = b & 1;
      pos_ += 3;
      bool plain = false;
      switch ((b >> 1) & 3) {
        case 0: plain = stored(); break;
        case 1: plain = codes(fixedLiterals(), fixedDistances()); break;
        case 2: plain = dynamic(); break;
        default: return false;
      }
      if (!plain) return false;
      if (last_) return true;
    }
  }

 private:
  // At least 57 bits from pos_ on, zeros past the end of the input.
  uint64_t peek() const {
    const size_t i = static_cast<size_t>(pos_ >> 3);
    uint64_t w = 0;
    if (i + 8 <= size_) {
      std::memcpy(&w, p_ + i, 8);
    } else {
      for (size_t k = 0; i + k < size_; k++) w |= uint64_t{p_[i + k]} << (8 * k);
    }
    return w >> (pos_ & 7);
  }

  bool stored() {
    pos_ = (pos_ + 7) & ~uint64_t{7};
    if (pos_ + 32 > endBits_) return false;
    const uint8_t* q = p_ + pos_ / 8;
    const uint32_t len = q[0] | (q[1] << 8), nlen = q[2] | (q[3] << 8);
    if (len != (nlen ^ 0xffff)) return false;
    pos_ += 32 + uint64_t{8} * len;
    return pos_ <= endBits_;
  }

  // The run a code-length symbol from 16 on stands for: how many lengths
  // it repeats, read from the extra bits at the bottom of bits, and how
  // many extra bits it takes.
  struct lengthRun {
    int repeat;
    int extra;
  };
  static lengthRun runOf(int sym, uint64_t bits) {
    if (sym == 16) return {3 + static_cast<int>(bits & 3), 2};
    if (sym == 17) return {3 + static_cast<int>(bits & 7), 3};
    return {11 + static_cast<int>(bits & 127), 7};
  }

  bool dynamic() {
    if (pos_ + 14 > endBits_) return false;
    uint64_t b = peek();
    const int nlen = static_cast<int>(b & 31) + 257, ndist = static_cast<int>((b >> 5) & 31) + 1,
              ncode = static_cast<int>((b >> 10) & 15) + 4;
    pos_ += 14;
    if (nlen > 286 || ndist > 30) return false;
    std::array<uint8_t, 19> codeLens{};
    for (int i = 0; i < ncode; i++) {
      codeLens[kCodeOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(peek() & 7);
      pos_ += 3;
    }
    if (pos_ > endBits_ || !lengths_.build(codeLens.data(), 19, kind::codeLengths)) return false;
    std::array<uint8_t, 286 + 30> lens;
    const int want = nlen + ndist;
    int have = 0;
    // Far from the end the code lengths are read from a buffer refilled a
    // word at a time, without bounds checks: a symbol and its extra bits
    // take at most 14 bits, so each refill leaves enough for one; all of
    // them take at most kMostLengthBytes, and a refill reads at most 16
    // bytes on from the symbol it is for.
    if ((pos_ >> 3) + kMostLengthBytes + 16 <= size_) {
      const uint8_t* p = p_ + (pos_ >> 3);
      uint64_t bits;
      std::memcpy(&bits, p, 8);
      bits >>= pos_ & 7;
      int n = 56 - static_cast<int>(pos_ & 7);
      p += 7;
      while (have < want) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= w << n;
        p += (63 - n) >> 3;
        n |= 56;
        const uint16_t e = lengths_.table[bits & kTableMask];
        const int sym = e >> kSymbolShift, len = e & 31;
        bits >>= len;
        n -= len;
        if (sym < 16) {
          lens[static_cast<size_t>(have++)] = static_cast<uint8_t>(sym);
          continue;
        }
        if (sym == 16 && have == 0) return false;
        const uint8_t value = sym == 16 ? lens[static_cast<size_t>(have - 1)] : 0;
        const lengthRun run = runOf(sym, bits);
        bits >>= run.extra;
        n -= run.extra;
        if (have + run.repeat > want) return false;
        std::memset(lens.data() + have, value, static_cast<size_t>(run.repeat));
        have += run.repeat;
      }
      pos_ = uint64_t{8} * static_cast<uint64_t>(p - p_) - static_cast<uint64_t>(n);
    }
    while (have < nlen + ndist) {
      if (pos_ > endBits_) return false;
      b = peek();
      // Code-length codes are at most 7 bits: always in the table.
      const uint16_t e = lengths_.table[b & kTableMask];
      const int sym = e >> kSymbolShift, len = e & 31;
      b >>= len;
      pos_ += static_cast<uint64_t>(len);
      if (sym < 16) {
        lens[static_cast<size_t>(have++)] = static_cast<uint8_t>(sym);
        continue;
      }
      if (sym == 16 && have == 0) return false;
      const uint8_t value = sym == 16 ? lens[static_cast<size_t>(have - 1)] : 0;
      const lengthRun run = runOf(sym, b);
      pos_ += static_cast<uint64_t>(run.extra);
      if (have + run.repeat > want) return false;
      std::memset(lens.data() + have, value, static_cast<size_t>(run.repeat));
      have += run.repeat;
    }
    if (pos_ > endBits_ || lens[256] == 0) return false;
    // Past a plain header every pattern of bits is a valid code: a last
    // block decodes alike in every decoder without being walked, so its
    // codes need only fill their space, with no table to walk by.
    if (last_) {
      std::array<uint16_t, 16> count;
      return fillsSpace(lens.data(), nlen, count) && fillsSpace(lens.data() + nlen, ndist, count);
    }
    if (!literals_.build(lens.data(), nlen, kind::literals)) return false;
    if (!distances_.build(lens.data() + nlen, ndist, kind::distances)) return false;
    return codes(literals_, distances_);
  }

  // Steps over the block's codes to its end. Past the end of the input
  // only zeros are read: a block that runs on into them is cut, which the
  // position shows once it has gone past the end.
  bool codes(const code& lit, const code& dist) {
    // Far from the end the bits go through a buffer refilled a word at a
    // time, without bounds checks: n bits of it are the stream's from pos_
    // on, and the bits above them are the bytes at p already in place.
    if (size_ >= 8 && pos_ + 64 <= endBits_) {
      const uint8_t* p = p_ + (pos_ >> 3);
      const uint8_t* const last = p_ + size_ - 8;
      uint64_t bits = 0;
      int n = 0;
      std::memcpy(&bits, p, 8);
      bits >>= pos_ & 7;
      n = 56 - static_cast<int>(pos_ & 7);
      p += 7;
      while (p <= last) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= w << n;
        p += (63 - n) >> 3;
        n |= 56;
        const uint16_t e = lit.find(bits);
        const int used = e & 31;
        if (e & (kEnd | kReserved)) {
          pos_ = uint64_t{8} * static_cast<uint64_t>(p - p_) - static_cast<uint64_t>(n - used);
          return !(e & kReserved);
        }
        // A length and its distance take at most 20 + 28 of the 56 bits.
        // The distance is looked up for a literal too, so that the walk
        // does not branch on which it is: a literal takes none of it.
        const uint32_t d = dist.table[(bits >> used) & kTableMask];
        const uint32_t length = ((e & kLiteral) >> 5) ^ 1u;
        const uint32_t taken = d & (0u - length);
        int step = used + static_cast<int>(taken & 31);
        if (__builtin_expect(length & ((d == 0) | ((d & kReserved) >> 7)), 0)) {
          const uint16_t far = dist.find(bits >> used);
          if (far & kReserved) return false;
          step = used + (far & 31);
        }
        bits >>= step;
        n -= step;
      }
      pos_ = uint64_t{8} * static_cast<uint64_t>(p - p_) - static_cast<uint64_t>(n);
    }
    while (pos_ <= endBits_) {
      uint64_t b = peek();
      const uint16_t e = lit.find(b);
      const int used = e & 31;
      if (e & (kLiteral | kEnd)) {
        pos_ += static_cast<uint64_t>(used);
        if (e & kEnd) return pos_ <= endBits_;
        continue;
      }
      if (e & kReserved) return false;
      b >>= used;
      const uint16_t d = dist.find(b);
      if (d & kReserved) return false;
      pos_ += static_cast<uint64_t>(used + (d & 31));
    }
    return false;
  }

  const uint8_t* p_;
  const size_t size_;
  const uint64_t endBits_;
  bool last_ = false;
  uint64_t pos_ = 0;
  code lengths_, literals_, distances_;
};

}  // namespace

bool PlainLastBlock(std::string_view in) { return walker(in).run(); }

}  // namespace compression

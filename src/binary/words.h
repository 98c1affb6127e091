// Fixed-width reads from code bytes and sign extension in wrapping unsigned
// arithmetic, for the instruction matchers. Callers check the bounds.
#ifndef KELT_BINARY_WORDS_H_
#define KELT_BINARY_WORDS_H_

#include <cstdint>
#include <string_view>

namespace binary {

inline uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t le32(std::string_view b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
}
inline uint32_t be32(std::string_view b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} << 24 | uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// The low bits of v read as a two's-complement number, as a wrapping
// 64-bit value (so adding it to an address subtracts when it is negative).
inline uint64_t signExtend(uint64_t v, int bits) {
  uint64_t m = uint64_t{1} << (bits - 1);
  v &= (m << 1) - 1;
  return (v ^ m) - m;
}

// Whether [addr, addr+n) lies inside code of size bytes starting at base;
// the offset into the code when it does.
inline bool inside(uint64_t base, size_t size, uint64_t addr, size_t n, size_t& off) {
  uint64_t o = addr - base;
  if (size < n || o > size - n) return false;
  off = static_cast<size_t>(o);
  return true;
}

}  // namespace binary

#endif  // KELT_BINARY_WORDS_H_

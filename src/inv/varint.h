#ifndef KELT_INV_VARINT_H_
#define KELT_INV_VARINT_H_

#include <cstdint>
#include <string>

namespace inv {

// The packed forms the inventory keeps of itself (entry blocks, section
// lists) write counts and sizes seven bits a byte, low bits first, the top
// bit set on every byte but the last.
inline void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads one value written by PutVarint and moves p past it. The bytes were
// packed by this process, so reading trusts them: never use it on bytes
// read from outside.
inline uint64_t GetVarint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= uint64_t{b & 0x7fu} << shift;
    if (b < 0x80) return v;
  }
}

}  // namespace inv

#endif  // KELT_INV_VARINT_H_

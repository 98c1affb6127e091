// Little- and big-endian stores into hand-made file bytes, growing the
// buffer as needed.
#ifndef KELT_TESTS_SUPPORT_BYTES_H_
#define KELT_TESTS_SUPPORT_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline void put16(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, uint16_t(v & 0xFFFF));
  put16(b, at + 2, uint16_t(v >> 16));
}
inline void put64(std::string& b, size_t at, uint64_t v) {
  put32(b, at, uint32_t(v & 0xFFFFFFFF));
  put32(b, at + 4, uint32_t(v >> 32));
}
inline void put16be(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = char(v >> 8);
  b[at + 1] = char(v & 0xFF);
}
inline void put32be(std::string& b, size_t at, uint32_t v) {
  put16be(b, at, uint16_t(v >> 16));
  put16be(b, at + 2, uint16_t(v & 0xFFFF));
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_BYTES_H_

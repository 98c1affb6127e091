// Little- and big-endian stores into hand-made file bytes, growing the
// buffer as needed, and noise to pad them with.
#ifndef KELT_TESTS_SUPPORT_BYTES_H_
#define KELT_TESTS_SUPPORT_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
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

// bytes followed by noise made from seed up to size bytes in all (bytes as
// they are when no shorter).
inline std::string padded(std::string bytes, size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(gen()));
  return bytes;
}

// A 64-bit ELF file with its section header table moved to offset at (at
// least the file's size), the room before it filled with noise from seed:
// a reading of less than the whole file finds no sections.
inline std::string elfSectionsAt(std::string elf, uint64_t at, unsigned seed = 7) {
  uint64_t shoff = 0;
  uint16_t entry = 0, count = 0;
  std::memcpy(&shoff, elf.data() + 0x28, 8);
  std::memcpy(&entry, elf.data() + 0x3A, 2);
  std::memcpy(&count, elf.data() + 0x3C, 2);
  const std::string table = elf.substr(shoff, size_t{entry} * count);
  elf = padded(std::move(elf), at, seed) + table;
  std::memcpy(elf.data() + 0x28, &at, 8);
  return elf;
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_BYTES_H_

// Hand-assembled x86 code at a known address, for the counter and scanner
// tests.
#ifndef KELT_TESTS_BINARY_X86CODE_H_
#define KELT_TESTS_BINARY_X86CODE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace binary::testing {

struct x86 {
  explicit x86(uint64_t at) : base(at) {}
  uint64_t base;
  std::string bytes;

  uint64_t here() const { return base + bytes.size(); }
  x86& raw(std::initializer_list<int> b) {
    for (int v : b) bytes.push_back(static_cast<char>(v));
    return *this;
  }
  x86& raw(const std::vector<uint8_t>& b) {
    for (uint8_t v : b) bytes.push_back(static_cast<char>(v));
    return *this;
  }
  x86& le32(uint64_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
    return *this;
  }
  // E8 (or E9) to target.
  x86& call(uint64_t target, int op = 0xE8) { return raw({op}).le32(target - here() - 4); }
  // FF /2 (modrm 15, call) or FF /4 (modrm 25, jmp) through [rip + slot].
  x86& viaSlot(uint64_t slot, int modrm = 0x15) { return raw({0xFF, modrm}).le32(slot - here() - 4); }
  // lea reg64, [rip + target], reg 0-15.
  x86& lea(int reg, uint64_t target) {
    raw({0x48 | (reg >= 8 ? 0x04 : 0), 0x8D, 0x05 | ((reg & 7) << 3)});
    return le32(target - here() - 4);
  }
  x86& nops(size_t n) {
    bytes.append(n, '\x90');
    return *this;
  }
};

}  // namespace binary::testing

#endif  // KELT_TESTS_BINARY_X86CODE_H_

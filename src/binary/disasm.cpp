#include "binary/disasm.h"

#include <array>
#include <cstring>

#include "binary/init.h"

namespace binary {

namespace {

constexpr uint16_t kModRM = 0x001, kImm8 = 0x002, kImm16 = 0x004, kImm32 = 0x008, kImmWide = 0x010,
                   kMoffs = 0x020, kImm24 = 0x040, kGroup3 = 0x080, kInvalid = 0x100;

constexpr std::array<bool, 256> kLegacyPrefix = [] {
  std::array<bool, 256> t{};
  for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[b] = true;
  return t;
}();

// The maps, fetched once: the decoder runs at nearly every byte of code.
const opcodeMaps& maps = opcodeTables();

// The steps are forced inline: the decoder runs at nearly every byte of
// code, and a call per step costs as much as the step.

// The work of one decoding: the window, how far it has been read, and the
// prefixes that change operand sizes.
struct decoder {
  const uint8_t* p;
  size_t n;
  size_t pos;
  bool opsize;    // 66
  bool addrsize;  // 67
  x86Inst& in;

  bool has(size_t k) const { return n - pos >= k; }
  uint32_t le32() const {
    uint32_t v;
    std::memcpy(&v, p + pos, 4);
    return v;
  }
};

// What follows a ModRM byte, by its value: bit 0x10 a SIB byte, the low
// bits the displacement's size (with a SIB byte and mod 0, a base of 5
// adds 4 more). One lookup in place of a chain of tests on mod and r/m.
constexpr std::array<uint8_t, 256> kAfterModRM = [] {
  std::array<uint8_t, 256> t{};
  for (int m = 0; m < 256; ++m) {
    const int mod = m >> 6, rm = m & 7;
    if (mod == 3) continue;
    uint8_t v = mod == 1 ? 1 : mod == 2 ? 4 : (rm == 5 ? 4 : 0);
    if (rm == 4) v |= 0x10;
    t[m] = v;
  }
  return t;
}();

[[gnu::always_inline]] inline bool readModRM(decoder& d, uint16_t flags) {
  if (!(flags & kModRM)) return true;
  if (!d.has(1)) return false;
  const uint8_t m = d.p[d.pos++];
  d.in.modrm = m;
  d.in.hasModRM = true;
  const uint8_t after = kAfterModRM[m];
  if (after == 0) return true;
  size_t disp = after & 0x0F;
  if (after & 0x10) {
    if (!d.has(1)) return false;
    if (m < 0x40 && (d.p[d.pos] & 7) == 5) disp = 4;
    ++d.pos;
  } else if ((m & 0xC7) == 0x05) {
    d.in.ripRel = !d.addrsize;
  }
  if (!d.has(disp)) return false;
  if (disp == 1) d.in.disp = static_cast<int8_t>(d.p[d.pos]);
  if (disp == 4) d.in.disp = static_cast<int32_t>(d.le32());
  d.pos += disp;
  return true;
}

// The immediate's size by the flags' precedence: the F6/F7 group first,
// then 1, 2, 3, 4-or-2, 4-or-8-or-2 bytes, then the memory offset.
[[gnu::always_inline]] inline size_t immSize(const decoder& d, uint16_t flags) {
  if (flags & kGroup3) {
    if (d.in.reg() > 1) return 0;
    if (d.in.opcode == 0xF6) return 1;
    return d.opsize ? 2 : 4;
  }
  if (flags & kImm8) return 1;
  if (flags & kImm16) return 2;
  if (flags & kImm24) return 3;
  if (flags & kImm32) return d.opsize ? 2 : 4;
  if (flags & kImmWide) return (d.in.rex & 0x08) ? 8 : d.opsize ? 2 : 4;
  if (flags & kMoffs) return d.addrsize ? 4 : 8;
  return 0;
}

[[gnu::always_inline]] inline bool readImm(decoder& d, uint16_t flags) {
  if (!(flags & 0x0FE)) return true;
  const size_t k = immSize(d, flags);
  if (k == 0) return true;
  if (!d.has(k)) return false;
  d.in.hasImm = true;
  const uint8_t* at = d.p + d.pos;
  switch (k) {
    case 1: d.in.imm = static_cast<int8_t>(at[0]); break;
    case 2: d.in.imm = static_cast<int16_t>(at[0] | at[1] << 8); break;
    case 4: d.in.imm = static_cast<int32_t>(d.le32()); break;
    case 8: {
      uint64_t v;
      std::memcpy(&v, at, 8);
      d.in.imm = static_cast<int64_t>(v);
      break;
    }
    default: break;  // 3 bytes are stepped over, not kept
  }
  d.pos += k;
  return true;
}

[[gnu::always_inline]] inline bool finish(decoder& d, uint16_t flags) {
  if (!readModRM(d, flags) || !readImm(d, flags)) return false;
  if (d.pos == 0 || d.pos > 15) return false;
  d.in.length = static_cast<int64_t>(d.pos);
  return true;
}

bool decodeVEX(decoder& d) {
  const uint8_t lead = d.p[d.pos++];
  if (lead == 0xC5) {
    if (!d.has(1)) return false;
    d.pos += 1;
    d.in.map = 1;
  } else {
    if (!d.has(2)) return false;
    d.in.map = d.p[d.pos] & 0x1F;
    if (d.p[d.pos + 1] & 0x80) d.in.rex = 0x08;
    d.pos += 2;
  }
  if (!d.has(1)) return false;
  d.in.opcode = d.p[d.pos++];
  uint16_t flags;
  switch (d.in.map) {
    case 1:
      switch (d.in.opcode) {
        case 0x70: case 0x71: case 0x72: case 0x73: case 0xC2: case 0xC4: case 0xC5: case 0xC6:
          flags = kModRM | kImm8;
          break;
        default:
          flags = kModRM;
      }
      break;
    case 2: flags = kModRM; break;
    case 3: flags = kModRM | kImm8; break;
    default: return false;
  }
  return finish(d, flags);
}

}  // namespace

bool decodeX86(std::string_view window, uint64_t pc, x86Inst& out) {
  out = x86Inst{};
  out.pc = pc;
  decoder d{reinterpret_cast<const uint8_t*>(window.data()), window.size(), 0, false, false, out};
  int prefixes = 0;
  while (d.has(1) && kLegacyPrefix[d.p[d.pos]]) {
    if (++prefixes == 15) return false;
    const uint8_t p = d.p[d.pos++];
    if (p == 0x66) d.opsize = true;
    if (p == 0x67) d.addrsize = true;
  }
  if (!d.has(1)) return false;
  const uint8_t b = d.p[d.pos];
  if (b == 0xC4 || b == 0xC5) return decodeVEX(d);
  if ((b & 0xF0) == 0x40) {
    out.rex = b;
    ++d.pos;
    if (!d.has(1)) return false;
  }
  const uint8_t op = d.p[d.pos++];
  uint16_t flags;
  if (op != 0x0F) {
    out.opcode = op;
    flags = maps.oneByteOps[op];
  } else {
    if (!d.has(1)) return false;
    const uint8_t second = d.p[d.pos++];
    if (second == 0x38 || second == 0x3A) {
      if (!d.has(1)) return false;
      out.opcode = d.p[d.pos++];
      out.map = second == 0x38 ? 2 : 3;
      flags = second == 0x38 ? kModRM : kModRM | kImm8;
    } else {
      out.opcode = second;
      out.map = 1;
      flags = maps.twoByteOps[second];
    }
  }
  if (flags & kInvalid) return false;
  return finish(d, flags);
}

}  // namespace binary

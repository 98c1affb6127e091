#include "binary/disasm.h"

#include "binary/init.h"

namespace binary {

namespace {

constexpr uint16_t kModRM = 0x001, kImm8 = 0x002, kImm16 = 0x004, kImm32 = 0x008, kImmWide = 0x010,
                   kMoffs = 0x020, kImm24 = 0x040, kGroup3 = 0x080, kInvalid = 0x100;

// The work of one decoding: the window, how far it has been read, and the
// prefixes that change operand sizes.
struct decoder {
  std::string_view w;
  size_t pos = 0;
  bool opsize = false;    // 66
  bool addrsize = false;  // 67
  x86Inst in;

  bool has(size_t n) const { return w.size() - pos >= n; }
  uint8_t at(size_t i) const { return static_cast<uint8_t>(w[i]); }
  uint64_t le(size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{at(pos + i)} << (8 * i);
    return v;
  }
};

bool readModRM(decoder& d, uint16_t flags) {
  if (!(flags & kModRM)) return true;
  if (!d.has(1)) return false;
  uint8_t m = d.at(d.pos++);
  d.in.modrm = m;
  d.in.hasModRM = true;
  int mod = m >> 6, rm = m & 7;
  if (mod == 3) return true;
  size_t disp = 0;
  if (rm == 4) {
    if (!d.has(1)) return false;
    uint8_t sib = d.at(d.pos++);
    if (mod == 0 && (sib & 7) == 5) disp = 4;
  } else if (mod == 0 && rm == 5) {
    disp = 4;
    d.in.ripRel = !d.addrsize;
  }
  if (mod == 1) disp = 1;
  if (mod == 2) disp = 4;
  if (!d.has(disp)) return false;
  if (disp == 1) d.in.disp = static_cast<int8_t>(d.at(d.pos));
  if (disp == 4) d.in.disp = static_cast<int32_t>(static_cast<uint32_t>(d.le(4)));
  d.pos += disp;
  return true;
}

// The immediate's size by the flags' precedence: the F6/F7 group first,
// then 1, 2, 3, 4-or-2, 4-or-8-or-2 bytes, then the memory offset.
size_t immSize(const decoder& d, uint16_t flags) {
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

bool readImm(decoder& d, uint16_t flags) {
  size_t n = immSize(d, flags);
  if (n == 0) return true;
  if (!d.has(n)) return false;
  d.in.hasImm = true;
  uint64_t v = d.le(n);
  switch (n) {
    case 1: d.in.imm = static_cast<int8_t>(v); break;
    case 2: d.in.imm = static_cast<int16_t>(v); break;
    case 4: d.in.imm = static_cast<int32_t>(v); break;
    case 8: d.in.imm = static_cast<int64_t>(v); break;
    default: break;  // 3 bytes are stepped over, not kept
  }
  d.pos += n;
  return true;
}

std::optional<x86Inst> finish(decoder& d, uint16_t flags) {
  if (!readModRM(d, flags) || !readImm(d, flags)) return std::nullopt;
  if (d.pos == 0 || d.pos > 15) return std::nullopt;
  d.in.length = static_cast<int64_t>(d.pos);
  return d.in;
}

std::optional<x86Inst> decodeVEX(decoder& d) {
  uint8_t lead = d.at(d.pos++);
  if (lead == 0xC5) {
    if (!d.has(1)) return std::nullopt;
    d.pos += 1;
    d.in.map = 1;
  } else {
    if (!d.has(2)) return std::nullopt;
    d.in.map = d.at(d.pos) & 0x1F;
    if (d.at(d.pos + 1) & 0x80) d.in.rex = 0x08;
    d.pos += 2;
  }
  if (!d.has(1)) return std::nullopt;
  d.in.opcode = d.at(d.pos++);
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
    default: return std::nullopt;
  }
  return finish(d, flags);
}

bool isLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<x86Inst> decodeX86(std::string_view window, uint64_t pc) {
  decoder d;
  d.w = window;
  d.in.pc = pc;
  int prefixes = 0;
  while (d.has(1) && isLegacyPrefix(d.at(d.pos))) {
    if (++prefixes == 15) return std::nullopt;
    uint8_t p = d.at(d.pos++);
    if (p == 0x66) d.opsize = true;
    if (p == 0x67) d.addrsize = true;
  }
  if (!d.has(1)) return std::nullopt;
  uint8_t b = d.at(d.pos);
  if (b == 0xC4 || b == 0xC5) return decodeVEX(d);
  if (b >= 0x40 && b <= 0x4F) {
    d.in.rex = b;
    ++d.pos;
    if (!d.has(1)) return std::nullopt;
  }
  const opcodeMaps& maps = opcodeTables();
  uint8_t op = d.at(d.pos++);
  uint16_t flags;
  if (op != 0x0F) {
    d.in.opcode = op;
    flags = maps.oneByteOps[op];
  } else {
    if (!d.has(1)) return std::nullopt;
    uint8_t second = d.at(d.pos++);
    if (second == 0x38 || second == 0x3A) {
      if (!d.has(1)) return std::nullopt;
      d.in.opcode = d.at(d.pos++);
      d.in.map = second == 0x38 ? 2 : 3;
      flags = second == 0x38 ? kModRM : kModRM | kImm8;
    } else {
      d.in.opcode = second;
      d.in.map = 1;
      flags = maps.twoByteOps[second];
    }
  }
  if (flags & kInvalid) return std::nullopt;
  return finish(d, flags);
}

}  // namespace binary

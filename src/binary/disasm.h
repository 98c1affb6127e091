// The x86 length decoder the call-site counters and the lookup scanners walk
// code with: legacy prefixes, REX and VEX, the one-byte, 0F, 0F 38 and 0F 3A
// maps, ModRM, SIB, displacement and immediate. It finds where an
// instruction ends and the few fields those callers read; it does not name
// instructions or check operands.
//
// There is one mode, with 64-bit rules, also for i386 code: 40-4F are REX,
// A0-A3 carry an 8-byte offset (4 with 67), C4 and C5 always start VEX, and
// the opcodes invalid in 64-bit code are refused.
#ifndef KELT_BINARY_DISASM_H_
#define KELT_BINARY_DISASM_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace binary {

// One decoded instruction.
struct x86Inst {
  uint64_t pc = 0;      // the position the caller gave for its first byte
  int64_t length = 0;   // 1 to 15, prefixes to the end of the immediate
  uint8_t opcode = 0;   // for 0F 38 and 0F 3A, the byte after those two
  uint8_t map = 0;      // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A (for VEX, the map it names)
  uint8_t modrm = 0;    // 0 when there is none
  uint8_t rex = 0;      // the REX byte; 08 for a three-byte VEX with W set
  int32_t disp = 0;     // a 1-byte displacement sign-extended
  bool hasModRM = false;
  bool ripRel = false;  // mod 0, r/m 5, no SIB, no 67 prefix
  int64_t imm = 0;      // sign-extended from 1, 2 or 4 bytes; 8 as stored; 0 for 3 bytes
  bool hasImm = false;

  int reg() const { return (modrm >> 3) & 7; }
  int mod() const { return modrm >> 6; }
  int rm() const { return modrm & 7; }
};

// Decodes the instruction at the start of window (the callers pass at most
// 16 bytes, fewer at the end of a section). Nothing outside the window is
// read; nullopt when the bytes do not decode.
std::optional<x86Inst> decodeX86(std::string_view window, uint64_t pc);

// The longest window a caller needs to pass.
constexpr size_t kX86Window = 16;

// Walks code from its first byte one instruction at a time, stepping one
// byte over what does not decode, and hands each instruction with its
// position to visit.
template <typename Visit>
void walkX86(std::string_view code, Visit&& visit) {
  for (size_t pos = 0; pos < code.size();) {
    auto in = decodeX86(code.substr(pos, kX86Window), pos);
    if (!in) {
      ++pos;
      continue;
    }
    visit(pos, *in);
    pos += static_cast<size_t>(in->length);
  }
}

}  // namespace binary

#endif  // KELT_BINARY_DISASM_H_

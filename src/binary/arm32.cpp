#include "binary/arm32.h"

#include <array>

#include "binary/words.h"

namespace binary {

namespace {

uint64_t wrap32(uint64_t v) { return v & 0xFFFFFFFFu; }

// The data-processing immediate: the low 8 bits rotated right by twice
// bits 8-11.
uint32_t armImmediate(uint32_t w) {
  uint32_t v = w & 0xFF, rot = ((w >> 8) & 0xF) * 2;
  return rot ? (v >> rot) | (v << (32 - rot)) : v;
}

// An always-or-conditional B or BL (not the 0xF space) and its target.
std::optional<uint64_t> armBranchTarget(uint32_t w, uint64_t pc) {
  if ((w & 0x0E000000) != 0x0A000000 || (w >> 28) == 0xF) return std::nullopt;
  return wrap32(pc + 8 + 4 * signExtend(w & 0xFFFFFF, 24));
}

// What one register holds for the lookup scanners.
struct armReg {
  std::optional<uint32_t> literal;  // a word a pc-relative load put there
  std::optional<uint64_t> address;  // a string address formed with pc
};
using armRegs = std::array<armReg, 16>;

// The resolver test and string read for a call to name with r1's address.
void take(std::string_view name, const std::optional<uint64_t>& address, const BytesAt& bytesAt, NameSet& found) {
  if (name.empty() || !address || *address == 0) return;
  if (resolverPosition(name) == 0) return;
  collectAt(*address, bytesAt, found);
}

std::optional<uint32_t> literalAt(std::string_view code, uint64_t addr, uint64_t at) {
  size_t off;
  if (!inside(addr, code.size(), at, 4, off)) return std::nullopt;
  return le32(code, off);
}

void thumbLookups(std::string_view code, uint64_t addr, const NameAt& stubName, const BytesAt& bytesAt,
                  NameSet& found) {
  armRegs r{};
  for (size_t i = 0; i + 2 <= code.size(); i += 2) {
    uint16_t h = le16(code, i);
    uint64_t pc = wrap32(addr + i);
    if ((h & 0xF800) == 0x4800) {
      armReg& t = r[(h >> 8) & 7];
      t.address.reset();
      t.literal = literalAt(code, addr, wrap32(((pc + 4) & ~uint64_t{3}) + 4 * (h & 0xFF)));
    } else if ((h & 0xFF78) == 0x4478) {
      armReg& d = r[((h >> 7) & 1) * 8 + (h & 7)];
      if (d.literal) d.address = wrap32(pc + 4 + *d.literal);
      d.literal.reset();
    } else if ((h & 0xFF00) == 0x4600) {
      armReg& d = r[((h >> 7) & 1) * 8 + (h & 7)];
      const armReg m = r[(h >> 3) & 0xF];
      d = m;
    } else if (i + 4 <= code.size()) {
      if (auto t = thumbBranchTarget(h, le16(code, i + 2), pc)) take(stubName(*t & ~uint64_t{1}), r[1].address, bytesAt, found);
    }
  }
}

void armLookups(std::string_view code, uint64_t addr, const NameAt& stubName, const BytesAt& bytesAt,
                NameSet& found) {
  armRegs r{};
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t w = le32(code, i);
    uint64_t pc = wrap32(addr + i);
    armReg& d = r[(w >> 12) & 0xF];
    if ((w & 0x0F7F0000) == 0x051F0000) {
      d.address.reset();
      uint64_t imm = w & 0xFFF;
      uint64_t at = (w & 0x00800000) ? pc + 8 + imm : pc + 8 - imm;
      d.literal = literalAt(code, addr, wrap32(at));
    } else if ((w & 0x0FFF0FF0) == 0x008F0000) {
      const armReg& m = r[w & 0xF];
      if (m.literal) d.address = wrap32(pc + 8 + *m.literal);
      d.literal.reset();
    } else if (auto t = armBranchTarget(w, pc)) {
      take(stubName(*t), r[1].address, bytesAt, found);
    }
  }
}

}  // namespace

std::optional<uint64_t> thumbBranchTarget(uint16_t h1, uint16_t h2, uint64_t addr) {
  if ((h1 & 0xF800) != 0xF000) return std::nullopt;
  // b.w (T4) is the tail call: it encodes its offset as bl does.
  bool bl = (h2 & 0xD000) == 0xD000 || (h2 & 0xD000) == 0x9000, blx = (h2 & 0xD001) == 0xC000;
  if (!bl && !blx) return std::nullopt;
  uint32_t s = (h1 >> 10) & 1, j1 = (h2 >> 13) & 1, j2 = (h2 >> 11) & 1;
  uint32_t i1 = (j1 ^ s) ^ 1, i2 = (j2 ^ s) ^ 1;
  uint32_t off = s << 24 | i1 << 23 | i2 << 22 | uint32_t{h1 & 0x3FFu} << 12 | uint32_t{h2 & 0x7FFu} << 1;
  uint64_t base = addr + 4;
  if (blx) base &= ~uint64_t{3};
  return wrap32(base + signExtend(off, 25));
}

void arm32Calls(std::string_view code, uint64_t addr, const StubTable& stubs, NameCounts& counts) {
  size_t claimedTo = 0;  // positions below this belong to a branch already counted
  for (size_t i = 0; i + 4 <= code.size(); i += 2) {
    if (i < claimedTo) continue;
    if (i % 4 == 0) {
      if (auto t = armBranchTarget(le32(code, i), wrap32(addr + i))) {
        auto it = stubs.find(*t);
        if (it != stubs.end()) {
          ++counts[it->second];
          claimedTo = i + 4;
          continue;
        }
      }
    }
    if (auto t = thumbBranchTarget(le16(code, i), le16(code, i + 2), wrap32(addr + i))) {
      auto it = stubs.find(*t & ~uint64_t{1});
      if (it != stubs.end()) {
        ++counts[it->second];
        claimedTo = i + 4;
      }
    }
  }
}

StubTable arm32Stubs(std::string_view plt, uint64_t addr, const SlotTable& slots) {
  // The Thumb entry the linker puts before a stub that Thumb code reaches
  // with b.w, which cannot change state: bx pc, then a nop or b.n back.
  constexpr uint16_t kBxPC = 0x4778, kNop = 0x46C0, kBackBranch = 0xE7FD;
  StubTable stubs;
  bool open = false, thumbEntry = false;
  uint64_t stub = 0, running = 0;
  for (size_t i = 0; i + 4 <= plt.size(); i += 4) {
    uint32_t w = le32(plt, i);
    uint64_t at = wrap32(addr + i);
    switch (w >> 12) {
      case 0xE28FC:  // add ip, pc, #imm
        open = true;
        stub = at;
        running = wrap32(at + 8 + armImmediate(w));
        thumbEntry = i >= 4 && le16(plt, i - 4) == kBxPC && (le16(plt, i - 2) == kNop || le16(plt, i - 2) == kBackBranch);
        break;
      case 0xE28CC:  // add ip, ip, #imm
        if (open) running = wrap32(running + armImmediate(w));
        break;
      case 0xE5BCF:  // ldr pc, [ip, #imm]!
        if (open) {
          auto it = slots.find(wrap32(running + (w & 0xFFF)));
          if (it != slots.end()) {
            stubs[stub] = it->second;
            if (thumbEntry) stubs[wrap32(stub - 4)] = it->second;
          }
        }
        open = false;
        break;
      default:
        open = false;
    }
  }
  return stubs;
}

NameSet findLookupsARM32(std::string_view code, uint64_t addr, const NameAt& stubName, const BytesAt& bytesAt) {
  NameSet found;
  thumbLookups(code, addr, stubName, bytesAt, found);
  armLookups(code, addr, stubName, bytesAt, found);
  return found;
}

}  // namespace binary

/*
 * Walks AArch64 code one 4-byte word at a time, in address order and without following branches,
 * matching words by mask and rebuilding the addresses they form. The adrp and load decoders are
 * shared by the slot, thunk, stub and lookup scans, and the two tables of names by address that
 * come out can serve as the branch targets to count. The thunk table has to be built before slot
 * uses are counted if the thunks' own loads are to be left out. Register state lives only for one
 * call.
 */
#include "binary/arm64.h"

#include <array>
#include <optional>

#include "binary/words.h"

namespace binary {

namespace {

constexpr int64_t kHeldReach = 96;  // bytes from the add that formed x1 to the call

bool isADRP(uint32_t w) { return (w & 0x9F000000) == 0x90000000; }

// The page an adrp at pc names: pc's page plus the signed 21-bit immediate
// in pages.
uint64_t adrpPage(uint32_t w, uint64_t pc) {
  // The immediate is split: bits 5-23 hold its upper 19 bits and bits 29-30 its lower two. For
  // 0xB0000010 at 0x401234 it is 1, so the page is 0x401000 + 0x1000 = 0x402000.
  uint64_t imm = uint64_t{(w >> 5) & 0x7FFFF} << 2 | ((w >> 29) & 3);
  return (pc & ~uint64_t{0xFFF}) + (signExtend(imm, 21) << 12);
}

// ldr Xt, [Xn, #imm12 * 8]
bool isLoad64(uint32_t w) { return (w & 0xFFC00000) == 0xF9400000; }
uint64_t load64Offset(uint32_t w) { return uint64_t{(w >> 10) & 0xFFF} * 8; }

// b or bl and its target.
std::optional<uint64_t> branchTarget(uint32_t w, uint64_t pc) {
  uint32_t top = w & 0xFC000000;
  if (top != 0x14000000 && top != 0x94000000) return std::nullopt;
  // The offset counts words and is signed: a field of 0x3FFFFFF is -1 and gives pc - 4.
  return pc + 4 * signExtend(w & 0x3FFFFFF, 26);
}

int rd(uint32_t w) { return w & 0x1F; }
int rn(uint32_t w) { return (w >> 5) & 0x1F; }

}  // namespace

void arm64Calls(std::string_view code, uint64_t addr, const StubTable& stubs, NameCounts& counts) {
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    if (auto t = branchTarget(le32(code, i), addr + i)) countAt(stubs, *t, counts);
  }
}

void arm64SlotUses(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts,
                   const StubTable& thunks) {
  if (slots.empty()) return;
  std::array<std::optional<uint64_t>, 32> page{};
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t w = le32(code, i);
    if (isADRP(w)) {
      page[rd(w)] = adrpPage(w, addr + i);
    } else if (isLoad64(w) && page[rn(w)] && !thunks.contains(addr + i - 4)) {
      // A thunk is keyed by the address of its adrp, so its load is recognised by looking 4 bytes
      // back.
      countAt(slots, *page[rn(w)] + load64Offset(w), counts);
    }
  }
}

StubTable arm64Thunks(std::string_view code, uint64_t addr, const SlotTable& slots) {
  StubTable thunks;
  if (slots.empty()) return thunks;
  constexpr uint32_t kAdrpX16 = 0x90000010, kLdrX16 = 0xF9400210, kBrX16 = 0xD61F0200;
  for (size_t i = 0; i + 12 <= code.size(); i += 4) {
    const uint32_t w = le32(code, i), load = le32(code, i + 4);
    // The masks leave only the immediates free; the opcodes and x16 must match exactly.
    if ((w & 0x9F00001F) != kAdrpX16 || (load & 0xFFC003FF) != kLdrX16 || le32(code, i + 8) != kBrX16) continue;
    auto it = slots.find(adrpPage(w, addr + i) + load64Offset(load));
    if (it != slots.end()) thunks[addr + i] = it->second;
  }
  return thunks;
}

StubTable arm64Stubs(std::string_view plt, uint64_t addr, const SlotTable& slots) {
  StubTable stubs;
  // Stepping by 16 only while 16 bytes remain keeps e within the size, so the unsigned subtraction
  // cannot wrap; a shorter tail is ignored.
  for (size_t e = 0; plt.size() - e >= 16; e += 16) {
    std::optional<uint64_t> page;
    for (size_t k = 0; k < 16; k += 4) {
      uint32_t w = le32(plt, e + k);
      if (isADRP(w)) {
        page = adrpPage(w, addr + e + k);
      } else if (isLoad64(w) && page) {
        auto it = slots.find(*page + load64Offset(w));
        if (it != slots.end()) stubs[addr + e] = it->second;
        // The first load after an adrp settles the entry, whether or not its address is a known
        // slot.
        break;
      }
    }
  }
  return stubs;
}

NameSet findLookupsARM64(std::string_view code, uint64_t addr, const NameAt& slotName, const NameAt& stubName,
                         const BytesAt& bytesAt) {
  struct held {
    uint64_t addr;
    int64_t at;  // code offset of the add that formed it
  };
  struct reg {
    std::optional<uint64_t> page;
    std::optional<held> string;
    std::string_view function;  // imported name loaded from a slot
  };
  std::array<reg, 32> r{};
  NameSet found;
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t w = le32(code, i);
    reg& d = r[rd(w)];
    const reg& n = r[rn(w)];
    std::string_view callee;
    if (isADRP(w)) {
      d.page = adrpPage(w, addr + i);
      d.string.reset();
      d.function = {};
    } else if ((w & 0xFF800000) == 0x91000000) {  // add Xd, Xn, #imm{, lsl 12}
      if (n.page) {
        uint64_t imm = (w >> 10) & 0xFFF;
        if (w & 0x00400000) imm <<= 12;
        d.string = held{*n.page + imm, static_cast<int64_t>(i)};
      } else {
        d.string.reset();
      }
      // Cleared last because d and n are the same element when Rd equals Rn, as in add x1, x1,
      // #imm.
      d.page.reset();
    } else if (isLoad64(w)) {
      std::string_view name = n.page ? slotName(*n.page + load64Offset(w)) : std::string_view();
      d.string.reset();
      d.function = name;
      d.page.reset();
    } else if ((w & 0xFFE0FFE0) == 0xAA0003E0) {  // mov Xd, Xm
      const reg m = r[(w >> 16) & 0x1F];
      // The offset of the add travels with the copy, so a mov does not extend the reach.
      d = m;
    } else if ((w & 0xFFDFFC1F) == 0xD61F0000) {  // br or blr Xn
      callee = n.function;
    } else if (auto t = branchTarget(w, addr + i)) {  // b (a tail call) or bl
      callee = stubName(*t);
    }
    if (callee.empty() || resolverPosition(callee) == 0) continue;
    const auto& x1 = r[1].string;
    if (x1 && static_cast<int64_t>(i) - x1->at <= kHeldReach) collectAt(x1->addr, bytesAt, found);
  }
  return found;
}

}  // namespace binary

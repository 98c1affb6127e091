#include "binary/callsites.h"

#include "binary/words.h"

namespace binary {

namespace {

bool isIndirectCallOrJump(const x86Inst& in) {
  return in.map == 0 && in.opcode == 0xFF && in.hasModRM && (in.reg() == 2 || in.reg() == 4);
}
bool isDirectCallOrJump(const x86Inst& in) { return in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9); }
bool isSlotJump(const x86Inst& in) { return in.map == 0 && in.opcode == 0xFF && in.hasModRM && in.reg() == 4 && in.ripRel; }

uint64_t sext(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace

uint64_t le64OrLe32(std::string_view b, int width) {
  uint64_t v = 0;
  for (int k = 0; k < width && k < static_cast<int>(b.size()); ++k) v |= uint64_t{static_cast<uint8_t>(b[k])} << (8 * k);
  return v;
}

void countCalls(std::string_view code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                NameCounts& counts) {
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    if (isDirectCallOrJump(in)) {
      countAt(stubs, next + sext(in.imm), counts);
    } else if (isIndirectCallOrJump(in) && in.ripRel) {
      countAt(slots, next + sext(in.disp), counts);
    }
  });
}

void count386Calls(std::string_view code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                   NameCounts& counts) {
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    if (isDirectCallOrJump(in)) {
      countAt(stubs, (next + sext(in.imm)) & 0xFFFFFFFFu, counts);
    } else if (isIndirectCallOrJump(in) && in.ripRel) {
      countAt(slots, static_cast<uint32_t>(in.disp), counts);
    }
  });
}

std::string peTarget(std::string_view code, uint64_t addr, size_t pos, const SlotTable& slots, bool is32,
                     const x86Inst& in) {
  uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
  auto slotName = [&](uint64_t slot) {
    auto it = slots.find(slot);
    return it == slots.end() ? std::string() : it->second;
  };
  if (in.ripRel) {
    if (isSlotJump(in)) return {};
    return slotName(is32 ? static_cast<uint32_t>(in.disp) : next + sext(in.disp));
  }
  if (!isDirectCallOrJump(in)) return {};
  // The thunk's position, kept inside the section with room for its jump.
  uint64_t target = pos + static_cast<uint64_t>(in.length) + sext(in.imm);
  if (code.size() < 6 || target > code.size() - 6) return {};
  auto thunk = decodeX86(code.substr(target, kX86Window), target);
  if (!thunk || !isSlotJump(*thunk)) return {};
  if (is32) return slotName(static_cast<uint32_t>(thunk->disp));
  return slotName(addr + target + static_cast<uint64_t>(thunk->length) + sext(thunk->disp));
}

void countPECalls(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts, bool is32) {
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    std::string name = peTarget(code, addr, pos, slots, is32, in);
    if (!name.empty()) ++counts[name];
  });
}

std::vector<reloc> readRelocs(std::string_view data, bool is64, bool rela, uint16_t machine,
                              const std::vector<std::string>& dynsyms) {
  uint32_t globDat, jumpSlot;
  switch (machine) {
    case 3: case 62: globDat = 6, jumpSlot = 7; break;
    case 40: globDat = 21, jumpSlot = 22; break;
    case 183: globDat = 1025, jumpSlot = 1026; break;
    default: return {};
  }
  const size_t width = is64 ? 8 : 4;
  const size_t entry = is64 ? (rela ? 24 : 16) : (rela ? 12 : 8);
  std::vector<reloc> out;
  for (size_t at = 0; data.size() - at >= entry; at += entry) {
    uint64_t off = le64OrLe32(data.substr(at), static_cast<int>(width));
    uint64_t info = le64OrLe32(data.substr(at + width), static_cast<int>(width));
    uint64_t type = is64 ? info & 0xFFFFFFFF : info & 0xFF;
    uint64_t sym = is64 ? info >> 32 : info >> 8;
    if (type != globDat && type != jumpSlot) continue;
    if (sym < 1 || sym > dynsyms.size() || dynsyms[sym - 1].empty()) continue;
    out.push_back({off, dynsyms[sym - 1]});
  }
  return out;
}

void pltStubs(std::string_view plt, uint64_t addr, uint64_t entsize, const SlotTable& slots, StubTable& stubs) {
  if (entsize < 16) entsize = 16;
  for (uint64_t e = 0; plt.size() >= entsize && e <= plt.size() - entsize; e += entsize) {
    std::string_view entry = plt.substr(e, entsize);
    for (size_t pos = 0; pos < entry.size();) {
      auto in = decodeX86(entry.substr(pos, kX86Window), pos);
      if (!in) break;
      pos += static_cast<size_t>(in->length);
      if (isSlotJump(*in)) {
        auto it = slots.find(addr + e + pos + sext(in->disp));
        if (it != slots.end()) stubs[addr + e] = it->second;
        break;
      }
    }
  }
}

void pltOrderedStubs(uint64_t addr, uint64_t size, const std::vector<reloc>& pltRelocs, StubTable& stubs) {
  const uint64_t n = pltRelocs.size();
  if (n == 0 || size == 0) return;
  for (uint64_t e : {16, 12, 20, 8}) {
    if (n > size / e) continue;  // e * n alone is larger than the section
    for (uint64_t h : {uint64_t{0}, e, uint64_t{16}, uint64_t{20}, uint64_t{32}}) {
      if (h + e * n != size) continue;
      for (uint64_t k = 0; k < n; ++k) stubs[(addr + h + e * k) & 0xFFFFFFFFu] = pltRelocs[k].name;
      return;
    }
  }
}

}  // namespace binary

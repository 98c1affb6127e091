#include "binary/lookups.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "binary/arm32.h"
#include "binary/arm64.h"
#include "binary/callsites.h"
#include "binary/machostubs.h"

namespace binary {

namespace {

// The argument register (0-15) of a name position, -1 when there is none.
int argumentRegister(int position, bool windows) {
  static constexpr int kWindows[] = {1, 2, 8, 9};  // rcx rdx r8 r9
  static constexpr int kSysV[] = {7, 6, 2, 1};     // rdi rsi rdx rcx
  if (position < 1 || position > 4) return -1;
  return windows ? kWindows[position - 1] : kSysV[position - 1];
}

// Pushes kept between calls: far more than any resolver's name position,
// while a run of pushes without a call holds bounded memory.
constexpr size_t kKeptPushes = 1024;

}  // namespace

NameSet findLookups(const CodeFeed& code, uint64_t addr, bool windows, const NameAt& slotName,
                    const CallTarget& callTarget, const BytesAt& bytesAt) {
  struct held {
    uint64_t addr;
    int64_t at;  // code offset of the instruction that formed it
  };
  struct reg {
    std::optional<held> string;
    std::string_view function;  // imported name loaded from a slot
  };
  std::array<reg, 16> r{};
  NameSet found;
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    const uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    const uint64_t target = next + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    const int rg = in.reg() + ((in.rex & 0x04) ? 8 : 0), rm = in.rm() + ((in.rex & 0x01) ? 8 : 0);
    const bool modrm0 = in.map == 0 && in.hasModRM;
    std::string_view callee;
    bool other = false;
    if (modrm0 && in.opcode == 0x8D && in.ripRel) {
      r[rg].string = held{target, static_cast<int64_t>(pos)};
      r[rg].function = {};
    } else if (modrm0 && in.opcode == 0x8B && in.ripRel) {
      r[rg].string.reset();
      r[rg].function = slotName(target);
    } else if (modrm0 && (in.opcode == 0x89 || in.opcode == 0x8B) && in.mod() == 3) {
      const reg src = in.opcode == 0x89 ? r[rg] : r[rm];
      r[in.opcode == 0x89 ? rm : rg] = src;
    } else if (modrm0 && in.opcode == 0xFF && in.mod() == 3 && in.reg() == 2) {
      callee = r[rm].function;
    } else if (modrm0 && in.opcode == 0xFF && (in.reg() == 2 || in.reg() == 4) && in.ripRel) {
      callee = slotName(target);
    } else {
      other = true;
    }
    const bool named = in.ripRel || (in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9));
    if (other && named && callTarget) callee = callTarget(pos, in);
    if (callee.empty()) return;
    int arg = argumentRegister(resolverPosition(callee), windows);
    if (arg < 0) return;
    const auto& s = r[arg].string;
    if (s && static_cast<int64_t>(pos) - s->at <= kStringReach) collectAt(s->addr, bytesAt, found);
  });
  return found;
}

NameSet findLookups386(const CodeFeed& code, uint64_t addr, uint64_t gotBase, const NameAt& stubName,
                       const BytesAt& bytesAt) {
  std::array<uint64_t, 8> value{};  // 0: nothing known
  std::vector<uint64_t> pushed;  // since the last call; only the latest few are ever taken
  NameSet found;
  auto push = [&pushed](uint64_t v) {
    if (pushed.size() == kKeptPushes) pushed.erase(pushed.begin(), pushed.begin() + kKeptPushes / 2);
    pushed.push_back(v);
  };
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    if (in.map != 0) return;
    if (in.opcode == 0x8D && in.hasModRM && in.rm() == 3 && (in.mod() == 1 || in.mod() == 2)) {
      value[in.reg()] = (gotBase + static_cast<uint64_t>(static_cast<int64_t>(in.disp))) & 0xFFFFFFFFu;
    } else if (in.opcode >= 0x50 && in.opcode <= 0x57) {
      push(value[in.opcode - 0x50]);
    } else if (in.opcode == 0x68) {
      push(static_cast<uint32_t>(in.imm));
    } else if (in.opcode == 0xE8) {
      uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
      std::string_view callee = stubName((next + static_cast<uint64_t>(in.imm)) & 0xFFFFFFFFu);
      int k = callee.empty() ? 0 : resolverPosition(callee);
      if (k > 0 && pushed.size() >= static_cast<size_t>(k)) collectAt(pushed[pushed.size() - k], bytesAt, found);
      value.fill(0);
      pushed.clear();
    }
  });
  return found;
}

namespace {


bool namesResolver(const AddressNames& table) {
  for (const auto& [addr, name] : table)
    if (resolverPosition(name) > 0) return true;
  return false;
}
bool importsResolver(const StubTable& stubs, const SlotTable& slots) {
  return namesResolver(stubs) || namesResolver(slots);
}

// A call-target callback naming E8/E9 instructions whose target is a stub.
CallTarget directToStub(uint64_t addr, const StubTable& stubs) {
  return [addr, &stubs](size_t pos, const x86Inst& in) -> std::string_view {
    if (in.map != 0 || (in.opcode != 0xE8 && in.opcode != 0xE9)) return {};
    auto it = stubs.find(addr + pos + static_cast<uint64_t>(in.length) + static_cast<uint64_t>(in.imm));
    return it == stubs.end() ? std::string_view() : std::string_view(it->second);
  };
}

void append(std::vector<std::string>& out, const NameSet& found) { out.insert(out.end(), found.begin(), found.end()); }

// Section data keyed by its index, read once per scan.
class sectionData {
 public:
  template <typename Read>
  std::string_view get(size_t i, Read&& read) {
    auto it = data_.find(i);
    if (it == data_.end()) it = data_.emplace(i, read()).first;
    return it->second;
  }

 private:
  std::map<size_t, std::string> data_;
};

std::string bytesFrom(std::string_view data, uint64_t off, size_t n) {
  if (off >= data.size()) return {};
  return std::string(data.substr(static_cast<size_t>(off), n));
}

uint64_t gotBaseOf(Source& src, const elf::File& f) {
  if (auto syms = elf::Symbols(src, f)) {
    for (const auto& s : *syms)
      if (s.name == "_GLOBAL_OFFSET_TABLE_") return s.value;
  }
  if (const auto* s = elf::SectionNamed(f, ".got.plt")) return s->addr;
  if (const auto* s = elf::SectionNamed(f, ".got")) return s->addr;
  return 0;
}

std::optional<std::vector<std::string>> elfLookups(Source& src, const elf::File& f) {
  if (!elfCounted(f)) return std::nullopt;
  elfImports t = elfImportTables(src, f);
  if (t.slots.empty() || !importsResolver(t.stubs, t.slots)) return std::nullopt;
  sectionData cache;
  BytesAt bytesAt = [&](uint64_t addr, size_t n) -> std::string {
    const auto* s = elf::SectionAt(f, addr);
    if (!s) return {};
    auto data = cache.get(static_cast<size_t>(s - f.sections.data()), [&] { return elf::Data(src, f, *s); });
    return bytesFrom(data, addr - s->addr, n);
  };
  NameAt stubName = namesIn(t.stubs), slotName = namesIn(t.slots);
  const uint64_t gotBase = f.machine == 3 ? gotBaseOf(src, f) : 0;
  std::vector<std::string> names;
  for (const auto& s : f.sections) {
    if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits || isPLTSection(s.name)) continue;
    switch (f.machine) {
      case 40: append(names, findLookupsARM32(elfCode(src, f, s), s.addr, stubName, bytesAt)); break;
      case 3: append(names, findLookups386(elfFeed(src, f, s), s.addr, gotBase, stubName, bytesAt)); break;
      case 183: append(names, findLookupsARM64(elfCode(src, f, s), s.addr, slotName, stubName, bytesAt)); break;
      default:
        append(names, findLookups(elfFeed(src, f, s), s.addr, false, slotName, directToStub(s.addr, t.stubs), bytesAt));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> peLookups(Source& src, const pe::File& f) {
  const bool arm64 = f.machine == 0xAA64;
  if ((f.machine != 0x8664 && !arm64) || !f.hasOptionalHeader) return std::nullopt;
  peSections sections(src, f);
  SlotTable slots = peImportSlots(sections, f, f.imageBase);
  if (!namesResolver(slots)) return std::nullopt;
  BytesAt bytesAt = [&](uint64_t addr, size_t n) -> std::string {
    if (addr < f.imageBase) return {};
    return std::string(sections.rvaBytes(addr - f.imageBase, n));
  };
  NameAt slotName = namesIn(slots);
  NameAt none = [](uint64_t) { return std::string_view(); };
  std::vector<std::string> names;
  for (const auto& s : f.sections) {
    if (!(s.characteristics & 0x20000000)) continue;
    std::string_view code = peCode(src, s);
    const uint64_t addr = f.imageBase + s.virtualAddress;
    if (arm64) {
      append(names, findLookupsARM64(code, addr, slotName, none, bytesAt));
    } else {
      CallTarget target = [&](size_t pos, const x86Inst& in) { return peTarget(code, addr, pos, slots, false, in); };
      append(names, findLookups(wholeCode(code), addr, true, slotName, target, bytesAt));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> machoSliceLookups(Source& src, const macho::Image& im) {
  if (!machoCounted(im)) return std::nullopt;
  machoImports t = machoImageTables(src, im);
  if (!importsResolver(t.stubs, t.slots)) return std::nullopt;
  sectionData cache;
  BytesAt bytesAt = [&](uint64_t addr, size_t n) -> std::string {
    for (size_t i = 0; i < im.sections.size(); ++i) {
      const auto& s = im.sections[i];
      if (addr < s.addr || addr - s.addr >= s.size) continue;
      return bytesFrom(cache.get(i, [&] { return macho::SectionData(src, im, s); }), addr - s.addr, n);
    }
    return {};
  };
  NameAt stubName = namesIn(t.stubs), slotName = namesIn(t.slots);
  std::vector<std::string> names;
  for (const auto& s : im.sections) {
    if (!machoIsCode(s)) continue;
    if (im.cpu == macho::kCpuArm64) {
      append(names, findLookupsARM64(machoCode(src, im, s), s.addr, slotName, stubName, bytesAt));
    } else {
      append(names, findLookups(machoFeed(src, im, s), s.addr, false, slotName, directToStub(s.addr, t.stubs), bytesAt));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> machoLookups(Source& src) {
  if (auto thin = macho::ReadThin(src, 0, src.Size())) return machoSliceLookups(src, *thin);
  auto fat = macho::ReadFat(src);
  if (!fat) return std::nullopt;
  std::optional<NameSet> all;
  for (const auto& slice : *fat) {
    auto names = machoSliceLookups(src, slice.image);
    if (!names) continue;
    if (!all) all.emplace();
    all->insert(names->begin(), names->end());
  }
  if (!all) return std::nullopt;
  return std::vector<std::string>(all->begin(), all->end());
}

}  // namespace

std::optional<std::vector<std::string>> LookedUpNames(const platform::ReaderAt& reader) {
  return byFormat<std::vector<std::string>>(reader, elfLookups, machoLookups, peLookups);
}

}  // namespace binary

/*
 * Counts calls to imports in MIPS code by first naming the global offset table slots and then
 * looking for loads from them. mipsCallCounts gathers the dynamic values and symbol names,
 * mipsSlots turns them into a map from slot address to name, and mipsCalls scans each executable
 * section against that map. Both halves depend on the same gp value, which mipsSlots derives from
 * the table's address.
 */
#include "binary/mips.h"

#include "binary/callsites.h"
#include "binary/words.h"

namespace binary {

void mipsCalls(std::string_view code, bool bigEndian, uint64_t gp, const SlotTable& slots, NameCounts& counts) {
  if (slots.empty()) return;
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t w = bigEndian ? be32(code, i) : le32(code, i);
    uint32_t op = w >> 26, base = (w >> 21) & 0x1F, target = (w >> 16) & 0x1F;
    // The offset is signed: 0x8010 means -0x7FF0, which from gp lands on the first slot of the
    // table.
    if ((op == 35 || op == 55) && base == 28 && target == 25) countAt(slots, gp + signExtend(w & 0xFFFF, 16), counts);
  }
}

mipsGot mipsSlots(uint64_t gotAddr, uint64_t gotSize, uint64_t localGotno, uint64_t gotsym, uint64_t symtabno,
                  bool is64, const std::vector<std::string>& dynsyms) {
  mipsGot got;
  got.gp = gotAddr + 0x7FF0;
  const uint64_t width = is64 ? 8 : 4;
  for (uint64_t j = gotsym; j < symtabno && j <= dynsyms.size(); ++j) {
    // With localGotno 4, gotsym 10 and 4-byte slots, symbol 12 sits at gotAddr + (12 + 4 - 10) * 4
    // = gotAddr + 24.
    uint64_t slot = gotAddr + (j + localGotno - gotsym) * width;
    if (slot - gotAddr >= gotSize) break;
    if (j == 0 || dynsyms[j - 1].empty()) continue;
    got.slots[slot] = dynsyms[j - 1];
  }
  return got;
}

namespace {

constexpr int64_t kLocalGotno = 0x7000000A, kSymtabno = 0x70000011, kGotsym = 0x70000013;

std::optional<uint64_t> firstValue(Source& src, const elf::File& f, int64_t tag) {
  auto v = elf::DynamicValues(src, f, tag);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

}  // namespace

std::optional<NameCounts> mipsCallCounts(Source& src, const elf::File& f) {
  const auto* got = elf::SectionNamed(f, ".got");
  if (!got) return std::nullopt;
  auto local = firstValue(src, f, kLocalGotno), gotsym = firstValue(src, f, kGotsym),
       symtabno = firstValue(src, f, kSymtabno);
  if (!local || !gotsym || !symtabno) return std::nullopt;
  auto syms = elf::DynamicSymbols(src, f);
  if (!syms) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(syms->size());
  // Unnamed symbols are kept too, since mipsSlots finds a name by its position.
  for (auto& s : *syms) names.push_back(std::move(s.name));
  mipsGot table = mipsSlots(got->addr, got->size, *local, *gotsym, *symtabno, f.is64, names);
  if (table.slots.empty()) return std::nullopt;
  NameCounts counts;
  for (const auto& s : f.sections) {
    if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits) continue;
    mipsCalls(elfCode(src, f, s), f.bigEndian, table.gp, table.slots, counts);
  }
  return counts;
}

}  // namespace binary

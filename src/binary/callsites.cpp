/*
 * Counts how often machine code uses each imported function by matching call targets against two
 * address tables. Relocations (ELF) or the import directory (PE) first give the slot table, slot
 * address to name; the linkage stubs or thunks are then resolved through it into a stub table. A
 * walk over the executable sections adds one to a name when an instruction leads to one of these
 * addresses. CallCounts picks the path by file format and machine. Whole-section reads share one
 * buffer per thread, so a view from elfCode, peCode or machoCode must be finished with before the
 * next is taken.
 */
#include "binary/callsites.h"

#include "binary/arm32.h"
#include "binary/arm64.h"
#include "binary/machostubs.h"
#include "binary/mips.h"
#include "binary/words.h"

namespace binary {

namespace {

// Opcode FF is a group: the ModRM reg field picks the operation, 2 being the near call and 4 the
// near jump.
bool isIndirectCallOrJump(const x86Inst& in) {
  return in.map == 0 && in.opcode == 0xFF && in.hasModRM && (in.reg() == 2 || in.reg() == 4);
}
bool isDirectCallOrJump(const x86Inst& in) { return in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9); }
bool isSlotJump(const x86Inst& in) { return in.map == 0 && in.opcode == 0xFF && in.hasModRM && in.reg() == 4 && in.ripRel; }

// Lets a signed displacement be added to an unsigned address with wraparound: 0x401005 + sext(-5)
// gives 0x401000.
uint64_t sext(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace

// Stops at the end of b, so a short view reads as if its missing high bytes were zero: bytes 34 12
// with width 4 give 0x1234. The cast to uint8_t keeps a byte of 0x80 or more from spreading its
// sign over the higher bits.
uint64_t le64OrLe32(std::string_view b, int width) {
  uint64_t v = 0;
  for (int k = 0; k < width && k < static_cast<int>(b.size()); ++k) v |= uint64_t{static_cast<uint8_t>(b[k])} << (8 * k);
  return v;
}

// Must stay in step with operator(): an opcode counted there but not marked here would not reach
// it in a filtered walk. Opcode FF is asked for in its RIP-relative form alone, as a call through
// a register names no slot.
const x86Filter& x86Calls::Filter() {
  static const x86Filter f = [] {
    x86Filter f;
    f.oneByte[0xE8] = f.oneByte[0xE9] = x86Filter::kAlways;
    f.oneByte[0xFF] = x86Filter::kIfRipRel;
    return f;
  }();
  return f;
}

// Narrows direct calls to those that can reach the bounds, so the walk can pass over the rest
// cheaply. The bounds become an offset from the section's start and a span: lo 0x401020, hi
// 0x401100 and addr 0x402000 give nearLo 0xFFFFF020 (the offset is negative and wraps) and
// nearSpan 0xE0.
x86Filter nearFilter(const x86Filter& filter, const addressBounds& bounds, uint64_t addr) {
  x86Filter f = filter;
  const bool none = bounds.lo > bounds.hi;
  // The span has to fit the 32-bit nearSpan; wider bounds leave the filter as it was, which costs
  // time but loses no call.
  if (!none && bounds.hi - bounds.lo > UINT32_MAX) return f;
  for (const int op : {0xE8, 0xE9}) {
    // An opcode the given filter does not take unconditionally is left as it is, so narrowing
    // never adds one.
    if (!(f.oneByte[op] & x86Filter::kAlways)) continue;
    f.oneByte[op] = static_cast<uint8_t>(f.oneByte[op] & ~x86Filter::kAlways);
    // With empty bounds neither flag is set: no direct call could be counted, so these opcodes
    // need not be reported on its account.
    if (!none) f.oneByte[op] |= x86Filter::kIfNear;
  }
  if (!none) {
    f.nearLo = static_cast<uint32_t>(bounds.lo - addr);
    f.nearSpan = static_cast<uint32_t>(bounds.hi - bounds.lo);
  }
  return f;
}

// Gives one range for a walk that serves two visitors; it may also cover addresses between the two
// that belong to neither, so a visitor still has to look its target up.
addressBounds boundsOfBoth(const addressBounds& a, const addressBounds& b) {
  addressBounds u;
  u.lo = std::min(a.lo, b.lo);
  u.hi = std::max(a.hi, b.hi);
  return u;
}

void countCalls(const CodeFeed& code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                NameCounts& counts) {
  x86Calls calls(addr, slots, stubs, counts);
  const x86Filter filter = nearFilter(x86Calls::Filter(), calls.StubBounds(), addr);
  walkX86(code, calls, &filter);
}

void count386Calls(const CodeFeed& code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                   NameCounts& counts) {
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    if (isDirectCallOrJump(in)) {
      // Addresses wrap at 4 GiB in 32-bit code, so the sum is cut to 32 bits. pltOrderedStubs
      // masks its keys the same way; the two must agree or the lookup misses.
      countAt(stubs, (next + sext(in.imm)) & 0xFFFFFFFFu, counts);
    } else if (isIndirectCallOrJump(in) && in.ripRel) {
      // In 32-bit code the operand is the slot's address itself and not an offset from the next
      // instruction. The cast to unsigned keeps an address of 0x80000000 or above from being
      // sign-extended to 64 bits, where no key would match.
      countAt(slots, static_cast<uint32_t>(in.disp), counts);
    }
  });
}

std::string_view peTarget(std::string_view code, uint64_t addr, size_t pos, const SlotTable& slots, bool is32,
                          const x86Inst& in) {
  uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
  auto slotName = [&](uint64_t slot) -> std::string_view {
    auto it = slots.find(slot);
    return it == slots.end() ? std::string_view() : std::string_view(it->second);
  };
  if (in.ripRel) {
    // A thunk's jump is not a use of its own: the calls that lead to the thunk are named below,
    // and counting the jump as well would add a site per thunk.
    if (isSlotJump(in)) return {};
    // lea of a slot, then a jump: a delay-load thunk handing its slot to
    // the loader's helper, which fills it; the calls go through the slot.
    const size_t after = pos + static_cast<size_t>(in.length);
    if (in.map == 0 && in.opcode == 0x8D && after < code.size() && static_cast<uint8_t>(code[after]) == 0xE9) return {};
    return slotName(is32 ? static_cast<uint32_t>(in.disp) : next + sext(in.disp));
  }
  if (!isDirectCallOrJump(in)) return {};
  // The thunk's position, kept inside the section with room for its jump.
  uint64_t target = pos + static_cast<uint64_t>(in.length) + sext(in.imm);
  // The target is an offset into the section, so a call to before its start wraps to a huge value
  // and fails the same test as one past the end. Six bytes are the length of FF 25 with its 32-bit
  // displacement; the size test comes first so that the subtraction cannot wrap.
  if (code.size() < 6 || target > code.size() - 6) return {};
  auto thunk = decodeX86(code.substr(target, kX86Window), target);
  // The slot jump has to be the very first instruction at the target; a function that merely
  // contains one is not taken for a thunk.
  if (!thunk || !isSlotJump(*thunk)) return {};
  if (is32) return slotName(static_cast<uint32_t>(thunk->disp));
  // The thunk's displacement counts from the end of the thunk's jump, not of the call. With addr
  // 0x1000, target 0x40, length 6 and displacement 0x1FBA the slot is 0x3000.
  return slotName(addr + target + static_cast<uint64_t>(thunk->length) + sext(thunk->disp));
}

// Needs the whole section in memory, unlike the ELF counters for x86, because peTarget looks at
// the bytes a call leads to, before or after the call. A load of a slot's address or content
// counts like a call through it, hence the filter's ripRel.
void countPECalls(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts, bool is32) {
  // peTarget names only RIP-relative (or absolute) slot uses and direct calls.
  static const x86Filter targets = [] {
    x86Filter f;
    f.ripRel = true;
    f.oneByte[0xE8] = f.oneByte[0xE9] = x86Filter::kAlways;
    return f;
  }();
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    std::string_view name = peTarget(code, addr, pos, slots, is32, in);
    if (!name.empty()) ++counts[std::string(name)];
  }, &targets);
}

namespace {

// An entry is an offset and an info word, with an addend as a third word in RELA: 2 or 3 words of
// 8 or 4 bytes.
size_t relocEntrySize(bool is64, bool rela) { return is64 ? (rela ? 24 : 16) : (rela ? 12 : 8); }

// The kept relocations of the whole entries in data, appended to out.
void appendRelocs(std::string_view data, bool is64, bool rela, uint16_t machine, uint64_t symbols,
                  const SymbolName& nameOf, std::vector<reloc>& out) {
  uint32_t globDat, jumpSlot;
  switch (machine) {
    // The GLOB_DAT and JUMP_SLOT numbers differ by machine: 3 is i386, 62 x86-64, 40 ARM and 183
    // AArch64. For another machine nothing is kept, which leaves its slot table empty.
    case 3: case 62: globDat = 6, jumpSlot = 7; break;
    case 40: globDat = 21, jumpSlot = 22; break;
    case 183: globDat = 1025, jumpSlot = 1026; break;
    default: return;
  }
  const size_t width = is64 ? 8 : 4;
  const size_t entry = relocEntrySize(is64, rela);
  // A large library holds hundreds of thousands of relocations, nearly all
  // of other types: each entry's fields are loaded whole.
  auto field = [&data, is64](size_t at) -> uint64_t {
    return is64 ? uint64_t{le32(data, at)} | uint64_t{le32(data, at + 4)} << 32 : le32(data, at);
  };
  // The subtraction cannot wrap, since at moves on only after a whole entry was found; a cut entry
  // at the end is ignored.
  for (size_t at = 0; data.size() - at >= entry; at += entry) {
    uint64_t off = field(at);
    uint64_t info = field(at + width);
    // The info word packs type and symbol differently by class: 0x0000000500000007 in a 64-bit
    // file and 0x507 in a 32-bit one both mean type 7, symbol 5.
    uint64_t type = is64 ? info & 0xFFFFFFFF : info & 0xFF;
    uint64_t sym = is64 ? info >> 32 : info >> 8;
    if (type != globDat && type != jumpSlot) continue;
    // Index 0 is the null symbol, which names nothing; the upper bound keeps a damaged index from
    // reaching nameOf.
    if (sym < 1 || sym > symbols) continue;
    std::string_view name = nameOf(sym);
    if (name.empty()) continue;
    out.push_back({off, std::string(name)});
  }
}

}  // namespace

std::vector<reloc> readRelocs(std::string_view data, bool is64, bool rela, uint16_t machine, uint64_t symbols,
                              const SymbolName& nameOf) {
  std::vector<reloc> out;
  appendRelocs(data, is64, rela, machine, symbols, nameOf, out);
  return out;
}

namespace {

// Whether every 8 bytes of a section begin with jmp *disp(%rip): the
// 8-byte stubs binutils writes into .plt.got for imports whose address
// code also takes, in a section whose header gives no entry size.
bool eightByteJumps(std::string_view plt) {
  if (plt.empty() || plt.size() % 8 != 0) return false;
  for (size_t e = 0; e < plt.size(); e += 8)
    if (plt[e] != '\xFF' || plt[e + 1] != '\x25') return false;
  return true;
}

}  // namespace

// The result is at least 8, which pltStubs relies on to move forward. A header size of 0 gives 8
// or 16 depending on the bytes, 4 likewise, and 24 stays 24.
uint64_t pltEntrySize(std::string_view plt, uint64_t entsize) {
  if (entsize == 8 || (entsize < 16 && eightByteJumps(plt))) return 8;
  return entsize < 16 ? 16 : entsize;
}

void pltStubs(std::string_view plt, uint64_t addr, uint64_t entsize, const SlotTable& slots, StubTable& stubs) {
  entsize = pltEntrySize(plt, entsize);
  // An entry size larger than the section gives no stubs; testing that first keeps the subtraction
  // from wrapping.
  for (uint64_t e = 0; plt.size() >= entsize && e <= plt.size() - entsize; e += entsize) {
    std::string_view entry = plt.substr(e, entsize);
    // The jump need not come first in its entry: instructions before it are stepped over, and an
    // entry that stops decoding is given up.
    for (size_t pos = 0; pos < entry.size();) {
      auto in = decodeX86(entry.substr(pos, kX86Window), pos);
      if (!in) break;
      pos += static_cast<size_t>(in->length);
      if (isSlotJump(*in)) {
        // Here pos already stands past the jump, where its displacement counts from: addr 0x1020,
        // entry 0x10, a 6-byte jump and displacement 0x2FC2 lead to slot 0x3FF8. The table's
        // header entry jumps through a slot no import relocation names, so it finds nothing.
        auto it = slots.find(addr + e + pos + sext(in->disp));
        // Keyed by the entry's start, where calls land, and not by the jump's own address.
        if (it != slots.end()) stubs[addr + e] = it->second;
        break;
      }
    }
  }
}

// Works from sizes alone, because position-independent i386 stubs jump through a register and do
// not show their slot's address. With 3 relocations and 64 bytes, entry size 16 and header 0 give
// 48, then header 16 fits: the stubs lie at addr + 16, + 32 and + 48. When no pair fits, nothing
// is added.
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

namespace binary {


namespace {

constexpr uint32_t kRela = 4, kRel = 9;
constexpr uint16_t kI386 = 3, kARM = 40, kMIPS = 8, kX8664 = 62, kAArch64 = 183;
constexpr uint16_t kPEi386 = 0x014C, kPEAmd64 = 0x8664, kPEArm64 = 0xAA64;
constexpr uint32_t kPEExecute = 0x20000000;

// The section's entries are read as its bytes come, never held whole: a
// large library's relocation table is megabytes, nearly all of it of
// other types. Like elf::Data, at most the file's size of bytes is read.
std::vector<reloc> sectionRelocs(Source& src, const elf::File& f, const elf::SectionHeader& s,
                                 const elf::SymbolNames& dynsyms) {
  if (s.size == 0 || (s.type != kRela && s.type != kRel)) return {};
  const bool rela = s.type == kRela;
  const size_t entry = relocEntrySize(f.is64, rela);
  const SymbolName nameOf = [&dynsyms](uint64_t k) { return dynsyms.Name(k); };
  std::vector<reloc> out;
  std::string carry;  // the start of an entry cut by the end of a piece
  uint64_t left = src.Size();
  elf::Content(src, f, s, [&](std::string_view d) {
    // Caps the total at the file's size, so a compressed section cannot expand into endless
    // entries; once left is 0 the later pieces are cut to nothing.
    d = d.substr(0, static_cast<size_t>(std::min<uint64_t>(d.size(), left)));
    left -= d.size();
    if (!carry.empty()) {
      // Completes the entry cut by the previous piece. With 24-byte entries a 100-byte piece
      // yields 4 entries and carries 4 bytes, and the next piece gives its first 20 to them.
      const size_t take = std::min(entry - carry.size(), d.size());
      carry.append(d.substr(0, take));
      d.remove_prefix(take);
      // A piece too small to complete the entry is wholly in carry by now, so the next one goes on
      // from there.
      if (carry.size() < entry) return;
      appendRelocs(carry, f.is64, rela, f.machine, dynsyms.Count(), nameOf, out);
      carry.clear();
    }
    const size_t whole = d.size() - d.size() % entry;
    appendRelocs(d.substr(0, whole), f.is64, rela, f.machine, dynsyms.Count(), nameOf, out);
    carry.assign(d.substr(whole));
  });
  return out;
}

// Tells two cases apart: no slots at all means the import tables gave nothing (nullopt), while
// slots that counted filters away mean a true count of zero (empty). The test for the first must
// therefore come before the filtering.
std::optional<NameCounts> elfCallCounts(Source& src, const elf::File& f, const NameWanted& counted) {
  elfImports t = elfImportTables(src, f);
  if (t.slots.empty()) return std::nullopt;
  if (counted) {
    t.slots = keptNames(t.slots, counted);
    t.stubs = keptNames(t.stubs, counted);
  }
  NameCounts counts;
  if (t.slots.empty() && t.stubs.empty()) return counts;  // no site could be counted
  for (const auto& s : f.sections) {
    // The linkage sections are left out since their stubs' own jumps go through the slots and
    // would count as call sites.
    if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits || isPLTSection(s.name)) continue;
    // The default is x86-64: CallCounts lets through just the machines of elfCounted, and the
    // other three have cases here.
    switch (f.machine) {
      case kAArch64: arm64Calls(elfCode(src, f, s), s.addr, t.stubs, counts); break;
      case kARM: arm32Calls(elfCode(src, f, s), s.addr, t.stubs, counts); break;
      case kI386: count386Calls(elfFeed(src, f, s), s.addr, t.slots, t.stubs, counts); break;
      default: countCalls(elfFeed(src, f, s), s.addr, t.slots, t.stubs, counts);
    }
  }
  return counts;
}

}  // namespace

// Thunks are keyed by virtual address, so the tables of several sections merge into one; for an
// address found twice the first section's entry stays.
StubTable peArm64Thunks(Source& src, const pe::File& f, const SlotTable& slots) {
  StubTable thunks;
  for (const auto& s : f.sections) {
    if (!(s.characteristics & kPEExecute)) continue;
    StubTable found = arm64Thunks(peCode(src, s), f.imageBase + s.virtualAddress, slots);
    thunks.merge(found);
  }
  return thunks;
}

namespace {

std::optional<NameCounts> peCallCounts(Source& src, const pe::File& f, const NameWanted& counted) {
  if (f.machine != kPEi386 && f.machine != kPEAmd64 && f.machine != kPEArm64) return std::nullopt;
  if (!f.hasOptionalHeader) return std::nullopt;
  peSections sections(src, f);
  SlotTable slots = peImportSlots(sections, f, f.imageBase);
  if (slots.empty()) return std::nullopt;
  if (counted) slots = keptNames(slots, counted);
  NameCounts counts;
  if (slots.empty()) return counts;  // no site could be counted
  // Collected over all sections before any is counted, as a call may lead to a thunk in another
  // section. It also has to finish first because it reads through the same thread buffer as the
  // code view taken in the loop below.
  const StubTable thunks = f.machine == kPEArm64 ? peArm64Thunks(src, f, slots) : StubTable();
  for (const auto& s : f.sections) {
    if (!(s.characteristics & kPEExecute)) continue;
    std::string_view code = peCode(src, s);
    uint64_t addr = f.imageBase + s.virtualAddress;
    if (f.machine == kPEArm64) {
      arm64Calls(code, addr, thunks, counts);
      arm64SlotUses(code, addr, slots, counts, thunks);
    } else {
      countPECalls(code, addr, slots, counts, !f.pe32plus);
    }
  }
  return counts;
}

}  // namespace

namespace {

// Beyond this the buffer is freed after the file, so one huge program does
// not keep its code's worth of memory for the rest of the walk.
constexpr size_t kKeptBuffer = 64 << 20;

// One buffer per thread, so threads reading different files do not disturb each other's views.
std::string& codeBuffer() {
  thread_local std::string buf;
  return buf;
}

// Clears and refills the shared buffer, which ends any view handed out before. If fill delivers
// less than the section claims, the view is just that much shorter.
template <typename Fill>
std::string_view intoBuffer(Fill&& fill) {
  std::string& buf = codeBuffer();
  buf.clear();
  fill([&buf](std::string_view d) { buf.append(d); });
  return buf;
}

}  // namespace

std::string_view elfCode(Source& src, const elf::File& f, const elf::SectionHeader& s) {
  return intoBuffer([&](const Sink& sink) { elf::Content(src, f, s, sink); });
}
std::string_view peCode(Source& src, const pe::SectionHeader& s) {
  return intoBuffer([&](const Sink& sink) { pe::RawData(src, s, sink); });
}
std::string_view machoCode(Source& src, const macho::Image& im, const macho::Section& s) {
  return intoBuffer([&](const Sink& sink) { macho::SectionBytes(src, im, s, sink); });
}
// The feed holds references to src, f and s and reads nothing until it is run, so all three must
// outlive it.
CodeFeed elfFeed(Source& src, const elf::File& f, const elf::SectionHeader& s) {
  return [&src, &f, &s](const CodeSink& sink) { elf::Content(src, f, s, sink); };
}
CodeFeed machoFeed(Source& src, const macho::Image& im, const macho::Section& s) {
  return [&src, &im, &s](const CodeSink& sink) { macho::SectionBytes(src, im, s, sink); };
}
void trimCodeBuffer() {
  // Swapping with a fresh string gives the memory back, which clear would not. It ends any view
  // still held, so byFormat runs it after the format's handler has returned.
  if (codeBuffer().capacity() > kKeptBuffer) std::string().swap(codeBuffer());
}

namespace {

// Whether the dynamic symbol table and its strings are read as stored,
// through no decompressor (whose allowance one read may spend apart from
// another's).
bool storedTables(const elf::File& f) {
  // A section counts as compressed by its flag or by the older convention of a name starting with
  // .zdebug.
  auto stored = [](const elf::SectionHeader& s) {
    return !(s.flags & elf::kFlagCompressed) && !s.name.starts_with(".zdebug");
  };
  for (const auto& s : f.sections) {
    if (s.type != elf::kSectionDynsym) continue;
    // The first dynamic symbol section decides, along with the string section its link points to;
    // a link outside the section table leaves the symbols to decide alone.
    return stored(s) && (s.link >= f.sections.size() || stored(f.sections[s.link]));
  }
  return true;
}

}  // namespace

bool isPLTSection(std::string_view name) { return name == ".plt" || name == ".plt.got" || name == ".plt.sec"; }

bool isMachO(const platform::ReaderAt& reader) {
  char head[4];
  auto got = reader.ReadAt(head, sizeof head, 0);
  if (!got || *got != sizeof head) return false;
  // Read little-endian, the thin magics appear as their numbers, while the fat header is stored
  // big-endian and so shows reversed: bytes CA FE BA BE read as 0xBEBAFECA.
  uint32_t m = le32(std::string_view(head, 4), 0);
  return m == 0xFEEDFACE || m == 0xFEEDFACF || m == 0xBEBAFECA || m == 0xBFBAFECA;
}

// Machine and class have to match: an x86-64 machine number in a 32-bit file is refused, because
// the relocation layout and address arithmetic chosen for it would differ.
bool elfCounted(const elf::File& f) {
  return f.is64 ? (f.machine == kX8664 || f.machine == kAArch64) : (f.machine == kI386 || f.machine == kARM);
}

// Builds the slots first, since stub decoding looks names up in them, then picks the stub method:
// decoding for ARM, AArch64 and x86-64, position for other 32-bit files. Without symbol names or
// slots it returns early with empty tables.
elfImports elfImportTables(Source& src, const elf::File& f, bool withImports) {
  elfImports t;
  auto names = elf::DynamicSymbolNames(src, f);
  if (!names) return t;
  const elf::SymbolNames& dynsyms = *names;
  // Asked before the relocations are read, so that a cut made while reading those does not cost
  // the names.
  if (withImports && !src.Cut() && storedTables(f)) t.imports = dynsyms.Imports();
  for (const auto& s : f.sections) {
    // When two relocations fill the same slot, the later one in section order names it.
    for (auto& r : sectionRelocs(src, f, s, dynsyms)) t.slots.insert_or_assign(r.off, std::move(r.name));
  }
  if (t.slots.empty()) return t;
  if (f.machine == kARM || f.machine == kAArch64) {
    for (const auto& s : f.sections) {
      if (!isPLTSection(s.name) || s.type == elf::kSectionNoBits) continue;
      std::string plt = elf::Data(src, f, s);
      StubTable found = f.machine == kARM ? arm32Stubs(plt, s.addr, t.slots) : arm64Stubs(plt, s.addr, t.slots);
      t.stubs.merge(found);
    }
  } else if (!f.is64) {
    // Read again as a list, because stub k belongs to relocation k and the slot table, keyed by
    // address, does not keep that order.
    std::vector<reloc> pltRelocs;
    for (const auto& s : f.sections) {
      if (s.name != ".rel.plt" && s.name != ".rela.plt") continue;
      for (auto& r : sectionRelocs(src, f, s, dynsyms)) pltRelocs.push_back(std::move(r));
    }
    for (const auto& s : f.sections) {
      // Only the address and size are used here, so the section's bytes are not read.
      if ((s.name == ".plt" || s.name == ".plt.sec") && s.size > 0) pltOrderedStubs(s.addr, s.size, pltRelocs, t.stubs);
    }
  } else {
    for (const auto& s : f.sections) {
      if (!isPLTSection(s.name) || s.type == elf::kSectionNoBits) continue;
      pltStubs(elf::Data(src, f, s), s.addr, s.entsize, t.slots, t.stubs);
    }
  }
  return t;
}

// Reads a section on first use and keeps it in data_, whose size is fixed, so returned views stay
// valid as long as this object lives. An address inside the virtual range but past the stored
// bytes gives an empty view, and a range is not continued into the next section.
std::string_view peSections::rvaBytes(uint64_t rva, uint64_t n) {
  for (size_t i = 0; i < f_.sections.size(); ++i) {
    const auto& s = f_.sections[i];
    if (rva < s.virtualAddress || rva - s.virtualAddress >= s.virtualSize) continue;
    if (!data_[i]) data_[i] = pe::Data(src_, s);
    std::string_view d = *data_[i];
    uint64_t off = rva - s.virtualAddress;
    if (off >= d.size()) return {};
    return d.substr(static_cast<size_t>(off), static_cast<size_t>(std::min<uint64_t>(n, d.size() - off)));
  }
  return {};
}

// Walks the 20-byte import descriptors and pairs entry k of each name list with slot k of its
// address table. For one slot named twice the later import wins, whereas a delay-loaded function
// does not replace a name already there.
SlotTable peImportSlots(peSections& sections, const pe::File& f, uint64_t imageBase) {
  SlotTable slots;
  std::string_view table;
  if (f.directories.size() >= 2 && f.directories[1].size != 0)
    table = sections.rvaBytes(f.directories[1].address, f.directories[1].size);
  const uint64_t width = f.pe32plus ? 8 : 4;
  const uint64_t ordinal = f.pe32plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
  uint64_t thunks = 0;
  // The file-wide thunk limit is tested in both loops, so reaching it inside one descriptor also
  // ends the walk over the others.
  for (size_t d = 0; table.size() - d >= 20 && thunks < kThunksPerFile; d += 20) {
    uint32_t lookup = le32(table, d), iat = le32(table, d + 16);
    if (lookup == 0 && iat == 0) break;
    // Names come from the lookup table; where a descriptor has none, the address table as stored
    // in the file serves as the list.
    std::string_view list = sections.rvaBytes(lookup ? lookup : iat, kThunksPerDescriptor * width);
    for (uint64_t k = 0; (k + 1) * width <= list.size() && thunks < kThunksPerFile; ++k, ++thunks) {
      uint64_t v = le64OrLe32(list.substr(k * width), static_cast<int>(width));
      if (v == 0) break;
      // The top bit marks an import by number, which has no name. It is skipped but still takes up
      // slot k and counts towards the limit.
      if (v & ordinal) continue;
      // The entry is the address of a 2-byte hint followed by the name, hence the + 2. A name
      // whose NUL does not come within 256 bytes is passed over.
      std::string_view name = sections.rvaBytes(uint64_t{static_cast<uint32_t>(v)} + 2, 256);
      size_t end = name.find('\0');
      if (end == std::string_view::npos || end == 0) continue;
      // The key is built from iat even when the names came from the lookup table, as code calls
      // through the address table: base 0x140000000, iat 0x2000 and k 3 at width 8 give
      // 0x140002018.
      slots.insert_or_assign(imageBase + iat + k * width, std::string(name.substr(0, end)));
    }
  }
  // Delay-loaded functions are called through slots of their own, which
  // the loader's helper fills on the first call.
  for (auto& d : pe::DelayImports(sections.source(), f)) slots.emplace(imageBase + d.slot, std::move(d.function));
  return slots;
}

std::optional<NameCounts> CallCounts(const platform::ReaderAt& reader, const NameWanted& counted) {
  // The readers that take no choice of names count them all; the others'
  // counts are let go of here.
  auto kept = [&counted](std::optional<NameCounts> c) {
    // A nullopt passes through unchanged, so "could not be read" is not turned into a count of
    // zero.
    if (c && counted) std::erase_if(*c, [&counted](const auto& named) { return !counted(named.first); });
    return c;
  };
  return byFormat<NameCounts>(
      reader,
      [&](Source& src, const elf::File& f) -> std::optional<NameCounts> {
        // MIPS has to be tested first, because elfCounted refuses it.
        if (f.machine == kMIPS) return kept(mipsCallCounts(src, f));
        if (!elfCounted(f)) return std::nullopt;
        return elfCallCounts(src, f, counted);
      },
      [&](Source& src) { return kept(machoCallCounts(src)); },
      [&counted](Source& src, const pe::File& f) { return peCallCounts(src, f, counted); });
}

}  // namespace binary

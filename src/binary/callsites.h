// Call sites per imported function in x86 code: direct calls and jumps to
// procedure-linkage stubs, indirect ones through import slots, and (in PE
// images) calls to local thunks that jump through a slot. Also the
// relocation and stub tables of ELF files that these counters read.
#ifndef KELT_BINARY_CALLSITES_H_
#define KELT_BINARY_CALLSITES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/disasm.h"
#include "binary/importtables.h"
#include "binary/macho.h"
#include "binary/source.h"
#include "binary/elf.h"
#include "binary/pe.h"
#include "platform/reader.h"

namespace binary {

// A little-endian value of 4 or 8 bytes at the start of b.
uint64_t le64OrLe32(std::string_view b, int width);

// x86-64 call sites as a visitor of walkX86, so that one walk of a code
// section can serve the counting and the lookup scan together.
class x86Calls {
 public:
  x86Calls(uint64_t addr, const SlotTable& slots, const StubTable& stubs, NameCounts& counts)
      : addr_(addr), slots_(slots), stubs_(stubs), counts_(counts), slotBounds_(slots), stubBounds_(stubs) {}
  void operator()(size_t pos, const x86Inst& in);
  // The instructions it reads: direct calls and jumps, and indirect ones
  // through a RIP-relative slot.
  static const x86Filter& Filter();
  // The stubs' lowest and highest address: the only direct calls it counts
  // lead there.
  const addressBounds& StubBounds() const { return stubBounds_; }

 private:
  uint64_t addr_;
  const SlotTable& slots_;
  const StubTable& stubs_;
  NameCounts& counts_;
  addressBounds slotBounds_, stubBounds_;
};

// filter with its E8 and E9 (kAlways) taken only near the addresses from
// bounds.lo to bounds.hi, for code whose first byte is at addr (none when
// bounds hold nothing; every one when they span 4 GiB or more).
x86Filter nearFilter(const x86Filter& filter, const addressBounds& bounds, uint64_t addr);

// The lowest and highest address of both.
addressBounds boundsOfBoth(const addressBounds& a, const addressBounds& b);

// x86-64: E8/E9 to a stub and FF /2, FF /4 through a RIP-relative slot.
void countCalls(const CodeFeed& code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                NameCounts& counts);
// i386: E8/E9 to a stub and FF /2, FF /4 through an absolute slot address;
// calls through a register-based address are not counted.
void count386Calls(const CodeFeed& code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                   NameCounts& counts);

// The import a PE instruction at pos uses: one that refers to a slot
// (RIP-relative, or the absolute form in 32-bit code), except the thunk's
// own jump and a delay-load thunk's lea of its slot; or an E8/E9 to a
// thunk in the same section that jumps through a slot. Empty when it uses
// none.
std::string_view peTarget(std::string_view code, uint64_t addr, size_t pos, const SlotTable& slots, bool is32,
                          const x86Inst& in);
void countPECalls(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts, bool is32);

// One dynamic relocation kept for the slot table.
struct reloc {
  uint64_t off = 0;  // the slot's virtual address
  std::string name;
};

// The name of dynamic symbol k, 1 being the first after the null symbol.
using SymbolName = std::function<std::string_view(uint64_t k)>;

// The GLOB_DAT and JUMP_SLOT relocations of one REL or RELA section's
// bytes (read little-endian), naming dynamic symbols by index from 1 up
// to symbols.
std::vector<reloc> readRelocs(std::string_view data, bool is64, bool rela, uint16_t machine, uint64_t symbols,
                              const SymbolName& nameOf);

// The entry size of an x86-64 PLT section from the size its header gives:
// 8 for the 8-byte .plt.got stubs (given as 8, or as nothing when every 8
// bytes begin with jmp *disp(%rip)), else that size and at least 16.
uint64_t pltEntrySize(std::string_view plt, uint64_t entsize);

// The stubs of one x86-64 PLT section: each entry (pltEntrySize) is named
// by its first RIP-relative indirect jump's slot.
void pltStubs(std::string_view plt, uint64_t addr, uint64_t entsize, const SlotTable& slots, StubTable& stubs);

// The stubs of one i386 PLT section of size bytes at addr, in relocation
// order: the first (entry size, header size) pair that fits the section
// exactly gives stub k at addr + header + entry * k.
void pltOrderedStubs(uint64_t addr, uint64_t size, const std::vector<reloc>& pltRelocs, StubTable& stubs);

// Whole files. Every reading call below makes its own budgeted Source, so
// no call reads more than the file's budget or holds a buffer larger than
// the file.

// The imported names a file's code calls, with their call sites: ELF for
// x86-64, i386, ARM, AArch64 and MIPS, PE for i386, x86-64 and ARM64, and
// 64-bit Mach-O for x86-64 and arm64. nullopt when the file is none of
// those or its import machinery could not be read.
// Only the names counted keeps are counted (see NameWanted).
std::optional<NameCounts> CallCounts(const platform::ReaderAt& reader, const NameWanted& counted = {});

// A code section's bytes, read into a buffer this thread keeps between
// sections and files, so walking code neither clears nor maps fresh memory
// each time. The view holds until the next call on this thread; one
// section is held at a time.
std::string_view elfCode(Source& src, const elf::File& f, const elf::SectionHeader& s);
std::string_view peCode(Source& src, const pe::SectionHeader& s);
std::string_view machoCode(Source& src, const macho::Image& im, const macho::Section& s);
// The same bytes fed in the file's read pieces, never held whole.
CodeFeed elfFeed(Source& src, const elf::File& f, const elf::SectionHeader& s);
CodeFeed machoFeed(Source& src, const macho::Image& im, const macho::Section& s);
// Lets go of the buffer when a large section made it grow.
void trimCodeBuffer();

// Reads a file by its first bytes as ELF, then Mach-O, then PE, with one
// budgeted Source for the call: elf and pe get the Source and the parsed
// header, macho the Source alone. nullopt when the headers do not read.
// The code buffer is let go of afterwards when it grew large.
template <typename Result, typename Elf, typename Macho, typename Pe>
std::optional<Result> byFormat(const platform::ReaderAt& reader, Elf&& elf, Macho&& macho, Pe&& pe);

// Whether the first 4 bytes are a thin little-endian Mach-O image (32- or
// 64-bit) or a fat file.
bool isMachO(const platform::ReaderAt& reader);

// Whether an ELF section is one of the procedure-linkage tables.
bool isPLTSection(std::string_view name);

// The ELF slot table (GLOB_DAT and JUMP_SLOT relocations) and the stub
// table of the PLT sections. With withImports, also the names
// elf::ImportedSymbols gives, when the dynamic symbol table was read from
// its stored bytes and src cut none of it (a read of the same file's
// tables elsewhere then gives the same): a large program's table is then
// read once for both.
struct elfImports {
  SlotTable slots;
  StubTable stubs;
  std::optional<std::vector<std::string>> imports;
};
elfImports elfImportTables(Source& src, const elf::File& f, bool withImports = false);

// Whether the machine and class are ones whose calls are counted (MIPS is
// counted apart).
bool elfCounted(const elf::File& f);

// The raw data of a PE file's sections, each read at most once per call.
class peSections {
 public:
  peSections(Source& src, const pe::File& f) : src_(src), f_(f), data_(f.sections.size()) {}
  // Up to n bytes of stored data at a relative virtual address: from the
  // first section whose virtual range holds it, cut at its raw data's end.
  std::string_view rvaBytes(uint64_t rva, uint64_t n);
  Source& source() const { return src_; }

 private:
  Source& src_;
  const pe::File& f_;
  std::vector<std::optional<std::string>> data_;
};

// Thunk entries read per import descriptor and per file: a million
// descriptors over one long thunk list stay bounded.
constexpr uint64_t kThunksPerDescriptor = 4096, kThunksPerFile = 65536;

// The linker thunks of an ARM64 PE file's code sections (arm64Thunks).
StubTable peArm64Thunks(Source& src, const pe::File& f, const SlotTable& slots);

// Import address table slot (image base + address) to the imported name,
// delay-loaded functions' slots included.
SlotTable peImportSlots(peSections& sections, const pe::File& f, uint64_t imageBase);

// Implementation details follow.

// Inline: a walk hands it nearly every call in the code.
inline void x86Calls::operator()(size_t pos, const x86Inst& in) {
  if (in.map != 0) return;
  const uint64_t next = addr_ + pos + static_cast<uint64_t>(in.length);
  if (in.opcode == 0xE8 || in.opcode == 0xE9) {
    const uint64_t target = next + static_cast<uint64_t>(in.imm);
    if (stubBounds_.holds(target)) countAt(stubs_, target, counts_);
  } else if (in.opcode == 0xFF && in.hasModRM && (in.reg() == 2 || in.reg() == 4) && in.ripRel) {
    const uint64_t slot = next + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    if (slotBounds_.holds(slot)) countAt(slots_, slot, counts_);
  }
}

template <typename Result, typename Elf, typename Macho, typename Pe>
std::optional<Result> byFormat(const platform::ReaderAt& reader, Elf&& onElf, Macho&& onMacho, Pe&& onPe) {
  struct trim {
    ~trim() { trimCodeBuffer(); }
  } trimmed;
  Source src(reader);
  if (elf::hasMagic(reader)) {
    auto f = elf::Read(reader);
    if (!f) return std::nullopt;
    return onElf(src, *f);
  }
  if (isMachO(reader)) return onMacho(src);
  auto f = pe::Read(reader);
  if (!f) return std::nullopt;
  return onPe(src, *f);
}

}  // namespace binary

#endif  // KELT_BINARY_CALLSITES_H_

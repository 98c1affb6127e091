// Call sites per imported function in x86 code: direct calls and jumps to
// procedure-linkage stubs, indirect ones through import slots, and (in PE
// images) calls to local thunks that jump through a slot. Also the
// relocation and stub tables of ELF files that these counters read.
#ifndef KELT_BINARY_CALLSITES_H_
#define KELT_BINARY_CALLSITES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binary/disasm.h"
#include "binary/importtables.h"

namespace binary {

// A little-endian value of 4 or 8 bytes at the start of b.
uint64_t le64OrLe32(std::string_view b, int width);

// x86-64: E8/E9 to a stub and FF /2, FF /4 through a RIP-relative slot.
void countCalls(std::string_view code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                NameCounts& counts);
// i386: E8/E9 to a stub and FF /2, FF /4 through an absolute slot address;
// calls through a register-based address are not counted.
void count386Calls(std::string_view code, uint64_t addr, const SlotTable& slots, const StubTable& stubs,
                   NameCounts& counts);

// The import a PE instruction at pos uses: one that refers to a slot
// (RIP-relative, or the absolute form in 32-bit code), except the thunk's
// own jump; or an E8/E9 to a thunk in the same section that jumps through a
// slot. Empty when it uses none.
std::string peTarget(std::string_view code, uint64_t addr, size_t pos, const SlotTable& slots, bool is32,
                     const x86Inst& in);
void countPECalls(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts, bool is32);

// One dynamic relocation kept for the slot table.
struct reloc {
  uint64_t off = 0;  // the slot's virtual address
  std::string name;
};

// The GLOB_DAT and JUMP_SLOT relocations of one REL or RELA section's
// bytes (read little-endian), naming dynamic symbols by index from 1
// (dynsyms holds the symbols after the null one).
std::vector<reloc> readRelocs(std::string_view data, bool is64, bool rela, uint16_t machine,
                              const std::vector<std::string>& dynsyms);

// The stubs of one x86-64 PLT section: each entry of entsize bytes (at
// least 16) is named by its first RIP-relative indirect jump's slot.
void pltStubs(std::string_view plt, uint64_t addr, uint64_t entsize, const SlotTable& slots, StubTable& stubs);

// The stubs of one i386 PLT section of size bytes at addr, in relocation
// order: the first (entry size, header size) pair that fits the section
// exactly gives stub k at addr + header + entry * k.
void pltOrderedStubs(uint64_t addr, uint64_t size, const std::vector<reloc>& pltRelocs, StubTable& stubs);

}  // namespace binary

#endif  // KELT_BINARY_CALLSITES_H_

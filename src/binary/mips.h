// The MIPS call-site matcher: position-independent MIPS code calls an
// imported function by loading its address into t9 from a global offset
// table slot relative to gp.
#ifndef KELT_BINARY_MIPS_H_
#define KELT_BINARY_MIPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/importtables.h"
#include "binary/source.h"
#include "binary/elf.h"

namespace binary {

// Adds every lw or ld of t9 from gp + offset whose slot is in the table;
// words are read in the file's byte order.
void mipsCalls(std::string_view code, bool bigEndian, uint64_t gp, const SlotTable& slots, NameCounts& counts);

// The global GOT entries that name imports, and the global pointer.
struct mipsGot {
  SlotTable slots;
  uint64_t gp = 0;
};

// The slots of the global part of .got: symbol index j from gotsym on sits
// at slot (j + localGotno - gotsym); index j names dynsyms[j - 1] (dynsyms
// holds the symbols after the null one). The walk ends at symtabno, at the
// last dynamic symbol, or at the first slot outside .got, whichever comes
// first, so values that lie cannot make it run long or read outside.
mipsGot mipsSlots(uint64_t gotAddr, uint64_t gotSize, uint64_t localGotno, uint64_t gotsym, uint64_t symtabno,
                  bool is64, const std::vector<std::string>& dynsyms);

// The call sites of a MIPS ELF file (either class and byte order) through
// its global GOT entries; nullopt without .got, its dynamic values or any
// named slot.
std::optional<NameCounts> mipsCallCounts(Source& src, const elf::File& f);

}  // namespace binary

#endif  // KELT_BINARY_MIPS_H_

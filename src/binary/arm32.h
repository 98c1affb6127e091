// Matchers for 32-bit ARM code in ARM and Thumb state, read little-endian:
// the procedure-linkage stubs of an ELF file, the branches that reach them,
// and the strings a program hands to a run-time resolver in r1. Code comes
// with the virtual address of its first byte; addresses wrap at 32 bits,
// as they do in the programs themselves.
#ifndef KELT_BINARY_ARM32_H_
#define KELT_BINARY_ARM32_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "binary/importtables.h"

namespace binary {

// The target of a Thumb BL or B.W (from pc + 4) or BLX (from pc + 4
// rounded down to a word) made of two halfwords at addr; nullopt for
// anything else.
std::optional<uint64_t> thumbBranchTarget(uint16_t h1, uint16_t h2, uint64_t addr);

// Adds the ARM B/BL and Thumb BL/BLX/B.W instructions whose target is a
// stub.
// A word taken as an ARM branch is not read again as Thumb halfwords.
void arm32Calls(std::string_view code, uint64_t addr, const StubTable& stubs, NameCounts& counts);

// The stubs of one PLT section: add ip, pc, #imm (then add ip, ip, #imm),
// then ldr pc, [ip, #imm]! through a slot of the table. A stub with the
// Thumb entry before it (bx pc; nop or b.n) is named at that entry too.
StubTable arm32Stubs(std::string_view plt, uint64_t addr, const SlotTable& slots);

// The sorted names a resolver is called with, in Thumb and then ARM state:
// r1 formed by a pc-relative literal load and an add of pc.
NameSet findLookupsARM32(std::string_view code, uint64_t addr, const NameAt& stubName, const BytesAt& bytesAt);

}  // namespace binary

#endif  // KELT_BINARY_ARM32_H_

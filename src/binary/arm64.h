// Matchers for AArch64 code, read as little-endian words: PLT stubs, the
// branches to them, loads of imported addresses from slots, and the strings
// a program hands to a run-time resolver in x1. Code comes with the virtual
// address of its first byte.
#ifndef KELT_BINARY_ARM64_H_
#define KELT_BINARY_ARM64_H_

#include <cstdint>
#include <string_view>

#include "binary/importtables.h"

namespace binary {

// Adds the B and BL instructions whose target is a stub.
void arm64Calls(std::string_view code, uint64_t addr, const StubTable& stubs, NameCounts& counts);

// Adds the 64-bit loads (ldr Xt, [Xn, #imm]) from a slot whose page an
// earlier adrp put in Xn, except the loads of the thunks given (their
// callers are counted instead).
void arm64SlotUses(std::string_view code, uint64_t addr, const SlotTable& slots, NameCounts& counts,
                   const StubTable& thunks = {});

// The linker's thunks in ARM64 PE code built without dllimport (adrp x16,
// page; ldr x16, [x16, #off]; br x16) through a slot: the thunk's address
// to the slot's name. Calls to a thunk are calls to the import.
StubTable arm64Thunks(std::string_view code, uint64_t addr, const SlotTable& slots);

// The stubs of one PLT section, 16 bytes each: adrp, then a 64-bit load
// from the slot that names the entry.
StubTable arm64Stubs(std::string_view plt, uint64_t addr, const SlotTable& slots);

// The sorted names a resolver (reached by bl or a tail call b to a stub,
// or by blr or br of a register loaded from a slot) is called with, when
// x1 was formed by adrp and add at most 96 bytes before the call.
NameSet findLookupsARM64(std::string_view code, uint64_t addr, const NameAt& slotName, const NameAt& stubName,
                         const BytesAt& bytesAt);

}  // namespace binary

#endif  // KELT_BINARY_ARM64_H_

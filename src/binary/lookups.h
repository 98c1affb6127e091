// Names looked up at run time: the constant strings x86 code hands to a
// resolver (dlsym, dlvsym, GetProcAddress) as the name argument, followed
// register by register from where the string's address is formed to the
// call, within a short distance.
#ifndef KELT_BINARY_LOOKUPS_H_
#define KELT_BINARY_LOOKUPS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "binary/disasm.h"
#include "binary/importtables.h"

namespace binary {

// The imported name an instruction at pos calls, for what the scanner does
// not follow itself; empty when none.
using CallTarget = std::function<std::string(size_t pos, const x86Inst& in)>;

// How far before the call the string's address may be formed.
constexpr int64_t kStringReach = 360;

// x86-64, with the Windows (rcx, rdx, r8, r9) or System V (rdi, rsi, rdx,
// rcx) argument registers.
NameSet findLookups(std::string_view code, uint64_t addr, bool windows, const NameAt& slotName,
                    const CallTarget& callTarget, const BytesAt& bytesAt);

// i386 position-independent code: addresses formed as ebx + displacement
// (ebx holding gotBase), pushed, then a call to a stub.
NameSet findLookups386(std::string_view code, uint64_t addr, uint64_t gotBase, const NameAt& stubName,
                       const BytesAt& bytesAt);

}  // namespace binary

#endif  // KELT_BINARY_LOOKUPS_H_

// The MIPS call-site matcher: position-independent MIPS code calls an
// imported function by loading its address into t9 from a global offset
// table slot relative to gp.
#ifndef KELT_BINARY_MIPS_H_
#define KELT_BINARY_MIPS_H_

#include <cstdint>
#include <string_view>

#include "binary/importtables.h"

namespace binary {

// Adds every lw or ld of t9 from gp + offset whose slot is in the table;
// words are read in the file's byte order.
void mipsCalls(std::string_view code, bool bigEndian, uint64_t gp, const SlotTable& slots, NameCounts& counts);

}  // namespace binary

#endif  // KELT_BINARY_MIPS_H_

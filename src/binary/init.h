// The compiled-code tables built at start-up: the resolver table and the
// opcode maps of the x86 instruction-length decoder. Call Init() once from
// main before the command line is read, so that later code only reads them.
#ifndef KELT_BINARY_INIT_H_
#define KELT_BINARY_INIT_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace binary {

void Init();

// Run-time symbol resolver to the argument that carries the looked-up name.
const std::unordered_map<std::string, int>& resolverArgs();

// The one-byte and 0F opcode maps of the x86 instruction-length decoder,
// indexed by opcode byte: 0x001 a ModRM byte follows; 0x002 a 1-byte,
// 0x004 a 2-byte, 0x008 a 4-byte (2 with 66) immediate; 0x010 4 bytes (8 with
// REX.W, 2 with 66); 0x020 an 8-byte offset (4 with 67); 0x040 3 bytes;
// 0x080 the F6/F7 group; 0x100 not a valid opcode.
using opcodeTable = std::array<uint16_t, 256>;
struct opcodeMaps {
  opcodeTable oneByteOps{};
  opcodeTable twoByteOps{};
};
const opcodeMaps& opcodeTables();

}  // namespace binary

#endif  // KELT_BINARY_INIT_H_

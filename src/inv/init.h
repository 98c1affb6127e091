// The inventory package's start-up initialiser: builds the read-only tables
// before any command runs, in a fixed order, so that later code only reads
// them. Call Init() once from main before the command line is read.
#ifndef KELT_INV_INIT_H_
#define KELT_INV_INIT_H_

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace inv {

void Init();

// A saved container image's start-up setting key to the phrase that names it
// in a change line.
const std::unordered_map<std::string, std::string>& settingNames();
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

// The three predefined zstd decoding tables, built by the zstd reader's
// table builder through the hook it registers; empty until it does.
struct fseTable {
  std::vector<uint32_t> cells;  // the builder's own encoding
};
using fseBuilder = fseTable (*)(const std::vector<int16_t>& distribution, int accuracyLog);
void setFSEBuilder(fseBuilder build);
struct predefinedTables {
  fseTable literalLengths, matchLengths, offsets;
};
const predefinedTables& predefinedFSE();

}  // namespace inv

#endif  // KELT_INV_INIT_H_

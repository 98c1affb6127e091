// The decoding tables the stream decoders build at start-up. Call Init()
// once from main before the command line is read, so that later code only
// reads them.
#ifndef KELT_COMPRESS_INIT_H_
#define KELT_COMPRESS_INIT_H_

#include <cstdint>
#include <vector>

namespace compression {

void Init();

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

}  // namespace compression

#endif  // KELT_COMPRESS_INIT_H_

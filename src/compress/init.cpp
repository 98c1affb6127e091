#include "compress/init.h"

namespace compression {

namespace {

fseBuilder gFSEBuilder = nullptr;

}  // namespace

void setFSEBuilder(fseBuilder build) { gFSEBuilder = build; }

// The predefined distributions of the zstd format (RFC 8878, 3.1.1.3.2.2).
const predefinedTables& predefinedFSE() {
  static const predefinedTables none;
  if (!gFSEBuilder) return none;
  static const predefinedTables t = [] {
    predefinedTables out;
    static const std::vector<int16_t> ll = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                            2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
    static const std::vector<int16_t> ml = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
    static const std::vector<int16_t> of = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
    out.literalLengths = gFSEBuilder(ll, 6);
    out.matchLengths = gFSEBuilder(ml, 6);
    out.offsets = gFSEBuilder(of, 5);
    return out;
  }();
  return t;
}

// Builds the decoding tables before any command runs.
void Init() {
  predefinedFSE();  // nothing until the zstd reader has set its builder
}

}  // namespace compression

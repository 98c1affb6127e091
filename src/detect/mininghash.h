// Mining signatures: the rolling hashes of marker texts of mining software,
// so the texts themselves never stand in this program's file.
#ifndef KELT_DETECT_MININGHASH_H_
#define KELT_DETECT_MININGHASH_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace detect {

struct miningSignature {
  size_t n;    // window length in bytes
  uint64_t h;  // rolling hash of the text (miningHashOf)
};

// The eight signatures, in their fixed order.
const std::vector<miningSignature>& miningSignatures();

// The hash of one window: sum of b[k] * 257^(n-1-k), wrapping in 64 bits.
uint64_t miningHashOf(std::string_view window);

// Whether any window of the buffer hashes to a signature of its length.
bool scanMiningHash(std::string_view buffer);
// The same against a given table (for tests).
bool scanMiningHash(std::string_view buffer, const std::vector<miningSignature>& sigs);
// The first offset whose window matches, or -1.
int64_t miningHitAt(std::string_view buffer);

}  // namespace detect

#endif  // KELT_DETECT_MININGHASH_H_

/*
 * Looks in a buffer for the earliest window whose hash equals a signature's, a signature being
 * just a window length and a 64-bit hash. The built-in signatures are grouped by length once, on
 * first use, while a caller's own list is grouped again at each call. A hit rests on the hash
 * alone; no bytes are compared.
 */
#include "inv/mininghash.h"

#include "inv/markertables.inc"

namespace inv {

namespace {

uint64_t power257(size_t e) {
  uint64_t p = 1;
  for (size_t i = 0; i < e; ++i) p *= 257;
  return p;
}

// Signatures grouped by window length, so one rolling hash serves every
// signature of a length.
struct lengthGroup {
  size_t n;
  uint64_t top;  // 257^(n-1)
  std::vector<uint64_t> hashes;
};

std::vector<lengthGroup> groupsOf(const std::vector<miningSignature>& sigs) {
  std::vector<lengthGroup> groups;
  for (const miningSignature& s : sigs) {
    // A length of zero would make s.n - 1 wrap around to a huge exponent.
    if (s.n == 0) continue;
    lengthGroup* g = nullptr;
    for (lengthGroup& x : groups)
      if (x.n == s.n) g = &x;
    if (!g) {
      groups.push_back({s.n, power257(s.n - 1), {}});
      g = &groups.back();
    }
    g->hashes.push_back(s.h);
  }
  return groups;
}

int64_t firstHit(std::string_view b, const std::vector<lengthGroup>& groups) {
  int64_t best = -1;
  for (const lengthGroup& g : groups) {
    if (g.n > b.size()) continue;
    uint64_t h = 0;
    for (size_t k = 0; k < g.n; ++k) h = h * 257 + static_cast<unsigned char>(b[k]);
    for (size_t i = 0;; ++i) {
      // Only a hit before the best one so far can still matter, so a later group stops there.
      if (best >= 0 && static_cast<int64_t>(i) >= best) break;
      bool hit = false;
      for (uint64_t x : g.hashes) hit = hit || x == h;
      if (hit) {
        best = static_cast<int64_t>(i);
        break;
      }
      if (i + g.n >= b.size()) break;
      // Drops the window's first byte and takes in the next, modulo 2^64. With n = 2 on "abc",
      // 25027 for "ab" becomes (25027 - 97 * 257) * 257 + 99 = 25285, the hash of "bc".
      h = (h - static_cast<unsigned char>(b[i]) * g.top) * 257 + static_cast<unsigned char>(b[i + g.n]);
    }
  }
  return best;
}

const std::vector<lengthGroup>& builtinGroups() {
  static const std::vector<lengthGroup> g = groupsOf(miningSignatures());
  return g;
}

}  // namespace

const std::vector<miningSignature>& miningSignatures() {
  static const std::vector<miningSignature> sigs = [] {
    std::vector<miningSignature> out;
    for (int i = 0; i < gen::kMiningCount; ++i) out.push_back({gen::kMining[i].n, gen::kMining[i].h});
    return out;
  }();
  return sigs;
}

// Has to stay the same formula as the rolling hash in firstHit, or hashes made here would no
// longer match there.
uint64_t miningHashOf(std::string_view w) {
  uint64_t h = 0;
  for (unsigned char c : w) h = h * 257 + c;
  return h;
}

bool scanMiningHash(std::string_view buffer) {
  if (buffer.empty() || miningSignatures().empty()) return false;
  return firstHit(buffer, builtinGroups()) >= 0;
}

bool scanMiningHash(std::string_view buffer, const std::vector<miningSignature>& sigs) {
  if (buffer.empty() || sigs.empty()) return false;
  return firstHit(buffer, groupsOf(sigs)) >= 0;
}

int64_t miningHitAt(std::string_view buffer) {
  if (buffer.empty()) return -1;
  return firstHit(buffer, builtinGroups());
}

}  // namespace inv

#include "detect/mininghash.h"

#include <algorithm>
#include <cstdint>

#include "detect/markertables.inc"

namespace detect {

namespace {

uint64_t power257(size_t e) {
  uint64_t p = 1;
  for (size_t i = 0; i < e; ++i) p *= 257;
  return p;
}

// Signatures grouped by window length, so one rolling hash serves every
// signature of a length; a bitmap of the hashes' top bits turns almost every
// window away before any comparison.
struct lengthGroup {
  size_t n;
  uint64_t top;  // 257^(n-1)
  std::vector<uint64_t> hashes;
  uint64_t filter[4] = {0, 0, 0, 0};
  bool maybe(uint64_t h) const { return (filter[h >> 62] >> ((h >> 56) & 63)) & 1; }
  bool is(uint64_t h) const {
    if (!maybe(h)) return false;
    for (uint64_t x : hashes)
      if (x == h) return true;
    return false;
  }
};

std::vector<lengthGroup> groupsOf(const std::vector<miningSignature>& sigs) {
  std::vector<lengthGroup> groups;
  for (const miningSignature& s : sigs) {
    if (s.n == 0) continue;
    lengthGroup* g = nullptr;
    for (lengthGroup& x : groups)
      if (x.n == s.n) g = &x;
    if (!g) {
      groups.push_back({s.n, power257(s.n - 1), {}});
      g = &groups.back();
    }
    g->hashes.push_back(s.h);
    g->filter[s.h >> 62] |= uint64_t{1} << ((s.h >> 56) & 63);
  }
  return groups;
}

uint64_t hashAt(const unsigned char* p, size_t n) {
  uint64_t h = 0;
  for (size_t k = 0; k < n; ++k) h = h * 257 + p[k];
  return h;
}

// The first window of b[from, to) (window starts) whose hash is a signature.
int64_t firstIn(const unsigned char* b, size_t from, size_t to, const lengthGroup& g) {
  uint64_t h = hashAt(b + from, g.n);
  for (size_t i = from;; ++i) {
    if (g.maybe(h) && g.is(h)) return static_cast<int64_t>(i);
    if (i + 1 >= to) return -1;
    h = (h - b[i] * g.top) * 257 + b[i + g.n];
  }
}

int64_t firstHit(std::string_view sv, const std::vector<lengthGroup>& groups) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(sv.data());
  int64_t best = -1;
  for (const lengthGroup& g : groups) {
    if (g.n > sv.size()) continue;
    size_t starts = sv.size() - g.n + 1;  // window start positions
    // Four independent rolling hashes over four stretches of the buffer keep
    // the processor busy; the first stretch with a hit holds the first hit.
    constexpr size_t kWays = 4;
    size_t part = starts / kWays;
    if (part < 64) {
      int64_t hit = firstIn(b, 0, starts, g);
      if (hit >= 0 && (best < 0 || hit < best)) best = hit;
      continue;
    }
    size_t lo[kWays], hi[kWays];
    uint64_t h[kWays];
    int64_t found[kWays];
    for (size_t w = 0; w < kWays; ++w) {
      lo[w] = w * part;
      hi[w] = w + 1 == kWays ? starts : (w + 1) * part;
      h[w] = hashAt(b + lo[w], g.n);
      found[w] = -1;
    }
    size_t steps = part;  // every stretch has at least this many starts
    for (size_t k = 0; k < steps; ++k) {
      bool any = false;
      for (size_t w = 0; w < kWays; ++w) any |= g.maybe(h[w]);
      if (any) {
        for (size_t w = 0; w < kWays; ++w)
          if (found[w] < 0 && g.is(h[w])) found[w] = static_cast<int64_t>(lo[w] + k);
      }
      if (k + 1 < steps)
        for (size_t w = 0; w < kWays; ++w) {
          size_t i = lo[w] + k;
          h[w] = (h[w] - b[i] * g.top) * 257 + b[i + g.n];
        }
    }
    // The last stretch may hold a few more starts.
    if (found[kWays - 1] < 0 && lo[kWays - 1] + steps < hi[kWays - 1])
      found[kWays - 1] = firstIn(b, lo[kWays - 1] + steps, hi[kWays - 1], g);
    for (size_t w = 0; w < kWays; ++w)
      if (found[w] >= 0) {
        if (best < 0 || found[w] < best) best = found[w];
        break;
      }
  }
  return best;
}

// The built-in signatures come with a filter of their first three bytes:
// a window is hashed only where the filter lets it through.
bool bloomMay(const unsigned char* p) {
  uint32_t k = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  uint32_t bit = (k * 2654435761u) >> 18;
  return (gen::kMiningBloom[bit >> 6] >> (bit & 63)) & 1;
}

int64_t firstHitFiltered(std::string_view sv, const std::vector<lengthGroup>& groups) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(sv.data());
  size_t minLen = SIZE_MAX;
  for (const lengthGroup& g : groups) minLen = std::min(minLen, g.n);
  if (groups.empty() || minLen < 3 || sv.size() < minLen) return firstHit(sv, groups);
  for (size_t i = 0; i + minLen <= sv.size(); ++i) {
    if (!bloomMay(b + i)) continue;
    for (const lengthGroup& g : groups)
      if (i + g.n <= sv.size() && g.is(hashAt(b + i, g.n))) return static_cast<int64_t>(i);
  }
  return -1;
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

uint64_t miningHashOf(std::string_view w) {
  uint64_t h = 0;
  for (unsigned char c : w) h = h * 257 + c;
  return h;
}

bool scanMiningHash(std::string_view buffer) {
  if (buffer.empty() || miningSignatures().empty()) return false;
  return firstHitFiltered(buffer, builtinGroups()) >= 0;
}

bool scanMiningHash(std::string_view buffer, const std::vector<miningSignature>& sigs) {
  if (buffer.empty() || sigs.empty()) return false;
  return firstHit(buffer, groupsOf(sigs)) >= 0;
}

int64_t miningHitAt(std::string_view buffer) {
  if (buffer.empty()) return -1;
  return firstHitFiltered(buffer, builtinGroups());
}

}  // namespace detect

#include "platform/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#define KELT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace platform {

namespace {

alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if defined(__x86_64__)
// Blocks of N streams, the same count from each, with their rounds side
// by side: the round instruction's wait on one stream is filled by the
// other's. The registers hold a state as the instructions want it, the
// words A,B,E,F in one and C,D,G,H in the other.
template <int N>
KELT_SHA_TARGET void compress(uint32_t* const* states, const unsigned char* const* data, size_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[N], cdgh[N];
  const unsigned char* at[N];
#pragma GCC unroll 2
  for (int k = 0; k < N; ++k) {
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[k])), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[k] + 4)), 0x1B);
    abef[k] = _mm_alignr_epi8(dcba, hgfe, 8);
    cdgh[k] = _mm_blend_epi16(hgfe, dcba, 0xF0);
    at[k] = data[k];
  }
  for (; blocks > 0; --blocks) {
    __m128i savedAbef[N], savedCdgh[N], w[N][4];
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
      savedAbef[k] = abef[k];
      savedCdgh[k] = cdgh[k];
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
#pragma GCC unroll 2
      for (int k = 0; k < N; ++k) {
        // w[k][i & 3] holds the words four rounds back until it is
        // overwritten; the three after it hold the next ones.
        __m128i m;
        if (i < 4) {
          m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k] + 16 * i)), swap);
        } else {
          m = _mm_sha256msg1_epu32(w[k][i & 3], w[k][(i + 1) & 3]);
          m = _mm_add_epi32(m, _mm_alignr_epi8(w[k][(i + 3) & 3], w[k][(i + 2) & 3], 4));
          m = _mm_sha256msg2_epu32(m, w[k][(i + 3) & 3]);
        }
        w[k][i & 3] = m;
        const __m128i r = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
        cdgh[k] = _mm_sha256rnds2_epu32(cdgh[k], abef[k], r);
        abef[k] = _mm_sha256rnds2_epu32(abef[k], cdgh[k], _mm_shuffle_epi32(r, 0x0E));
      }
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
      abef[k] = _mm_add_epi32(abef[k], savedAbef[k]);
      cdgh[k] = _mm_add_epi32(cdgh[k], savedCdgh[k]);
      at[k] += 64;
    }
  }
#pragma GCC unroll 2
  for (int k = 0; k < N; ++k) {
    const __m128i feba = _mm_shuffle_epi32(abef[k], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[k], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[k]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[k] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

#else
// Never called: no processor here has the instructions.
template <int N>
void compress(uint32_t* const*, const unsigned char* const*, size_t) {}
#endif

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool Sha256LanesAvailable() {
#if defined(__x86_64__)
  static const bool kHas = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  }();
  return kHas;
#else
  return false;
#endif
}

Sha256Lane::Sha256Lane() { std::memcpy(state_, kInitial, sizeof state_); }

void Sha256Lane::topUp(std::string_view& data) {
  if (held_ == 0) return;
  const size_t n = std::min(data.size(), sizeof block_ - held_);
  if (n == 0) return;
  std::memcpy(block_ + held_, data.data(), n);
  held_ += n;
  data.remove_prefix(n);
  if (held_ < sizeof block_) return;
  uint32_t* st = state_;
  const unsigned char* b = block_;
  compress<1>(&st, &b, 1);
  held_ = 0;
}

void Sha256Lane::keepTail(std::string_view data) {
  // Only called with fewer than 64 bytes, into an empty block.
  if (!data.empty()) std::memcpy(block_, data.data(), data.size());
  held_ = data.size();
}

void Sha256Lane::Update(std::string_view data) {
  total_ += data.size();
  absorb(data);
}

void Sha256Lane::absorb(std::string_view data) {
  topUp(data);
  if (data.empty()) return;
  const size_t blocks = data.size() / 64;
  if (blocks > 0) {
    uint32_t* st = state_;
    const unsigned char* b = bytesOf(data);
    compress<1>(&st, &b, blocks);
    data.remove_prefix(blocks * 64);
  }
  keepTail(data);
}

void Sha256Lane::UpdateBoth(Sha256Lane& a, std::string_view da, Sha256Lane& b, std::string_view db) {
  a.total_ += da.size();
  b.total_ += db.size();
  a.topUp(da);
  b.topUp(db);
  // A lane still holding a partial block has no bytes left, so the blocks
  // taken together are whole ones of both.
  const size_t blocks = std::min(da.size(), db.size()) / 64;
  if (blocks > 0) {
    uint32_t* states[2] = {a.state_, b.state_};
    const unsigned char* data[2] = {bytesOf(da), bytesOf(db)};
    compress<2>(states, data, blocks);
    da.remove_prefix(blocks * 64);
    db.remove_prefix(blocks * 64);
  }
  a.absorb(da);
  b.absorb(db);
}

std::string Sha256Lane::FinishRaw() {
  std::string out(32, '\0');
  FinishTo(reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

void Sha256Lane::FinishTo(unsigned char* out) {
  const uint64_t bits = total_ * 8;
  unsigned char pad[72] = {0x80};
  // Up to and past the 56th byte of a block, then the length.
  const size_t n = (held_ < 56 ? 56 - held_ : 120 - held_);
  for (int i = 0; i < 8; ++i) pad[n + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(pad), n + 8));
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
}

}  // namespace platform

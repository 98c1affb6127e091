// The searches the detector shortcuts share: byte classes as the engine
// reads them, word starts, white space, and the searches that test 16 or
// 32 places at a time for the first bytes of a set of words.
#ifndef KELT_DETECT_SHORTCUTSCAN_H_
#define KELT_DETECT_SHORTCUTSCAN_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace detect::shortcut::scan {

#if defined(__x86_64__)
// The searches that test 32 places at a time, where the processor has AVX2.
#define KELT_AVX2 __attribute__((target("avx2")))
// Whether they are taken: the processor has the instructions and no test
// has turned them off (UseWideSearches).
extern std::atomic<bool> wideSearches;
#endif

using byteSet = std::array<bool, 256>;

inline constexpr byteSet setOf(std::string_view ranges) {
  // "a-z0-9_": single bytes and dash ranges.
  byteSet s{};
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i + 2 < ranges.size() && ranges[i + 1] == '-') {
      for (int c = static_cast<unsigned char>(ranges[i]); c <= static_cast<unsigned char>(ranges[i + 2]); ++c)
        s[static_cast<size_t>(c)] = true;
      i += 2;
    } else {
      s[static_cast<unsigned char>(ranges[i])] = true;
    }
  }
  return s;
}

inline constexpr byteSet kBase64Start = setOf("A-Za-z0-9+_-");
inline constexpr byteSet kBase64Body = setOf("A-Za-z0-9+/_-");
inline constexpr byteSet kWord = setOf("0-9A-Za-z_");  // the engine's \w and \b
inline constexpr byteSet kDigit = setOf("0-9");
inline constexpr byteSet kHex = setOf("0-9a-fA-F");
inline constexpr byteSet kNameStart = setOf("A-Za-z_$");
inline constexpr byteSet kNameBody = setOf("A-Za-z0-9_$");

inline bool in(const byteSet& s, char c) { return s[static_cast<unsigned char>(c)]; }

#if defined(__SSE2__)
// The bytes of x in [lo, hi] (both below 0x80) as a mask.
inline __m128i within(__m128i x, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), x));
}

// The word bytes (the engine's \w) among the sixteen at p as a mask.
inline __m128i wordBytes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_or_si128(_mm_or_si128(within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'), within(v, '0', '9')),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}
#endif

// The first place at or after i of byte a, b or c, or the text's end.
inline size_t nextOf(std::string_view t, size_t i, char a, char b, char c) {
  const size_t n = t.size();
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; n - i >= 16 && i < n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc))));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    if (t[i] == a || t[i] == b || t[i] == c) return i;
  return n;
}

// RE2's \s.
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && space(t[i])) ++i;
  return i;
}

#if defined(__x86_64__)
// The bytes of x in [a, b] (both below 0x80) as a mask.
KELT_AVX2 inline __m256i within32(__m256i x, char a, char b) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(a - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(b + 1)), x));
}
#endif

#if defined(__x86_64__)
// The first kBytes bytes of a set of words, for a search that tests 32
// places at once: each prefix goes into one of eight buckets, and a place
// passes where all its bytes belong to one bucket, each byte looked up by
// its low and its high four bits (so a bucket lets a few more prefixes
// through than it holds). The first kWords buckets hold the words that
// must start a word; the others the prefixes that need not.
template <int kBytes, int kWords = 7>
class prefixBuckets {
 public:
  static constexpr uint8_t kWordMask = static_cast<uint8_t>((1u << kWords) - 1);
  // Puts the prefix in the word bucket that lets the fewest other
  // prefixes through.
  void addWord(std::string_view w) { set(w, cheapest(w, 0, kWords)); }
  // The same among the buckets of prefixes that need not start a word.
  void addFree(std::string_view w) { set(w, cheapest(w, kWords, 8)); }
  // Per byte half: lo[i]/hi[i] for the prefix's byte i, each table twice
  // (one per 16-byte lane).
  alignas(32) uint8_t lo[kBytes][32] = {}, hi[kBytes][32] = {};

 private:
  // The bucket of [first, last) that w adds the fewest other prefixes to.
  int cheapest(std::string_view w, int first, int last) const {
    int best = first;
    double bestCost = 0;
    for (int k = first; k < last; ++k) {
      prefixBuckets trial = *this;
      trial.set(w, k);
      const double cost = trial.passed(k) - passed(k);
      if (k == first || cost < bestCost) {
        bestCost = cost;
        best = k;
      }
    }
    return best;
  }
  void set(std::string_view w, int k) {
    const uint8_t bit = static_cast<uint8_t>(1u << k);
    for (int i = 0; i < kBytes; ++i) {
      const auto c = static_cast<unsigned char>(w[static_cast<size_t>(i)]);
      for (int lane : {0, 16}) {
        lo[i][lane + (c & 15)] |= bit;
        hi[i][lane + (c >> 4)] |= bit;
      }
    }
  }
  // How many prefixes of bytes bucket k lets through.
  double passed(int k) const {
    double all = 1;
    for (int i = 0; i < kBytes; ++i) {
      size_t bytes = 0;
      for (int c = 0; c < 256; ++c) bytes += (lo[i][c & 15] & hi[i][c >> 4]) >> k & 1;
      all *= static_cast<double>(bytes);
    }
    return all;
  }
};

// The first two bytes of a set of words.
class pairBuckets : public prefixBuckets<2> {
 public:
  void addWord(char a, char b) { prefixBuckets::addWord(std::string_view(std::array{a, b}.data(), 2)); }
  void addFree(char a, char b) { prefixBuckets::addFree(std::string_view(std::array{a, b}.data(), 2)); }
};

// The buckets the bytes of v belong to, by the tables of their low and
// high four bits.
KELT_AVX2 inline __m256i buckets32(__m256i v, __m256i lo, __m256i hi) {
  const __m256i low = _mm256_set1_epi8(0x0f);
  return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(v, low)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// The first place from at on where begins holds, of those whose kBytes
// bytes pass the buckets (a word's places only where no word byte stands
// before them), 32 tested at a time while at + 31 + kBytes <= n (at >= 1);
// npos when none does, with at where the bytes left are to be read one by
// one.
template <int kBytes, int kWords, typename Begins>
KELT_AVX2 size_t prefixScan32(std::string_view t, size_t& at, const prefixBuckets<kBytes, kWords>& f,
                              Begins& begins) {
  const char* s = t.data();
  const __m256i* lo = reinterpret_cast<const __m256i*>(f.lo);
  const __m256i* hi = reinterpret_cast<const __m256i*>(f.hi);
  __m256i los[kBytes], his[kBytes];
  for (int i = 0; i < kBytes; ++i) {
    los[i] = _mm256_load_si256(lo + i);
    his[i] = _mm256_load_si256(hi + i);
  }
  const __m256i zero = _mm256_setzero_si256(), caseBit = _mm256_set1_epi8(0x20), under = _mm256_set1_epi8('_');
  const __m256i wordBuckets = _mm256_set1_epi8(static_cast<char>(f.kWordMask));
  const __m256i freeBuckets = _mm256_set1_epi8(static_cast<char>(~f.kWordMask));
  for (; at + 31 + kBytes <= t.size(); at += 32) {
    __m256i all = buckets32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at)), los[0], his[0]);
    for (int i = 1; i < kBytes; ++i)
      all = _mm256_and_si256(all, buckets32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + i)), los[i],
                                            his[i]));
    const __m256i vp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at - 1));
    const __m256i prevWord = _mm256_or_si256(
        _mm256_or_si256(within32(_mm256_or_si256(vp, caseBit), 'a', 'z'), within32(vp, '0', '9')),
        _mm256_cmpeq_epi8(vp, under));
    const __m256i noWord = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(all, wordBuckets), zero), prevWord);
    const __m256i noFree = _mm256_cmpeq_epi8(_mm256_and_si256(all, freeBuckets), zero);
    // A place passes unless it fails both ways.
    for (unsigned mask = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(noWord, noFree))); mask != 0;
         mask &= mask - 1) {
      const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
      if (begins(p)) return p;
    }
  }
  return std::string_view::npos;
}

template <typename Begins>
KELT_AVX2 size_t pairScan32(std::string_view t, size_t& at, const pairBuckets& f, Begins& begins) {
  return prefixScan32<2, 7>(t, at, f, begins);
}
#endif

// Whether a word boundary stands before t[p], a word byte.
inline bool wordStart(std::string_view t, size_t p) { return p == 0 || !in(kWord, t[p - 1]); }

// The first place p at or after from whose byte is one of firsts, with a
// word boundary before it when bounded, and where at(p) holds; npos when
// there is none. Sixteen places are tested together for the first bytes
// and the boundary, and at is asked only where they stand.
template <typename At>
inline size_t firstWhere(std::string_view t, size_t from, std::string_view firsts, bool bounded, At&& at) {
  const size_t n = t.size();
  auto place = [&](size_t p) {
    return firsts.find(t[p]) != std::string_view::npos && (!bounded || wordStart(t, p)) && at(p);
  };
  size_t i = from;
  if (i == 0 && n > 0) {
    if (place(0)) return 0;
    i = 1;
  }
#if defined(__SSE2__)
  for (; i < n && n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    __m128i hit = _mm_setzero_si128();
    for (char c : firsts) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    if (bounded) hit = _mm_andnot_si128(wordBytes16(t.data() + i - 1), hit);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      const size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
      if (at(p)) return p;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i)
    if (place(i)) return i;
  return std::string_view::npos;
}

inline bool startsWithAny(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  const std::string_view rest = t.substr(p);
  for (std::string_view w : words)
    if (rest.starts_with(w)) return true;
  return false;
}

// Whether t holds at p a letter of either case followed by rest.
inline bool eitherCase(std::string_view t, size_t p, char lower, std::string_view rest) {
  return p < t.size() && (t[p] | 0x20) == lower && t.substr(p + 1).starts_with(rest);
}

}  // namespace detect::shortcut::scan

#endif  // KELT_DETECT_SHORTCUTSCAN_H_

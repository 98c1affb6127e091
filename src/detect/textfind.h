// Substring search for the detectors that look for fixed words over a whole
// text. A search led by the word's first byte stops at every byte like it
// (each "e" of a text for "ecode"), which costs a call per stop; the C
// library's memmem walks a short word's text a byte at a time. This one
// tests sixteen places at once for the word's first and last bytes and
// compares the rest only where both stand.
#ifndef KELT_DETECT_TEXTFIND_H_
#define KELT_DETECT_TEXTFIND_H_

#include <string.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect/shortcutscan.h"

namespace detect {

// Words longer than this are left to memmem.
constexpr size_t kLongWord = 32;

// The first place of word in text at or after from, or npos; the same
// answer as text.find(word, from).
inline size_t findText(std::string_view text, std::string_view word, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  if (word.empty()) return from;
  if (text.size() - from < word.size()) return std::string_view::npos;
  const char* s = text.data();
  const size_t n = text.size(), m = word.size();
  if (m == 1 || m > kLongWord) {
    // One byte is memchr's own case; a long word goes to memmem, which stays
    // linear where the bytes around a place match over and over.
    const void* p = m == 1 ? memchr(s + from, word[0], n - from) : memmem(s + from, n - from, word.data(), m);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - s) : std::string_view::npos;
  }
  auto rest = [&](size_t at) {
    for (size_t k = 1; k + 1 < m; ++k)
      if (s[at + k] != word[k]) return false;
    return true;
  };
  size_t i = from;
#if defined(__SSE2__)
  // Places i..i+15 are tested together; the last byte of the word at the
  // last of them must lie inside the text.
  const __m128i first = _mm_set1_epi8(word[0]), last = _mm_set1_epi8(word[m - 1]);
  while (n - i >= m - 1 + 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (rest(at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; n - i >= m; ++i)
    if (s[i] == word[0] && s[i + m - 1] == word[m - 1] && rest(i)) return i;
  return std::string_view::npos;
}

inline bool holdsText(std::string_view text, std::string_view word) {
  return findText(text, word) != std::string_view::npos;
}

// Whether at(p) holds for some place p < n, the places tried in order:
// sixteen at a time while n - i >= reach + 16, block(i) giving as bits the
// places i..i+15 worth trying (all of them where there is no vector unit),
// then each place left one by one.
template <typename Block, typename At>
bool anyPlace(size_t n, size_t reach, Block&& block, At&& at) {
  size_t i = 0;
  while (n - i >= reach + 16) {
    unsigned mask = block(i);
    while (mask != 0) {
      if (at(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
    i += 16;
  }
  for (; i < n; ++i)
    if (at(i)) return true;
  return false;
}

// Whether text holds any of the words (none empty), in one pass that tests
// sixteen places at once for each word's first and last bytes: the same
// answer as a holdsText for each.
inline bool holdsAnyText(std::string_view text, std::initializer_list<std::string_view> words) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t longest = 0;
  for (std::string_view w : words) longest = std::max(longest, w.size());
  auto block = [&](size_t i) {
#if defined(__SSE2__)
    __m128i hit = _mm_setzero_si128();
    for (std::string_view w : words) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + w.size() - 1));
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(w[0])),
                                            _mm_cmpeq_epi8(b, _mm_set1_epi8(w[w.size() - 1]))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    (void)i;
    return 0xFFFFu;
#endif
  };
  return words.size() > 0 && anyPlace(n, longest, block, [&](size_t at) {
           for (std::string_view w : words)
             if (n - at >= w.size() && memcmp(s + at, w.data(), w.size()) == 0) return true;
           return false;
         });
}

// The bytes forEachText tests a place by for each of at most kMost words:
// the first and the last, and the second of a word of three bytes or more
// (words of prose that share a word's first and last bytes, as "faith" does
// "fetch"'s, seldom share its second too).
struct placeBytes {
  static constexpr size_t kMost = 8;
  char first[kMost] = {}, second[kMost] = {}, last[kMost] = {};
  bool hasSecond[kMost] = {};
  size_t off[kMost] = {};
  size_t count = 0;
};

#if defined(__x86_64__)
// forEachText's places 32 at a time from i on, while a block and its words
// fit: at is asked at each place whose bytes pass, in order; false when at
// said to stop.
template <typename At>
KELT_AVX2 bool eachPlace32(const char* s, size_t n, size_t& i, size_t longest, const placeBytes& b, At& at) {
  __m256i first[placeBytes::kMost], second[placeBytes::kMost], last[placeBytes::kMost];
  for (size_t k = 0; k < b.count; ++k) {
    first[k] = _mm256_set1_epi8(b.first[k]);
    second[k] = _mm256_set1_epi8(b.second[k]);
    last[k] = _mm256_set1_epi8(b.last[k]);
  }
  while (n - i >= longest + 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    __m256i hit = _mm256_setzero_si256();
    for (size_t k = 0; k < b.count; ++k) {
      const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + b.off[k]));
      __m256i word = _mm256_and_si256(_mm256_cmpeq_epi8(a, first[k]), _mm256_cmpeq_epi8(z, last[k]));
      if (b.hasSecond[k]) word = _mm256_and_si256(word, _mm256_cmpeq_epi8(a1, second[k]));
      hit = _mm256_or_si256(hit, word);
    }
    for (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
      if (!at(i + static_cast<size_t>(__builtin_ctz(mask)))) return false;
    i += 32;
  }
  return true;
}
#endif

// Calls fn(at, k) for every place at where words[k] stands in text (none
// empty), in order of place and, at one place, in the order of the words,
// until fn returns false: the places a findText walk of each word finds,
// merged, in one pass that tests 32 or 16 places at once for each word's
// first, second and last bytes (placeBytes).
template <typename Fn>
void forEachText(std::string_view text, std::initializer_list<std::string_view> words, Fn&& fn) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t longest = 0;
  for (std::string_view w : words) longest = std::max(longest, w.size());
  if (longest == 0) return;
  // A place is compared with a word only where its first and last bytes
  // stand, as the vector test found them.
  auto at = [&](size_t p) {
    size_t k = 0;
    for (std::string_view w : words) {
      const size_t m = w.size();
      if (n - p >= m && s[p] == w[0] && s[p + m - 1] == w[m - 1] && memcmp(s + p + 1, w.data() + 1, m - 1) == 0 &&
          !fn(p, k))
        return false;
      ++k;
    }
    return true;
  };
  size_t i = 0;
#if defined(__SSE2__)
  if (words.size() <= placeBytes::kMost) {
    placeBytes b;
    for (std::string_view w : words) {
      b.first[b.count] = w[0];
      b.second[b.count] = w.size() >= 3 ? w[1] : 0;
      b.hasSecond[b.count] = w.size() >= 3;
      b.last[b.count] = w[w.size() - 1];
      b.off[b.count++] = w.size() - 1;
    }
#if defined(__x86_64__)
    if (shortcut::scan::wideSearches.load(std::memory_order_relaxed) && !eachPlace32(s, n, i, longest, b, at)) return;
#endif
    __m128i first[placeBytes::kMost], second[placeBytes::kMost], last[placeBytes::kMost];
    for (size_t k = 0; k < b.count; ++k) {
      first[k] = _mm_set1_epi8(b.first[k]);
      second[k] = _mm_set1_epi8(b.second[k]);
      last[k] = _mm_set1_epi8(b.last[k]);
    }
    while (n - i >= longest + 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      __m128i hit = _mm_setzero_si128();
      for (size_t k = 0; k < b.count; ++k) {
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + b.off[k]));
        __m128i word = _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(z, last[k]));
        if (b.hasSecond[k]) word = _mm_and_si128(word, _mm_cmpeq_epi8(a1, second[k]));
        hit = _mm_or_si128(hit, word);
      }
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
        if (!at(i + static_cast<size_t>(__builtin_ctz(mask)))) return;
      i += 16;
    }
  }
#endif
  for (; i < n; ++i)
    if (!at(i)) return;
}

// A set of words (each of two bytes or more) asked where one of them
// begins: a place is compared only when the set holds a word with its
// first two bytes, and then only with the words led by its first byte.
class LeadWords {
 public:
  explicit LeadWords(std::span<const std::string_view> words) {
    for (std::string_view w : words) {
      pairs_.set(key(w[0], w[1]));
      byFirst_[static_cast<unsigned char>(w[0])].push_back(w);
    }
  }
  // Whether a word begins at at; at + 1 must lie inside text.
  bool beginsAt(std::string_view text, size_t at) const {
    if (!pairs_[key(text[at], text[at + 1])]) return false;
    const std::string_view rest = text.substr(at);
    for (std::string_view w : byFirst_[static_cast<unsigned char>(rest[0])])
      if (w[1] == rest[1] && rest.starts_with(w)) return true;
    return false;
  }

 private:
  static size_t key(char a, char b) {
    return static_cast<size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
  }
  std::bitset<65536> pairs_;
  std::array<std::vector<std::string_view>, 256> byFirst_;
};

}  // namespace detect

#endif  // KELT_DETECT_TEXTFIND_H_

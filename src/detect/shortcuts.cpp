#include "detect/shortcuts.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "detect/markerobf.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"

namespace detect::shortcut {

namespace {

using byteSet = std::array<bool, 256>;

constexpr byteSet setOf(std::string_view ranges) {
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

constexpr byteSet kBase64Start = setOf("A-Za-z0-9+_-");
constexpr byteSet kBase64Body = setOf("A-Za-z0-9+/_-");
constexpr byteSet kWord = setOf("0-9A-Za-z_");  // the engine's \w and \b
constexpr byteSet kDigit = setOf("0-9");
constexpr byteSet kHex = setOf("0-9a-fA-F");
constexpr byteSet kNameStart = setOf("A-Za-z_$");
constexpr byteSet kNameBody = setOf("A-Za-z0-9_$");

bool in(const byteSet& s, char c) { return s[static_cast<unsigned char>(c)]; }

#if defined(__SSE2__)
// The bytes of x in [lo, hi] (both below 0x80) as a mask.
__m128i within(__m128i x, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), x));
}

// The word bytes (the engine's \w) among the sixteen at p as a mask.
__m128i wordBytes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_or_si128(_mm_or_si128(within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'), within(v, '0', '9')),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}
#endif

#if defined(__x86_64__)
// The searches that test 32 places at a time, where the processor has AVX2.
#define KELT_AVX2 __attribute__((target("avx2")))
// Set while the program's constructors run: the processor's features are
// read first, whatever order the constructors take.
std::atomic<bool> wideSearches{[] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}()};
#endif

// The first place at or after i of byte a, b or c, or the text's end.
size_t nextOf(std::string_view t, size_t i, char a, char b, char c) {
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

// The base64 body bytes among t[i, i+16) as bits, t[i] the lowest.
unsigned base64Body16(const char* t) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  // x in [lo, hi] as one signed compare: x - lo shifted into the signed
  // range lies below the range's width shifted the same way.
  auto inRange = [](__m128i x, char lo, char hi) {
    return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - lo))),
                          _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
  };
  // Setting 0x20 folds the capitals onto the small letters and moves no
  // other byte into a-z.
  __m128i m = inRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  m = _mm_or_si128(m, inRange(v, '0', '9'));
  for (char c : {'+', '/', '_', '-'}) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
  unsigned m = 0;
  for (int k = 0; k < 16; ++k) m |= unsigned{in(kBase64Body, t[k])} << k;
  return m;
#endif
}

// [A-Za-z0-9+_-][A-Za-z0-9+/_-]{15,}={0,2}: within a run of body bytes the
// earliest start is its first byte that is no "/", and it gives the longest
// match; a run too short from there holds none. Only a run with sixteen
// body bytes in a row can hold one, so the text is read sixteen bytes at a
// time as a mask of its body bytes, and a run is looked at only where the
// masks show sixteen in a row.
#if defined(__x86_64__)
// x in [lo, hi] as one signed compare, as base64Body16 does.
KELT_AVX2 inline __m256i range32(__m256i x, char lo, char hi) {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))),
                           _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(-128 - lo))));
}

// The bytes of x in [a, b] (both below 0x80) as a mask.
KELT_AVX2 inline __m256i within32(__m256i x, char a, char b) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(a - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(b + 1)), x));
}

// The base64 body bytes by their halves: the high four bits of a byte give
// the classes of rows of the byte table it may be in, and the low four bits
// the classes whose rows hold it: "+-/" (row 2), the digits (row 3), the
// letters of rows 4 and 6 ("@" and "`" aside) and of rows 5 and 7 (from
// "[" and "{" on aside), and "_" (the end of row 5). A byte is a body byte
// where both give one class; bytes from 0x80 are in no row.
struct base64Halves {
  static constexpr char kSigns = 1, kDigits = 2, kUpperRow = 4, kLowerRow = 8, kUnder = 16;
  // Each table twice, one per 16-byte lane.
  alignas(32) char byLow[32] = {}, byHigh[32] = {};
  constexpr base64Halves() {
    for (int lane : {0, 16}) {
      for (int l = 0; l < 16; ++l) {
        char c = 0;
        if (l == 0xb || l == 0xd || l == 0xf) c |= kSigns;
        if (l <= 9) c |= kDigits;
        if (l >= 1) c |= kUpperRow;
        if (l <= 0xa) c |= kLowerRow;
        if (l == 0xf) c |= kUnder;
        byLow[lane + l] = c;
      }
      byHigh[lane + 2] = kSigns;
      byHigh[lane + 3] = kDigits;
      byHigh[lane + 4] = kUpperRow;
      byHigh[lane + 5] = kLowerRow | kUnder;
      byHigh[lane + 6] = kUpperRow;
      byHigh[lane + 7] = kLowerRow;
    }
  }
};
constexpr base64Halves kBase64Halves;

// The base64 body bytes among t[i, i+32) as bits, t[i] the lowest.
KELT_AVX2 inline uint32_t base64Body32(const char* t) {
  const __m256i byLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBase64Halves.byLow));
  const __m256i byHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBase64Halves.byHigh));
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(byLow, _mm256_and_si256(v, low)),
                                           _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
}

// findBase64Run's search with 32 places a block and the run's end found
// 32 bytes at a time: the same places, read the same way.
KELT_AVX2 bool findBase64Run32(std::string_view t, size_t from, size_t* start, size_t* end) {
  const size_t n = t.size();
  const char* s = t.data();
  // Bit j of window: whether t[i - 32 + j] is a body byte.
  uint64_t prev = 0;
  size_t i = from;
  while (i < n) {
    uint64_t cur;
    if (n - i >= 32) {
      cur = base64Body32(s + i);
    } else {
      cur = 0;
      for (size_t k = 0; k < n - i; ++k) cur |= uint64_t{in(kBase64Body, s[i + k])} << k;
    }
    const uint64_t window = prev | cur << 32;
    uint64_t run = window & window >> 1;
    run &= run >> 2;
    run &= run >> 4;
    run &= run >> 8;
    if (run == 0) {
      prev = cur;
      i += 32;
      continue;
    }
    size_t b = i - 32 + static_cast<size_t>(__builtin_ctzll(run));
    size_t e = b + 16;
    for (bool more = true; more && n - e >= 32;) {
      const uint32_t body = base64Body32(s + e);
      more = body == 0xFFFFFFFFu;
      e += more ? 32 : static_cast<size_t>(__builtin_ctz(~body));
    }
    if (n - e < 32)
      while (e < n && in(kBase64Body, s[e])) ++e;
    while (b < e && !in(kBase64Start, s[b])) ++b;
    if (e - b >= 16) {
      *start = b;
      for (int pad = 0; pad < 2 && e < n && s[e] == '='; ++pad) ++e;
      *end = e;
      return true;
    }
    prev = 0;
    i = e;
  }
  return false;
}
#endif

bool findBase64Run(std::string_view t, size_t from, platform::Shortcut::Memo&, size_t* start, size_t* end) {
#if defined(__x86_64__)
  if (wideSearches.load(std::memory_order_relaxed)) return findBase64Run32(t, from, start, end);
#endif
  const size_t n = t.size();
  const char* s = t.data();
  // Bit j of window: whether t[i - 16 + j] is a body byte; bytes before
  // from count as none.
  uint32_t prev = 0;
  size_t i = from;
  while (i < n) {
    uint32_t cur;
    if (n - i >= 16) {
      cur = base64Body16(s + i);
    } else {
      cur = 0;
      for (size_t k = 0; k < n - i; ++k) cur |= uint32_t{in(kBase64Body, s[i + k])} << k;
    }
    const uint32_t window = prev | cur << 16;
    // Bit j of run: sixteen body bytes in a row from t[i - 16 + j].
    uint32_t run = window & window >> 1;
    run &= run >> 2;
    run &= run >> 4;
    run &= run >> 8;
    if (run == 0) {
      prev = cur;
      i += 16;
      continue;
    }
    // The first such place starts its run (an earlier body byte would
    // have made an earlier place), so the match, if any, starts in it.
    size_t b = i - 16 + static_cast<size_t>(__builtin_ctz(run));
    size_t e = b + 16;
    while (e < n && in(kBase64Body, s[e])) ++e;
    while (b < e && !in(kBase64Start, s[b])) ++b;
    if (e - b >= 16) {
      *start = b;
      for (int pad = 0; pad < 2 && e < n && s[e] == '='; ++pad) ++e;
      *end = e;
      return true;
    }
    // t[e] ends the run, so no place before it starts sixteen in a row.
    prev = 0;
    i = e;
  }
  return false;
}

// (?:\\x[0-9a-fA-F]{2}){4,} and (?:\\u[0-9a-fA-F]{4}){4,}: a run of
// escapes can only start at a backslash and its letter, and no backslash
// lies inside an escape, so a text splits into chains of escapes one way
// only; a chain too short from its first escape is too short from each
// later one. Other backslashes (line breaks in strings, TeX) start none and
// are passed over with the search for the two bytes.
bool findEscapeRun(std::string_view t, size_t from, char letter, size_t digits, size_t* start, size_t* end) {
  const size_t n = t.size(), width = 2 + digits;
  auto escapeAt = [&](size_t p) {
    if (n - p < width || t[p] != '\\' || t[p + 1] != letter) return false;
    for (size_t k = 2; k < width; ++k)
      if (!in(kHex, t[p + k])) return false;
    return true;
  };
  const char lead[2] = {'\\', letter};
  const std::string_view head(lead, 2);
  for (size_t k = findText(t, head, from); k != std::string_view::npos;) {
    size_t p = k;
    int count = 0;
    while (p < n && escapeAt(p)) {
      p += width;
      ++count;
    }
    if (count >= 4) {
      *start = k;
      *end = p;
      return true;
    }
    k = findText(t, head, count > 0 ? p : k + 1);
  }
  return false;
}

// Every run starts with its backslash and letter: the screen looks for the
// two bytes, so a text without them is not read for runs at all.
constexpr std::string_view kHexRunNeeds[] = {"\\x"};
constexpr std::string_view kUniRunNeeds[] = {"\\u"};

bool findHexRun(std::string_view t, size_t from, platform::Shortcut::Memo&, size_t* start, size_t* end) {
  return findEscapeRun(t, from, 'x', 2, start, end);
}

bool findUniRun(std::string_view t, size_t from, platform::Shortcut::Memo&, size_t* start, size_t* end) {
  return findEscapeRun(t, from, 'u', 4, start, end);
}

// A whole word that is one code: 0x or 0X with one or two hex digits, or
// one to three decimal digits.
bool codeWord(std::string_view w) {
  if (w.size() >= 3 && w.size() <= 4 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    for (size_t k = 2; k < w.size(); ++k)
      if (!in(kHex, w[k])) return false;
    return true;
  }
  if (w.empty() || w.size() > 3) return false;
  for (char c : w)
    if (!in(kDigit, c)) return false;
  return true;
}

size_t wordEnd(std::string_view t, size_t i) {
  while (i < t.size() && in(kWord, t[i])) ++i;
  return i;
}

#if defined(__x86_64__)
// The hex digits among x as a mask.
KELT_AVX2 inline __m256i hexBytes32(__m256i x) {
  return _mm256_or_si256(within32(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), 'a', 'f'), within32(x, '0', '9'));
}

// The places where nought holds "0" and x an "x" of either case.
KELT_AVX2 inline __m256i hexHead32(__m256i nought, __m256i x) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(nought, _mm256_set1_epi8('0')),
                          _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('x')));
}

KELT_AVX2 inline __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// nextCodeComma's search 32 places at a time (i >= 4): the first comma a
// code can stand before, or where the places left are to be read some
// other way. Most blocks hold no comma at all, and only those that do are
// read further; there a comma passes after a space, a tab or a decimal
// digit, or after a hex digit that ends "0x" and one or two of them, as
// the byte before a code's comma must be.
KELT_AVX2 size_t nextCodeComma32(std::string_view t, size_t i) {
  const char* s = t.data();
  const __m256i comma = _mm256_set1_epi8(',');
  for (; i + 32 <= t.size(); i += 32) {
    const unsigned commas = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(s + i), comma)));
    if (commas == 0) continue;
    const __m256i p1 = load32(s + i - 1), p2 = load32(s + i - 2), p3 = load32(s + i - 3), p4 = load32(s + i - 4);
    const __m256i plain = _mm256_or_si256(
        within32(p1, '0', '9'),
        _mm256_or_si256(_mm256_cmpeq_epi8(p1, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(p1, _mm256_set1_epi8('\t'))));
    const __m256i coded = _mm256_and_si256(
        hexBytes32(p1), _mm256_or_si256(hexHead32(p3, p2), _mm256_and_si256(hexHead32(p4, p3), hexBytes32(p2))));
    const unsigned m = commas & static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(plain, coded)));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  return i;
}
#endif

// \b(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})(?:[ \t]*,[ \t\r\n]*(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})\b){7,}
// Every code starts at a word boundary and, followed by a separator or a
// word boundary, spans its whole word, so each code is a whole word and a
// list is read one way only: the match at a comma starts with the word
// before it and takes every code that follows. Commas are taken in order;
// a list too short from its first code is too short from each later one,
// so the search goes on after it.
// The first comma at or after i that a code can stand before: right after
// a hex digit (a code's last byte), a space or a tab; the text's end when
// there is none. Sixteen places are tested at once.
size_t nextCodeComma(std::string_view t, size_t i) {
  const size_t n = t.size();
  auto fits = [&](size_t k) {
    if (k == 0) return false;
    const char c = t[k - 1];
    return in(kHex, c) || c == ' ' || c == '\t';
  };
  // Nothing stands before the first byte.
  if (i == 0) i = 1;
#if defined(__x86_64__)
  if (wideSearches.load(std::memory_order_relaxed)) {
    for (; i < 4 && i < n; ++i)
      if (t[i] == ',' && fits(i)) return i;
    i = nextCodeComma32(t, i);
    for (; i < n; ++i)
      if (t[i] == ',' && fits(i)) return i;
    return n;
  }
#endif
#if defined(__SSE2__)
  for (; i < n && n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i - 1));
    const __m128i hex = _mm_or_si128(within(_mm_or_si128(p, _mm_set1_epi8(0x20)), 'a', 'f'), within(p, '0', '9'));
    const __m128i gap = _mm_or_si128(_mm_cmpeq_epi8(p, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(p, _mm_set1_epi8('\t')));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_or_si128(hex, gap));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    if (t[i] == ',' && fits(i)) return i;
  return n;
}

bool findCharRun(std::string_view t, size_t from, platform::Shortcut::Memo&, size_t* start, size_t* end) {
  const size_t n = t.size();
  // A comma with nothing a code can end with before it starts no list.
  for (size_t k = nextCodeComma(t, from); k < n; k = nextCodeComma(t, k + 1)) {
    size_t we = k;
    while (we > from && (t[we - 1] == ' ' || t[we - 1] == '\t')) --we;
    // A code is four bytes at most ("0x41"), so a longer word is none and
    // is not read to its start.
    size_t ws = we;
    while (ws > 0 && we - ws < 5 && in(kWord, t[ws - 1])) --ws;
    if (ws == we || we - ws >= 5 || ws < from || !codeWord(t.substr(ws, we - ws))) continue;
    size_t p = we;
    int codes = 0;
    for (;;) {
      size_t q = p;
      while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
      if (q >= n || t[q] != ',') break;
      ++q;
      while (q < n && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r' || t[q] == '\n')) ++q;
      size_t r = wordEnd(t, q);
      if (r == q || !codeWord(t.substr(q, r - q))) break;
      p = r;
      ++codes;
    }
    if (codes >= 7) {
      *start = ws;
      *end = p;
      return true;
    }
    if (p > k) k = p - 1;
  }
  return false;
}

// The end of the literal opened by the quote at i ("..." or '...', a
// backslash taking the next byte unless that ends a line), or npos with
// *stop where reading it failed. In a literal that cannot span lines a
// newline ends it unclosed.
size_t literalEnd(std::string_view t, size_t i, bool oneLine, size_t* stop) {
  const char q = t[i];
  size_t j = i + 1;
  while (j < t.size()) {
    // Only the closing quote, a backslash and a line feed stop the reading.
    j = nextOf(t, j, q, '\\', '\n');
    if (j >= t.size()) break;
    const char c = t[j];
    if (c == q) return j + 1;
    if (c == '\\') {
      if (j + 1 >= t.size() || t[j + 1] == '\n') break;
      j += 2;
    } else if (c == '\n' && oneLine) {
      break;
    } else {
      ++j;
    }
  }
  *stop = j;
  return std::string_view::npos;
}

// Literals, and names when asked. A literal left unclosed leaves every
// later quote of its kind up to where it failed unclosed too (each such
// quote was escaped, so reading from it runs in step with the first), so
// the walk keeps that place per kind of quote (memo) and reads none of
// them again: the walk stays linear.
bool findQuoted(std::string_view t, size_t from, bool oneLine, bool names, platform::Shortcut::Memo& memo,
                size_t* start, size_t* end) {
  size_t* failed = memo.at;  // for '"' and '\'': quotes before it fail
  for (size_t i = from; i < t.size(); ++i) {
    // Without names only a quote starts a match.
    if (!names && (i = nextOf(t, i, '"', '\'', '"')) >= t.size()) break;
    const char c = t[i];
    if (c == '"' || c == '\'') {
      size_t& f = failed[c == '"' ? 0 : 1];
      if (i < f) continue;
      size_t stop = 0;
      const size_t e = literalEnd(t, i, oneLine, &stop);
      if (e != std::string_view::npos) {
        *start = i;
        *end = e;
        return true;
      }
      f = stop;
    } else if (names && in(kNameStart, c)) {
      size_t e = i + 1;
      while (e < t.size() && in(kNameBody, t[e])) ++e;
      *start = i;
      *end = e;
      return true;
    }
  }
  return false;
}

// "(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'
bool findEscapedLiteral(std::string_view t, size_t from, platform::Shortcut::Memo& memo, size_t* start,
                        size_t* end) {
  return findQuoted(t, from, true, false, memo, start, end);
}

// (?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*)
bool findTerm(std::string_view t, size_t from, platform::Shortcut::Memo& memo, size_t* start, size_t* end) {
  return findQuoted(t, from, false, true, memo, start, end);
}

// Each one-liner names /dev/tcp or /dev/udp, socat, mkfifo, STDIN, dup2,
// fsockopen or TCPSocket, or has an option -e, -c or -i after white space
// (netcat's and the shell's).
constexpr std::string_view kRevShellNeeds[] = {
    "/dev/tcp/", "/dev/udp/", "socat", "mkfifo", "STDIN", "dup2", "fsockopen", "TCPSocket",
    " -e",  " -c",  " -i",  "\t-e", "\t-c", "\t-i", "\n-e", "\n-c", "\n-i",
    "\f-e", "\f-c", "\f-i", "\r-e", "\r-c", "\r-i"};

// RE2's \s.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the quote at q is a value's opening one: "=" or ":", white
// space, then one of the prefixes (any case; "" for none) and the quote.
bool assignedQuote(std::string_view t, size_t q, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (q < p.size()) continue;
    size_t i = q - p.size();
    bool same = true;
    for (size_t k = 0; k < p.size(); ++k) same = same && (t[i + k] | 0x20) == p[k];
    if (!same) continue;
    while (i > 0 && space(t[i - 1])) --i;
    if (i > 0 && (t[i - 1] == '=' || t[i - 1] == ':')) return true;
  }
  return false;
}

// Whether text holds a whole run of at least min bytes of one class with a
// quote on either side, the first one a value's opening quote. Such a run
// holds a byte of every min-th place, so only the runs through those
// places are read.
bool quotedRun(std::string_view t, const byteSet& run, size_t min, std::initializer_list<std::string_view> prefixes) {
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  const size_t n = t.size();
  for (size_t k = min - 1; k < n; k += min) {
    if (!in(run, t[k])) continue;
    size_t s = k, e = k + 1;
    while (s > 0 && in(run, t[s - 1])) --s;
    while (e < n && in(run, t[e])) ++e;
    if (e - s >= min && s > 0 && quote(t[s - 1]) && e < n && quote(t[e]) && assignedQuote(t, s - 1, prefixes))
      return true;
    while (k + min < e) k += min;
  }
  return false;
}

// The value of each is a whole run between quotes ("[A-Za-z0-9+/=\s]{40,}",
// "(?:[0-9a-f]{2}:?){32,}" without regard to case, so 64 bytes at least),
// since no quote is in its class, and its opening quote follows "=" or ":",
// white space and a string prefix.
constexpr byteSet kBase64Value = setOf("A-Za-z0-9+/=\t\n\f\r ");
constexpr byteSet kHexValue = setOf("0-9a-fA-F:");
bool mayEmbedConst(std::string_view t) { return quotedRun(t, kBase64Value, 40, {"", "b", "r", "u8"}); }
bool mayHexKey(std::string_view t) { return quotedRun(t, kHexValue, 64, {"", "b", "r"}); }

// The key constant's name holds one of the names of public or verifying
// keys (any case): the screen looks for those before the value's run is
// read.
constexpr std::string_view kEmbeddedConstNeeds[] = {
    "publickey",    "public_key",    "pubkey",    "pub_key",    "rootcert",   "root_cert",
    "cacert",       "ca_cert",       "trustedkey", "trusted_key", "verifykey", "verify_key",
    "verifyingkey", "verifying_key", "updatekey", "update_key", "releasekey", "release_key"};

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && space(t[i])) ++i;
  return i;
}

// (?i)\b(\w{0,40}(?:...key...)\w{0,20})\s*(?::[^=\n]{1,40})?[:=]...: the
// constant's name is a whole word (what follows it is white space and a
// sign), at most longest bytes long, that holds one of the words in any
// case; so a match begins only at the word before a ":" or "=", white space
// aside. The signs are found sixteen places at a time.
size_t keyNameStart(std::string_view t, size_t from, std::initializer_list<std::string_view> words, size_t longest) {
  const size_t n = t.size();
  auto holds = [&](std::string_view name) {
    for (std::string_view w : words)
      for (size_t i = 0; i + w.size() <= name.size(); ++i) {
        size_t k = 0;
        while (k < w.size() && (name[i + k] | 0x20) == w[k]) ++k;
        if (k == w.size()) return true;
      }
    return false;
  };
  for (size_t q = nextOf(t, from, ':', '=', '='); q < n; q = nextOf(t, q + 1, ':', '=', '=')) {
    size_t e = q;
    while (e > from && space(t[e - 1])) --e;
    if (e == from || !in(kWord, t[e - 1])) continue;
    size_t b = e;
    while (b > 0 && e - b <= longest && in(kWord, t[b - 1])) --b;
    // A longer word, or one that starts before from, starts no match here.
    if (e - b > longest || b < from) continue;
    if (holds(t.substr(b, e - b))) return b;
  }
  return std::string_view::npos;
}

size_t embeddedConstStart(std::string_view t, size_t from) {
  return keyNameStart(t, from, {"key", "cert"}, 40 + 13 + 20);
}

size_t hexKeyStart(std::string_view t, size_t from) {
  return keyNameStart(t, from, {"key", "cert", "fingerprint", "pin", "anchor"}, 40 + 11 + 20);
}

// A name ([A-Za-z_]\w*) at i: its end, or npos. Whatever follows a name in
// these patterns is no word byte, so a name is always the whole word.
size_t nameAt(std::string_view t, size_t i) {
  if (i >= t.size() || !in(kNameStart, t[i]) || t[i] == '$') return std::string_view::npos;
  return wordEnd(t, i + 1);
}

// Where a declaration word of words that t holds at i ends (with the
// white space after it, at least one byte of it when spaced), each
// possible one in turn through fn, until fn says yes.
template <typename Fn>
bool afterWords(std::string_view t, size_t i, std::initializer_list<std::string_view> words, bool spaced, Fn&& fn) {
  for (std::string_view w : words) {
    if (t.substr(i).starts_with(w)) {
      const size_t e = i + w.size();
      if (spaced && (e >= t.size() || !space(t[e]))) continue;
      if (fn(skipSpace(t, e))) return true;
    }
  }
  return false;
}

// \s*([^=>~;\n][^;\n]{0,299}) after an assignment's operator at i: white
// space may be taken by \s* or start the value, so the value can begin
// unless the first byte that is not a newline is one it cannot start with.
bool valueAt(std::string_view t, size_t i) {
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c != '=' && c != '>' && c != '~' && c != ';' && c != '\n') return true;
    if (c != '\n') return false;
  }
  return false;
}

// (?m)(?:^|[;{}(\s])(?:(?:my|our|local|var|let|const)\s+)?[$@%]?([A-Za-z_]\w*)\s*
//     (?:\[[^\]\n]{0,80}\]\s*)?(?:\.=|:=|=)\s*([^=>~;\n][^;\n]{0,299})
// The target, its subscript aside, and the operator and value's first byte
// are checked; a subscript is left to the engine.
bool assignTarget(std::string_view t, size_t i) {
  auto named = [&](size_t q) {
    const size_t e = nameAt(t, q);
    if (e == std::string_view::npos) return false;
    const size_t m = skipSpace(t, e);
    if (m >= t.size()) return false;
    if (t[m] == '[') return true;
    if (t[m] == '=') return valueAt(t, m + 1);
    if ((t[m] == '.' || t[m] == ':') && m + 1 < t.size() && t[m + 1] == '=') return valueAt(t, m + 2);
    return false;
  };
  auto sigil = [&](size_t q) {
    if (q < t.size() && (t[q] == '$' || t[q] == '@' || t[q] == '%') && named(q + 1)) return true;
    return named(q);
  };
  return sigil(i) || afterWords(t, i, {"my", "our", "local", "var", "let", "const"}, true, sigil);
}

size_t assignStart(std::string_view t, size_t from) {
  for (size_t at = from; at < t.size(); ++at) {
    if ((at == 0 || t[at - 1] == '\n') && assignTarget(t, at)) return at;
    const char c = t[at];
    if ((c == ';' || c == '{' || c == '}' || c == '(' || space(c)) && assignTarget(t, at + 1)) return at;
  }
  return std::string_view::npos;
}

// (?m)(?:^|[;{}\s])(?:(?:my|our|local|var|let|const)\s*|list\s*)?
//     ([\[({][^\])}=;\n]{1,200}[\])}]|[$@]?[A-Za-z_]\w*(?:\s*,\s*[$@]?[A-Za-z_]\w*)+)
//     \s*=\s*([^=>~;\n][^;\n]{0,299})
// A list of names is read whole; a bracketed one is left to the engine.
bool listTarget(std::string_view t, size_t i) {
  auto names = [&](size_t q) {
    if (q < t.size() && (t[q] == '(' || t[q] == '[' || t[q] == '{')) return true;
    int commas = 0;
    for (;;) {
      if (q < t.size() && (t[q] == '$' || t[q] == '@')) ++q;
      const size_t e = nameAt(t, q);
      if (e == std::string_view::npos) return false;
      const size_t m = skipSpace(t, e);
      if (m < t.size() && t[m] == ',') {
        ++commas;
        q = skipSpace(t, m + 1);
        continue;
      }
      return commas > 0 && m < t.size() && t[m] == '=' && valueAt(t, m + 1);
    }
  };
  return names(i) || afterWords(t, i, {"my", "our", "local", "var", "let", "const", "list"}, false, names);
}

size_t listAssignStart(std::string_view t, size_t from) {
  for (size_t at = from; at < t.size(); ++at) {
    if ((at == 0 || t[at - 1] == '\n') && listTarget(t, at)) return at;
    const char c = t[at];
    if ((c == ';' || c == '{' || c == '}' || space(c)) && listTarget(t, at + 1)) return at;
  }
  return std::string_view::npos;
}

// Each password check names a password, passphrase, pwd, master key or
// backdoor (any case).
constexpr std::string_view kAuthLineNeeds[] = {"passw", "pwd", "passphrase", "master", "backdoor"};

// Each grant names PAM_SUCCESS, an AUTH_, LOGIN_ or ACCESS_ constant, a
// flag of being authenticated, authorised, authed, logged in, an admin or
// granted, a set*uid call or a pw_ok flag.
constexpr std::string_view kGrantNeeds[] = {"pam_success", "auth_",    "login_",  "access_",   "uthenticated",
                                            "uthorized",   "uthed",    "ogged",   "admin",     "granted",
                                            "setuid",      "seteuid",  "setreuid", "setresuid", "pwok", "pw_ok"};

// Each decoding call names one of these (any case): the decoders' own
// names, a cipher's decrypt, the shell's tools by name.
constexpr std::string_view kDecodeCallNeeds[] = {
    "buffer",       "decrypt",       "atob",          "b64decode",  "b32decode",   "b16decode", "b85decode",    "a85decode",
    "decodebytes",  "decodestring",  "decompress", "codecs",      "fromhex",   "unhexlify",    "a2b_base64",
    "a2b_hex",      "marshal",       "base64_decode", "gzinflate", "gzuncompress", "gzdecode", "str_rot13",
    "hex2bin",      "convert_uudecode", "decode64", "inflate",    "unpack",    "frombase64string", "fromcharcode",
    "base64",       "xxd",           "xz",         "gzip",        "bzip2",     "zstd",         "lzma",
    "gunzip",       "zcat",          "openssl"};

// The words a decoding call begins with, after a word boundary; the calls
// that begin with "." name DecodeString, unpack or decrypt next.
constexpr std::string_view kDecodeLeads[] = {
    "Buffer",   "atob",       "urlsafe_",     "standard_", "b64decode",    "b32decode",  "b16decode",
    "b85decode", "a85decode", "decodebytes",  "decodestring", "zlib",      "gzip",       "bz2",
    "lzma",     "codecs",     "bytes",        "unhexlify", "a2b_",         "marshal",    "base64",
    "gzinflate", "gzuncompress", "gzdecode",  "str_rot13", "hex2bin",      "convert_uudecode", "Base64",
    "Zlib",     "FromBase64String", "String", "xxd",       "xz",           "bzip2",      "zstd",
    "gunzip",   "zcat",       "bzcat",        "openssl"};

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

size_t decodeCallStart(std::string_view t, size_t from) {
  static const LeadWords leads(kDecodeLeads);
  const size_t n = t.size();
  auto begins = [&](size_t at) {
    const char c = t[at];
    if (c == '.') {
      const std::string_view rest = t.substr(skipSpace(t, at + 1));
      return rest.starts_with("DecodeString") || rest.starts_with("unpack") || rest.starts_with("decrypt");
    }
    return (at == 0 || !in(kWord, t[at - 1])) && leads.beginsAt(t, at);
  };
  size_t at = from;
  if (at == 0) {
    if (n < 2) return std::string_view::npos;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  // The leads' first two bytes, and a "." before white space or the first
  // byte of DecodeString, unpack or decrypt.
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : kDecodeLeads) b.addWord(w[0], w[1]);
    for (char c : {'D', 'u', 'd', ' ', '\t', '\n', '\f', '\r'}) b.addFree('.', c);
    return b;
  }();
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = pairScan32(t, at, pairs, begins);
    if (p != std::string_view::npos) return p;
  }
#endif
#if defined(__SSE2__)
  // Every lead is a letter after a byte that is no word byte: sixteen
  // places are tested together for that, or for a ".", and only those
  // that pass are read.
  const __m128i caseBit = _mm_set1_epi8(0x20);
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    const __m128i letter = within(_mm_or_si128(cur, caseBit), 'a', 'z');
    const __m128i prevWord = wordBytes16(t.data() + at - 1);
    const __m128i cand = _mm_or_si128(_mm_andnot_si128(prevWord, letter), _mm_cmpeq_epi8(cur, _mm_set1_epi8('.')));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand));
    while (mask != 0) {
      const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
      if (begins(p)) return p;
      mask &= mask - 1;
    }
  }
#endif
  for (; at + 1 < n; ++at)
    if (begins(at)) return at;
  return std::string_view::npos;
}

// #[ \t]*define[ \t]+... | \b(?:const|static|final|readonly)\b...: a
// "#" that leads to "define", or one of the declaration words standing
// whole.
size_t gateDeclStart(std::string_view t, size_t from) {
  const size_t n = t.size();
  for (size_t at = from; at < n; ++at) {
    const char c = t[at];
    if (c == '#') {
      size_t j = at + 1;
      while (j < n && (t[j] == ' ' || t[j] == '\t')) ++j;
      if (t.substr(j).starts_with("define")) return at;
      continue;
    }
    if ((c != 'c' && c != 's' && c != 'f' && c != 'r') || (at > 0 && in(kWord, t[at - 1]))) continue;
    for (std::string_view w : {"const", "static", "final", "readonly"}) {
      const size_t e = at + w.size();
      if (t.substr(at).starts_with(w) && (e >= n || !in(kWord, t[e]))) return at;
    }
  }
  return std::string_view::npos;
}

// (fetch kept in a variable, looked up by a quoted name, called through
// call or apply; urlopen imported under an alias; a getattr of a fetching
// name): each form names fetch, urllib after "from" or getattr, and the
// bytes next to that word are fixed as far as read here.
bool mayAliasCall(std::string_view t) {
  // The three words as patterns too, so that the screen's one pass over the
  // text tells first which of them can be in it.
  static const platform::Regex fetchWord("fetch", platform::Regex::Mode::kLatin1),
      urllibWord("urllib", platform::Regex::Mode::kLatin1), getattrWord("getattr", platform::Regex::Mode::kLatin1);
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  auto quote = [&](size_t i) { return i < n && (t[i] == '"' || t[i] == '\'' || t[i] == '`'); };
  for (size_t f = fetchWord.MayMatch(t) ? findText(t, "fetch") : none; f != std::string_view::npos; f = findText(t, "fetch", f + 5)) {
    const size_t after = f + 5;
    size_t b = f;
    while (b > 0 && space(t[b - 1])) --b;
    // ".bind", ".call" or ".apply" after it, white space aside.
    const size_t dot = skipSpace(t, after);
    auto dotWord = [&](std::initializer_list<std::string_view> words) {
      if (dot >= n || t[dot] != '.') return false;
      const std::string_view rest = t.substr(skipSpace(t, dot + 1));
      for (std::string_view w : words)
        if (rest.starts_with(w)) return true;
      return false;
    };
    // Kept: "=" (or "." after window and the like) before it, and after it
    // the statement's end (white space but line feeds passed) or ".bind".
    size_t a = after;
    while (a < n && space(t[a]) && t[a] != '\n') ++a;
    const bool ends = (a < n && (t[a] == ';' || t[a] == ',' || t[a] == '\n')) || dotWord({"bind"});
    if (b > 0 && (t[b - 1] == '=' || t[b - 1] == '.') && ends) return true;
    if (f > 0 && quote(f - 1) && quote(after)) return true;
    if ((f == 0 || !in(kWord, t[f - 1])) && dotWord({"call", "apply"})) return true;
  }
  for (size_t u = urllibWord.MayMatch(t) ? findText(t, "urllib") : none; u != std::string_view::npos; u = findText(t, "urllib", u + 6)) {
    size_t b = u;
    while (b > 0 && space(t[b - 1])) --b;
    if (b == u || b < 4 || t.substr(b - 4, 4) != "from") continue;
    if (b == 4 || !in(kWord, t[b - 5])) return true;
  }
  for (size_t g = getattrWord.MayMatch(t) ? findText(t, "getattr") : none; g != std::string_view::npos; g = findText(t, "getattr", g + 7)) {
    if (g > 0 && in(kWord, t[g - 1])) continue;
    size_t i = skipSpace(t, g + 7);
    if (i >= n || t[i] != '(') continue;
    i = skipSpace(t, i + 1);
    size_t e = i;
    while (e < n && (in(kWord, t[e]) || t[e] == '.')) ++e;
    if (e == i) continue;
    i = skipSpace(t, e);
    if (i >= n || t[i] != ',') continue;
    i = skipSpace(t, i + 1);
    if (i >= n || (t[i] != '"' && t[i] != '\'')) continue;
    const std::string_view name = t.substr(i + 1);
    for (std::string_view w : {"urlopen", "urlretrieve", "get", "post"}) {
      if (name.size() > w.size() && name.starts_with(w) && (name[w.size()] == '"' || name[w.size()] == '\''))
        return true;
    }
  }
  return false;
}

// The decoding calls next to a hex or base64 name: each is a word (atob,
// unhexlify, b64decode, unescape...) or "Buffer . from" just before a "(",
// white space aside. So a match begins only where such a word ends right
// before a "(", and from a "(" the word before it is read backwards.
constexpr std::string_view kHexNameCalls[] = {"atob",     "unhexlify",     ".fromhex",  "b64decode",
                                              "b16decode", "unescape",     "hex2bin",   "base64_decode",
                                              "decodeHex", "hexToString"};

size_t hexNameCallStart(std::string_view t, size_t from) {
  const char* s = t.data();
  const size_t n = t.size();
  auto endsWith = [&](size_t b, std::string_view w) {
    return b >= from + w.size() && t.substr(b - w.size(), w.size()) == w;
  };
  for (size_t p = from; p < n;) {
    const void* hit = memchr(s + p, '(', n - p);
    if (!hit) break;
    p = static_cast<size_t>(static_cast<const char*>(hit) - s);
    size_t b = p;
    while (b > from && space(t[b - 1])) --b;
    for (std::string_view w : kHexNameCalls)
      if (endsWith(b, w)) return b - w.size();
    if (endsWith(b, "from")) {
      size_t d = b - 4;
      while (d > from && space(t[d - 1])) --d;
      if (d > from && t[d - 1] == '.') {
        size_t e = d - 1;
        while (e > from && space(t[e - 1])) --e;
        if (endsWith(e, "Buffer")) return e - 6;
      }
    }
    ++p;
  }
  return std::string_view::npos;
}

// Whether a word boundary stands before t[p], a word byte.
bool wordStart(std::string_view t, size_t p) { return p == 0 || !in(kWord, t[p - 1]); }

// The first place p at or after from whose byte is one of firsts, with a
// word boundary before it when bounded, and where at(p) holds; npos when
// there is none. Sixteen places are tested together for the first bytes
// and the boundary, and at is asked only where they stand.
template <typename At>
size_t firstWhere(std::string_view t, size_t from, std::string_view firsts, bool bounded, At&& at) {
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

bool startsWithAny(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  const std::string_view rest = t.substr(p);
  for (std::string_view w : words)
    if (rest.starts_with(w)) return true;
  return false;
}

// Whether t holds at p a letter of either case followed by rest.
bool eitherCase(std::string_view t, size_t p, char lower, std::string_view rest) {
  return p < t.size() && (t[p] | 0x20) == lower && t.substr(p + 1).starts_with(rest);
}

// (?:\bpin-sha256\s*=\s*"?|\bsha256/)...: one of the two words, whole on
// its left.
size_t keyPinStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "ps", true, [&](size_t p) { return startsWithAny(t, p, {"pin-sha256", "sha256/"}); });
}

// \b(ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp...|sk-ssh-ed25519@openssh\.com)\s+...:
// one of the key types' heads, whole on its left.
size_t sshKeyStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "esk", true,
                    [&](size_t p) { return startsWithAny(t, p, {"ssh-", "ecdsa-sha2-nistp", "sk-ssh-ed25519@"}); });
}

// \$_(?:GET|...)\b|\$_SERVER...|php://input|\b(?:getallheaders|apache_request_headers)\s*\(|\$HTTP_...:
// "$_", "$HTTP_", "php://input", or one of the two functions whole on its
// left.
size_t phpInputStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "$pga", false, [&](size_t p) {
    if (t[p] == '$') return startsWithAny(t, p, {"$_", "$HTTP_"});
    if (t[p] == 'p') return startsWithAny(t, p, {"php://input"});
    return wordStart(t, p) && startsWithAny(t, p, {"getallheaders", "apache_request_headers"});
  });
}

// The first place at or after from where begins holds, of those that may
// begin one of the pairs (a word's pair only where no word byte stands
// before it): 32 places tested at a time where the processor allows, else
// the places whose byte is one of firsts.
template <typename Begins>
size_t firstPair(std::string_view t, size_t from, [[maybe_unused]] const pairBuckets& pairs, std::string_view firsts,
                 Begins&& begins) {
  size_t at = from;
  if (at == 0) {
    if (t.empty()) return std::string_view::npos;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = pairScan32(t, at, pairs, begins);
    if (p != std::string_view::npos) return p;
  }
#endif
  return firstWhere(t, at, firsts, false, begins);
}

// Whether one of names stands whole on its left at p with a "." after it,
// white space aside.
bool nameThenDot(std::string_view t, size_t p, std::initializer_list<std::string_view> names) {
  if (!wordStart(t, p)) return false;
  for (std::string_view w : names) {
    if (!t.substr(p).starts_with(w)) continue;
    const size_t d = skipSpace(t, p + w.size());
    if (d < t.size() && t[d] == '.') return true;
  }
  return false;
}

// \breq(?:uest)?\s*\.\s*(?:query|...)\b|\bctx\s*\.\s*...|\bevent\s*\.\s*...|\blocation\s*\.\s*...|
// \bsearchParams\s*\.\s*get\s*\(|\.on\s*\(...: one of the five names whole on its left
// with a "." after it, or ".on".
size_t jsInputStart(std::string_view t, size_t from) {
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"re", "ct", "ev", "lo", "se"}) b.addWord(w[0], w[1]);
    b.addFree('.', 'o');
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  return firstPair(t, from, pairs, "rcels.", [&](size_t p) {
    if (t[p] == '.') return t.substr(p + 1).starts_with("on");
    return nameThenDot(t, p, {"request", "req", "ctx", "event", "location", "searchParams"});
  });
}

// \brequest\s*\.\s*(...)\b|\bcgi\s*\.\s*FieldStorage\s*\(|\bos\s*\.\s*environ...|
// \.\s*recv(?:from)?\s*\(|\bself\s*\.\s*(?:path|headers|rfile)\b: one of the names whole on its
// left with a "." after it, or a "." with "recv" after it; the form without
// the request handler's fields has no "self".
size_t pyInputStartOf(std::string_view t, size_t from, bool self) {
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"re", "cg", "os", "se"}) b.addWord(w[0], w[1]);
    for (char c : {'r', ' ', '\t', '\n', '\f', '\r'}) b.addFree('.', c);
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  return firstPair(t, from, pairs, "rcos.", [&](size_t p) {
    if (t[p] == '.') return t.substr(skipSpace(t, p + 1)).starts_with("recv");
    return self ? nameThenDot(t, p, {"request", "cgi", "os", "self"}) : nameThenDot(t, p, {"request", "cgi", "os"});
  });
}
// Whether b may stand before a runner's name in the sinks' patterns: no
// word byte, ".", "$", ">" or ":".
bool sinkLead(char b) { return !in(kWord, b) && b != '.' && b != '$' && b != '>' && b != ':'; }

// (?:^|[^.\w$>:])(?:eval|execSync|...|spawn|Function|runInNewContext|runInThisContext)\s*\(:
// a match begins at the byte before a runner's name, or at the text's start
// where the name is the first.
size_t jsSinkStart(std::string_view t, size_t from) {
  auto named = [&](size_t q) { return startsWithAny(t, q, {"eval", "exec", "spawn", "Function", "runIn"}); };
  if (from == 0 && named(0)) return 0;
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"ev", "ex", "sp", "Fu", "ru"}) b.addWord(w[0], w[1]);
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  const size_t q = firstPair(t, from + 1, pairs, "esFr", [&](size_t q) { return sinkLead(t[q - 1]) && named(q); });
  return q == std::string_view::npos ? q : q - 1;
}

// (?:^|[^.\w$>:])(?:eval|exec)\s*\(|\b(?:os\.system|os\.popen|commands\.getoutput)\s*\(|
// \bsubprocess\.(?:...)\s*\(: the byte before eval or exec (or the text's start), or one of
// the modules' calls whole on its left.
size_t pySinkStart(std::string_view t, size_t from) {
  auto runs = [&](size_t q) { return startsWithAny(t, q, {"eval", "exec"}); };
  if (from == 0 && runs(0)) return 0;
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"ev", "ex", "os", "co", "su"}) b.addWord(w[0], w[1]);
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  bool led = false;
  const size_t q = firstPair(t, from, pairs, "eocs", [&](size_t q) {
    // A match from the byte before the name begins no earlier than from.
    led = q > from && runs(q) && sinkLead(t[q - 1]);
    return led || (wordStart(t, q) && startsWithAny(t, q, {"os.system", "os.popen", "commands.getoutput", "subprocess."}));
  });
  return q == std::string_view::npos || !led ? q : q - 1;
}

size_t pyInputStart(std::string_view t, size_t from) { return pyInputStartOf(t, from, true); }
size_t pyInputNoHandlerStart(std::string_view t, size_t from) { return pyInputStartOf(t, from, false); }

// \bPAM_SUCCESS\b|\b(?:AUTH|LOGIN|ACCESS)_...|\b(?:is_?|m_?)?(?:[Aa]uthenticated|[Aa]uthorized|[Aa]uthed|
// [Ll]ogged_?[Ii]n|[Ii]s_?[Aa]dmin|[Aa]ccess_?[Gg]ranted)\s*=...|\bset(?:e|re|res)?uid\s*\(...|\bpw_?ok...:
// every form is whole on its left; a flag's name is read as far as its
// first word, after the prefix or without it.
bool grantFlagAt(std::string_view t, size_t q) {
  if (q >= t.size()) return false;
  switch (t[q] | 0x20) {
    case 'a':
      return startsWithAny(t, q + 1, {"uthenticated", "uthorized", "uthed", "ccess"});
    case 'l':
      return startsWithAny(t, q + 1, {"ogged"});
    case 'i': {
      if (q + 1 >= t.size() || t[q + 1] != 's') return false;
      const size_t r = q + 2 < t.size() && t[q + 2] == '_' ? q + 3 : q + 2;
      return eitherCase(t, r, 'a', "dmin");
    }
    default:
      return false;
  }
}

size_t grantStart(std::string_view t, size_t from) {
  // A flag's name after an "is" or "m" prefix, with or without "_".
  auto prefixed = [&](size_t q) { return grantFlagAt(t, q) || (q < t.size() && t[q] == '_' && grantFlagAt(t, q + 1)); };
  return firstWhere(t, from, "PALIailmsp", true, [&](size_t p) {
    switch (t[p]) {
      case 'P': return startsWithAny(t, p, {"PAM_SUCCESS"});
      case 'A': return startsWithAny(t, p, {"AUTH_", "ACCESS_"}) || grantFlagAt(t, p);
      case 'L': return startsWithAny(t, p, {"LOGIN_"}) || grantFlagAt(t, p);
      case 's': return startsWithAny(t, p, {"setuid", "seteuid", "setreuid", "setresuid"});
      case 'p': return startsWithAny(t, p, {"pwok", "pw_ok"});
      case 'i': return grantFlagAt(t, p) || (p + 1 < t.size() && t[p + 1] == 's' && prefixed(p + 2));
      case 'm': return prefixed(p + 1);
      default: return grantFlagAt(t, p);
    }
  });
}

// (?:->|\.)(?:(?:is_?|m_?)?(?:[Aa]dmin|[Ss]uper_?[Uu]ser|[Pp]rivileged|[Ee]levated)|[Ii]s[Aa]dmin|IsAdmin)...|
// (?:->|\.)(?:e|s|fs)?[ug]id...|(?:->|\.)cap_...: after the arrow or the
// dot, a field's first word, after the prefix or without it.
bool privWordAt(std::string_view t, size_t r) {
  return eitherCase(t, r, 'a', "dmin") || eitherCase(t, r, 's', "uper") || eitherCase(t, r, 'p', "rivileged") ||
         eitherCase(t, r, 'e', "levated");
}

size_t privFieldStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "-.", false, [&](size_t p) {
    size_t q = p + 1;
    if (t[p] == '-') {
      if (q >= t.size() || t[q] != '>') return false;
      ++q;
    }
    if (q >= t.size()) return false;
    if (t.substr(q).starts_with("cap_") || privWordAt(t, q)) return true;
    // An "is" or "m" prefix, with or without "_"; "Is" before "Admin" too.
    for (std::string_view pre : {"is_", "is", "Is", "m_", "m"})
      if (t.substr(q).starts_with(pre) && privWordAt(t, q + pre.size())) return true;
    // A user or group id, alone or after "e", "s" or "fs".
    auto id = [&](size_t r) { return startsWithAny(t, std::min(t.size(), r), {"uid", "gid"}); };
    return id(q) || ((t[q] == 'e' || t[q] == 's') && id(q + 1)) || (t.substr(q).starts_with("fs") && id(q + 2));
  });
}

// Whether t holds word at p without regard to ASCII case.
bool caselessAt(std::string_view t, size_t p, std::string_view word) {
  if (t.size() - p < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if ((t[p + k] | 0x20) != word[k]) return false;
  return true;
}

// Whether t holds at p, white space aside, the byte c.
bool nextIs(std::string_view t, size_t p, char c) {
  p = skipSpace(t, p);
  return p < t.size() && t[p] == c;
}

// The words a fetch begins with after a word boundary: the web clients'
// names and the downloaders run as commands.
constexpr std::string_view kFetchLeads[] = {"requests", "urlopen", "urlretrieve", "http", "wget", "curl",
                                            "Download", "URI",     "file_get_contents"};

// Whether a curl or wget command, with or without ".exe", stands at p
// before white space.
bool fetchCommandAt(std::string_view t, size_t p) {
  if (!startsWithAny(t, p, {"curl", "wget"})) return false;
  size_t e = p + 4;
  if (t.substr(e).starts_with(".exe")) e += 4;
  return e < t.size() && space(t[e]);
}

// Whether a call of a web client's own name begins at p, as far as the
// bytes after its name tell.
bool fetchCallAt(std::string_view t, size_t p) {
  switch (t[p]) {
    case 'r': return t.substr(p).starts_with("requests") && nextIs(t, p + 8, '.');
    case 'u':
      return (t.substr(p).starts_with("urlopen") && nextIs(t, p + 7, '(')) ||
             (t.substr(p).starts_with("urlretrieve") && nextIs(t, p + 11, '('));
    case 'h': {
      if (!t.substr(p).starts_with("http")) return false;
      const size_t e = p + 4 < t.size() && (t[p + 4] == 's' || t[p + 4] == 'x') ? p + 5 : p + 4;
      return nextIs(t, e, '.');
    }
    case 'w': return t.substr(p).starts_with("wget") && nextIs(t, p + 4, '.');
    case 'D': return startsWithAny(t, p, {"DownloadString", "DownloadFile", "DownloadData"});
    case 'U': return t.substr(p).starts_with("URI") && nextIs(t, p + 3, '.');
    case 'f': return t.substr(p).starts_with("file_get_contents") && nextIs(t, p + 17, '(');
    default: {
      // Invoke-WebRequest or iwr in any case, then white space.
      for (std::string_view w : {"invoke-webrequest", "iwr"})
        if (caselessAt(t, p, w)) return p + w.size() < t.size() && space(t[p + w.size()]);
      return false;
    }
  }
}

// For the "(" at q: the start of the word before it (white space aside)
// when a quoted web address follows it, \s*['"]\s?http; npos when that
// word is missing or starts before from.
size_t fetchedWordBefore(std::string_view t, size_t q, size_t from) {
  const size_t n = t.size();
  size_t r = skipSpace(t, q + 1);
  if (r >= n || (t[r] != '"' && t[r] != '\'')) return std::string_view::npos;
  ++r;
  if (r < n && space(t[r])) ++r;
  if (!t.substr(r).starts_with("http")) return std::string_view::npos;
  size_t e = q;
  while (e > from && space(t[e - 1])) --e;
  size_t w = e;
  while (w > 0 && in(kWord, t[w - 1])) --w;
  return w == e || w < from ? std::string_view::npos : w;
}

// \brequests\s*\.\s*(?:get|post|request)\s*\(|...|\b\w+\s*\(\s*['"]\s?https?://...|
// (?:^|[\s'"`(;&|])(?:curl|wget)(?:\.exe)?\s+...|(?i:\b(?:Invoke-WebRequest|iwr)\s): a
// match begins at a lead whole on its left; at the byte before a curl or
// wget command (a separator) or at the text's start before one; or at the
// start of the word before a "(" that a quoted web address follows. The
// last is found from its "(", after the word's start: no other place a
// match can begin lies inside the word or the white space after it (a
// command would need a separator inside the word or a word inside the
// white space), so the places are still found in order.
size_t fetchSiteStart(std::string_view t, size_t from) {
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  size_t found = none;
  auto begins = [&](size_t p) {
    if (t[p] == '(') {
      found = fetchedWordBefore(t, p, from);
      return found != none;
    }
    if (p > 0 && in(kWord, t[p - 1])) return false;
    if (fetchCommandAt(t, p)) {
      if (p == 0) {
        found = 0;
        return true;
      }
      const char c = t[p - 1];
      if (p > from && (space(c) || c == '\'' || c == '"' || c == '`' || c == '(' || c == ';' || c == '&' || c == '|')) {
        found = p - 1;
        return true;
      }
    }
    if (!fetchCallAt(t, p)) return false;
    found = p;
    return true;
  };
  size_t at = from;
  if (at == 0) {
    if (n == 0) return none;
    if (begins(0)) return found;
    at = 1;
  }
#if defined(__x86_64__)
  // The leads' first three bytes (Invoke-WebRequest's and iwr's in every
  // case), and a "(" before white space or a quote and what may follow it.
  static const prefixBuckets<3> prefixes = [] {
    prefixBuckets<3> b;
    for (std::string_view w : kFetchLeads) b.addWord(w);
    for (std::string_view w : {"inv", "iwr"})
      for (int upper = 0; upper < 8; ++upper) {
        std::string v(w);
        for (size_t k = 0; k < 3; ++k)
          if (upper >> k & 1) v[k] = static_cast<char>(v[k] - 'a' + 'A');
        b.addWord(v);
      }
    // "(" then \s*['"]\s?h: a quote or white space, then "h", white space
    // or a quote.
    for (char c : {'"', '\'', ' ', '\t', '\n', '\f', '\r'})
      for (char d : {'h', '"', '\'', ' ', '\t', '\n', '\f', '\r'}) b.addFree(std::string{'(', c, d});
    return b;
  }();
  if (wideSearches.load(std::memory_order_relaxed)) {
    if (prefixScan32(t, at, prefixes, begins) != none) return found;
  }
#endif
#if defined(__SSE2__)
  // The leads' first bytes after a byte that is no word byte, and "(",
  // sixteen places at a time.
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    __m128i lead = _mm_setzero_si128();
    for (char c : {'r', 'u', 'h', 'w', 'c', 'D', 'U', 'f', 'i', 'I'})
      lead = _mm_or_si128(lead, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    const __m128i cand =
        _mm_or_si128(_mm_andnot_si128(wordBytes16(t.data() + at - 1), lead), _mm_cmpeq_epi8(cur, _mm_set1_epi8('(')));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand)); mask != 0; mask &= mask - 1)
      if (begins(at + static_cast<size_t>(__builtin_ctz(mask)))) return found;
  }
#endif
  for (; at < n; ++at)
    if (begins(at)) return found;
  return none;
}

// The places secrets are read from: files named in any case, then, as
// written, the environment read whole or a token read by name, with a
// sending call (or an encoding) after it. A match of the files' half holds
// one of its literal pieces, and the screen has looked for those already;
// so the files' half is asked of the screen as a pattern of its own. A
// match of the environment's half holds one of its readings' words with
// what follows it fixed as far as read here, and one of the sending calls'
// words stands after that word.
constexpr std::string_view kEnvWords[] = {"environ", "process", "etenv", "Environ", "ENV", "nv:"};

// Whether a reading of the environment may hold word k at p.
bool envReadingAt(std::string_view t, size_t p, size_t k) {
  const size_t e = p + kEnvWords[k].size(), n = t.size();
  auto next = [&](size_t i) {
    i = skipSpace(t, i);
    return i < n ? t[i] : '\0';
  };
  switch (k) {
    case 0:  // environ . items(), (os.)environ ), environ.get(
      return next(e) == '.' || next(e) == ')';
    case 1: {  // process . env
      const size_t d = skipSpace(t, e);
      return d < n && t[d] == '.' && t.substr(skipSpace(t, d + 1)).starts_with("env");
    }
    case 2:  // getenv (, Getenv (
      return next(e) == '(';
    case 3:  // os . Environ (, [System.Environment] ::, GetEnvironmentVariables (
      return next(e) == '(' || t.substr(e).starts_with("ment]") || t.substr(e).starts_with("mentVariables");
    case 4:  // ENV . to_h
      return next(e) == '.';
    default:  // gci env:, dir -Path Env: (a white space byte, then the E)
      return p >= 2 && (t[p - 1] == 'E' || t[p - 1] == 'e') && space(t[p - 2]);
  }
}

bool envThenSend(std::string_view t) {
  size_t first = std::string_view::npos;
  forEachText(t, {kEnvWords[0], kEnvWords[1], kEnvWords[2], kEnvWords[3], kEnvWords[4], kEnvWords[5]},
              [&](size_t p, size_t k) {
                if (!envReadingAt(t, p, k)) return true;
                first = p;
                return false;
              });
  if (first == std::string_view::npos) return false;
  // Every sending call holds one of these words, as the pattern spells it.
  const std::string_view after = t.substr(first + 1);
  bool sends = false;
  auto found = [&](size_t, size_t) {
    sends = true;
    return false;
  };
  forEachText(after, {"requests", "urlopen", "urllib", "http", "HTTP", "Invoke-", "UploadString"}, found);
  if (!sends) forEachText(after, {"curl", "wget", "fetch", "axios", "b64encode", "webhook", "sendall"}, found);
  return sends;
}

bool maySecretSource(std::string_view t) {
  struct halves {
    platform::Regex files, env;
  };
  // Split where the environment's group starts; the digest of the whole
  // pattern is checked before this is ever asked.
  static const halves h = [] {
    const std::string whole = deobf(stored::kSecretSource);
    const size_t cut = whole.find("|(?-i:");
    return halves{platform::Regex(whole.substr(0, cut), platform::Regex::Mode::kLatin1),
                  platform::Regex(whole.substr(cut + 1), platform::Regex::Mode::kLatin1)};
  }();
  return h.files.MayMatch(t) || (h.env.MayMatch(t) && envThenSend(t));
}

// Whether t holds at p one of the words without regard to ASCII case
// (each written in small letters).
bool caselessAny(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (caselessAt(t, p, w)) return true;
  return false;
}

// Whether a reading of the environment may begin at p, a word's start, as
// far as its words and the signs after them tell: environ . items ( ),
// dict ( os . environ ), process . env, gci env:, getenv (, os . Environ,
// ENV . to_h, environ.get (.
bool envReadingStartsAt(std::string_view t, size_t p) {
  auto word = [&](std::string_view w) { return t.substr(p).starts_with(w) ? p + w.size() : std::string_view::npos; };
  auto sign = [&](size_t e, char c) { return e != std::string_view::npos && nextIs(t, e, c); };
  auto after = [&](size_t e, std::string_view w) {
    return e != std::string_view::npos && t.substr(skipSpace(t, e)).starts_with(w);
  };
  switch (t[p]) {
    case 'e':
      return sign(word("environ"), '.');
    case 'd':
      if (size_t e = word("dir"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      [[fallthrough]];
    case 's':
    case 'r':
      for (std::string_view w : {"dict", "str", "repr"}) {
        const size_t e = word(w);
        if (!sign(e, '(')) continue;
        const size_t a = skipSpace(t, skipSpace(t, e) + 1);
        if (t.substr(a).starts_with("os") || t.substr(a).starts_with("environ")) return true;
      }
      return false;
    case 'p': {
      const size_t e = word("process");
      return sign(e, '.') && after(skipSpace(t, e) + 1, "env");
    }
    case 'G':
      if (size_t e = word("Get-ChildItem"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      return sign(word("Getenv"), '(');
    case 'g':
      if (size_t e = word("gci"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      return sign(word("getenv"), '(');
    case 'l': {
      const size_t e = word("ls");
      return e != std::string_view::npos && e < t.size() && space(t[e]);
    }
    case 'o': {
      const size_t e = word("os");
      return sign(e, '.') && after(skipSpace(t, e) + 1, "Environ");
    }
    case 'E':
      return sign(word("ENV"), '.');
    default:
      return false;
  }
}

// Where a secret's source can begin, as far as its first bytes tell: the
// files' half's names (any case) at their dot, the quote, slash or tilde
// before it, a word's start or (login.keychain) anywhere; the
// environment's readings (as written) at a word's start, or at the "[" of
// [System.Environment] or [Environment].
bool secretSourceAt(std::string_view t, size_t p) {
  const size_t n = t.size();
  const char c = t[p];
  auto dotted = [&](size_t d, std::initializer_list<std::string_view> names) {
    return d + 1 < n && t[d] == '.' && caselessAny(t, d + 1, names);
  };
  switch (c) {
    case '.':
      return caselessAny(t, p + 1, {"aws", "ssh", "docker", "git-credentials", "cargo", "kube", "config", "azure",
                                    "password-store"});
    case '"':
    case '\'':
      return dotted(p + 1, {"aws", "docker", "kube", "cargo", "config", "ssh", "npmrc", "pypirc", "netrc"});
    case '~':
      return (p + 1 < n && t[p + 1] == '/' && dotted(p + 2, {"ssh", "aws", "kube", "gnupg"})) ||
             dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '/':
      return caselessAt(t, p + 1, "etc/shadow") || dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '\\':
      return dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '[':
      return startsWithAny(t, p + 1, {"System.Environment]", "Environment]"});
    default:
      break;
  }
  if (caselessAt(t, p, "login.keychain")) return true;
  if (!wordStart(t, p)) return false;
  if (caselessAny(t, p, {"login data", "logins.json", "key3.db", "key4.db", "cookies.sqlite", "wallet.dat",
                         "local state"}))
    return true;
  return envReadingStartsAt(t, p);
}

#if defined(__x86_64__)
// The prefixes of three bytes the places secretSourceAt takes begin with:
// the words' (their letters in every case where the half reads them so)
// that must start a word, and the others.
std::vector<std::pair<std::string, bool>> secretSourcePrefixes() {
  std::vector<std::pair<std::string, bool>> out;
  // Every spelling of w's letters in either case.
  auto cases = [&](std::string w, bool word) {
    std::vector<size_t> letters;
    for (size_t k = 0; k < w.size(); ++k)
      if (w[k] >= 'a' && w[k] <= 'z') letters.push_back(k);
    for (unsigned upper = 0; upper < 1u << letters.size(); ++upper) {
      std::string v = w;
      for (size_t k = 0; k < letters.size(); ++k)
        if (upper >> k & 1) v[letters[k]] = static_cast<char>(v[letters[k]] - 'a' + 'A');
      out.emplace_back(v, word);
    }
  };
  for (std::string_view w : {"aws", "ssh", "docker", "git-credentials", "cargo", "kube", "config", "azure",
                             "password-store"})
    cases(std::string{'.', w[0], w[1]}, false);
  for (char q : {'"', '\''})
    for (char l : std::string_view("adkcsnp")) cases(std::string{q, '.', l}, false);
  for (char q : {'~', '/', '\\'})
    for (char l : {'n', 'p'}) cases(std::string{q, '.', l}, false);
  out.emplace_back("~/.", false);
  cases("/et", false);
  out.emplace_back("[Sy", false);
  out.emplace_back("[En", false);
  cases("log", false);
  for (std::string_view w : {"key", "coo", "wal", "loc"}) cases(std::string(w), true);
  for (std::string_view w : {"env", "dic", "str", "rep", "pro", "Get", "gci", "dir", "get", "ENV"})
    out.emplace_back(w, true);
  for (char c : {' ', '\t', '\n', '\f', '\r'}) {
    out.emplace_back(std::string{'l', 's', c}, true);
    out.emplace_back(std::string{'o', 's', c}, true);
  }
  out.emplace_back("os.", true);
  return out;
}
#endif

size_t secretSourceStart(std::string_view t, size_t from) {
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  auto begins = [&](size_t p) { return secretSourceAt(t, p); };
  size_t at = from;
#if defined(__x86_64__)
  static const prefixBuckets<3, 4> prefixes = [] {
    prefixBuckets<3, 4> b;
    for (const auto& [w, word] : secretSourcePrefixes()) {
      if (word) {
        b.addWord(w);
      } else {
        b.addFree(w);
      }
    }
    return b;
  }();
  if (at == 0 && n > 0) {
    if (begins(0)) return 0;
    at = 1;
  }
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, prefixes, begins);
    if (p != none) return p;
  }
#endif
#if defined(__SSE2__)
  // The first bytes, those of the words only after a byte that is no word
  // byte, sixteen places at a time.
  if (at == 0 && n > 0) {
    if (begins(0)) return 0;
    at = 1;
  }
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    __m128i any = _mm_setzero_si128(), word = _mm_setzero_si128();
    for (char c : std::string_view("./\"'~\\[lL"))
      any = _mm_or_si128(any, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    for (char c : std::string_view("kKcCwWedsrpGgoE"))
      word = _mm_or_si128(word, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    const __m128i cand = _mm_or_si128(any, _mm_andnot_si128(wordBytes16(t.data() + at - 1), word));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand)); mask != 0; mask &= mask - 1) {
      const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
      if (begins(p)) return p;
    }
  }
#endif
  for (; at < n; ++at)
    if (begins(at)) return at;
  return none;
}

}  // namespace

void UseWideSearches(bool on) {
#if defined(__x86_64__)
  wideSearches.store(on && __builtin_cpu_supports("avx2"), std::memory_order_relaxed);
#else
  (void)on;
#endif
}

// The digests name the pattern texts each was written for (PatternDigest).
const platform::Shortcut kBase64Run{0x79f1d56600e31103, findBase64Run, {}};
const platform::Shortcut kCharRun{0x305313a98aa053b4, findCharRun, {}};
const platform::Shortcut kHexRun{0xf162d177d875c361, findHexRun, kHexRunNeeds};
const platform::Shortcut kUniRun{0xd995021c4284c646, findUniRun, kUniRunNeeds};
const platform::Shortcut kEscapedLiteral{0xbb9a2e3e8d6c3ac0, findEscapedLiteral, {}};
const platform::Shortcut kTerm{0xd240903a73a219b2, findTerm, {}};
const platform::Shortcut kRevShellAny{0xec07eacb8ee0edb2, nullptr, kRevShellNeeds};
const platform::Shortcut kEmbeddedConst{0xb4594d2c1848b75d, nullptr, kEmbeddedConstNeeds, mayEmbedConst,
                                        embeddedConstStart};
const platform::Shortcut kHexKey{0xe981e41f059dd88e, nullptr, {}, mayHexKey, hexKeyStart};
const platform::Shortcut kAuthLine{0x84d5837a56103a42, nullptr, kAuthLineNeeds};
const platform::Shortcut kGrant{0xa825fddc37c6b097, nullptr, kGrantNeeds, nullptr, grantStart};
const platform::Shortcut kDecodeCall{0xf9c6fa4bea5e9048, nullptr, kDecodeCallNeeds, nullptr, decodeCallStart};
const platform::Shortcut kGateDecl{0xdff6bf092c6de803, nullptr, {}, nullptr, gateDeclStart};
const platform::Shortcut kAssign{0x590bd6e2e53707ec, nullptr, {}, nullptr, assignStart};
const platform::Shortcut kListAssign{0xcb85b1f0de06f74f, nullptr, {}, nullptr, listAssignStart};
const platform::Shortcut kAliasCall{0x4877f13daf52a623, nullptr, {}, mayAliasCall};
const platform::Shortcut kHexNameCall{0xde5bf3a865da38d9, nullptr, {}, nullptr, hexNameCallStart};
const platform::Shortcut kKeyPin{0x3fc002c53b8f84fd, nullptr, {}, nullptr, keyPinStart};
const platform::Shortcut kSSHKey{0x3d688b9dcd24e351, nullptr, {}, nullptr, sshKeyStart};
const platform::Shortcut kInputPHP{0xc1c891ff00165f28, nullptr, {}, nullptr, phpInputStart};
const platform::Shortcut kInputJS{0xf7417e72cf087730, nullptr, {}, nullptr, jsInputStart};
const platform::Shortcut kInputPy{0x83d21006b9357a12, nullptr, {}, nullptr, pyInputStart};
const platform::Shortcut kSinkJS{0x558fce561ac2698c, nullptr, {}, nullptr, jsSinkStart};
const platform::Shortcut kSinkPy{0x856ff772f73d5e79, nullptr, {}, nullptr, pySinkStart};
const platform::Shortcut kInputPyNoHandler{0x982e74e96c796bb1, nullptr, {}, nullptr, pyInputNoHandlerStart};
const platform::Shortcut kPrivField{0x757ad5ff818b4fb4, nullptr, {}, nullptr, privFieldStart};
const platform::Shortcut kSecretSource{0xb786e66eb10e35f4, nullptr, {}, maySecretSource, secretSourceStart};
const platform::Shortcut kFetchSite{0xa07c6e908f550fc1, nullptr, {}, nullptr, fetchSiteStart};

}  // namespace detect::shortcut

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
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "detect/markerobf.h"
#include "detect/shortcutscan.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"

namespace detect::shortcut {

#if defined(__x86_64__)
// Set while the program's constructors run: the processor's features are
// read first, whatever order the constructors take.
std::atomic<bool> scan::wideSearches{[] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}()};
#endif

using namespace scan;

namespace {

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

// Whether a shell with option -i begins at p: "sh", "bash", "zsh", "ksh"
// or "dash", white space, "-i".
bool shellDashIAt(std::string_view t, size_t p) {
  size_t i = p;
  if (startsWithAny(t, p, {"ba", "da"})) i += 2;
  else if (t[p] == 'z' || t[p] == 'k') i += 1;
  if (!t.substr(i).starts_with("sh") || i + 2 >= t.size() || !space(t[i + 2])) return false;
  return t.substr(skipSpace(t, i + 2)).starts_with("-i");
}

// Whether "-e" or "-c" (any case) stands at i.
bool dashOption(std::string_view t, size_t i) {
  return i + 1 < t.size() && t[i] == '-' && ((t[i + 1] | 0x20) == 'e' || (t[i + 1] | 0x20) == 'c');
}

// Whether a netcat call with option -e or -c (any case) begins at p: "nc"
// in any case, "at" and ".exe" after it or not, white space, then the
// option right away or after a white space byte within 80 bytes that hold
// no line feed, "|", ";" or "&".
bool netcatAt(std::string_view t, size_t p) {
  const size_t n = t.size();
  if (n - p < 3 || (t[p] | 0x20) != 'n' || (t[p + 1] | 0x20) != 'c') return false;
  size_t e = p + 2;
  if (e + 1 < n && (t[e] | 0x20) == 'a' && (t[e + 1] | 0x20) == 't') e += 2;
  if (e + 3 < n && t[e] == '.' && (t[e + 1] | 0x20) == 'e' && (t[e + 2] | 0x20) == 'x' && (t[e + 3] | 0x20) == 'e')
    e += 4;
  if (e >= n || !space(t[e])) return false;
  const size_t q = skipSpace(t, e);
  if (dashOption(t, q)) return true;
  for (size_t r = q; r < n && r <= q + 80; ++r) {
    if (space(t[r]) && dashOption(t, r + 1)) return true;
    if (t[r] == '\n' || t[r] == '|' || t[r] == ';' || t[r] == '&') break;
  }
  return false;
}

// Whether t holds at p word, white space, then the byte c.
bool wordThen(std::string_view t, size_t p, std::string_view word, char c) {
  if (!t.substr(p).starts_with(word)) return false;
  const size_t i = skipSpace(t, p + word.size());
  return i < t.size() && t[i] == c;
}

// Whether t holds at p the rest of a descriptor handed to a shell after
// "os.": dup2\s*\(\s*\w+\s*\.\s*fileno\s*\(\s*\)\s*,\s*0\s*\) and then, within
// 200 bytes of its line, /bin/ and a shell or pty\s*\.\s*spawn. Most
// programs that hand a descriptor on hand another one, or to no shell.
bool dupToShellAt(std::string_view t, size_t p) {
  const size_t n = t.size();
  if (!t.substr(p).starts_with("dup2")) return false;
  size_t i = p + 4;
  auto sign = [&](char c) {
    i = skipSpace(t, i);
    if (i >= n || t[i] != c) return false;
    ++i;
    return true;
  };
  if (!sign('(')) return false;
  i = skipSpace(t, i);
  const size_t name = i;
  while (i < n && in(kWord, t[i])) ++i;
  if (i == name || !sign('.')) return false;
  i = skipSpace(t, i);
  if (!t.substr(i).starts_with("fileno")) return false;
  i += 6;
  if (!sign('(') || !sign(')') || !sign(',') || !sign('0') || !sign(')')) return false;
  for (size_t r = i; r < n && r - i <= 200; ++r) {
    if (startsWithAny(t, r, {"/bin/sh", "/bin/bash", "/bin/zsh", "/bin/dash"})) return true;
    if (t.substr(r).starts_with("pty")) {
      const size_t d = skipSpace(t, r + 3);
      if (d < n && t[d] == '.' && t.substr(skipSpace(t, d + 1)).starts_with("spawn")) return true;
    }
    if (t[r] == '\n') break;
  }
  return false;
}

// Whether a remote-shell one-liner may begin at p, as far as its first
// words tell (the place after a word byte left out but for /dev/).
bool revShellBegins(std::string_view t, size_t p) {
  const size_t n = t.size();
  const char c = t[p];
  if (c == '/') return startsWithAny(t, p, {"/dev/tcp/", "/dev/udp/"});
  if (p > 0 && in(kWord, t[p - 1])) return false;
  switch (c) {
    case 'b':
    case 'd':
    case 'z':
    case 'k': return shellDashIAt(t, p);
    case 's': {
      if (!t.substr(p).starts_with("socat")) return shellDashIAt(t, p);
      // \bsocat\b[^\n]{0,160}\bexec:
      if (p + 5 < n && in(kWord, t[p + 5])) return false;
      const std::string_view line = t.substr(p + 5, std::min(n - p - 5, size_t{165}));
      const size_t x = line.find("exec:");
      return x != std::string_view::npos && line.substr(0, x).find('\n') == std::string_view::npos;
    }
    case 'n':
    case 'N': return netcatAt(t, p);
    case 'm': {
      // \bmkfifo\s+\S+[^\n]{0,120}\|
      if (!t.substr(p).starts_with("mkfifo") || p + 6 >= n || !space(t[p + 6])) return false;
      const size_t k = skipSpace(t, p + 6);
      if (k >= n) return false;
      for (size_t r = k + 1; r < n && t[r] != '\n'; ++r)
        if (t[r] == '|') return true;
      return false;
    }
    case 'o': {
      // \bos\s*\.\s*dup2..., \bopen\s*\(\s*STDIN
      if (wordThen(t, p, "os", '.')) return dupToShellAt(t, skipSpace(t, t.find('.', p) + 1));
      if (!wordThen(t, p, "open", '(')) return false;
      return t.substr(skipSpace(t, t.find('(', p) + 1)).starts_with("STDIN");
    }
    case 'f': return wordThen(t, p, "fsockopen", '(');
    case 'T': return wordThen(t, p, "TCPSocket", '.');
    default: return false;
  }
}

// \b(?:ba|z|k|da)?sh\s+-i|/dev/(?:tcp|udp)/|\bnc(?:at)?(?:\.exe)?\s+ (in
// any case)|\bsocat\b|\bmkfifo\s+|\bopen\s*\(\s*STDIN|\bos\s*\.\s*dup2|
// \bfsockopen\s*\(|\bTCPSocket\s*\.: each one-liner begins with one of
// these, all but /dev/ whole on their left.
size_t revShellStart(std::string_view t, size_t from) {
  const size_t n = t.size();
  size_t at = from;
  if (at == 0) {
    if (n == 0) return std::string_view::npos;
    if (revShellBegins(t, 0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  // The words' first three bytes, netcat's in every case.
  static const prefixBuckets<3> heads = [] {
    prefixBuckets<3> b;
    constexpr std::string_view kSpace = " \t\n\f\r";
    for (std::string_view w : {"bas", "das", "zsh", "ksh", "soc", "mkf", "ope", "fso", "TCP"}) b.addWord(w);
    for (char s : kSpace) b.addWord(std::string{'s', 'h', s});
    for (char s : std::string(kSpace) + ".") b.addWord(std::string{'o', 's', s});
    for (char a : {'n', 'N'})
      for (char c : {'c', 'C'})
        for (char s : std::string(kSpace) + ".aA") b.addWord(std::string{a, c, s});
    b.addFree("/de");
    return b;
  }();
  auto begins = [&](size_t p) { return revShellBegins(t, p); };
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, heads, begins);
    if (p != std::string_view::npos) return p;
  }
#endif
#if defined(__SSE2__)
  // The words' first bytes after a byte that is no word byte, and "/",
  // sixteen places at a time.
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    __m128i lead = _mm_setzero_si128();
    for (char c : {'b', 'd', 'z', 'k', 's', 'n', 'N', 'm', 'o', 'f', 'T'})
      lead = _mm_or_si128(lead, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    const __m128i cand =
        _mm_or_si128(_mm_andnot_si128(wordBytes16(t.data() + at - 1), lead), _mm_cmpeq_epi8(cur, _mm_set1_epi8('/')));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand)); mask != 0; mask &= mask - 1) {
      const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
      if (revShellBegins(t, p)) return p;
    }
  }
#endif
  for (; at < n; ++at)
    if (revShellBegins(t, at)) return at;
  return std::string_view::npos;
}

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
// Whether the whole run [s, e) of text is such a value: at least min bytes
// with a quote on either side, the first one a value's opening quote.
bool quotedValue(std::string_view t, size_t s, size_t e, size_t min, std::initializer_list<std::string_view> prefixes) {
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  return e - s >= min && s > 0 && quote(t[s - 1]) && e < t.size() && quote(t[e]) && assignedQuote(t, s - 1, prefixes);
}

bool quotedRun(std::string_view t, const byteSet& run, size_t min, std::initializer_list<std::string_view> prefixes) {
  const size_t n = t.size();
  for (size_t k = min - 1; k < n; k += min) {
    if (!in(run, t[k])) continue;
    size_t s = k, e = k + 1;
    while (s > 0 && in(run, t[s - 1])) --s;
    while (e < n && in(run, t[e])) ++e;
    if (quotedValue(t, s, e, min, prefixes)) return true;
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

#if defined(__x86_64__)
// quotedRun for the hex values, 32 places at a time: a run of 64 bytes or
// more holds a whole block of 32 that starts at a multiple of 32, so only
// the runs through such blocks are read.
KELT_AVX2 bool quotedHexRun32(std::string_view t, std::initializer_list<std::string_view> prefixes) {
  constexpr size_t kMin = 64;
  const size_t n = t.size();
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  for (size_t b = 0; b + 32 <= n; b += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.data() + b));
    const __m256i hex = _mm256_or_si256(within32(v, '0', ':'), within32(_mm256_or_si256(v, caseBit), 'a', 'f'));
    if (static_cast<unsigned>(_mm256_movemask_epi8(hex)) != 0xFFFFFFFFu) continue;
    size_t s = b, e = b + 32;
    while (s > 0 && in(kHexValue, t[s - 1])) --s;
    while (e < n && in(kHexValue, t[e])) ++e;
    if (quotedValue(t, s, e, kMin, prefixes)) return true;
    // The blocks up to the one that holds e hold this run's bytes or e.
    b = (e + 31) / 32 * 32 - 32;
  }
  return false;
}
#endif

bool mayHexKey(std::string_view t) {
#if defined(__x86_64__)
  if (wideSearches.load(std::memory_order_relaxed)) return quotedHexRun32(t, {"", "b", "r"});
#endif
  return quotedRun(t, kHexValue, 64, {"", "b", "r"});
}

// The key constant's name holds one of the names of public or verifying
// keys (any case): the screen looks for those before the value's run is
// read.
constexpr std::string_view kEmbeddedConstNeeds[] = {
    "publickey",    "public_key",    "pubkey",    "pub_key",    "rootcert",   "root_cert",
    "cacert",       "ca_cert",       "trustedkey", "trusted_key", "verifykey", "verify_key",
    "verifyingkey", "verifying_key", "updatekey", "update_key", "releasekey", "release_key"};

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

// Where a bracketed run that opens at i ends: the run of bytes after it
// that are none of stops holds from least to most of them, and the byte
// that ends it must be one of closers (a run can stop only where a byte of
// stops stands, and the closers are among them). The closer's place, or
// npos.
size_t closedAt(std::string_view t, size_t i, size_t least, size_t most, std::string_view stops,
                std::string_view closers) {
  const size_t end = std::min(t.size(), i + 1 + most + 1);
  for (size_t k = i + 1; k < end; ++k) {
    if (stops.find(t[k]) == std::string_view::npos) continue;
    if (k - (i + 1) < least || closers.find(t[k]) == std::string_view::npos) return std::string_view::npos;
    return k;
  }
  return std::string_view::npos;
}

// (?m)(?:^|[;{}(\s])(?:(?:my|our|local|var|let|const)\s+)?[$@%]?([A-Za-z_]\w*)\s*
//     (?:\[[^\]\n]{0,80}\]\s*)?(?:\.=|:=|=)\s*([^=>~;\n][^;\n]{0,299})
// The target, its subscript, and the operator and value's first byte are
// checked.
bool assignTarget(std::string_view t, size_t i) {
  auto named = [&](size_t q) {
    const size_t e = nameAt(t, q);
    if (e == std::string_view::npos) return false;
    size_t m = skipSpace(t, e);
    if (m >= t.size()) return false;
    if (t[m] == '[') {
      const size_t close = closedAt(t, m, 0, 80, "]\n", "]");
      if (close == std::string_view::npos) return false;
      m = skipSpace(t, close + 1);
      if (m >= t.size()) return false;
    }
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

// Every target begins with a sigil or a name's first byte (a declaration
// word's among them): an indent's white space or a sign begins none, and is
// passed over without reading further.
constexpr byteSet kAssignTargetStart = setOf("A-Za-z_$@%");

size_t assignStart(std::string_view t, size_t from) {
  auto target = [&](size_t i) { return i < t.size() && in(kAssignTargetStart, t[i]) && assignTarget(t, i); };
  for (size_t at = from; at < t.size(); ++at) {
    if ((at == 0 || t[at - 1] == '\n') && target(at)) return at;
    const char c = t[at];
    if ((c == ';' || c == '{' || c == '}' || c == '(' || space(c)) && target(at + 1)) return at;
  }
  return std::string_view::npos;
}

// (?m)(?:^|[;{}\s])(?:(?:my|our|local|var|let|const)\s*|list\s*)?
//     ([\[({][^\])}=;\n]{1,200}[\])}]|[$@]?[A-Za-z_]\w*(?:\s*,\s*[$@]?[A-Za-z_]\w*)+)
//     \s*=\s*([^=>~;\n][^;\n]{0,299})
// A list of names is read whole, and a bracketed one up to its closing.
bool listTarget(std::string_view t, size_t i) {
  auto names = [&](size_t q) {
    if (q < t.size() && (t[q] == '(' || t[q] == '[' || t[q] == '{')) {
      const size_t close = closedAt(t, q, 1, 200, "])}=;\n", "])}");
      if (close == std::string_view::npos) return false;
      const size_t m = skipSpace(t, close + 1);
      return m < t.size() && t[m] == '=' && valueAt(t, m + 1);
    }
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

// Every list of targets begins with a bracket, a sigil or a name's first
// byte (a declaration word's among them).
constexpr byteSet kListTargetStart = setOf("A-Za-z_$@([{");

size_t listAssignStart(std::string_view t, size_t from) {
  auto target = [&](size_t i) { return i < t.size() && in(kListTargetStart, t[i]) && listTarget(t, i); };
  for (size_t at = from; at < t.size(); ++at) {
    if ((at == 0 || t[at - 1] == '\n') && target(at)) return at;
    const char c = t[at];
    if ((c == ';' || c == '{' || c == '}' || space(c)) && target(at + 1)) return at;
  }
  return std::string_view::npos;
}

// Each password check names a password, passphrase, pwd, master key or
// backdoor (any case).
constexpr std::string_view kAuthLineNeeds[] = {"passw", "pwd", "passphrase", "master", "backdoor"};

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


// Whether the lead at p goes on as a decoding call's pattern needs, for
// the leads that begin one call alone: Buffer . from (, zlib|bz2 .
// decompress (, codecs . decode (, bytes . fromhex (, marshal . loads (,
// String . fromCharCode (, Base64 . (urlsafe_|strict_)?decode64\b, and
// base64_decode ( or base64 -d|-D|--decode\b. Those names stand in many
// texts for other things (String, bytes, codecs, base64). Any other lead
// goes on.
bool decodeLeadGoesOn(std::string_view t, size_t p) {
  const size_t n = t.size();
  auto wordAt = [&](size_t i, std::string_view w) {
    return t.substr(std::min(i, n)).starts_with(w) && (i + w.size() == n || !in(kWord, t[i + w.size()]));
  };
  auto callAt = [&](size_t i, std::string_view w) {
    if (!t.substr(std::min(i, n)).starts_with(w)) return false;
    const size_t k = skipSpace(t, i + w.size());
    return k < n && t[k] == '(';
  };
  // The place after the object, white space, "." and white space.
  auto member = [&](size_t len) {
    const size_t d = skipSpace(t, p + len);
    return d < n && t[d] == '.' ? skipSpace(t, d + 1) : std::string_view::npos;
  };
  struct dotted {
    std::string_view object, call;
  };
  static constexpr dotted kCalls[] = {{"Buffer", "from"},     {"zlib", "decompress"}, {"bz2", "decompress"},
                                      {"codecs", "decode"},   {"bytes", "fromhex"},   {"marshal", "loads"},
                                      {"String", "fromCharCode"}};
  const std::string_view rest = t.substr(p);
  for (const dotted& d : kCalls) {
    if (!rest.starts_with(d.object)) continue;
    const size_t m = member(d.object.size());
    return m != std::string_view::npos && callAt(m, d.call);
  }
  if (rest.starts_with("Base64")) {
    const size_t m = member(6);
    return m != std::string_view::npos &&
           (wordAt(m, "decode64") || wordAt(m, "urlsafe_decode64") || wordAt(m, "strict_decode64"));
  }
  if (rest.starts_with("base64")) {
    if (callAt(p + 6, "_decode")) return true;
    if (p + 6 >= n || !space(t[p + 6])) return false;
    const size_t k = skipSpace(t, p + 6);
    return wordAt(k, "-d") || wordAt(k, "-D") || wordAt(k, "--decode");
  }
  return true;
}

size_t decodeCallStart(std::string_view t, size_t from) {
  static const LeadWords leads(kDecodeLeads);
  const size_t n = t.size();
  auto begins = [&](size_t at) {
    const char c = t[at];
    if (c == '.') {
      const std::string_view rest = t.substr(skipSpace(t, at + 1));
      return rest.starts_with("DecodeString") || rest.starts_with("unpack") || rest.starts_with("decrypt");
    }
    return (at == 0 || !in(kWord, t[at - 1])) && leads.beginsAt(t, at) && decodeLeadGoesOn(t, at);
  };
  size_t at = from;
  if (at == 0) {
    if (n < 2) return std::string_view::npos;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  // The leads' first four bytes, and a "." before DecodeString, unpack or
  // decrypt, white space between them or not. Fewer bytes let through
  // every English word led by "sta", "con", "cod" or "ope". What follows
  // the three leads shorter than that in a match: white space or "."
  // after bz2 (bz2.decompress), white space after xxd (xxd -r), and after
  // xz either "ca" (xzcat) or white space and then white space or "-".
  static const prefixBuckets<4> leads4 = [] {
    prefixBuckets<4> b;
    constexpr std::string_view kSpace = " \t\n\f\r";
    for (std::string_view w : kDecodeLeads) {
      const std::string lead(w);
      if (lead.size() >= 4) {
        b.addWord(lead.substr(0, 4));
      } else if (lead == "bz2" || lead == "xxd") {
        for (char c : kSpace) b.addWord(lead + c);
        if (lead == "bz2") b.addWord(lead + '.');
      } else {
        // A lead added later without its bytes after it here would be
        // stepped over: the program's own table is wrong, as with a
        // pattern that does not compile.
        if (lead != "xz") std::abort();
        b.addWord(lead + "ca");
        for (char c : kSpace) {
          for (char d : kSpace) b.addWord(lead + c + d);
          b.addWord(lead + c + '-');
        }
      }
    }
    for (std::string_view w : {"DecodeString", "unpack", "decrypt"}) {
      // "." and k bytes of white space before the word's first 3 - k.
      std::vector<std::string> heads = {"."};
      for (size_t k = 0; k < 4; ++k) {
        for (const std::string& h : heads) b.addFree(h + std::string(w.substr(0, 4 - h.size())));
        if (k == 3) break;
        std::vector<std::string> longer;
        for (const std::string& h : heads)
          for (char c : kSpace) longer.push_back(h + c);
        heads = std::move(longer);
      }
    }
    return b;
  }();
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, leads4, begins);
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

// ["'`]([A-Za-z0-9+/]{4,256}={0,2})["'`]: a quote, a run of 4 to 256 of
// those bytes (read whole, as none of them is a "=" or a quote), at most
// two "=" and a quote. A match begins only where all of that stands, so
// the engine is run on the literals alone and not over every quoted word
// of a page.
bool hexNameLiteralAt(std::string_view t, size_t p) {
  static constexpr byteSet kBody = setOf("A-Za-z0-9+/");
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  const size_t n = t.size();
  size_t e = p + 1;
  while (e < n && e - p <= 257 && in(kBody, t[e])) ++e;
  const size_t run = e - p - 1;
  if (run < 4 || run > 256) return false;
  for (int k = 0; k < 2 && e < n && t[e] == '='; ++k) ++e;
  return e < n && quote(t[e]);
}

size_t hexNameLiteralStart(std::string_view t, size_t from) {
  for (size_t p = nextOf(t, from, '"', '\'', '`'); p < t.size(); p = nextOf(t, p + 1, '"', '\'', '`'))
    if (hexNameLiteralAt(t, p)) return p;
  return std::string_view::npos;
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

// Where an endless loop's head can begin: at a "for", "while" or "until"
// that starts a word, or at the start of a line whose first word is "for",
// "loop" or "while" (the heads written whole on their own line).
size_t loopUnboundedStart(std::string_view t, size_t from) {
  auto lineHead = [&](size_t p) {
    size_t q = p;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    return startsWithAny(t, q, {"for", "loop", "while"});
  };
  for (size_t p = from; p < t.size(); ++p) {
    const char c = t[p];
    if ((c == 'f' || c == 'w' || c == 'u') && wordStart(t, p) && startsWithAny(t, p, {"for", "while", "until"}))
      return p;
    if ((p == 0 || t[p - 1] == '\n') && lineHead(p)) return p;
  }
  return std::string_view::npos;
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
const platform::Shortcut kRevShellAny{0xec07eacb8ee0edb2, nullptr, kRevShellNeeds, nullptr, revShellStart};
const platform::Shortcut kEmbeddedConst{0xb4594d2c1848b75d, nullptr, kEmbeddedConstNeeds, mayEmbedConst,
                                        embeddedConstStart};
const platform::Shortcut kHexKey{0xe981e41f059dd88e, nullptr, {}, mayHexKey, hexKeyStart};
const platform::Shortcut kAuthLine{0x84d5837a56103a42, nullptr, kAuthLineNeeds};
const platform::Shortcut kDecodeCall{0xf9c6fa4bea5e9048, nullptr, kDecodeCallNeeds, nullptr, decodeCallStart};
const platform::Shortcut kGateDecl{0xdff6bf092c6de803, nullptr, {}, nullptr, gateDeclStart};
const platform::Shortcut kAssign{0x590bd6e2e53707ec, nullptr, {}, nullptr, assignStart};
const platform::Shortcut kListAssign{0xcb85b1f0de06f74f, nullptr, {}, nullptr, listAssignStart};
const platform::Shortcut kLoopUnbounded{0xb4524924f8d06c6c, nullptr, {}, nullptr, loopUnboundedStart};
const platform::Shortcut kAliasCall{0x4877f13daf52a623, nullptr, {}, mayAliasCall};
const platform::Shortcut kHexNameCall{0xde5bf3a865da38d9, nullptr, {}, nullptr, hexNameCallStart};
const platform::Shortcut kHexNameLiteral{0x32b03a2a048647d0, nullptr, {}, nullptr, hexNameLiteralStart};
const platform::Shortcut kKeyPin{0x3fc002c53b8f84fd, nullptr, {}, nullptr, keyPinStart};
const platform::Shortcut kSSHKey{0x3d688b9dcd24e351, nullptr, {}, nullptr, sshKeyStart};

}  // namespace detect::shortcut

#include "detect/chainscan.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "detect/shortcutscan.h"
#include "detect/textfind.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace detect {

namespace {

constexpr size_t npos = std::string_view::npos;

// Byte classes, looked up once per byte.
enum : unsigned char { kIdentStart = 1, kIdentByte = 2, kSpace = 4, kQuote = 8, kDeclEnd = 16 };

constexpr auto kClasses = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    if (letter) t[c] |= kIdentStart | kIdentByte;
    if (c >= '0' && c <= '9') t[c] |= kIdentByte;
    // The pattern engine's \s: tab, line feed, form feed, carriage return, space.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') t[c] |= kSpace;
    if (c == '"' || c == '\'') t[c] |= kQuote;
    if (c == ';' || c == ',' || c == ')' || c == ']' || c == '}' || c == '\n') t[c] |= kDeclEnd;
  }
  return t;
}();

bool is(char c, unsigned char cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }
bool identStart(char c) { return is(c, kIdentStart); }
bool quote(char c) { return is(c, kQuote); }
bool declEnd(char c) { return is(c, kDeclEnd); }

// The first place at or after i of either of two bytes, or n when there is
// none; sixteen places at a time, as the bytes stand close together in
// source text and prose.
size_t findEither(const char* s, size_t i, size_t n, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    if (s[i] == a || s[i] == b) return i;
  return n;
}

#if defined(__x86_64__)
// The places of byte c among the 64 of lo and hi.
KELT_AVX2 inline uint64_t bytesOf64(__m256i lo, __m256i hi, __m256i c) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c)))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c)))} << 32;
}

// The first end of a string of quote q from *k on, when the bytes from *k
// on are inside it, 64 places at a time: a quote no backslash escapes, or a
// line feed one does. A byte is escaped when the run of backslashes right
// before it, counted from *k, is odd; the runs are read as masks, a run
// going on into the next block by the carry of an add (as in simdjson's
// string scanner). Returns npos when the blocks hold none, with *k at the
// first place left and *escaped telling whether its byte is escaped.
KELT_AVX2 size_t nextEnd64(const char* s, size_t n, char q, size_t* k, bool* escaped) {
  const __m256i quote = _mm256_set1_epi8(q), slash = _mm256_set1_epi8('\\'), feed = _mm256_set1_epi8('\n');
  constexpr uint64_t kEven = 0x5555555555555555;
  uint64_t carry = 0;
  for (size_t i = *k; n - i >= 64; i += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    // A backslash that is itself escaped starts no escape.
    const uint64_t slashes = bytesOf64(lo, hi, slash) & ~carry;
    const uint64_t follows = slashes << 1 | carry;
    // The runs that start on an odd place, added to the runs, carry one
    // past their ends; those that start on an even place do not.
    const uint64_t oddStarts = slashes & ~kEven & ~follows;
    uint64_t evenRuns;
    carry = __builtin_add_overflow(oddStarts, slashes, &evenRuns) ? 1 : 0;
    const uint64_t escapedBytes = (kEven ^ (evenRuns << 1)) & follows;
    const uint64_t ends = (bytesOf64(lo, hi, quote) & ~escapedBytes) | (bytesOf64(lo, hi, feed) & escapedBytes);
    *k = i + 64;
    if (ends != 0) return i + static_cast<size_t>(__builtin_ctzll(ends));
  }
  *escaped = carry != 0;
  return npos;
}
#endif

// Reads terms of one text. A quoted string opening at i ends at the first
// quote of its kind after i not escaped by an odd run of backslashes; a
// backslash before a line feed or the end of the text ends it unclosed.
// Where a string ends depends only on the bytes after its opening quote:
// the run of backslashes before any byte lies after that quote. So the ends
// of one kind (closing quotes and breaks) form one sequence over the text,
// and every string of that kind ends at the first of them after its
// opening: the sequence is read once, forward, and its places kept from the
// last forget on.
class termReader {
 public:
  explicit termReader(std::string_view t) : t_(t), n_(t.size()) {}

  size_t size() const { return n_; }

  // The end (one past the closing quote) of the string opening at i, or npos.
  size_t quoted(size_t i) {
    const char q = t_[i];
    ends& e = ends_[kind(q)];
    size_t at;
    if (i < e.from) {
      // Before what is kept: read on its own.
      at = nextEnd(q, i + 1).first;
    } else {
      if (e.head == e.at.size() || e.at.back() <= i) readTo(e, q, i);
      at = *std::upper_bound(e.at.begin() + static_cast<std::ptrdiff_t>(e.head), e.at.end(), i);
    }
    return at < n_ && t_[at] == q ? at + 1 : npos;
  }

  // The first quote in [s, p) whose string may be the first term of a
  // chain, when p is the first separator at or after s (and s is not before
  // the last forget), or npos. The first term must be followed by white
  // space and a separator: a string that closes before p closes at the last
  // byte before p that is not white space, and one that closes after p runs
  // over it. A string that opens before the last end of its kind short of
  // either place closes at or before that end, and cannot.
  size_t firstOpening(size_t s, size_t p) {
    size_t c = p;
    while (c > s && is(t_[c - 1], kSpace)) --c;
    if (c == s) return npos;
    size_t best = p;
    for (const char q : {'"', '\''}) {
      const void* hit = memchr(t_.data() + s, q, best - s);
      if (!hit) continue;
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - t_.data());
      const size_t last = lastEndBefore(q, s, t_[c - 1] == q ? c - 1 : p);
      if (last != npos && last > at) {
        hit = last < best ? memchr(t_.data() + last, q, best - last) : nullptr;
        if (!hit) continue;
        at = static_cast<size_t>(static_cast<const char*>(hit) - t_.data());
      }
      best = at;
    }
    return best == p ? npos : best;
  }

  // The end of the identifier starting at i (identStart(t[i]) holds).
  size_t ident(size_t i) { return runEnd(ident_, i, kIdentByte); }

  // The end of the term at i, or npos.
  size_t term(size_t i) {
    if (i >= n_) return npos;
    const char c = t_[i];
    if (quote(c)) return quoted(i);
    if (identStart(c)) return ident(i);
    return npos;
  }

  // The first byte at or after i that is not white space.
  size_t skipSpace(size_t i) { return runEnd(space_, i, kSpace); }

  // Drops what only searches before `before` could ask for: the ends before
  // it, and the reading of the bytes before it not yet read. A string
  // opening at or after `before` ends where a reading from there finds.
  void forget(size_t before) {
    for (auto& e : ends_) {
      while (e.head < e.at.size() && e.at[e.head] < before) ++e.head;
      if (e.head == e.at.size()) {
        e.at.clear();
        e.head = 0;
      } else if (e.head >= kCompactAfter && e.head * 2 >= e.at.size()) {
        e.at.erase(e.at.begin(), e.at.begin() + static_cast<std::ptrdiff_t>(e.head));
        e.head = 0;
      }
      if (e.read < before) e.read = e.from = before;
    }
  }

 private:
  // Ends dropped from the front are given back in one move once they are
  // this many and half of what is kept.
  static constexpr size_t kCompactAfter = 64;

  // The ends of one kind found so far, in order, from `from` on: every end
  // before `read` is in at[head...]. The end of the text, where a string
  // stops unclosed, counts as one.
  struct ends {
    std::vector<size_t> at;
    size_t head = 0;
    size_t from = 0, read = 0;
  };

  // The first end of a string of quote q at or after k, when the bytes from
  // k on are inside it, and where reading goes on after that end.
  std::pair<size_t, size_t> nextEnd(char q, size_t k) const {
    const char* s = t_.data();
    for (;;) {
      const size_t y = findEither(s, k, n_, q, '\\');
      if (y == n_) return {n_, n_};
      if (s[y] == q) return {y, y + 1};
#if defined(__x86_64__)
      // Past a backslash (roff, escaped data) more of them tend to follow:
      // the escapes are read as masks from there.
      if (n_ - y >= 64 && shortcut::scan::wideSearches.load(std::memory_order_relaxed)) {
        k = y;
        bool escaped = false;
        if (const size_t x = nextEnd64(s, n_, q, &k, &escaped); x != npos) return {x, x + 1};
        // The blocks stopped with the byte at k escaped: a break or the
        // text's end there ends the string, any other byte is taken.
        if (escaped) {
          if (k == n_) return {n_, n_};
          if (s[k] == '\n') return {k, k + 1};
          ++k;
        }
        continue;
      }
#endif
      size_t run = y;
      while (run < n_ && s[run] == '\\') ++run;
      if ((run - y) % 2 == 0) {
        k = run;
      } else if (run >= n_ || s[run] == '\n') {
        return {run, std::min(run + 1, n_)};
      } else {
        k = run + 1;
      }
    }
  }

  // The last end of a string of quote q in [s, limit), or npos: read
  // backwards, as whether a byte ends a string depends only on the run of
  // backslashes before it. The answer for the last limit asked is kept: a
  // reader asks again for the same separator from ever later places.
  size_t lastEndBefore(char q, size_t s, size_t limit) {
    last& l = last_[kind(q)];
    if (l.known && l.limit == limit && l.from <= s) return l.end != npos && l.end >= s ? l.end : npos;
    const char* d = t_.data();
    auto oddRunBefore = [&](size_t y) {
      size_t b = y;
      while (b > 0 && d[b - 1] == '\\') --b;
      return (y - b) % 2 == 1;
    };
    size_t end = npos;
    for (size_t hi = limit; hi > s;) {
      const void* hit = memrchr(d + s, q, hi - s);
      if (!hit) break;
      const size_t y = static_cast<size_t>(static_cast<const char*>(hit) - d);
      if (!oddRunBefore(y)) {
        end = y;
        break;
      }
      hi = y;
    }
    // A break after it: a line feed after an odd run of backslashes.
    const std::string_view before = t_.substr(0, limit);
    for (size_t b = findText(before, "\\\n", end == npos ? s : end + 1); b != npos; b = findText(before, "\\\n", b + 1)) {
      if (oddRunBefore(b + 1)) end = b + 1;
    }
    l = {true, s, limit, end};
    return end;
  }

  // Reads on from e.read, keeping every end, up to the first end after i.
  void readTo(ends& e, char q, size_t i) {
    while (e.read < n_) {
      const auto [at, next] = nextEnd(q, e.read);
      e.at.push_back(at);
      e.read = next;
      if (at > i) return;
    }
    // The end of the text is kept as the last end.
    if (e.head == e.at.size() || e.at.back() != n_) e.at.push_back(n_);
  }

  static int kind(char q) { return q == '"' ? 0 : 1; }

  // A run of bytes of one class, remembered so that later starts inside it
  // find its end at once.
  struct run {
    size_t from = npos, to = npos;
  };
  size_t runEnd(run& r, size_t i, unsigned char cls) {
    if (i >= r.from && i <= r.to) return r.to;
    size_t e = i;
    while (e < n_ && is(t_[e], cls)) ++e;
    r = {i, e};
    return e;
  }

  std::string_view t_;
  size_t n_;
  ends ends_[2];  // of double and of single quotes
  struct last {
    bool known = false;
    size_t from = 0, limit = 0, end = npos;
  };
  last last_[2];
  run ident_, space_;
};

// The next place of one byte at or after a position, found again only once
// the position has passed it; n when there is none.
class nextByte {
 public:
  nextByte(std::string_view t, char c) : t_(t), c_(c) {}
  size_t from(size_t i) {
    if (!known_ || at_ < i) {
      const void* p = i < t_.size() ? memchr(t_.data() + i, c_, t_.size() - i) : nullptr;
      at_ = p ? static_cast<size_t>(static_cast<const char*>(p) - t_.data()) : t_.size();
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view t_;
  char c_;
  size_t at_ = 0;
  bool known_ = false;
};

// The next "+" at or after a position that a term ends just before and one
// starts just after, white space aside, as at a chain's first "+"; found
// again only once the position has passed it, n when there is none.
class nextPlusPlace {
 public:
  explicit nextPlusPlace(std::string_view t) : t_(t) {}
  size_t from(size_t i) {
    if (known_ && at_ >= i) return at_;
    known_ = true;
    const size_t n = t_.size();
    for (; i < n; ++i) {
      const void* p = memchr(t_.data() + i, '+', n - i);
      if (!p) break;
      i = static_cast<size_t>(static_cast<const char*>(p) - t_.data());
      size_t b = i;
      while (b > 0 && is(t_[b - 1], kSpace)) --b;
      if (b == 0 || !is(t_[b - 1], kQuote | kIdentByte)) continue;
      size_t a = i + 1;
      while (a < n && is(t_[a], kSpace)) ++a;
      if (a < n && is(t_[a], kQuote | kIdentStart)) return at_ = i;
    }
    return at_ = n;
  }

 private:
  std::string_view t_;
  size_t at_ = 0;
  bool known_ = false;
};

// The next place of either of two bytes at or after a position, found
// again only once the position has passed it; n when there is none. The
// bytes stand close together in source text, so it looks sixteen places at
// a time itself rather than calling memchr for every one.
class nextOfTwo {
 public:
  nextOfTwo(std::string_view t, char a, char b) : t_(t), a_(a), b_(b) {}
  size_t from(size_t i) {
    if (known_ && at_ >= i) return at_;
    known_ = true;
    const size_t n = t_.size();
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a_), vb = _mm_set1_epi8(b_);
    for (; i < n && n - i >= 16; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + i));
      const unsigned m =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
      if (m != 0) return at_ = i + static_cast<size_t>(__builtin_ctz(m));
    }
#endif
    for (; i < n; ++i)
      if (t_[i] == a_ || t_[i] == b_) return at_ = i;
    return at_ = n;
  }

 private:
  std::string_view t_;
  char a_, b_;
  size_t at_ = 0;
  bool known_ = false;
};

// The next quote of either kind at or after i.
struct nextQuote {
  explicit nextQuote(std::string_view t) : dq(t, '"'), sq(t, '\'') {}
  size_t from(size_t i) { return std::min(dq.from(i), sq.from(i)); }
  nextByte dq, sq;
};

// Where a left-to-right reader starting at s would start an identifier in
// the run of identifier bytes that ends at last (inclusive) and begins no
// earlier than s: the run's first identifier start, or npos (digits only).
size_t identStartIn(std::string_view t, size_t s, size_t last) {
  size_t from = last;
  while (from > s && is(t[from - 1], kIdentByte)) --from;
  for (size_t i = from; i <= last; ++i) {
    if (identStart(t[i])) return i;
  }
  return npos;
}

// The last byte before p that is not white space, when it lies at or after
// s and is an identifier byte; npos otherwise.
size_t identEndBefore(std::string_view t, size_t s, size_t p) {
  size_t b = p;
  while (b > s && is(t[b - 1], kSpace)) --b;
  if (b == s || !is(t[b - 1], kIdentByte)) return npos;
  return b - 1;
}

// Where a left-to-right reader starting at s would start the identifier
// that ends just before p (white space aside); npos when there is none.
size_t identStartBefore(std::string_view t, size_t s, size_t p) {
  const size_t last = identEndBefore(t, s, p);
  return last == npos ? npos : identStartIn(t, s, last);
}

// Extends a chain ending at e by every "<sep> TERM" (white space around the
// separator) that follows; returns the new end.
size_t chainTail(termReader& r, std::string_view t, size_t e, char sep) {
  for (;;) {
    size_t k = r.skipSpace(e);
    if (k >= t.size() || t[k] != sep) return e;
    size_t next = r.term(r.skipSpace(k + 1));
    if (next == npos) return e;
    e = next;
  }
}

}  // namespace

void forEachPlusChain(std::string_view text, const std::function<void(std::string_view)>& fn) {
  termReader r(text);
  const size_t n = text.size();
  size_t failed = npos;  // a first term's end whose chain went nowhere
  // A chain needs a "+" after its first term, with a term after it. Before
  // the next such "+" only a string that closes just before it or runs
  // over it, or else the identifier just before it, can start one (a term
  // that ends before another "+" goes on to no term), so the reader goes
  // from one such place to the next.
  nextPlusPlace plus(text);
  nextQuote quotes(text);
  for (size_t s = 0; s < n;) {
    const size_t p = plus.from(s);
    if (p == n) break;
    if (s < p) {
      r.forget(s);
      if (const size_t q = quotes.from(s) < p ? r.firstOpening(s, p) : npos; q != npos) {
        s = q;
      } else {
        const size_t start = identStartBefore(text, s, p);
        if (start == npos) {
          s = p + 1;
          continue;
        }
        s = start;
      }
    }
    const char c = text[s];
    const bool id = identStart(c);
    if (!id && !quote(c)) {
      ++s;
      continue;
    }
    r.forget(s);
    const size_t e = id ? r.ident(s) : r.quoted(s);
    if (e == npos) {
      ++s;
      continue;
    }
    const size_t end = e == failed ? e : chainTail(r, text, e, '+');
    if (end == e) {
      failed = e;
      // Every later start inside the identifier ends its first term here too.
      s = id ? e : s + 1;
      continue;
    }
    fn(text.substr(s, end - s));
    s = end;
  }
}

namespace {

// A "." chain holds its first piece's closing quote, white space, the "."
// and white space, then its second piece's opening quote.
bool dotPlaceAt(std::string_view text, size_t d) {
  const size_t n = text.size();
  size_t b = d;
  while (b > 0 && is(text[b - 1], kSpace)) --b;
  if (b == 0 || !quote(text[b - 1])) return false;
  size_t a = d + 1;
  while (a < n && is(text[a], kSpace)) ++a;
  return a < n && quote(text[a]);
}

// The dots between two bytes that are each a quote or white space (the
// first piece's close or the space after it, the second piece's opening or
// the space before it) are found sixty-four places at a time. The bytes 9
// to 13 and 32 to 39 hold both kinds and a few others, which the look at
// each place sets aside. Both widths below build the same masks.
//
// The dots of a block that may be such a place: before says whether the
// byte before the block may be such a byte (the look decides), and the
// byte after the block's last place is left to the look itself.
inline uint64_t dotCandidates(uint64_t dots, uint64_t around, uint64_t before) {
  return dots & ((around << 1) | before) & ((around >> 1) | (uint64_t{1} << 63));
}

#if defined(__x86_64__)
KELT_AVX2 inline __m256i nearDot32(__m256i v) {
  return _mm256_or_si256(shortcut::scan::within32(v, '\t', '\r'), shortcut::scan::within32(v, ' ', '\''));
}

// The blocks from *i on, two loads of 32 places each: the place found, or
// npos with *i at the first place left and *before as the next block needs.
KELT_AVX2 size_t findDotPlace32(std::string_view text, size_t* i, uint64_t* before) {
  const size_t n = text.size();
  const char* s = text.data();
  const __m256i dot = _mm256_set1_epi8('.');
  for (; n - *i >= 64; *i += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + *i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + *i + 32));
    const uint64_t dots = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, dot)))} |
                          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, dot)))} << 32;
    const uint64_t around = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(nearDot32(lo)))} |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(nearDot32(hi)))} << 32;
    uint64_t m = dotCandidates(dots, around, *before);
    *before = around >> 63;
    for (; m != 0; m &= m - 1)
      if (const size_t d = *i + static_cast<size_t>(__builtin_ctzll(m)); dotPlaceAt(text, d)) return d;
  }
  return npos;
}
#endif

// The first such dot at or after from, or the text's end. Most texts hold
// no such place, and then no chain either.
size_t findDotPlace(std::string_view text, size_t from) {
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  uint64_t before = from > 0 ? 1 : 0;
#if defined(__x86_64__)
  if (shortcut::scan::wideSearches.load(std::memory_order_relaxed)) {
    if (const size_t d = findDotPlace32(text, &i, &before); d != npos) return d;
  }
#endif
  auto near = [](__m128i v) { return _mm_or_si128(shortcut::scan::within(v, '\t', '\r'), shortcut::scan::within(v, ' ', '\'')); };
  for (; n - i >= 64; i += 64) {
    uint64_t dots = 0, around = 0;
    for (size_t k = 0; k < 64; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + k));
      dots |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))))
              << k;
      around |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(near(v)))) << k;
    }
    uint64_t m = dotCandidates(dots, around, before);
    before = around >> 63;
    for (; m != 0; m &= m - 1)
      if (const size_t d = i + static_cast<size_t>(__builtin_ctzll(m)); dotPlaceAt(text, d)) return d;
  }
#endif
  for (; i < n; ++i)
    if (text[i] == '.' && dotPlaceAt(text, i)) return i;
  return n;
}

// The next such dot at or after a position, found again only once the
// position has passed it.
class nextDotPlace {
 public:
  explicit nextDotPlace(std::string_view t) : t_(t) {}
  size_t from(size_t i) {
    if (!known_ || at_ < i) {
      at_ = findDotPlace(t_, i);
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view t_;
  size_t at_ = 0;
  bool known_ = false;
};

}  // namespace

void forEachDotChain(std::string_view text, const std::function<void(std::string_view)>& fn) {
  nextDotPlace dot(text);
  if (dot.from(0) == text.size()) return;
  termReader r(text);
  const size_t n = text.size();
  size_t failed = npos;
  // A chain starts at a quote, and its first "." has a quote before it and
  // one after it, white space aside. Before the next such "." only a
  // string that closes just before it or runs over it can start one: a
  // string that closes earlier and is followed by a "." has its first "."
  // at one without the quotes, and starts none.
  nextQuote quotes(text);
  for (size_t s = 0; s < n;) {
    s = quotes.from(s);
    if (s == n) break;
    const size_t p = dot.from(s);
    if (p == n) break;
    r.forget(s);
    s = r.firstOpening(s, p);
    if (s == npos) {
      s = p + 1;
      continue;
    }
    const size_t e = r.quoted(s);
    if (e == npos || e == failed) {
      ++s;
      continue;
    }
    size_t k = r.skipSpace(e);
    size_t second = npos;
    if (k < n && text[k] == '.') {
      size_t q = r.skipSpace(k + 1);
      if (q < n && quote(text[q])) second = r.quoted(q);
    }
    if (second == npos) {
      failed = e;
      ++s;
      continue;
    }
    const size_t end = chainTail(r, text, second, '.');
    fn(text.substr(s, end - s));
    s = end;
  }
}

namespace {

// The value of a declaration whose sign's value starts at v, and the end
// of the whole match, trying the longest chain first and, as the pattern
// backtracks, ever shorter ones. Both depend on v alone.
bool declValue(termReader& r, std::string_view text, size_t v, std::vector<size_t>& ends, size_t* valueEnd,
               size_t* matchEnd) {
  const size_t n = text.size();
  ends.clear();
  size_t e = r.term(v);
  while (e != npos) {
    ends.push_back(e);
    size_t k = r.skipSpace(e);
    if (k >= n || text[k] != '+') break;
    e = r.term(r.skipSpace(k + 1));
  }
  for (size_t i = ends.size(); i-- > 0;) {
    const size_t last = ends[i];
    const size_t w = r.skipSpace(last);
    size_t end = npos;
    if (w < n && declEnd(text[w])) {
      end = w + 1;
    } else if (w == n) {
      end = n;
    } else if (const void* nl = ::memrchr(text.data() + last, '\n', w - last)) {
      end = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    if (end != npos) {
      *valueEnd = last;
      *matchEnd = end;
      return true;
    }
  }
  return false;
}

// Where a value can begin after the sign at p, or npos.
size_t valueStart(termReader& r, std::string_view text, size_t p) {
  const size_t v = r.skipSpace(p + 1);
  return v < text.size() && (quote(text[v]) || identStart(text[v])) ? v : npos;
}

}  // namespace

void forEachConstDecl(std::string_view text,
                      const std::function<void(std::string_view name, std::string_view value)>& fn) {
  termReader r(text);
  const size_t n = text.size();
  std::vector<size_t> ends;
  // The ":" or "=" of a declaration is the first one after its start, and
  // only identifiers and white space lie between: its name is the
  // identifier just before that sign. A keyword in front of the name
  // changes neither the name, the value nor where the match ends, so the
  // reader goes from one such sign to the next. The value and the match's
  // end depend on the sign alone, so where they fail (an attribute of
  // markup, a colon in prose) the name is never read out.
  nextOfTwo sign(text, ':', '=');
  for (size_t s = 0; s < n;) {
    const size_t p = sign.from(s);
    if (p == n) break;
    // The name starts no earlier than where this search began; the next
    // one begins after the sign, or after the match.
    const size_t from = s;
    s = p + 1;
    // The name ends at the last byte before the sign that is not white
    // space, and so does the identifier read from its start. This is
    // looked at first: it is a byte or two away, where the value may lie
    // past a line break and the next line's indent (a block's ":").
    const size_t last = identEndBefore(text, from, p);
    if (last == npos) continue;
    // A value begins with a term once white space is passed; where none
    // can begin after this sign ("==", "= 0", ": {"), no declaration
    // starts before it either.
    const size_t v = valueStart(r, text, p);
    if (v == npos) continue;
    const size_t name = identStartIn(text, from, last);
    if (name == npos) continue;
    r.forget(name);
    size_t valueEnd = 0, matchEnd = 0;
    if (!declValue(r, text, v, ends, &valueEnd, &matchEnd)) continue;
    fn(text.substr(name, last + 1 - name), text.substr(v, valueEnd - v));
    s = matchEnd;
  }
}

bool mayDeclare(std::string_view text, std::string_view name) {
  if (name.empty() || !identStart(name[0])) return false;
  termReader r(text);
  const size_t n = text.size();
  std::vector<size_t> ends;
  // Whether a declaration of name can start at the sign at p, when name
  // stands at `at` with white space alone between. A declaration's name is
  // read from the first identifier start in its run of identifier bytes (a
  // search never starts inside one: it starts after a sign, a
  // declaration's end or a line feed).
  auto startsOne = [&](size_t at, size_t p) {
    for (size_t b = at; b > 0 && is(text[b - 1], kIdentByte); --b)
      if (identStart(text[b - 1])) return false;
    const size_t v = valueStart(r, text, p);
    if (v == npos) return false;
    r.forget(at);
    size_t valueEnd = 0, matchEnd = 0;
    return declValue(r, text, v, ends, &valueEnd, &matchEnd);
  };
  for (size_t at = findText(text, name); at != npos; at = findText(text, name, at + 1)) {
    const size_t p = r.skipSpace(at + name.size());
    if (p < n && (text[p] == ':' || text[p] == '=') && startsOne(at, p)) return true;
  }
  return false;
}

}  // namespace detect

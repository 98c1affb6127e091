/*
 * Reads, writes, checks and rewrites UTF-8 text one code point at a time, and sorts code points
 * into letters, digits, spaces and printable characters. Decode is the base: the loops over text
 * advance by the length it reports, which is at least one, so they end on malformed input too. A
 * failed decode and a real U+FFFD give the same value, so code that must tell them apart also
 * looks at the length. Append is the writing counterpart and puts out only well-formed sequences.
 * Case mapping and categories come from utf8proc, and no state is kept between calls.
 */
#include "platform/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::utf8 {

char32_t Decode(std::string_view s, size_t i, size_t* len) {
  *len = 1;
  // The length is set before this check, so each early return already reports one byte; only a
  // fully checked sequence overwrites it.
  if (i >= s.size()) return kReplacement;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t c;
  char32_t min;
  // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so
  // they fall to the last branch with the stray continuation bytes. min is the smallest value that
  // needs the length: E0 80 80 comes out as 0, below 0x800, and is refused.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // i is known to be below the size here, so the subtraction cannot wrap.
  if (s.size() - i - 1 < need) return kReplacement;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    // Six bits join per byte: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogate halves and code points past U+10FFFF are not
  // characters, whatever their byte shape.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  *len = need + 1;
  return c;
}

// Surrogates and values past U+10FFFF are swapped for U+FFFD before the length is chosen. U+00E9
// takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void Append(std::string* out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// A decoded U+FFFD is only invalid when it did not come from its own three bytes.
bool invalidAt(std::string_view s, size_t i, char32_t c, size_t len) {
  return c == kReplacement && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
}

}  // namespace

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Names and digests are nearly all ASCII, which is valid as it stands:
    // eight bytes with no high bit set pass at once.
    if (s.size() - i >= 8) {
      uint64_t w;
      // Copied rather than read through a cast pointer, as the address need not be aligned. Byte
      // order does not matter, since the mask is the same for each byte.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached near the end of the text or when one of the next eight bytes is not ASCII; single
    // steps lead up to that byte, and the word test is tried again each round.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t c = Decode(s, i, &len);
    if (invalidAt(s, i, c, len)) return false;
    i += len;
  }
  return true;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// Lower-case digits are left out because appendEscaped never writes them; U+FFFD followed by "ff"
// is therefore ordinary text.
bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Whether s at i starts with two digits of the escape's hex.
bool hexPairAt(std::string_view s, size_t i) { return i + 1 < s.size() && upperHex(s[i]) && upperHex(s[i + 1]); }

// Expects a character upperHex has accepted. 'F' gives 70 - 65 + 10 = 15.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void appendEscaped(std::string* out, unsigned char b) {
  out->append(kReplacementBytes);
  out->push_back(kHex[b >> 4]);
  out->push_back(kHex[b & 15]);
}

// s with each invalid byte replaced by U+FFFD; with escape, followed by
// the byte's value, and a real U+FFFD that two hex digits follow written
// as the escapes of its own three bytes. Those never come out of invalid
// bytes, which are taken one at a time only where they make no character
// together, so the escape is one-to-one.
std::string replaceInvalid(std::string_view s, bool escape) {
  // Valid text still takes the loop when escaping and a U+FFFD occurs in it, because hex digits
  // may follow.
  if (Valid(s) && (!escape || s.find(kReplacementBytes) == std::string_view::npos)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = Decode(s, i, &len);
    if (invalidAt(s, i, c, len)) {
      if (escape) {
        appendEscaped(&out, static_cast<unsigned char>(s[i]));
      } else {
        Append(&out, kReplacement);
      }
    } else if (escape && c == kReplacement && hexPairAt(s, i + len)) {
      // U+FFFD followed by "41" would otherwise be read back as the single byte 0x41. It is
      // written as the escapes EF, BF and BD, and later rounds copy the "41" as it stands.
      for (char b : kReplacementBytes) appendEscaped(&out, static_cast<unsigned char>(b));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string ToValid(std::string_view s) { return replaceInvalid(s, false); }

std::string EscapeInvalid(std::string_view s) { return replaceInvalid(s, true); }

std::string UnescapeInvalid(std::string_view s) {
  if (s.find(kReplacementBytes) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // The mark takes three bytes, so the digits sit at i + 3 and i + 4. A whole escape is stepped
    // over at once and the bytes it yields are not scanned again, so a restored U+FFFD followed by
    // "41" stays as it is.
    if (s.substr(i).starts_with(kReplacementBytes) && hexPairAt(s, i + 3)) {
      out.push_back(static_cast<char>(hexValue(s[i + 3]) * 16 + hexValue(s[i + 4])));
      i += 5;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

namespace {

// Lower-cases s onto out, calling flush each time out holds n bytes or
// more, after a whole code point. Runs of ASCII go sixteen bytes at a time.
template <class Flush>
void lowerOnto(std::string_view s, std::string& out, size_t n, Flush&& flush) {
  size_t i = 0;
  while (i < s.size()) {
    // out is shorter than n at the start of each round, because flush has to empty it once n is
    // reached; otherwise this would wrap. The next line compares room with what is left instead of
    // adding first, since n may be npos.
    const size_t room = n - out.size();
    const size_t stop = room >= s.size() - i ? s.size() : i + room;
    const size_t at = out.size();
    size_t k = i;
    out.resize_and_overwrite(at + (stop - i), [&](char* o, size_t) {
      char* to = o + at - i;
#if defined(__SSE2__)
      const __m128i before = _mm_set1_epi8('A' - 1), after = _mm_set1_epi8('Z' + 1), up = _mm_set1_epi8(0x20);
      for (; stop - k >= 16; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + k));
        // A set top bit means a non-ASCII byte among the sixteen; the byte loop below then copies
        // up to it.
        if (_mm_movemask_epi8(v) != 0) break;
        // The comparisons are signed, which works because the bytes here are all below 0x80.
        // Matching lanes are all ones, so 0x20 is added to capitals alone: 0x51 becomes 0x71.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before), _mm_cmplt_epi8(v, after));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_add_epi8(v, _mm_and_si128(upper, up)));
      }
#endif
      for (; k < stop; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if (b >= 0x80) break;
        to[k] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      }
      // The returned length cuts off the room that was asked for but not filled.
      return at + (k - i);
    });
    i = k;
    // Stopping short of stop means a non-ASCII byte at i. Its lower case may differ in length, as
    // the three-byte Kelvin sign becomes a one-byte "k", so it goes through Append.
    if (i < stop) {
      size_t len;
      char32_t c = Decode(s, i, &len);
      Append(&out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
      i += len;
    }
    if (out.size() >= n) flush();
  }
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  lowerOnto(s, out, std::string::npos, [] {});
  return out;
}

void ToLowerPieces(std::string_view s, size_t n, const std::function<void(std::string_view)>& fn) {
  // A limit of zero would leave no room in any round, and the loop would never advance.
  n = std::max<size_t>(n, 1);
  std::string out;
  // The last code point starts below n and adds at most four bytes, so a piece fits without
  // regrowing. fn sees a view of this buffer, which is cleared right after the call.
  out.reserve(n + 4);
  lowerOnto(s, out, n, [&] {
    fn(out);
    out.clear();
  });
  if (!out.empty()) fn(out);
}

namespace {

utf8proc_category_t category(char32_t c) {
  // Larger values count as unassigned, which makes them neither letter, digit nor printable.
  if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return category(c) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsPrint(char32_t c) {
  // U+0020 is the one space that counts as printable; U+00A0 and the other separators are refused
  // by category.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (category(c)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // begin at the size means no non-space was met yet. For " a b " begin becomes 1 and end 4,
  // giving "a b"; a text of spaces leaves end at 0. The result points into s and lives no longer
  // than its bytes.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = Decode(s, i, &len);
    if (!IsSpace(c)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// An invalid byte counts as one, so the length equals that of ToValid(s).
size_t Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len;
    Decode(s, i, &len);
    i += len;
  }
  return n;
}

std::string FromUTF16LE(std::string_view bytes) {
  auto unit = [&](size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
  };
  std::string out;
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    if (u == 0) break;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When no low half follows, the next
    // unit is not consumed and is read in its own right.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        Append(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
    Append(&out, u);
  }
  return out;
}

}  // namespace platform::utf8

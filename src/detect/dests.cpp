#include "detect/dests.h"

#include <algorithm>
#include <cstring>

#include <utf8proc.h>

#include "detect/shortcutscan.h"
#include "detect/tlds.h"

namespace detect {

const std::array<std::string_view, 9> urlSchemes = {
    "http://", "https://", "ftp://", "ftps://", "sftp://", "ssh://", "git://", "ws://", "wss://"};

const std::unordered_set<std::string>& schemaHosts() {
  static const std::unordered_set<std::string> s = {
      "w3.org",          "www.w3.org",          "xml.org",
      "purl.org",        "www.purl.org",        "xmlns.com",
      "www.iso.org",     "java.sun.com",        "xml.apache.org",
      "maven.apache.org", "json-schema.org",    "www.json-schema.org",
      "www.oasis-open.org", "docs.oasis-open.org", "schemas.microsoft.com",
      "schemas.openxmlformats.org"};
  return s;
}

namespace {

constexpr size_t kMaxHost = 253;

bool hostByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case '!': case '"': case '#': case '$': case '%': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case '/': case ';': case '<': case '=':
    case '>': case '?': case '[': case '\\': case ']': case '^': case '`': case '{':
    case '|': case '}':
      return false;
    default:
      return true;
  }
}

unsigned char lowerASCII(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Simple per-character lower-casing; invalid bytes become U+FFFD.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(lowerASCII(c)));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp < 0) {
      cp = 0xFFFD;
      n = 1;
    } else {
      cp = utf8proc_tolower(cp);
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    i += static_cast<size_t>(n);
  }
  return out;
}

bool isLetter(utf8proc_int32_t cp) {
  utf8proc_category_t c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

bool isDigit(utf8proc_int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_ND; }

// The host part of a raw host: after its last "@", and before its last
// ":" unless that is its first byte.
std::string_view hostPart(std::string_view name) {
  const size_t at = name.rfind('@');
  if (at != std::string_view::npos) name.remove_prefix(at + 1);
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && colon > 0) name = name.substr(0, colon);
  return name;
}

// Trims, lowers and judges one raw host; the name to keep, or empty.
std::string judgeHost(std::string_view raw) {
  auto trimmed = [](char c) { return c == '.' || c == '-' || c == ':'; };
  size_t a = 0, b = raw.size();
  while (a < b && trimmed(raw[a])) ++a;
  while (b > a && trimmed(raw[b - 1])) --b;
  const std::string_view cut = raw.substr(a, b - a);
  std::string name;
  if (std::all_of(cut.begin(), cut.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Lowering ASCII keeps every byte in its place and moves none to or
    // from "@", ":" or ".", so the host part is taken first and only a
    // name that may pass is copied.
    const std::string_view host = hostPart(cut);
    if (host.size() < 4 || host.size() > kMaxHost || host.find('.') == std::string_view::npos) return {};
    name.assign(host);
    for (char& c : name) c = static_cast<char>(lowerASCII(static_cast<unsigned char>(c)));
  } else {
    name = std::string(hostPart(toLower(cut)));
    if (name.size() < 4 || name.size() > kMaxHost || name.find('.') == std::string::npos) return {};
  }
  if (!isIPv4(name) && !(plausibleHost(name) && knownTLD(name))) return {};
  if (schemaHosts().count(name)) return {};
  return name;
}

// Reads the host that starts at pos, one character every step bytes, into
// raw. Sets *ranOut when the reading stopped only because the bytes ended.
void readHost(std::string_view b, size_t pos, int step, bool* ranOut, std::string& raw) {
  raw.clear();
  *ranOut = false;
  while (true) {
    if (pos >= b.size()) {
      *ranOut = true;
      break;
    }
    if (raw.size() == kMaxHost) break;
    unsigned char c = static_cast<unsigned char>(b[pos]);
    if (!hostByte(c)) break;
    if (step == 2) {
      if (pos + 1 >= b.size()) {
        *ranOut = true;
        break;
      }
      if (b[pos + 1] != 0) break;
    }
    raw.push_back(static_cast<char>(c));
    pos += static_cast<size_t>(step);
  }
}

// Whether the scheme's letters (without "://") stand right before the
// separator at sep, in either case, one character every step bytes.
bool schemeBefore(std::string_view b, size_t sep, std::string_view letters, int step) {
  size_t need = letters.size() * static_cast<size_t>(step);
  if (sep < need) return false;
  size_t p = sep - need;
  for (char l : letters) {
    if (lowerASCII(static_cast<unsigned char>(b[p])) != static_cast<unsigned char>(l)) return false;
    if (step == 2 && b[p + 1] != 0) return false;
    p += static_cast<size_t>(step);
  }
  return true;
}

bool anySchemeBefore(std::string_view b, size_t sep, int step) {
  for (std::string_view s : urlSchemes)
    if (schemeBefore(b, sep, s.substr(0, s.size() - 3), step)) return true;
  return false;
}

// Where "://" can start in either form: a colon with a "/" or a zero byte
// after it.
bool schemeColonAt(const char* s, size_t c) { return s[c] == ':' && (s[c + 1] == '/' || s[c + 1] == 0); }

#if defined(__x86_64__)
// The first such colon from i on among the blocks of 32 places that have a
// byte after them, or where those blocks end. Colons stand every few
// hundred bytes in prose and code and every few in data, and most have
// neither byte after them: each block is tested whole for both, with no
// turn taken on whether it holds a colon.
KELT_AVX2 size_t nextSchemeColon32(const char* s, size_t i, size_t n) {
  const __m256i colon = _mm256_set1_epi8(':'), slash = _mm256_set1_epi8('/'), zero = _mm256_setzero_si256();
  for (; n - i >= 33; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(v, colon),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(w, slash), _mm256_cmpeq_epi8(w, zero)));
    if (const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(hit)); m != 0)
      return i + static_cast<size_t>(__builtin_ctz(m));
  }
  return i;
}
#endif

// The first such colon at or after i, or n.
size_t nextSchemeColon(std::string_view b, size_t i) {
  const char* s = b.data();
  const size_t n = b.size();
  if (i >= n) return n;
#if defined(__x86_64__)
  if (shortcut::scan::wideSearches.load(std::memory_order_relaxed)) i = nextSchemeColon32(s, i, n);
#endif
  for (; i + 1 < n; ++i) {
    const void* hit = std::memchr(s + i, ':', n - 1 - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - s);
    if (schemeColonAt(s, i)) return i;
  }
  return n;
}

// Calls f(raw host, ran out) for every host after a scheme, in byte order.
template <class F>
void eachHost(std::string_view b, F&& f) {
  size_t n = b.size();
  size_t i = 0;
  std::string raw;
  while (i < n) {
    // Either form of the separator has a "/" or a zero byte after its
    // colon; other colons start no host.
    const size_t c = nextSchemeColon(b, i);
    if (c >= n) break;
    i = c + 1;
    if (c + 2 < n && b[c + 1] == '/' && b[c + 2] == '/') {
      if (anySchemeBefore(b, c, 1)) {
        bool ranOut;
        readHost(b, c + 3, 1, &ranOut, raw);
        f(raw, ranOut);
      }
    } else if (c + 5 < n && b[c + 1] == 0 && b[c + 2] == '/' && b[c + 3] == 0 && b[c + 4] == '/' &&
               b[c + 5] == 0) {
      if (anySchemeBefore(b, c, 2)) {
        bool ranOut;
        readHost(b, c + 6, 2, &ranOut, raw);
        f(raw, ranOut);
      }
    }
  }
}

}  // namespace

// Every scheme ends in "://", and every scheme's host is read from the same
// place, so one search for the separator serves all nine schemes in both
// forms; the set makes the result the same as nine separate searches.
void hostsInBuffer(std::string_view b, hostSet& set, hostSet* cut) {
  eachHost(b, [&](std::string_view raw, bool ranOut) {
    std::string name = judgeHost(raw);
    if (name.empty()) return;
    if (ranOut && cut) {
      cut->insert(std::move(name));
    } else {
      set.insert(std::move(name));
    }
  });
}

void hostsInOrder(std::string_view b, std::vector<foundHost>& out) {
  eachHost(b, [&](std::string_view raw, bool ranOut) {
    std::string name = judgeHost(raw);
    if (!name.empty()) out.push_back({std::move(name), ranOut});
  });
}

void hostsIn(std::string_view bytes, hostSet& set) { hostsInBuffer(bytes, set, nullptr); }

void collectHosts(std::string_view bytes, std::string_view scheme, int step, hostSet& set) {
  std::string lowered(bytes);
  for (char& ch : lowered) ch = static_cast<char>(lowerASCII(static_cast<unsigned char>(ch)));
  std::string form;
  for (char ch : scheme) {
    form.push_back(ch);
    if (step == 2) form.push_back('\0');
  }
  int64_t from = 0;
  std::string raw;
  while (true) {
    int64_t at = indexFrom(lowered, form, from);
    if (at < 0) break;
    bool ranOut;
    readHost(lowered, static_cast<size_t>(at) + form.size(), step, &ranOut, raw);
    std::string name = judgeHost(raw);
    if (!name.empty()) set.insert(std::move(name));
    from = at + static_cast<int64_t>(form.size());
  }
}

std::vector<std::string> sortedHosts(const hostSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sortedHosts(const hostSet* set) {
  if (!set) return {};
  return sortedHosts(*set);
}

bool isIPv4(std::string_view name) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t j = name.find('.', i);
    std::string_view part = name.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v >= 256) return false;
    ++parts;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts == 4;
}

bool plausibleHost(std::string_view name) {
  size_t labels = 0;
  size_t i = 0;
  while (true) {
    size_t j = name.find('.', i);
    bool last = j == std::string_view::npos;
    std::string_view label = name.substr(i, last ? std::string_view::npos : j - i);
    if (label.empty()) return false;
    ++labels;
    size_t k = 0;
    while (k < label.size()) {
      unsigned char c = static_cast<unsigned char>(label[k]);
      if (c < 0x80) {
        bool letter = c >= 'a' && c <= 'z';
        bool other = (c >= '0' && c <= '9') || c == '-';
        if (!(letter || (!last && other))) return false;
        ++k;
        continue;
      }
      utf8proc_int32_t cp = -1;
      utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(label.data() + k),
                                            static_cast<utf8proc_ssize_t>(label.size() - k), &cp);
      if (n <= 0 || cp < 0) return false;  // not valid UTF-8
      if (!(isLetter(cp) || (!last && isDigit(cp)))) return false;
      k += static_cast<size_t>(n);
    }
    if (last) break;
    i = j + 1;
  }
  return labels >= 2;
}

bool knownTLD(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string_view label = name.substr(dot + 1);
  for (char c : label)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return knownTLDs().count(std::string(label)) > 0;
}

int64_t indexFrom(std::string_view bytes, std::string_view pattern, int64_t from) {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) >= bytes.size()) return -1;
  size_t at = bytes.find(pattern, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

}  // namespace detect

#include "detect/deobfuscate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <utility>

#include "detect/capscan.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/base64.h"

namespace detect {

namespace {

using platform::Regex;

constexpr size_t kMaxBase64Run = 1u << 20;
// How far before a base64 run a source-map marker still claims it.
constexpr size_t kSourceMapLookBack = 40;
constexpr size_t kPDFHead = 1024;

const Regex& charRunPattern() {
  static const Regex re(deobf(stored::kCharRun), Regex::Mode::kLatin1, shortcut::kCharRun);
  return re;
}
const Regex& hexRunPattern() {
  static const Regex re(deobf(stored::kHexRun), Regex::Mode::kLatin1, shortcut::kHexRun);
  return re;
}
const Regex& uniRunPattern() {
  static const Regex re(deobf(stored::kUniRun), Regex::Mode::kLatin1, shortcut::kUniRun);
  return re;
}
const Regex& base64RunPattern() {
  static const Regex re(deobf(stored::kBase64Run), Regex::Mode::kLatin1, shortcut::kBase64Run);
  return re;
}

bool printableRun(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
int hexOrZero(unsigned char c) {
  int v = hexVal(c);
  return v < 0 ? 0 : v;
}

bool identChar(unsigned char c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether every byte a base64 run decodes to is printable, read as the
// bytes come. Every form b64Decode tries reads a letter or digit the same
// way, "+" and "-" as one value and "/" and "_" as the other, and stops at
// the padding, so whichever form takes the run decodes it to these bytes:
// a run that fails here is one that keep drops or no form takes.
bool decodesPrintable(std::string_view run) {
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : run) {
    uint32_t v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else {
      break;
    }
    acc = acc << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      const unsigned b = (acc >> bits) & 0xFF;
      if (b != '\t' && b != '\n' && b != '\r' && (b < 0x20 || b > 0x7E)) return false;
    }
  }
  return true;
}

// The escape at i and its value: 4 bytes for \xHH, 6 for \uHHHH, 0 when
// none fits there.
size_t escapeAt(std::string_view d, size_t i, unsigned* value) {
  if (d[i] != '\\' || i + 1 >= d.size()) return 0;
  if (d[i + 1] == 'x' && i + 4 <= d.size()) {
    int a = hexVal(d[i + 2]), b = hexVal(d[i + 3]);
    if (a >= 0 && b >= 0) {
      *value = static_cast<unsigned>(a * 16 + b);
      return 4;
    }
  }
  if (d[i + 1] == 'u' && i + 6 <= d.size()) {
    unsigned v = 0;
    for (size_t k = 2; k < 6; ++k) {
      int h = hexVal(d[i + k]);
      if (h < 0) return 0;
      v = v * 16 + static_cast<unsigned>(h);
    }
    *value = v;
    return 6;
  }
  return 0;
}

}  // namespace

std::string_view baseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view trimASCIISpace(std::string_view s) {
  auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const Regex& urlPattern() {
  static const Regex re(deobf(stored::kURL), Regex::Mode::kLatin1);
  return re;
}

bool isNamespaceHost(std::string_view host) {
  static const std::unordered_set<std::string_view> hosts = {
      "www.w3.org",          "purl.org",    "xmlns.com",   "schemas.xmlsoap.org", "schemas.microsoft.com",
      "schemas.openxmlformats.org", "docbook.org", "www.iana.org"};
  constexpr std::string_view kW3C = "w3.org";
  if (hosts.count(host)) return true;
  if (host == kW3C) return true;
  return host.size() > kW3C.size() && host.ends_with(kW3C) && host[host.size() - kW3C.size() - 1] == '.';
}

bool isMarkup(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  for (std::string_view p : {"<?", "<svg", "<html", "<!DOCTYPE", "<!doctype"})
    if (t.starts_with(p)) return true;
  return text.find("xmlns=") != std::string_view::npos;
}

std::vector<std::string> mergeHosts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return {all.begin(), all.end()};
}

std::optional<std::string> b64DecodeWith(std::string_view s, bool urlSafe, bool padded) {
  return platform::Base64DecodeLoose(s, platform::Base64Form{urlSafe, padded});
}

std::optional<std::string> b64Decode(std::string_view s) {
  for (auto [url, padded] : {std::pair{false, true}, {false, false}, {true, true}, {true, false}}) {
    auto got = b64DecodeWith(s, url, padded);
    if (got && !got->empty()) return got;
  }
  return std::nullopt;
}

std::optional<std::string> decodeCharRun(std::string_view run) {
  std::string out;
  size_t start = 0;
  while (start <= run.size()) {
    size_t comma = run.find(',', start);
    std::string_view item = trimASCIISpace(run.substr(start, comma == std::string_view::npos ? run.npos : comma - start));
    uint64_t v = 0;
    if (item.size() >= 3 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
      for (size_t k = 2; k < item.size(); ++k) {
        int h = hexVal(item[k]);
        if (h < 0 || v > 0xFFFF) return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(h);
      }
    } else {
      if (item.empty()) return std::nullopt;
      for (char c : item) {
        if (c < '0' || c > '9' || v > 0xFFFF) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
    }
    if (v < 9 || v > 126) return std::nullopt;
    out.push_back(static_cast<char>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string decodeHexRun(std::string_view run) {
  std::string out;
  for (size_t i = 0; i + 4 <= run.size(); i += 4)
    out.push_back(static_cast<char>(hexOrZero(run[i + 2]) * 16 + hexOrZero(run[i + 3])));
  return out;
}

std::string decodeUniRun(std::string_view run) {
  std::string out;
  for (size_t i = 0; i + 6 <= run.size(); i += 6) {
    unsigned v = 0;
    for (size_t k = 2; k < 6; ++k) v = v * 16 + static_cast<unsigned>(hexOrZero(run[i + k]));
    if (v <= 127) out.push_back(static_cast<char>(v));
  }
  return out;
}

namespace {

bool base64URLByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether the run at [lo, hi) is the header or the claims of a JSON web
// token (eyJ...header.eyJ...claims.signature): a token names the service
// that issued it, it hides no address.
bool tokenPart(std::string_view text, size_t lo, size_t hi) {
  if (text.compare(lo, 3, "eyJ") == 0 && hi + 1 < text.size() && text[hi] == '.' && base64URLByte(text[hi + 1]))
    return true;
  if (lo < 2 || text[lo - 1] != '.') return false;
  size_t s = lo - 1;
  while (s > 0 && base64URLByte(text[s - 1])) --s;
  return lo - 1 - s >= 16 && text.compare(s, 3, "eyJ") == 0;
}

// The run of base64 bytes that fills the line holding pos, as [a, b), or
// an empty span when the line holds anything else (blanks and quotes
// aside).
std::pair<size_t, size_t> base64Line(std::string_view text, size_t pos) {
  size_t a = pos, b = pos;
  while (a > 0 && text[a - 1] != '\n') --a;
  while (b < text.size() && text[b] != '\n') ++b;
  auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '"' || c == '\''; };
  while (a < b && edge(text[a])) ++a;
  while (b > a && edge(text[b - 1])) --b;
  for (size_t i = a; i < b; ++i)
    if (!base64URLByte(text[i]) && text[i] != '+' && text[i] != '/' && text[i] != '=') return {0, 0};
  return {a, b};
}

// Whether the run at [lo, hi) is one line of a block wrapped over lines of
// equal length (a blob the program decodes whole, like a certificate's
// body): a line of it that happens to decode to text is a piece of data.
bool wrappedBlockLine(std::string_view text, size_t lo, size_t hi) {
  const auto [a, b] = base64Line(text, lo);
  if (b - a < 40 || a != lo || b != hi) return false;
  auto sameLength = [&](size_t at) {
    if (at >= text.size()) return false;
    const auto [c, d] = base64Line(text, at);
    return d - c == b - a;
  };
  const size_t prevEnd = text.rfind('\n', a);
  const bool above = prevEnd != std::string_view::npos && prevEnd > 0 && sameLength(prevEnd - 1);
  const size_t nextStart = text.find('\n', b);
  const bool below = nextStart != std::string_view::npos && sameLength(nextStart + 1);
  return above || below;
}

}  // namespace

std::vector<encRun> encodedRuns(std::string_view text) {
  std::vector<encRun> runs;
  auto keep = [&](std::string_view m, std::string decoded) {
    if (!printableRun(decoded)) return;
    size_t lo = offsetIn(text, m);
    runs.push_back({lo, lo + m.size(), std::move(decoded)});
  };
  charRunPattern().ForEach(text, [&](std::string_view m) {
    auto d = decodeCharRun(m);
    if (d) keep(m, std::move(*d));
  });
  hexRunPattern().ForEach(text, [&](std::string_view m) { keep(m, decodeHexRun(m)); });
  uniRunPattern().ForEach(text, [&](std::string_view m) { keep(m, decodeUniRun(m)); });
  // Certificate bodies (PEM blocks, XML signature certificates) are base64
  // of binary data; a line of one that happens to decode to text hides
  // nothing. Most texts hold no run that decodes to text, so the blocks
  // are looked for only once one does.
  std::optional<std::vector<std::pair<size_t, size_t>>> certs;
  auto blocks = [&](std::string_view open, std::string_view close) {
    for (size_t a = findText(text, open); a != std::string_view::npos; a = findText(text, open, a + 1)) {
      size_t b = findText(text, close, a + open.size());
      certs->push_back({a, b == std::string_view::npos ? text.size() : b});
      if (b == std::string_view::npos) break;
      a = b;
    }
  };
  base64RunPattern().ForEach(text, [&](std::string_view m) {
    if (m.size() > kMaxBase64Run || !decodesPrintable(m)) return;
    size_t lo = offsetIn(text, m);
    if (!certs) {
      certs.emplace();
      blocks("-----BEGIN ", "-----END ");
      blocks("X509Certificate>", "</");
    }
    for (const auto& [a, b] : *certs)
      if (lo >= a && lo < b) return;
    std::string_view before = text.substr(lo >= kSourceMapLookBack ? lo - kSourceMapLookBack : 0,
                                          std::min(lo, kSourceMapLookBack));
    if (before.find("sourceMappingURL") != std::string_view::npos ||
        before.find("data:application/json") != std::string_view::npos)
      return;
    if (tokenPart(text, lo, lo + m.size()) || wrappedBlockLine(text, lo, lo + m.size())) return;
    auto d = b64Decode(m);
    if (!d || d->starts_with(R"({"version":3)")) return;
    keep(m, std::move(*d));
  });
  std::stable_sort(runs.begin(), runs.end(), [](const encRun& a, const encRun& b) {
    if (a.lo != b.lo) return a.lo < b.lo;
    return a.hi > b.hi;
  });
  return runs;
}

bool decodedIsURL(std::string_view text) {
  return printableRun(text) && !isMarkup(text) && urlPattern().Match(text);
}

namespace {

// The spliced text: the text with each run that does not overlap the one
// before in place of its bytes, as the pieces it is made of, in order.
struct splicePiece {
  std::string_view bytes;
  bool decoded;
};

std::vector<splicePiece> splicePieces(std::string_view text, const std::vector<encRun>& runs) {
  std::vector<splicePiece> out;
  size_t a = 0;
  for (const auto& r : runs) {
    if (r.lo < a) continue;
    out.push_back({text.substr(a, r.lo - a), false});
    out.push_back({r.text, true});
    a = r.hi;
  }
  out.push_back({text.substr(a), false});
  return out;
}

// Every URL holds "://". Decoded runs are never empty, so when none holds
// a ":" or "/" that mark lies wholly in the text between them, and a text
// without it needs no splicing.
bool mayHoldSplicedURL(std::string_view text, const std::vector<encRun>& runs) {
  return text.find("://") != std::string_view::npos ||
         std::any_of(runs.begin(), runs.end(),
                     [](const encRun& r) { return r.text.find_first_of(":/") != std::string::npos; });
}

// The hosts of the URLs in spliced that overlap a decoded piece, in order:
// spliced is the part of the text the pieces make that starts at at, and
// first the index into pieces one moves on from part to part.
std::vector<std::string> overlappingHosts(std::string_view spliced, size_t at, const std::vector<splicePiece>& pieces,
                                          const std::vector<size_t>& starts, size_t& first) {
  std::vector<std::string> out;
  urlPattern().ForEachSubmatch(spliced, [&](const std::vector<std::string_view>& m) {
    const size_t s = at + offsetIn(spliced, m[0]), e = s + m[0].size();
    // Spans lie in order and do not overlap, and matches come left to
    // right, so one moving index finds the first span that can still
    // overlap.
    while (first < pieces.size() && (!pieces[first].decoded || starts[first] + pieces[first].bytes.size() <= s))
      ++first;
    if (first == pieces.size() || starts[first] >= e) return;
    std::string host = asciiLower(m[1]);
    if (host.size() > 3 && !isNamespaceHost(host)) out.push_back(std::move(host));
  });
  return out;
}

// isMarkup of the text the pieces make.
bool piecesAreMarkup(const std::vector<splicePiece>& pieces) {
  std::string head;
  for (const auto& p : pieces) {
    std::string_view b = p.bytes;
    if (head.empty()) {
      const size_t k = b.find_first_not_of(" \t\r\n");
      if (k == std::string_view::npos) continue;
      b.remove_prefix(k);
    }
    head.append(b.substr(0, std::min(b.size(), 16 - head.size())));
    if (head.size() == 16) break;
  }
  if (isMarkup(head)) return true;
  // "xmlns=" within a piece, or across the seams: the last five bytes
  // before a piece with its first five.
  std::string tail;
  for (const auto& p : pieces) {
    if (p.bytes.find("xmlns=") != std::string_view::npos) return true;
    std::string seam = tail;
    seam.append(p.bytes.substr(0, 5));
    if (seam.find("xmlns=") != std::string::npos) return true;
    tail.append(p.bytes.substr(p.bytes.size() - std::min<size_t>(p.bytes.size(), 5)));
    if (tail.size() > 5) tail.erase(0, tail.size() - 5);
  }
  return false;
}

// What no match of the URL pattern holds: its user part refuses white
// space and quotes, which no scheme or host name has either. The engine's
// \b reads each of them as a non-word byte, like the start of a text.
bool urlStop(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
}

// The digest of the URL pattern text the windows were worked out for
// (platform::PatternDigest).
constexpr uint64_t kURLPatternDigest = 0xce0a60218f5167e3;

}  // namespace

std::vector<std::string> splicedSchemeHostsWhole(std::string_view text, const std::vector<encRun>& runs) {
  if (runs.empty() || !mayHoldSplicedURL(text, runs)) return {};
  const std::vector<splicePiece> pieces = splicePieces(text, runs);
  std::string spliced;
  std::vector<size_t> starts;
  for (const auto& p : pieces) {
    starts.push_back(spliced.size());
    spliced.append(p.bytes);
  }
  if (isMarkup(spliced)) return {};
  size_t first = 0;
  return overlappingHosts(spliced, 0, pieces, starts, first);
}

bool splicedByWindows() {
  static const bool windowed = platform::PatternDigest(deobf(stored::kURL)) == kURLPatternDigest;
  return windowed;
}

// A match of the URL pattern never holds a stop byte (urlStop), so the
// matches of the spliced text are those of its stretches between stop
// bytes, each read on its own. Only the stretches that hold decoded bytes
// are read, so a long text is never copied whole to be spliced: a window
// reaches from the stop byte before a decoded piece to the first one after
// it (stretches the piece holds in between come with it), and each window
// is copied out and searched.
std::vector<std::string> splicedSchemeHosts(std::string_view text, const std::vector<encRun>& runs) {
  if (!splicedByWindows()) return splicedSchemeHostsWhole(text, runs);
  if (runs.empty() || !mayHoldSplicedURL(text, runs)) return {};
  const std::vector<splicePiece> pieces = splicePieces(text, runs);
  if (piecesAreMarkup(pieces)) return {};
  std::vector<size_t> starts;
  size_t total = 0;
  for (const auto& p : pieces) {
    starts.push_back(total);
    total += p.bytes.size();
  }
  // The piece that holds the byte at x (x below total).
  auto pieceAt = [&](size_t x) {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), x) - starts.begin()) - 1;
  };
  std::vector<std::string> out;
  size_t first = 0;
  std::string window;
  // Every byte before done is in a window already read or is the stop
  // byte that ended one.
  size_t done = 0;
  for (size_t i = 0; i < pieces.size() && done < total; ++i) {
    const size_t a = starts[i], b = a + pieces[i].bytes.size();
    if (!pieces[i].decoded || b <= done) continue;
    size_t lo = done;
    for (size_t x = std::max(a, done); x > done;) {
      const size_t k = pieceAt(x - 1);
      const std::string_view in = pieces[k].bytes.substr(0, x - starts[k]);
      const size_t from = done > starts[k] ? done - starts[k] : 0;
      size_t hit = std::string_view::npos;
      for (size_t c = in.size(); c > from; --c)
        if (urlStop(in[c - 1])) {
          hit = c - 1;
          break;
        }
      if (hit != std::string_view::npos) {
        lo = starts[k] + hit + 1;
        break;
      }
      x = starts[k] + from;
    }
    size_t hi = total;
    for (size_t k = i + 1; k < pieces.size() && hi == total; ++k) {
      const std::string_view in = pieces[k].bytes;
      for (size_t c = 0; c < in.size(); ++c)
        if (urlStop(in[c])) {
          hi = starts[k] + c;
          break;
        }
    }
    window.clear();
    for (size_t k = pieceAt(lo); k < pieces.size() && starts[k] < hi; ++k) {
      const size_t from = std::max(lo, starts[k]), to = std::min(hi, starts[k] + pieces[k].bytes.size());
      if (from < to) window.append(pieces[k].bytes.substr(from - starts[k], to - from));
    }
    for (auto& h : overlappingHosts(window, lo, pieces, starts, first)) out.push_back(std::move(h));
    done = hi + 1;
  }
  return out;
}

std::vector<std::string> hiddenURLHosts(std::string_view data) {
  if (data.empty() || data.size() > kMaxDetectText) return {};
  return hiddenURLHostsOf(data, encodedRuns(data));
}

std::vector<std::string> hiddenURLHostsOf(std::string_view data, const std::vector<encRun>& runs) {
  std::set<std::string> hosts;
  for (const auto& r : runs) {
    if (!decodedIsURL(r.text)) continue;
    for (const auto& m : urlPattern().FindAllSubmatch(r.text)) {
      std::string host = asciiLower(m[1]);
      if (host.size() > 3) hosts.insert(std::move(host));
    }
  }
  for (auto& h : splicedSchemeHosts(data, runs)) hosts.insert(std::move(h));
  return {hosts.begin(), hosts.end()};
}

bool mayHoldEscape(std::string_view text) {
  return hexRunPattern().MayMatch(text) || uniRunPattern().MayMatch(text);
}

bool hasIdentEscape(std::string_view data) {
  if (!mayHoldEscape(data)) return false;
  for (size_t i = data.find('\\'); i != std::string_view::npos; i = data.find('\\', i + 1)) {
    unsigned v = 0;
    size_t n = escapeAt(data, i, &v);
    if (n == 0 || v > 127 || !identChar(static_cast<unsigned char>(v))) continue;
    bool before = i > 0 && identChar(static_cast<unsigned char>(data[i - 1]));
    bool after = i + n < data.size() && identChar(static_cast<unsigned char>(data[i + n]));
    if (before || after) return true;
  }
  return false;
}

std::string unescapeInline(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size();) {
    unsigned v = 0;
    size_t n = data[i] == '\\' ? escapeAt(data, i, &v) : 0;
    if (n == 0) {
      out.push_back(data[i++]);
      continue;
    }
    if (n == 4 || v <= 127) out.push_back(static_cast<char>(v));
    i += n;
  }
  return out;
}

std::vector<std::string> unescapedCaps(std::string_view data) {
  if (data.empty() || data.size() > kMaxDetectText || !hasIdentEscape(data)) return {};
  // The document gate holds here too: a script that merely names PDF
  // actions is no document that runs code when opened.
  return gateDocAutorun(scanCaps(unescapeInline(data)), data.substr(0, std::min(data.size(), kPDFHead)));
}

}  // namespace detect

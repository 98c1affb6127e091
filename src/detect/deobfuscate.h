// Encoded text: web addresses hidden in character-code lists, hex or
// unicode escapes and base64 runs, and the powers that show once escaped
// identifier characters are written out. Also the small shared pieces the
// other text detectors build on (the URL pattern, the markup test, the
// namespace hosts, host-list merging).
#ifndef KELT_DETECT_DEOBFUSCATE_H_
#define KELT_DETECT_DEOBFUSCATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"

namespace detect {

// The largest text the second-pass detectors read.
constexpr size_t kMaxDetectText = 8u << 20;

// Hosts named in encoded runs of data (lower-case, no repeats, no fixed
// order); empty for data of 0 bytes or more than 8 MiB.
std::vector<std::string> hiddenURLHosts(std::string_view data);
// The powers found by a one-shot scan of data with its identifier escapes
// written out; empty when data holds no such escape. doc-autorun is kept
// only when data's head looks like a PDF.
std::vector<std::string> unescapedCaps(std::string_view data);
// The union of both host lists without repeats, sorted by bytes.
std::vector<std::string> mergeHosts(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Whether text is an XML, SVG or HTML document, or declares a namespace.
bool isMarkup(std::string_view text);

// A URL with its host in group 1 (shared with the assembled-string reader).
const platform::Regex& urlPattern();
// Hosts that markup formats use as namespace identifiers, with the W3C's
// domain and every name below it.
bool isNamespaceHost(std::string_view host);

// One decoded run of a text: its bytes [lo, hi) and what they decode to.
struct encRun {
  size_t lo = 0, hi = 0;
  std::string text;
};
// The decodable encoded runs of text, sorted by lo, longer first.
std::vector<encRun> encodedRuns(std::string_view text);
// The hosts hiddenURLHosts finds, read from the given runs of data only.
std::vector<std::string> hiddenURLHostsOf(std::string_view data, const std::vector<encRun>& runs);
// base64 in the first of the standard padded, standard unpadded, URL-safe
// padded and URL-safe unpadded forms that decodes to something.
std::optional<std::string> b64Decode(std::string_view s);
// One strict base64 form (as Go's decoders: line breaks skipped, padding
// checked, trailing bits not).
std::optional<std::string> b64DecodeWith(std::string_view s, bool urlSafe, bool padded);
std::optional<std::string> decodeCharRun(std::string_view run);
std::string decodeHexRun(std::string_view run);
std::string decodeUniRun(std::string_view run);
bool decodedIsURL(std::string_view text);
// The hosts of the URLs that the decoded runs of text, put in place of
// their bytes, are part of, in order (namespace hosts and short names left
// out); none for markup.
std::vector<std::string> splicedSchemeHosts(std::string_view text, const std::vector<encRun>& runs);
// The same, read from the whole spliced text at once, as the windows
// splicedSchemeHosts reads must give it.
std::vector<std::string> splicedSchemeHostsWhole(std::string_view text, const std::vector<encRun>& runs);
// Whether splicedSchemeHosts reads windows: the URL pattern is still the
// one they were worked out for.
bool splicedByWindows();
bool hasIdentEscape(std::string_view data);
// Whether text may hold a \x or \u (ASCII case aside): false only where the
// screen's pass over it (platform/screen.h) found neither.
bool mayHoldEscape(std::string_view text);
std::string unescapeInline(std::string_view data);

// Offset of a match or group view inside the text it was found in.
inline size_t offsetIn(std::string_view text, std::string_view part) {
  return static_cast<size_t>(part.data() - text.data());
}
// [lo, hi) clipped to a text of length n.
inline std::string_view clipWindow(std::string_view text, int64_t lo, int64_t hi) {
  const int64_t n = static_cast<int64_t>(text.size());
  if (lo < 0) lo = 0;
  if (hi > n) hi = n;
  if (lo >= hi) return {};
  return text.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
}
// The text after the last "/" or "\".
std::string_view baseName(std::string_view path);
// ASCII capitals lowered.
std::string asciiLower(std::string_view s);
// s without the ASCII white space at both ends.
std::string_view trimASCIISpace(std::string_view s);

}  // namespace detect

#endif  // KELT_DETECT_DEOBFUSCATE_H_

/*
 * Finds string literals that decode, as hex or base64, to an entry of the hexNames table, in a
 * text that also holds a decoding call. The checks run from cheap to costly: size, screens, a
 * plain word search, the call pattern, and only then the literals. The first decoded name ends the
 * search.
 */
#include "detect/hexname.h"

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"

namespace detect {

namespace {

// Literals read at most, so a file of nothing but short literals stays cheap.
constexpr int kMaxLiterals = 4096;

// Reads two digits per byte, so "6c73" gives 6*16+12 = 108 and 7*16+3 = 115, the text "ls". An
// empty or odd-length text, or one non-hex character, gives nothing rather than a partial result.
std::optional<std::string> hexDecode(std::string_view s) {
  if (s.empty() || s.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = val(s[i]), b = val(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

}  // namespace

const platform::Regex& decodeCallPattern() {
  static const platform::Regex re(
      std::string(R"re((?:Buffer\s*\.\s*from\s*\([^)]*["'](?:hex|base64)["']|atob\s*\(|unhexlif[y]\s*\(|\.fromhe[x]\s*\(|b64deco[d]e\s*\(|b16deco[d]e\s*\(|)re") +
          decodeCallAlternative() +
          R"re(\s*\(|hex2bin\s*\(|base64_decode\s*\(|decodeHex\s*\(|hexToString\s*\())re",
      platform::Regex::Mode::kLatin1, shortcut::kHexNameCall);
  return re;
}

std::vector<std::string> hexNameCaps(std::string_view data) {
  static const platform::Regex literal(deobf(stored::kHexNameLiteral), platform::Regex::Mode::kLatin1,
                                       shortcut::kHexNameLiteral);
  // The lead words as a pattern too, so that the screen's one pass over a
  // text (platform/screen.h) tells first whether they can be in it.
  static const platform::Regex leads("hex|base64|atob", platform::Regex::Mode::kLatin1);
  if (data.empty() || data.size() > kMaxDetectText) return {};
  if (!decodeCallPattern().MayMatch(data) || !leads.MayMatch(data)) return {};
  if (!holdsAnyText(data, {"hex", "base64", "atob"})) return {};
  if (!decodeCallPattern().Match(data)) return {};
  const auto& names = hexNames();
  for (const auto& m : literal.FindAllSubmatch(data, kMaxLiterals)) {
    // Hex digits are base64 characters too, so a literal's look does not settle its encoding and
    // each reading is tried.
    for (auto decoded : {hexDecode(m[1]), b64DecodeWith(m[1], false, true), b64DecodeWith(m[1], false, false)}) {
      if (!decoded || decoded->empty()) continue;
      std::string_view t = trimASCIISpace(*decoded);
      // The length is taken after trimming, so a decoded name of one or two characters does not
      // count.
      if (t.size() > 2 && names.count(std::string(t))) return {"encoded-command"};
    }
  }
  return {};
}

}  // namespace detect

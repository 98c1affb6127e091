#include "detect/secretread.h"

#include <algorithm>
#include <cctype>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "detect/trustanchor.h"
#include "inv/watch.h"
#include "platform/regex.h"

namespace detect {

namespace {

// Whether the text just before pos opens an authorisation header
// ("Authorization: `Bearer ${process.env.X_TOKEN}`"): a client signing in
// with the token it was given, not a read of it to send elsewhere.
bool inAuthHeader(std::string_view data, size_t pos) {
  constexpr size_t kBefore = 40;
  std::string_view before = data.substr(pos > kBefore ? pos - kBefore : 0, std::min(pos, kBefore));
  size_t nl = before.rfind('\n');
  if (nl != std::string_view::npos) before = before.substr(nl + 1);
  return before.find("Bearer ") != std::string_view::npos || before.find("uthorization") != std::string_view::npos;
}

// The name of the token or key a read of the environment takes by name
// (process.env.NPM_TOKEN, getenv("API_KEY")), or nothing.
std::string_view tokenName(std::string_view read) {
  auto wordByte = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  // The name stands in the read itself, before its call or line ends.
  read = read.substr(0, std::min({read.size(), size_t{120}, read.find(')'), read.find('\n')}));
  for (size_t i = 0; i < read.size();) {
    if (!wordByte(read[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < read.size() && wordByte(read[j])) ++j;
    std::string_view w = read.substr(i, j - i);
    for (std::string_view end : {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "_KEY"})
      if (w.size() > end.size() && w.ends_with(end)) return w;
    i = j;
  }
  return {};
}

// Whether the file hands the named token to an authorisation header
// anywhere: the client signs in with it, and its other reads (testing
// whether it is set, picking the registry it belongs to) serve that.
bool signsInWith(std::string_view data, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = data.find(name); at != std::string_view::npos; at = data.find(name, at + 1)) {
    bool whole = (at == 0 || !(std::isalnum(static_cast<unsigned char>(data[at - 1])) || data[at - 1] == '_')) &&
                 (at + name.size() >= data.size() ||
                  !(std::isalnum(static_cast<unsigned char>(data[at + name.size()])) || data[at + name.size()] == '_'));
    if (whole && inAuthHeader(data, at)) return true;
  }
  return false;
}

// The calls every match of the identity rule begins with: three start with
// "get", and the others end in "(" after an "e" or an "o".
constexpr std::string_view kGetCalls[] = {"gethostname", "getuser", "getlogin"};
constexpr std::string_view kParenCalls[] = {"node(", "uname(", "hostname(", "userInfo("};
static_assert(std::all_of(std::begin(kGetCalls), std::end(kGetCalls),
                          [](std::string_view c) { return c.starts_with("get"); }));
static_assert(std::all_of(std::begin(kParenCalls), std::end(kParenCalls),
                          [](std::string_view c) { return c.ends_with("e(") || c.ends_with("o("); }));

// Whether data names one of those calls: the same answer as a search for
// each, in one pass that tests sixteen places at once for a "get" or an
// "e(" / "o(", which most texts hold far fewer of than the calls' first and
// last bytes, and compares the calls only there.
bool namesIdentityCall(std::string_view data) {
  const char* s = data.data();
  const size_t n = data.size();
  auto at = [&](size_t p) {
    const std::string_view rest = data.substr(p);
    if (rest.starts_with("get"))
      for (std::string_view c : kGetCalls)
        if (rest.starts_with(c)) return true;
    if (rest.size() >= 2 && rest[1] == '(' && (rest[0] == 'e' || rest[0] == 'o')) {
      const std::string_view upTo = data.substr(0, p + 2);
      for (std::string_view c : kParenCalls)
        if (upTo.ends_with(c)) return true;
    }
    return false;
  };
  auto block = [&](size_t i) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
    const __m128i ge = _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('g')), _mm_cmpeq_epi8(b, _mm_set1_epi8('e')));
    const __m128i get = _mm_and_si128(ge, _mm_cmpeq_epi8(c, _mm_set1_epi8('t')));
    const __m128i paren = _mm_and_si128(
        _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('e')), _mm_cmpeq_epi8(a, _mm_set1_epi8('o'))),
        _mm_cmpeq_epi8(b, _mm_set1_epi8('(')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(get, paren)));
#else
    (void)i;
    return 0xFFFFu;
#endif
  };
  return anyPlace(n, 2, block, at);
}

}  // namespace

std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data) {
  static const platform::Regex source(deobf(stored::kSecretSource), platform::Regex::Mode::kLatin1,
                                      shortcut::kSecretSource);
  static const platform::Regex read(deobf(stored::kSecretRead), platform::Regex::Mode::kLatin1);
  // How far from where a secret is kept its reading may lie.
  constexpr int64_t kReach = 120;
  if (isDocPath(path) || trustExempt(path)) return {};
  bool found = false;
  // A place named in a comment or a docstring is a mention, not a read.
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  source.ForEach(data, [&](std::string_view m) {
    if (mentionAt(path, data, offsetIn(data, m), quoted)) return true;
    if (inAuthHeader(data, offsetIn(data, m)) || signsInWith(data, tokenName(m))) return true;
    int64_t s = static_cast<int64_t>(offsetIn(data, m));
    int64_t e = s + static_cast<int64_t>(m.size());
    found = read.Match(clipWindow(data, s - kReach, e + kReach));
    return !found;
  });
  if (found) return {"secrets"};
  return {};
}

std::vector<std::string> identitySentCaps(std::string_view path, std::string_view data) {
  static const platform::Regex sent(deobf(stored::kIdentitySent), platform::Regex::Mode::kLatin1);
  if (isDocPath(path) || trustExempt(path)) return {};
  // Every match begins with one of these calls: most texts name none.
  if (!namesIdentityCall(data)) return {};
  bool found = false;
  // A call named in a comment or a docstring is a mention, not a read.
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  sent.ForEach(data, [&](std::string_view m) {
    found = !mentionAt(path, data, offsetIn(data, m), quoted);
    return !found;
  });
  if (found) return {"recon"};
  return {};
}

}  // namespace detect

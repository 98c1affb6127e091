#include "detect/secretread.h"

#include <algorithm>
#include <optional>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/tables/detect_patterns_stored.h"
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

}  // namespace

std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data) {
  static const platform::Regex source(deobf(stored::kSecretSource), platform::Regex::Mode::kLatin1);
  static const platform::Regex read(deobf(stored::kSecretRead), platform::Regex::Mode::kLatin1);
  // How far from where a secret is kept its reading may lie.
  constexpr int64_t kReach = 120;
  if (inv::isDoc(path) || trustExempt(path)) return {};
  bool found = false;
  // A place named in a comment or a docstring is a mention, not a read.
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  source.ForEach(data, [&](std::string_view m) {
    if (mentionAt(path, data, offsetIn(data, m), quoted)) return true;
    if (inAuthHeader(data, offsetIn(data, m))) return true;
    int64_t s = static_cast<int64_t>(offsetIn(data, m));
    int64_t e = s + static_cast<int64_t>(m.size());
    found = read.Match(clipWindow(data, s - kReach, e + kReach));
    return !found;
  });
  if (found) return {"secrets"};
  return {};
}

}  // namespace detect

/*
 * Runs one stored pattern over a text and reports a single capability when it matches.
 */
#include "detect/aliascall.h"

#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "platform/regex.h"

namespace detect {

std::vector<std::string> aliasCaps(std::string_view data) {
  static const platform::Regex re(deobf(stored::kAliasCall), platform::Regex::Mode::kLatin1, shortcut::kAliasCall);
  // Empty and over-long texts return before the pattern is tried.
  if (data.empty() || data.size() > kMaxDetectText || !re.Match(data)) return {};
  return {"fetch"};
}

}  // namespace detect

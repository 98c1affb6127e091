#include "detect/splitcall.h"

#include <algorithm>
#include <unordered_set>

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/regex.h"

namespace detect {

std::vector<std::string> splitCallCapsIn(std::string_view data, const std::optional<asmView>& view) {
  static const platform::Regex escaped(deobf(stored::kEscapedLiteral), platform::Regex::Mode::kLatin1,
                                       shortcut::kEscapedLiteral);
  if (!view) return {};
  const auto& names = splitNames();
  std::vector<std::string> out;
  auto add = [&](const std::string& text) {
    auto it = names.find(text);
    if (it != names.end() && std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  };
  for (const auto& c : view->chains) {
    auto j = asmJoin(c, view->vars);
    if (j.pieces >= 2) add(j.text);
  }
  if (mayHoldEscape(data) && (holdsText(data, "\\x") || holdsText(data, "\\u"))) {
    escaped.ForEach(data, [&](std::string_view m) {
      if (m.find('\\') != std::string_view::npos) add(asmUnquote(m));
    });
  }
  return out;
}

bool splitCallNeedsVars(const asmView& view) {
  struct pieces {
    std::unordered_set<std::string> inside;  // every run of bytes of a listed name
    size_t longest = 0;
  };
  static const pieces known = [] {
    pieces k;
    for (const auto& [name, power] : splitNames()) {
      k.longest = std::max(k.longest, name.size());
      for (size_t i = 0; i < name.size(); ++i)
        for (size_t n = 1; i + n <= name.size(); ++n) k.inside.insert(name.substr(i, n));
    }
    return k;
  }();
  for (const auto& c : view.chains) {
    if (!namesConstant(c)) continue;
    size_t total = 0;
    bool fits = true;
    forEachQuotedPiece(c, [&](const std::string& piece) {
      total += piece.size();
      fits = fits && total <= known.longest && (piece.empty() || known.inside.count(piece));
    });
    if (fits) return true;
  }
  return false;
}

}  // namespace detect

#include "detect/splitcall.h"

#include <algorithm>

#include "detect/caps.h"
#include "detect/chainscan.h"
#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/regex.h"

namespace detect {

namespace {

size_t longestName() {
  static const size_t longest = [] {
    size_t n = 0;
    for (const auto& [name, power] : splitNames()) n = std::max(n, name.size());
    return n;
  }();
  return longest;
}

}  // namespace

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
  // Most chains and literals hold more text than any name, or a constant
  // with no value: they are set aside before being joined.
  const size_t longest = longestName();
  for (const auto& c : view->chains) {
    if (!asmJoinMayFit(c, view->vars, longest)) continue;
    auto j = asmJoin(c, view->vars);
    if (j.pieces >= 2) add(j.text);
  }
  if (mayHoldEscape(data) && (holdsText(data, "\\x") || holdsText(data, "\\u")) && escaped.MayMatch(data)) {
    // No literal runs over a line feed, so the literals of a line are those
    // a search of the line alone finds, and only the lines that hold a
    // backslash hold one that counts: those are searched, with the lines
    // between two of them that stand close.
    constexpr size_t kJoinGap = 1024;
    auto lineEnd = [&](size_t at) {
      const size_t nl = data.find('\n', at);
      return nl == std::string_view::npos ? data.size() : nl;
    };
    for (size_t b = data.find('\\'); b != std::string_view::npos;) {
      const size_t nl = data.rfind('\n', b);
      const size_t lo = nl == std::string_view::npos ? 0 : nl + 1;
      size_t hi = lineEnd(b), next = data.find('\\', hi);
      while (next != std::string_view::npos && next - hi < kJoinGap) {
        hi = lineEnd(next);
        next = data.find('\\', hi);
      }
      escaped.ForEach(data.substr(lo, hi - lo), [&](std::string_view m) {
        if (m.find('\\') != std::string_view::npos && asmUnquotedAtLeast(m) <= longest) add(asmUnquote(m));
      });
      b = next;
    }
  }
  return out;
}

namespace {

// Whether name is what texts joined in order make, with any text at all
// standing where a gap is: each gap is a constant's place in a chain
// (start and end mark whether the chain begins and ends with one).
bool fitsName(std::string_view name, const std::vector<std::string>& texts, bool start, bool end) {
  if (texts.empty()) return true;
  if (texts.size() == 1 && !start && !end) return name == texts.front();
  size_t at = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    if (i == 0 && !start) {
      if (!name.starts_with(t)) return false;
      at = t.size();
    } else if (i + 1 == texts.size() && !end) {
      return name.size() >= at + t.size() && name.ends_with(t);
    } else {
      const size_t p = name.find(t, at);
      if (p == std::string_view::npos) return false;
      at = p + t.size();
    }
  }
  return true;
}

}  // namespace

bool splitCallNeedsVars(const asmView& view, std::string_view data) {
  const auto& names = splitNames();
  std::vector<std::string> texts;
  std::vector<std::string_view> constants;
  // A chain naming a constant that data does not declare joins to nothing,
  // whatever the others hold. Each look for a declaration reads the text
  // once, so past a few names the constants are read instead; a short name
  // stands in too many places to be worth looking for.
  constexpr size_t kMaxLooks = 3, kShortName = 2;
  std::vector<std::pair<std::string_view, bool>> looked;
  bool tooMany = false;
  auto declared = [&](std::string_view name) {
    if (name.size() <= kShortName) return true;
    for (const auto& [n, may] : looked)
      if (n == name) return may;
    if (looked.size() == kMaxLooks) {
      tooMany = true;
      return true;
    }
    looked.emplace_back(name, mayDeclare(data, name));
    return looked.back().second;
  };
  for (const auto& c : view.chains) {
    if (!namesConstant(c)) continue;
    // The chain as the texts of its runs of quoted pieces, each run joined,
    // with a gap between two runs where constants stand.
    texts.clear();
    constants.clear();
    bool start = false, end = false, gap = true;
    forEachJoinPiece(c, [&](const std::string* quoted, std::string_view name) {
      if (!quoted) {
        constants.push_back(name);
        if (texts.empty()) start = true;
        gap = true;
        end = true;
        return;
      }
      if (gap) texts.emplace_back();
      texts.back() += *quoted;
      gap = false;
      end = false;
    });
    bool fits = false;
    for (const auto& [name, power] : names) {
      if (fitsName(name, texts, start, end)) {
        fits = true;
        break;
      }
    }
    if (fits && std::all_of(constants.begin(), constants.end(), declared)) return true;
    if (tooMany) return true;
  }
  return false;
}

}  // namespace detect

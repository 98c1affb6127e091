#include "detect/revshell.h"

#include <vector>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/regex.h"

namespace detect {

namespace {

using platform::Regex;

// How far from a connection its shell and its redirection may lie.
constexpr int64_t kShellReach = 400;

struct triple {
  Regex anchor, first, second;
};

Regex latin(std::string_view p) { return Regex(p, Regex::Mode::kLatin1); }
Regex latin(std::string_view p, const platform::Shortcut& s) { return Regex(p, Regex::Mode::kLatin1, s); }

const triple& jsTriple() {
  static const triple t{latin(deobf(stored::kRevJSAnchor), shortcut::kJSConnect), latin(deobf(stored::kRevJSShell)), latin(deobf(stored::kRevJSPipe))};
  return t;
}
const triple& nativeTriple() {
  static const triple t{latin(deobf(stored::kRevNativeAnchor), shortcut::kNativeConnect), latin(deobf(stored::kRevNativeRedirect)), latin(deobf(stored::kRevNativeShell))};
  return t;
}
const triple& pyTriple() {
  static const triple t{latin(deobf(stored::kRevPyAnchor), shortcut::kPyConnect), latin(deobf(stored::kRevPyRedirect)), latin(deobf(stored::kRevPyShell))};
  return t;
}

// Whether all three may match somewhere in the text, by the screen alone.
// A window is part of the text: what cannot match in the text cannot in
// one of its windows.
bool screened(std::string_view data, const triple& t) {
  return t.anchor.MayMatch(data) && t.first.MayMatch(data) && t.second.MayMatch(data);
}

bool near3(std::string_view data, const triple& t) {
  bool found = false;
  t.anchor.ForEach(data, [&](std::string_view m) {
    int64_t s = static_cast<int64_t>(offsetIn(data, m));
    int64_t e = s + static_cast<int64_t>(m.size());
    std::string_view window = clipWindow(data, s - kShellReach, e + kShellReach);
    found = t.first.Match(window) && t.second.Match(window);
    return !found;
  });
  return found;
}

}  // namespace

std::vector<std::string> revShellCaps(std::string_view path, std::string_view data) {
  static const Regex anyLanguage(deobf(stored::kRevShellAny), Regex::Mode::kLatin1, shortcut::kRevShellAny);
  // The languages' patterns are compiled with the first text, before the
  // screen is built, so that it covers them too.
  static const triple* const languages[] = {&jsTriple(), &nativeTriple(), &pyTriple()};
  (void)languages;
  if (anyLanguage.Match(data)) return {"network-shell"};
  auto holds = [&data](std::string_view lit) { return holdsText(data, lit); };
  // Each language's connection patterns need one of these words; a text
  // without them has no connection to look around.
  const triple* t = nullptr;
  if (isJSFile(path)) {
    t = &jsTriple();
    if (!screened(data, *t) || !(holds("onnect") || holds("Socket"))) t = nullptr;
  } else if (isNativeSource(path)) {
    t = &nativeTriple();
    if (!screened(data, *t) ||
        !(holds("connect") || holds("accept") || holds("Dial") || holds("Socket") || holds("TcpClient")))
      t = nullptr;
  } else if (isPyFile(path)) {
    t = &pyTriple();
    if (!screened(data, *t) || !holds("connect")) t = nullptr;
  }
  if (t && near3(data, *t)) return {"network-shell"};
  return {};
}

}  // namespace detect

// Files that cannot run: type declarations and source maps name every API
// of the code they describe, so what the scanner finds in them is no power.
#include <array>

#include "platform/unicode.h"
#include "walk/walk.h"

namespace walk {

bool cannotRun(std::string_view path) {
  static constexpr std::array<std::string_view, 12> kEndings = {
      ".d.ts",    ".d.mts",   ".d.cts",   ".js.map",  ".mjs.map", ".cjs.map",
      ".ts.map",  ".tsx.map", ".jsx.map", ".css.map", ".mts.map", ".cts.map"};
  std::string low = platform::utf8::ToLower(path);
  for (std::string_view e : kEndings) {
    if (low.size() >= e.size() && std::string_view(low).substr(low.size() - e.size()) == e) return true;
  }
  return false;
}

void quietenFilesThatCannotRun(inv::Inventory& inv) {
  for (inv::Entry& e : inv.Entries) {
    if (e.Caps.empty() || !cannotRun(e.Path)) continue;
    e.Caps.clear();
    e.Counts.clear();
    e.Triggers.clear();
    e.Bands.clear();
    e.CannotRun = true;
  }
}

}  // namespace walk

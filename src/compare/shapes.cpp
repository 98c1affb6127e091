/*
 * Matches the powers of inventory entries against a fixed two-row table of combinations and turns
 * the hits into sorted findings. ShapesIn calls ShapesOf on each entry and keeps only the first
 * shape it returns. Row order in the table therefore decides both which shape an entry is reported
 * under and which findings come first.
 */
#include "compare/shapes.h"

#include <algorithm>
#include <set>

#include "inv/watch.h"
#include "platform/unicode.h"

namespace compare {

const std::vector<Shape>& shapes() {
  // The counts come from a collection of 109 recorded attacks and 6,294
  // files of software nobody attacked.
  static const std::vector<Shape> table = {
      {"runs at install time and reaches out",
       {"fetch"},
       "It runs during an install or a build. It can also pull bytes from somewhere else while it "
       "runs. Both together are uncommon.",
       "16 of the 109",
       "no file in 6,294",
       true},
      {"reads credentials and reaches out",
       {"secrets", "fetch"},
       "It can read saved passwords, keys or tokens. It can also send bytes somewhere else. "
       "Either one alone is ordinary.",
       "22 of the 109",
       "1 file in 6,294",
       false},
  };
  return table;
}

bool isDeclaration(std::string_view path) {
  std::string p = platform::utf8::ToLower(path);
  // Whole endings are compared: "A.D.TS" counts after lower-casing, a plain "a.ts" does not.
  for (std::string_view end : {".d.ts", ".d.mts", ".d.cts", ".pyi", ".h", ".hpp", ".hh"}) {
    if (std::string_view(p).ends_with(end)) return true;
  }
  return false;
}

std::vector<Shape> ShapesOf(const inv::Entry& e) {
  std::vector<Shape> out;
  if (e.Caps.empty() || inv::isDoc(e.Path) || isDeclaration(e.Path)) return out;
  // A copy, so the "fetch" added below never shows in the reported entry. An entry holding
  // "secrets" and "network-shell" then meets the second row.
  std::set<std::string, std::less<>> have(e.Caps.begin(), e.Caps.end());
  // A remote shell or a blockchain channel fetches whatever it is told to.
  if (have.contains("network-shell") || have.contains("blockchain-c2")) have.insert("fetch");
  bool entry = inv::IsEntryPoint(e.Path) || inv::IsImageSettings(e.Path);
  for (const auto& s : shapes()) {
    if (s.EntryOnly && !entry) continue;
    if (std::all_of(s.Need.begin(), s.Need.end(), [&](const std::string& c) { return have.contains(c); })) {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<ShapeFinding> ShapesIn(const inv::Inventory* inv) {
  if (inv == nullptr) return {};
  return ShapesIn(*inv);
}

std::vector<ShapeFinding> ShapesIn(const inv::Inventory& inv) {
  std::vector<std::pair<size_t, ShapeFinding>> rows;
  const auto& table = shapes();
  for (const auto& e : inv.Entries) {
    auto got = ShapesOf(e);
    if (got.empty()) continue;
    // ShapesOf returns copies of table rows, so this lookup by equality always finds one and row
    // stays below the table size.
    size_t row = static_cast<size_t>(std::find(table.begin(), table.end(), got.front()) - table.begin());
    rows.push_back({row, ShapeFinding{e, got.front()}});
  }
  // Stable, so entries equal in both row and path keep their inventory order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.Entry.Path < b.second.Entry.Path;
  });
  std::vector<ShapeFinding> out;
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

}  // namespace compare

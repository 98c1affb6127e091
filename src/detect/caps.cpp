/*
 * Turns the scrambled marker and name tables into typed lists, sets and maps that the scanner
 * reads. plainRows unscrambles a whole table, and plainTexts and nameRows reshape its result,
 * while splitNames passes the stored names on without unscrambling them here. Tables are kept in
 * function-local statics, so a table's cost is paid on the first call of its getter. Most marker
 * classes are cut out of capRules by row name and position, which ties them to the order of the
 * stored rows.
 */
#include "detect/caps.h"

#include <algorithm>

#include "detect/markerobf.h"

namespace detect {

namespace {

// Rows of one generated table, unscrambled, in source order.
std::vector<std::pair<std::string, std::vector<std::string>>> plainRows(std::string_view table) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // Texts keep their stored order, because markersAt addresses them by position and the scanner
  // lets the lowest index win within a row.
  for (const storedRow* r : storedTable(table)) out.emplace_back(r->power, deobfStr(r->stored));
  return out;
}

std::vector<std::string> plainTexts(std::string_view table) {
  std::vector<std::string> out;
  for (auto& [power, texts] : plainRows(table)) out.insert(out.end(), texts.begin(), texts.end());
  return out;
}

// The pointer leads into the static vector that capRules keeps, so it stays valid after the call.
// An unknown name gives null, and the first row wins if a name occurs twice.
const capRule* ruleNamed(const char* name) {
  for (const capRule& r : capRules())
    if (r.name == name) return &r;
  return nullptr;
}

// The markers of one row at the given 1-based positions.
markerSet markersAt(const char* row, std::initializer_list<size_t> positions) {
  // An unknown row gives an empty set and a position outside the row is skipped, so a renamed or
  // shortened row drops markers from a class without any error. The set holds texts, not rows: the
  // same text in another row falls into the class too.
  markerSet out;
  const capRule* r = ruleNamed(row);
  if (!r) return out;
  for (size_t p : positions)
    if (p >= 1 && p <= r->markers.size()) out.insert(r->markers[p - 1]);
  return out;
}

}  // namespace

// The class getters below call this while their own statics are being built, so this initializer
// must not call them back.
const std::vector<capRule>& capRules() {
  static const std::vector<capRule> rules = [] {
    std::vector<capRule> out;
    // The rows are a temporary that lives until the loop ends, so their texts can be moved out
    // instead of copied.
    for (auto& [power, texts] : plainRows("capRules")) out.push_back({power, std::move(texts)});
    return out;
  }();
  return rules;
}

// The command-position marker is the one plain text of its class.
const markerSet& cmdMarkers() {
  static const markerSet s = {". ./"};
  return s;
}

const markerSet& wordEndMarkers() {
  static const markerSet s = markersAt("shell-pipe", {1, 2, 3, 4, 5, 6});
  return s;
}

const markerSet& flagMarkers() {
  // Positions count from 1, so these are markers[6], markers[9] and markers[10] of the row;
  // inserting a marker ahead of them shifts the class to other texts.
  static const markerSet s = markersAt("hijack-loader", {7, 10, 11});
  return s;
}

const markerSet& boundaryMarkers() {
  static const markerSet s = [] {
    markerSet out = markersAt("exec", {1, 2, 3, 4, 5});
    for (const std::string& m : markersAt("websocket", {1})) out.insert(m);
    return out;
  }();
  return s;
}

const markerSet& boundaryMarkerOne() {
  static const markerSet s = markersAt("network-shell", {2});
  return s;
}

const markerSet& dotMarkers() {
  // This text is also among the exec positions in boundaryMarkers, and has to be: the scanner
  // looks at the dot rule only for a marker that has the boundary rule.
  static const markerSet s = markersAt("exec", {3});
  return s;
}

bool isBoundaryMarker(const std::string& marker) {
  return boundaryMarkers().count(marker) > 0 || boundaryMarkerOne().count(marker) > 0;
}

const std::vector<std::string>& ctorDecodePrefixes() {
  static const std::vector<std::string> v = plainTexts("ctorDecodePrefixes");
  return v;
}

const std::vector<importRow>& importSymbols() {
  static const std::vector<importRow> v = [] {
    std::vector<importRow> out;
    for (auto& [power, texts] : plainRows("importSymbols")) out.push_back({power, std::move(texts)});
    return out;
  }();
  return v;
}

namespace {
std::vector<nameRow> nameRows(std::string_view table) {
  std::vector<nameRow> out;
  for (auto& [power, texts] : plainRows(table)) out.push_back({power, std::move(texts)});
  return out;
}
}  // namespace

const std::vector<nameRow>& javaNames() {
  static const std::vector<nameRow> v = nameRows("javaNames");
  return v;
}

const std::vector<nameRow>& wasmNames() {
  static const std::vector<nameRow> v = nameRows("wasmNames");
  return v;
}

const std::vector<nameRow>& dotNetNames() {
  static const std::vector<nameRow> v = nameRows("dotNetNames");
  return v;
}

const std::vector<psMarker>& psMarkers() {
  static const std::vector<psMarker> v = [] {
    std::vector<psMarker> out;
    for (auto& [power, texts] : plainRows("psMarkers"))
      for (std::string& t : texts) out.push_back({std::move(t), power});
    return out;
  }();
  return v;
}

const std::unordered_set<std::string>& hexNames() {
  static const std::unordered_set<std::string> v = [] {
    std::vector<std::string> t = plainTexts("hexNames");
    // Both iterators must come from one vector, hence the named local.
    return std::unordered_set<std::string>(t.begin(), t.end());
  }();
  return v;
}

// Loaded as the flat list of stored names and plain powers that hiddenMap
// reads.
const std::unordered_map<std::string, std::string>& splitNames() {
  static const std::unordered_map<std::string, std::string> v = [] {
    std::vector<std::string> flat;
    for (const storedRow* r : storedTable("splitNames"))
      for (const std::string& s : r->stored) {
        // A row with power P and names a and b becomes a, P, b, P; the two pushes must stay paired
        // and in this order.
        flat.push_back(s);
        flat.push_back(r->power);
      }
    return hiddenMap(flat);
  }();
  return v;
}

const std::string& decodeCallAlternative() {
  static const std::string v = [] {
    std::vector<std::string> t = plainTexts("decodeCallAlternative");
    // An empty table gives an empty string, as front() on an empty vector is undefined.
    return t.empty() ? std::string() : t.front();
  }();
  return v;
}

std::vector<std::string> KnownCaps() {
  std::vector<std::string> out;
  auto take = [&out](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const capRule& r : capRules()) take(r.name);
  for (const importRow& r : importSymbols()) take(r.cap);
  // These seven names are listed by hand and pass through the same duplicate check. The
  // managed-code, PowerShell and split-name tables are not read here, so a power found only in
  // those must be added to this list to be known.
  for (const char* n : {"magic-gate", "input-exec", "auth-bypass", "priv-assign", "runaway-loop",
                        "toolchain-downgrade", "trust-changed"})
    take(n);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detect

/*
 * Turns the notes of two inventories into plain sentences about what changed between them.
 * ImageSettingChanges pairs entries by key and hands each pair of differing notes to settingLines.
 * That parses both texts into maps, walks their keys in first-seen order and words each
 * difference, using the phrases from settingNames. Values that differ just in the form of their
 * masks are passed over.
 */
#include "compare/imagesettings.h"

#include <set>

#include "compare/init.h"
#include "compare/maskswitch.h"
#include "inv/watch.h"

namespace compare {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls each(key, value) for every non-empty line of text.
template <class F>
void eachLine(std::string_view text, F each) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    // A last line without a newline leaves an empty view here, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    // Just the first space splits a line, so a value keeps its own spaces: "env A=b c" gives "env"
    // and "A=b c".
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) {
      each(line, std::string_view());
    } else {
      each(line.substr(0, sp), line.substr(sp + 1));
    }
  }
}

// Trimming serves the test alone; a value that isn't blank is returned with its spaces intact.
std::string shown(const std::string& v) { return trimmed(v).empty() ? "nothing" : v; }

}  // namespace

std::map<std::string, std::string> settingMap(std::string_view text) {
  std::map<std::string, std::string> m;
  eachLine(text, [&](std::string_view k, std::string_view v) {
    auto [it, fresh] = m.try_emplace(std::string(k), std::string(v));
    // Lines "port 80" and "port 443" become "80, 443", so swapping the two lines counts as a
    // change of value.
    if (!fresh) it->second += ", " + std::string(v);
  });
  return m;
}

std::vector<std::string> settingOrder(std::string_view oldText, std::string_view newText) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view k, std::string_view) {
    if (seen.insert(std::string(k)).second) out.emplace_back(k);
  };
  eachLine(oldText, add);
  eachLine(newText, add);
  return out;
}

std::vector<std::string> settingLines(std::string_view oldText, std::string_view newText) {
  auto before = settingMap(oldText);
  auto after = settingMap(newText);
  const auto& names = settingNames();
  std::vector<std::string> out;
  for (const auto& key : settingOrder(oldText, newText)) {
    auto o = before.find(key);
    auto n = after.find(key);
    // A missing key and a key without a value both become "", so adding or dropping a bare key
    // yields no line.
    std::string ov = o == before.end() ? "" : o->second;
    std::string nv = n == after.end() ? "" : n->second;
    if (ov == nv) continue;
    // An older build's unkeyed masks cannot be held against keyed ones:
    // the same names read as no change.
    if (HasUnkeyedMask(ov) != HasUnkeyedMask(nv) && WithoutMasks(ov) == WithoutMasks(nv)) continue;
    auto name = names.find(key);
    std::string said = name == names.end() ? key : name->second;
    // Presence in the maps picks the wording, not emptiness: a bare key that gains the value x
    // reads "changed from nothing to x".
    if (o == before.end()) {
      out.push_back(said + " is now " + shown(nv) + ", and there was none before");
    } else if (n != after.end()) {
      out.push_back(said + " changed from " + shown(ov) + " to " + shown(nv));
    } else {
      out.push_back(said + " was " + shown(ov) + ", and there is none now");
    }
  }
  return out;
}

std::map<std::string, std::vector<std::string>> ImageSettingChanges(const inv::Inventory& cur,
                                                                    const inv::Inventory& prev) {
  std::map<std::string, std::vector<std::string>> out;
  auto [rc, ac, rp, ap] = inv::rootPair(cur, prev);
  std::map<std::string, const inv::Text*> before;
  for (const auto& e : prev.Entries) {
    // The map points into prev, and a later entry under the same key replaces an earlier one.
    if (!e.Note.empty()) before.insert_or_assign(inv::entryKey(rp, ap, e), &e.Note);
  }
  for (const auto& e : cur.Entries) {
    if (e.Note.empty()) continue;
    auto it = before.find(inv::entryKey(rc, ac, e));
    // A note found on one side only is not reported here.
    if (it == before.end() || *it->second == e.Note) continue;
    auto lines = settingLines(*it->second, e.Note);
    // Differing notes can still give no lines, for example when lines with different keys swap
    // places.
    if (!lines.empty()) out.insert_or_assign(inv::EntryID(e), std::move(lines));
  }
  return out;
}

}  // namespace compare

/*
 * Finds masks in text, tells the keyed form from the unkeyed one, and keeps a switch between them
 * from reading as a change. eachMask looks for the opening mark and lets maskAt check what
 * follows; the tests for either form and WithoutMasks are built on that scan. CarryMaskSwitch uses
 * them to pick the entries of a copy of prev that take over cur's values.
 */
#include "compare/maskswitch.h"

#include <map>

#include "inv/watch.h"

namespace compare {

namespace {

constexpr std::string_view kEnvironment = "(image)/environment";
constexpr std::string_view kMask = "[hidden ";
constexpr std::string_view kKeyed = "keyed ";
constexpr size_t kDigits = 8;

bool lowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The length of the mask at text[at] ("[hidden " already seen there), and
// whether it is keyed; 0 when what follows is no mask.
size_t maskAt(std::string_view text, size_t at, bool* keyed) {
  std::string_view rest = text.substr(at + kMask.size());
  *keyed = rest.starts_with(kKeyed);
  if (*keyed) rest.remove_prefix(kKeyed.size());
  // The size test must come first, as it makes reading the ninth character valid. Uppercase digits
  // make it no mask.
  if (rest.size() <= kDigits || rest[kDigits] != ']' || !lowerHex(rest.substr(0, kDigits))) return 0;
  // "[hidden 1a2b3c4d]" gives 8 + 8 + 1 = 17, and the keyed form 6 more, 23.
  return kMask.size() + (*keyed ? kKeyed.size() : 0) + kDigits + 1;
}

// Calls each(at, length, keyed) for every mask in text.
template <class F>
void eachMask(std::string_view text, F each) {
  for (size_t at = text.find(kMask); at != std::string_view::npos; at = text.find(kMask, at + 1)) {
    bool keyed = false;
    if (const size_t n = maskAt(text, at, &keyed); n > 0) each(at, n, keyed);
  }
}

bool hasKeyedMask(std::string_view text) {
  bool found = false;
  eachMask(text, [&](size_t, size_t, bool keyed) { found = found || keyed; });
  return found;
}

bool switched(const inv::Entry& e) { return e.Path == kEnvironment && HasUnkeyedMask(e.Note); }

}  // namespace

bool HasUnkeyedMask(std::string_view text) {
  bool found = false;
  eachMask(text, [&](size_t, size_t, bool keyed) { found = found || !keyed; });
  return found;
}

std::string WithoutMasks(std::string_view text) {
  std::string out;
  size_t from = 0;
  eachMask(text, [&](size_t at, size_t n, bool) {
    if (at < from) return;
    out.append(text.substr(from, at - from));
    out.append("[hidden]");
    from = at + n;
  });
  // Adds the text after the last mask, or the whole text when there was none.
  out.append(text.substr(from));
  return out;
}

std::optional<inv::Inventory> CarryMaskSwitch(const inv::Inventory& cur, const inv::Inventory& prev) {
  bool any = false;
  for (const auto& e : prev.Entries) any = any || switched(e);
  if (!any) return std::nullopt;
  auto [rc, ac, rp, ap] = inv::rootPair(cur, prev);
  // Only environments whose masks are all keyed qualify, so a carried note never brings an unkeyed
  // mask back in.
  std::map<std::string, const inv::Entry*> now;
  for (const auto& e : cur.Entries)
    if (e.Path == kEnvironment && hasKeyedMask(e.Note) && !HasUnkeyedMask(e.Note))
      now.emplace(inv::entryKey(rc, ac, e), &e);
  inv::Inventory out = prev;
  for (auto& e : out.Entries) {
    if (!switched(e)) continue;
    auto it = now.find(inv::entryKey(rp, ap, e));
    if (it == now.end()) continue;
    const inv::Entry& n = *it->second;
    // A difference outside the masks leaves the old entry as it was, so the change still shows.
    if (WithoutMasks(e.Note) != WithoutMasks(n.Note)) continue;
    e.Note = n.Note;
    // Digest and size must follow the note, or a comparison by digest would still see a change.
    e.SHA256 = n.SHA256;
    e.Size = n.Size;
  }
  return out;
}

}  // namespace compare

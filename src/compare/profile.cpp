#include "compare/profile.h"

#include <algorithm>
#include <set>

#include "compare/reconcile.h"
#include "compare/splice.h"
#include "inv/watch.h"

namespace compare {

namespace {

// Over an entry's own texts or an actor's copies alike, so that asking
// about an entry copies none of its powers.
template <class List>
bool anyActionable(const List& caps) {
  return std::any_of(caps.begin(), caps.end(), [](std::string_view c) { return actionable(c); });
}

void byPowersThenPath(std::vector<Actor>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Actor& a, const Actor& b) {
    if (a.Caps.size() != b.Caps.size()) return a.Caps.size() > b.Caps.size();
    return a.Path < b.Path;
  });
}

}  // namespace

std::pair<std::string, bool> standoutReason(const inv::Entry& e) {
  if (inv::AgentInstruction(e.Path)) return {"an AI coding assistant reads this and follows it", false};
  if (!e.Link.empty() && inv::LinkEscapes(e.Path, e.Link)) {
    return {"a shortcut pointing at " + e.Link + ", outside what was checked", false};
  }
  if (e.Mode & 3) return {"it runs with its owner's privileges, not yours", false};
  if (anyActionable(e.Caps) && (inv::IsImageSettings(e.Path) || inv::IsEntryPoint(e.Path))) {
    return {"this runs during a build or an install", true};
  }
  if (std::any_of(e.Caps.begin(), e.Caps.end(), [](const std::string& c) { return isLoud(c); })) {
    return {"", true};
  }
  return {"", false};
}

Profile BuildProfile(const inv::Inventory& inv, ProfileLists lists) {
  Profile p;
  // Neighbours mostly share a format: the count last added to is tried first.
  auto format = p.Formats.end();
  for (const auto& e : inv.Entries) {
    // A container whose members were all read is seen through its members;
    // one that could not be opened is itself what the profile shows.
    if (!isCompared(e)) continue;
    ++p.Files;
    if (!e.Format.empty()) {
      if (format == p.Formats.end() || format->first != e.Format.view()) format = p.Formats.try_emplace(e.Format).first;
      ++format->second;
    }
    // Most entries are listed nowhere: an entry's actor, and the name it
    // is shown by, are made only for the lists it goes on.
    // A member is named with its container, as every other list names it.
    std::string shown;
    const auto name = [&]() -> const std::string& {
      if (shown.empty()) shown = inv::ShownPath(e, "");
      return shown;
    };
    auto [note, powers] = standoutReason(e);
    if (!note.empty() || powers) {
      p.Standouts.push_back(Actor{name(), e.Format, e.Caps, e.Size, std::move(note), powers});
    }
    if (!e.Sealed.empty()) {
      p.Unopened.push_back(Actor{name(), e.Format, {e.Sealed}, e.Size, "", false});
    } else if (!e.Caps.empty() &&
               (!e.Sections.empty() ||
                std::find(e.Caps.begin(), e.Caps.end(), "code-hidden") != e.Caps.end())) {
      p.Compiled.push_back(Actor{name(), e.Format, e.Caps, e.Size, "", false});
    } else if (anyActionable(e.Caps)) {
      p.Marked.push_back(Actor{name(), e.Format, e.Caps, e.Size, "", false});
    } else if (lists.opaque && !e.Text && e.Size > 0 && e.Caps.empty()) {
      p.Opaque.push_back(Actor{name(), e.Format, {}, e.Size, "", false});
    }
  }
  byPowersThenPath(p.Compiled);
  byPowersThenPath(p.Marked);
  byPowersThenPath(p.Standouts);
  std::stable_sort(p.Opaque.begin(), p.Opaque.end(),
                   [](const Actor& a, const Actor& b) { return a.Size > b.Size; });
  std::stable_sort(p.Unopened.begin(), p.Unopened.end(),
                   [](const Actor& a, const Actor& b) { return a.Path < b.Path; });
  return p;
}

std::vector<FirstSeen> Timeline(const std::vector<inv::Inventory>& inventories,
                                const std::vector<std::string>& versions) {
  std::vector<FirstSeen> out;
  if (inventories.size() < 2) return out;
  struct Seen {
    int count = 0;
    std::set<std::string> caps;
  };
  std::map<std::string, Seen> keys;
  for (size_t i = 0; i < inventories.size(); ++i) {
    const auto& inv = inventories[i];
    inv::KeyRoot root = keyRootFor(inv.Entries);
    for (const auto& e : inv.Entries) {
      if (e.Container) continue;
      std::string key = inv::CompareKey(root, e);
      Seen& s = keys[key];
      ++s.count;
      for (const auto& c : e.Caps) {
        if (!s.caps.insert(c).second || i == 0) continue;
        out.push_back(FirstSeen{showKey(key), c, i < versions.size() ? versions[i] : "", s.count - 1});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FirstSeen& a, const FirstSeen& b) {
    if (a.Absent != b.Absent) return a.Absent > b.Absent;
    return a.Path < b.Path;
  });
  return out;
}

}  // namespace compare

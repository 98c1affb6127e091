/*
 * Compares one inventory with another, or with a set of causes, and turns the differences into
 * findings, gone files or sentences. The two-sided comparisons share one path: RootPair gives a
 * key root for each side, the older side is indexed by CompareKey, and the current entries are
 * walked in order and looked up in that index. GainedCapsExplained starts from the findings of
 * GainedCaps and takes away what the causes account for. The indexes often hold pointers into the
 * inventories, so these must stay unchanged during a call.
 */
#include "compare/reconcile.h"

#include <algorithm>

#include <fmt/format.h>

#include "compare/splice.h"
#include "inv/watch.h"

namespace compare {

// The std::less<> comparator lets isLoud look up a string_view without building a string.
const std::set<std::string, std::less<>>& loudCaps() {
  static const std::set<std::string, std::less<>> caps = {
      "shell-pipe",  "network-shell", "encoded-command",     "user-files",   "secrets",
      "recon",       "blockchain-c2", "hidden-text",         "wallet",       "mining",
      "persistence", "self-publish",  "hijack-loader",       "doc-autorun",  "hidden-url",
      "magic-gate",  "input-exec",    "auth-bypass",         "priv-assign",  "runaway-loop",
      "toolchain-downgrade",          "trust-changed",
  };
  return caps;
}

bool isLoud(std::string_view cap) { return loudCaps().contains(cap); }

// ModeGain asks this before it reports a new permission to run, so a plain text file with none of
// these powers gets no such sentence. An entry that is sealed or has sections counts whatever its
// powers are.
bool CanAct(const inv::Entry& e) {
  if (!e.Sealed.empty() || !e.Sections.empty()) return true;
  if (!e.Text && e.Size > 0) return true;
  for (const auto& c : e.Caps) {
    // These two powers are not in the loud list, so they are named here.
    if (isLoud(c) || c == "fetch" || c == "websocket") return true;
  }
  return false;
}

std::string showKey(std::string_view key) { return inv::DisplayKey(key); }

std::string callNoun(std::string_view cap) {
  static const std::map<std::string, std::string, std::less<>> nouns = {
      {"exec", "the programs it runs"},
      {"fetch", "its download calls"},
      {"secrets", "the saved passwords it reads"},
      {"shell-pipe", "the things it downloads and runs straight away"},
      {"user-files", "the personal files it reaches into"},
      {"decode-run", "the data it unscrambles"},
      {"run-script", "the scripts it runs"},
      {"persistence", "the places it sets itself to start again from"},
      {"network-shell", "its remote shell calls"},
      {"encoded-command", "the commands it hides behind encoding"},
  };
  // A power without a phrase is still worded: "mining" gives "its mining calls".
  if (auto it = nouns.find(cap); it != nouns.end()) return it->second;
  return "its " + std::string(cap) + " calls";
}

// A container with no sealed reason is left out because its members stand for it. One with a
// reason stays in, or its unread contents would go unmentioned.
bool isCompared(const inv::Entry& e) { return !(e.Container && e.Sealed.empty()); }

namespace {

// Entries under one side's key root; a later entry under the same key wins.
template <class F>
auto keyed(const inv::Inventory& inv, const inv::KeyRoot& root, F&& pick) {
  // The type of pick's result becomes the map's value type. The call inside decltype is never run,
  // so an empty inventory is fine here.
  std::map<std::string, decltype(pick(inv.Entries.front()))> out;
  for (const auto& e : inv.Entries) out.insert_or_assign(inv::CompareKey(root, e), pick(e));
  return out;
}

bool hasCap(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

}  // namespace

// Matches by digest alone, so a file that was merely moved or renamed since a cause is not
// reported.
std::vector<Finding> Reconcile(const inv::Inventory& target, const std::vector<inv::Inventory>& causes) {
  std::set<std::string> have;
  for (const auto& c : causes) {
    for (const auto& e : c.Entries) have.insert(e.SHA256);
  }
  std::vector<Finding> out;
  for (const auto& e : target.Entries) {
    if (have.contains(e.SHA256) || !isCompared(e)) continue;
    Finding f;
    f.Entry = e;
    f.Reason = e.Sealed.empty() ? "no upstream step contains this content"
                                : "nothing inside it was read: " + e.Sealed;
    out.push_back(std::move(f));
  }
  return out;
}

// Sorts compared entries into changed and gone. Changed ones keep the order of cur, while gone
// ones are ordered by their display path.
PathChanges ReconcilePaths(const inv::Inventory& cur, const inv::Inventory& prev) {
  auto [rc, rp] = inv::RootPair(cur, prev);
  std::map<std::string, const inv::Entry*> old;
  for (const auto& e : prev.Entries) {
    if (isCompared(e)) old.insert_or_assign(inv::CompareKey(rp, e), &e);
  }
  PathChanges out;
  std::set<std::string> seen;
  for (const auto& e : cur.Entries) {
    if (!isCompared(e)) continue;
    std::string key = inv::CompareKey(rc, e);
    auto it = old.find(key);
    // The key is moved away only after the lookup, which needs it whole.
    seen.insert(std::move(key));
    // Digest and mode must both match, so a change of permissions alone is reported too.
    if (it != old.end() && it->second->SHA256 == e.SHA256 && it->second->Mode == e.Mode) continue;
    Finding f;
    f.New = it == old.end();
    f.Entry = e;
    // The sealed reason takes precedence over the others, for new and changed files alike; New
    // still tells the two apart.
    if (!e.Sealed.empty()) {
      f.Reason = "it changed, and nothing inside it was read: " + e.Sealed;
    } else if (f.New) {
      f.Reason = "this path did not exist last time";
    } else if (it->second->SHA256 != e.SHA256) {
      f.Reason = "the file at this path changed";
    } else {
      f.Reason = "the file at this path is unchanged, but what it is allowed to do is not";
    }
    out.changed.push_back(std::move(f));
  }
  for (const auto& [key, e] : old) {
    // The entry is copied, so the result does not depend on prev afterwards.
    if (!seen.contains(key)) out.gone.push_back(Gone{showKey(key), *e});
  }
  // The map is in order of raw keys, which need not be the order of the displayed paths.
  std::stable_sort(out.gone.begin(), out.gone.end(),
                   [](const Gone& a, const Gone& b) { return a.Path < b.Path; });
  return out;
}

bool SamePaths(const inv::Inventory& a, const inv::Inventory& b) {
  auto [ra, rb] = inv::RootPair(a, b);
  std::map<std::string, std::string> want;
  for (const auto& e : b.Entries) {
    if (isCompared(e)) want.insert_or_assign(inv::CompareKey(rb, e), fmt::format("{}|{}", e.SHA256, e.Mode));
  }
  // Distinct keys are counted, so a key that appears twice on one side
  // cannot stand in for a key the other side lacks.
  std::set<std::string> passed;
  for (const auto& e : a.Entries) {
    if (!isCompared(e)) continue;
    std::string key = inv::CompareKey(ra, e);
    auto it = want.find(key);
    if (it == want.end() || it->second != fmt::format("{}|{}", e.SHA256, e.Mode)) return false;
    passed.insert(std::move(key));
  }
  // Each key of a was found in b by now, so equal counts mean neither side has an extra one. If a
  // lists x twice and b holds x and y, this is 1 against 2, and the answer is false.
  return passed.size() == want.size();
}

PathSentences ModeGain(const inv::Inventory& cur, const inv::Inventory& prev) {
  auto [rc, rp] = inv::RootPair(cur, prev);
  auto old = keyed(prev, rp, [](const inv::Entry& e) { return e.Mode; });
  PathSentences out;
  for (const auto& e : cur.Entries) {
    auto it = old.find(inv::CompareKey(rc, e));
    // A file with no earlier entry has no mode to gain from, so it gets no sentence.
    if (it == old.end()) continue;
    // Keeps the bits that are set now and were not before: from 4 to 5 leaves 1, the setuid
    // sentence alone. Bits that were lost say nothing.
    uint32_t gained = e.Mode & ~it->second;
    std::vector<std::string> says;
    if (gained & 1) says.push_back("it now runs as its owner whoever starts it (setuid)");
    if (gained & 2) says.push_back("it now runs as its group whoever starts it (setgid)");
    if ((gained & 4) && CanAct(e)) says.push_back("it is allowed to run now. It was not before");
    if (!says.empty()) out.insert_or_assign(inv::EntryID(e), std::move(says));
  }
  return out;
}

std::map<std::string, LinkNote> LinkChanges(const inv::Inventory& cur, const inv::Inventory& prev) {
  auto [rc, rp] = inv::RootPair(cur, prev);
  std::map<std::string, std::string> old;
  for (const auto& e : prev.Entries) {
    if (!e.Link.empty()) old.insert_or_assign(inv::CompareKey(rp, e), e.Link);
  }
  std::map<std::string, LinkNote> out;
  for (const auto& e : cur.Entries) {
    if (e.Link.empty()) continue;
    auto it = old.find(inv::CompareKey(rc, e));
    if (it != old.end() && it->second == e.Link) continue;
    bool escapes = inv::LinkEscapes(e.Path, e.Link);
    // A link that stays inside is noted only at a path that matters by itself: an entry point,
    // image settings or agent instructions.
    if (!escapes && !inv::IsEntryPoint(e.Path) && !inv::IsImageSettings(e.Path) && !inv::AgentInstruction(e.Path)) continue;
    // The second field is also true for a path that existed before without being a link, since old
    // holds links alone.
    out.insert_or_assign(inv::EntryID(e), LinkNote{e.Link, it == old.end(), escapes});
  }
  return out;
}

PathSentences CountJumps(const inv::Inventory& cur, const inv::Inventory& prev) {
  auto [rc, rp] = inv::RootPair(cur, prev);
  auto old = keyed(prev, rp, [](const inv::Entry& e) { return &e.Counts; });
  PathSentences out;
  for (const auto& e : cur.Entries) {
    if (e.Counts.empty()) continue;
    auto it = old.find(inv::CompareKey(rc, e));
    if (it == old.end()) continue;
    std::vector<std::string> says;
    for (const auto& [cap, d] : e.Counts) {  // std::map: ascending byte order
      auto o = it->second->find(cap);
      int64_t c = o == it->second->end() ? 0 : o->second;
      // Both tests must hold. From 1, a count of 3 is triple but only 2 more, so 4 is the first to
      // pass; from 2 it takes 6. A count that was zero or absent is no jump, whatever it is now.
      if (c != 0 && d >= 3 * c && d - c >= 3) {
        says.push_back(fmt::format("{} went from {} to {}", callNoun(cap), c, d));
      }
    }
    if (!says.empty()) out.insert_or_assign(inv::EntryID(e), std::move(says));
  }
  return out;
}

// Watches content only: a change of mode at a watched path gives no finding here. The glob is
// matched against the entry's own path, while the pairing uses its key.
std::vector<Finding> Changed(const inv::Watch& watch, const inv::Inventory& cur, const inv::Inventory& base) {
  auto [rc, rb] = inv::RootPair(cur, base);
  auto old = keyed(base, rb, [](const inv::Entry& e) { return &e.SHA256; });
  std::vector<Finding> out;
  for (const auto& e : cur.Entries) {
    if (!watch.match(e.Path)) continue;
    auto it = old.find(inv::CompareKey(rc, e));
    Finding f;
    f.Entry = e;
    if (it == old.end()) {
      f.Reason = "new build or install entry point";
    } else if (*it->second != e.SHA256) {
      f.Reason = "build or install entry point changed";
    } else {
      continue;
    }
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding& a, const Finding& b) { return a.Entry.Path < b.Entry.Path; });
  return out;
}

std::vector<Finding> GainedCaps(const inv::Watch& watch, const inv::Inventory& cur, const inv::Inventory& base) {
  auto [rc, rb] = inv::RootPair(cur, base);
  auto old = keyed(base, rb, [](const inv::Entry& e) { return &e.Caps; });
  std::vector<Finding> out;
  for (const auto& e : cur.Entries) {
    if (e.Container || e.Caps.empty() || !watch.match(e.Path)) continue;
    auto it = old.find(inv::CompareKey(rc, e));
    bool isNew = it == old.end();
    // For a new file this is empty, so all its powers count as gained.
    const std::vector<std::string> was = isNew ? std::vector<std::string>() : it->second->vec();
    std::vector<std::string> raw;
    for (const auto& c : e.Caps) {
      if (!hasCap(was, c)) raw.push_back(c);
    }
    // The toolchain step runs first and the trust step works on its result. What is left decides
    // whether there is a finding at all.
    auto gained = resolveTrustAnchors(resolveToolchainPins(raw, was), was, isNew);
    if (gained.empty() || !worthReading(gained, e)) continue;
    Finding f;
    f.Entry = e;
    if (!isNew) {
      // The reason has to be built before the next line moves the list away.
      f.Reason = "gained " + joinWords(gained);
      f.Gained = std::move(gained);
    } else {
      f.New = true;
      // A new file is listed with its own powers after withoutToolchainPins, not with the gained
      // list that let it through.
      f.Gained = withoutToolchainPins(e.Caps);
      f.Reason = "new file, carries " + joinWords(f.Gained);
    }
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding& a, const Finding& b) { return a.Entry.Path < b.Entry.Path; });
  return out;
}

// Drops findings, or single powers within them, that some cause already shows. With no causes, the
// findings of GainedCaps are returned as they are.
std::vector<Finding> GainedCapsExplained(const inv::Watch& watch, const inv::Inventory& target,
                                         const inv::Inventory& base, const std::vector<inv::Inventory>& causes) {
  auto findings = GainedCaps(watch, target, base);
  if (causes.empty()) return findings;
  std::map<std::string, std::set<std::string>> explained;
  std::set<std::string> digests;
  for (const auto& c : causes) {
    std::string root = inv::CommonRoot(c);
    for (const auto& e : c.Entries) {
      // Each cause is stripped of its own root, so the same file lines up across differently named
      // top folders. Powers from all causes at one path are pooled.
      auto& set = explained[inv::StripRoot(e.Path, root)];
      set.insert(e.Caps.begin(), e.Caps.end());
      if (!e.SHA256.empty()) digests.insert(e.SHA256);
    }
  }
  std::string own = inv::CommonRoot(target);
  std::vector<Finding> out;
  for (auto& f : findings) {
    // The same content in a cause explains the whole finding, whatever its path. Empty digests are
    // kept out on both sides, as two of them would match without showing equal content.
    if (!f.Entry.SHA256.empty() && digests.contains(f.Entry.SHA256)) continue;
    auto it = explained.find(inv::StripRoot(f.Entry.Path, own));
    // A path can be listed with no powers at all, because the lookup above creates its set before
    // filling it; that explains nothing.
    if (it == explained.end() || it->second.empty()) {
      out.push_back(std::move(f));
      continue;
    }
    std::vector<std::string> left;
    for (const auto& g : f.Gained) {
      // If fetch and exec were gained and a cause has fetch at this path, only exec is left. A
      // finding with nothing left is dropped.
      if (!it->second.contains(g)) left.push_back(g);
    }
    if (left.empty()) continue;
    f.Gained = std::move(left);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace compare

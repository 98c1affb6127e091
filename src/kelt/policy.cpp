/*
 * Reads deny rules, matches them with an inventory and prints the hits; it also prints the files
 * that hold uncommon combinations of powers. takeDenyFlags pulls the rule texts out of a command's
 * words, and parsePolicy turns them into rules, using the matching list of places to say where a
 * bad one stands. policy::check then yields sorted hits for printPolicy. Rules that could never
 * match are refused during parsing, because a rule without hits looks just like a tree that
 * passes.
 */
#include "kelt/policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "compare/shapes.h"
#include "console/ui.h"
#include "detect/caps.h"
#include "inv/watch.h"
#include "platform/fileio.h"
#include "platform/quote.h"
#include "platform/unicode.h"

namespace kelt {

using namespace console;

namespace {

// A deny-list is a few lines a person wrote; a few MiB is far past any.
constexpr size_t kMaxRuleFile = size_t{4} << 20;
constexpr std::string_view kNeedsPower = "--deny needs a power, like --deny network-shell";
constexpr std::string_view kNeedsFile = "--deny-from needs a file to read";

// Powers that exist only as the difference between two versions. A rule
// asks what one tree holds, so it could never see them; they are refused
// rather than accepted and silently never matched.
constexpr std::string_view kComparisonOnly[] = {"toolchain-downgrade", "trust-changed"};

bool comparisonOnly(std::string_view p) {
  return std::find(std::begin(kComparisonOnly), std::end(kComparisonOnly), p) != std::end(kComparisonOnly);
}

// Trims white space as the rest of the program does (Unicode spaces too).
std::string trim(std::string_view s) {
  // b stays npos until the first character that is not a space, and e ends just past the last one,
  // so inner spaces survive: " a b " gives b = 1 and e = 4. Text made of spaces alone gives "".
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    const char32_t c = platform::utf8::Decode(s, i, &n);
    if (!platform::utf8::IsSpace(c)) {
      if (b == std::string_view::npos) b = i;
      e = i + n;
    }
    i += n;
  }
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, e - b));
}

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) s += sep;
    s += v[i];
  }
  return s;
}

}  // namespace

std::string policyRule::String() const { return Glob.empty() ? Cap : Cap + ":" + Glob; }

// parsePolicy and capsHint both take their list from here, so a power that is refused as a rule is
// not suggested either.
std::vector<std::string> deniablePowers() {
  std::vector<std::string> out;
  for (auto& p : detect::KnownCaps()) {
    if (!comparisonOnly(p)) out.push_back(std::move(p));
  }
  return out;
}

// When wheres is given, it gains one "path:line" for each rule returned, in the same order. It is
// added to and not cleared, so several files can share one list.
platform::Result<std::vector<std::string>> loadPolicyFile(const std::string& path, std::vector<std::string>* wheres) {
  // A pipe, a device or a giant never stands in for a list of rules.
  auto data = platform::ReadBoundedFile(path, kMaxRuleFile);
  if (!data) return platform::Fail(platform::Error::Wrap(fmt::format("cannot read the deny-list at {}", path), data.error()));
  std::vector<std::string> lines;
  std::string_view rest = *data;
  // Blank lines and comments count too, so the number is the line's place in the file.
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t nl = rest.find('\n');
    const std::string line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The line is already trimmed, so an indented "#" starts a comment as well. A "#" after a rule
    // does not; it stays part of the rule.
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
    if (wheres != nullptr) wheres->push_back(fmt::format("{}:{}", path, number));
  }
  if (lines.empty()) {
    return platform::Fail(fmt::format(
        "{} holds no rules, so nothing would be denied. An empty deny-list is almost always a mistake", path));
  }
  return lines;
}

// rules and wheres must stay the same length, since parsePolicy pairs them by index. A rule from
// the command line gets an empty place, one from a file its path and line. Other words go to rest
// in their order.
platform::Result<DenyWords> takeDenyFlags(const std::vector<std::string>& words) {
  DenyWords d;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--deny") {
      if (i + 1 >= words.size()) return platform::Fail(std::string(kNeedsPower));
      // The next word is taken as the rule whatever it looks like, even if it starts with dashes.
      d.rules.push_back(words[++i]);
      d.wheres.emplace_back();
    } else if (w.starts_with("--deny=")) {
      // 7 is the length of "--deny=", as 12 below is that of "--deny-from=".
      if (w.size() == 7) return platform::Fail(std::string(kNeedsPower));
      d.rules.push_back(w.substr(7));
      d.wheres.emplace_back();
    } else if (w == "--deny-from" || w.starts_with("--deny-from=")) {
      std::string file;
      if (w == "--deny-from") {
        if (i + 1 >= words.size()) return platform::Fail(std::string(kNeedsFile));
        file = words[++i];
      } else {
        file = w.substr(12);
      }
      if (file.empty()) return platform::Fail(std::string(kNeedsFile));
      // loadPolicyFile adds the places itself, so only the rules are appended here; adding places
      // again would shift the pairs.
      auto lines = loadPolicyFile(file, &d.wheres);
      if (!lines) return std::unexpected(lines.error());
      d.rules.insert(d.rules.end(), lines->begin(), lines->end());
      continue;
    } else {
      d.rest.push_back(w);
    }
  }
  return d;
}

std::string capsHint(const std::string& word) {
  const auto known = deniablePowers();
  std::string best;
  size_t best_d = 0;
  for (const auto& p : known) {
    const size_t d = editDistance(word, p);
    // The first name is taken at any distance, later ones only when strictly closer, so the
    // earlier name wins a tie.
    if (best.empty() || d < best_d) {
      best = p;
      best_d = d;
    }
  }
  // More than three edits away is too far for a useful guess, so just the list is given.
  if (best.empty() || best_d > 3) return "The powers are: " + joined(known, ", ");
  return "Did you mean " + best + "?\nThe full list: " + joined(known, ", ");
}

namespace {

// The rules of one rule text, added to pol.
platform::Status addRules(const std::string& text, const std::vector<std::string>& known, policy& pol) {
  // One text can hold several rules separated by commas. The split at commas comes first, so a
  // path pattern cannot contain one, and empty parts, as in "a,,b", are skipped.
  std::string_view rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string part = trim(rest.substr(0, comma));
    const bool last = comma == std::string_view::npos;
    if (!last) rest = rest.substr(comma + 1);
    if (!part.empty()) {
      std::string cap, glob;
      bool has_colon = false;
      if (const size_t colon = part.find(':'); colon != std::string::npos) {
        has_colon = true;
        cap = trim(std::string_view(part).substr(0, colon));
        glob = trim(std::string_view(part).substr(colon + 1));
      } else {
        cap = part;
      }
      cap = platform::utf8::ToLower(cap);
      if (cap.empty()) return platform::Fail(fmt::format("--deny {} names no power", platform::Quote(part)));
      if (cap == "?" || cap == "list" || cap == "help") {
        return platform::Fail("the powers you can deny are:\n  " + joined(known, "\n  "));
      }
      // known leaves these powers out, so this test must come before the lookup, which would call
      // them unknown.
      if (comparisonOnly(cap)) {
        return platform::Fail(fmt::format(
            "{} is a change between two versions, not something a file holds, so a deny rule could "
            "never match it. kelt already reports it whenever it finds it",
            platform::Quote(cap)));
      }
      if (std::find(known.begin(), known.end(), cap) == known.end()) {
        return platform::Fail(fmt::format("{} is not a power kelt reads.\n{}", platform::Quote(cap), capsHint(cap)));
      }
      // An empty pattern means everywhere, so has_colon is needed to tell "network-shell" from an
      // unfinished "network-shell:".
      if (has_colon && glob.empty()) {
        return platform::Fail(fmt::format(
            "--deny {} ends at the colon, so it names no path. Drop the colon to deny {} everywhere",
            platform::Quote(part), cap));
      }
      // A pattern that does not parse matches nothing, so the rule would
      // pass every tree, --gate included, without a word.
      if (!glob.empty() && !inv::GlobWellFormed(glob)) {
        return platform::Fail(fmt::format(
            "--deny {} holds a path pattern that is not well formed (a \"[\" left open or a \"\\\" at the "
            "end), so it could never match. Fix the pattern",
            platform::Quote(part)));
      }
      // Paths are matched as they lie inside the folder, so a pattern
      // from the root or from "." never matches one, and the rule would
      // pass every tree, --gate included, without a word.
      if (glob.starts_with('/') || glob.starts_with("./") || glob.starts_with("../") || glob == "." ||
          glob == ".." || glob.find("/./") != std::string::npos || glob.find("/../") != std::string::npos) {
        return platform::Fail(fmt::format(
            "--deny {} names its path from the root or with \".\" or \"..\", but paths are matched as they "
            "lie inside the folder (\"scripts/a.sh\", or \"**/a.sh\" anywhere), so it could never match. "
            "Write the path from inside the folder",
            platform::Quote(part)));
      }
      // check() records a hit for each rule that matches, so a rule kept twice would list its
      // files twice.
      const bool repeat = std::any_of(pol.Rules.begin(), pol.Rules.end(),
                                      [&](const policyRule& r) { return r.Cap == cap && r.Glob == glob; });
      if (!repeat) pol.Rules.push_back(policyRule{cap, glob, part});
    }
    if (last) break;
  }
  return {};
}

}  // namespace

// Stops at the first text that fails and returns no policy, so a caller never works with half of
// the rules.
platform::Result<policy> parsePolicy(const std::vector<std::string>& texts, const std::vector<std::string>& wheres) {
  const auto known = deniablePowers();
  policy pol;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto added = addRules(texts[i], known, pol);
    if (added) continue;
    // A rule read from a file is named by its file and line, so a person
    // with a long list knows which line to fix.
    if (i < wheres.size() && !wheres[i].empty()) {
      return platform::Fail(wheres[i] + ": " + added.error().message());
    }
    return std::unexpected(added.error());
  }
  return pol;
}


// Gives one hit for each pair of entry and rule, so a file with two denied powers appears twice. A
// missing inventory or an empty rule list gives no hits.
std::vector<policyHit> policy::check(const inv::Inventory* inventory, const std::string& top) const {
  std::vector<policyHit> hits;
  if (inventory == nullptr || Rules.empty()) return hits;
  for (const auto& e : inventory->Entries) {
    std::string shown = e.Path;
    // The character after top must be a slash: with top "pkg", "pkg/a.sh" is shown as "a.sh",
    // while "pkg2/a.sh" stays whole. The size test keeps that index inside the path.
    if (!top.empty() && e.Path.size() > top.size() && e.Path.starts_with(top) && e.Path[top.size()] == '/') {
      shown = e.Path.substr(top.size() + 1);
    }
    for (const auto& r : Rules) {
      // Both forms of the path are tried, so a pattern can be written with or without the top
      // folder.
      const bool applies = r.Glob.empty() || inv::PathMatches(r.Glob, shown) || inv::PathMatches(r.Glob, e.Path);
      if (!applies) continue;
      if (std::find(e.Caps.begin(), e.Caps.end(), r.Cap) == e.Caps.end()) continue;
      hits.push_back(policyHit{shown, e.Archive, r, e.Path});
    }
  }
  // Stable, so that hits equal in both keys keep the inventory's own order
  // and the same tree always prints the same block.
  std::stable_sort(hits.begin(), hits.end(), [](const policyHit& a, const policyHit& b) {
    if (a.Rule.Cap != b.Rule.Cap) return a.Rule.Cap < b.Rule.Cap;
    return a.Path < b.Path;
  });
  return hits;
}

// Without rules nothing is printed. Rules without hits still get a line that repeats them, so the
// reader sees they were applied.
void printPolicy(const std::vector<policyHit>& hits, const policy& p) {
  if (p.empty()) return;
  if (hits.empty()) {
    std::vector<std::string> forms;
    for (const auto& r : p.Rules) forms.push_back(r.String());
    Print("  {}\n\n", dim(fmt::format("your deny-list ({}) matched nothing here", joined(forms, ", "))));
    return;
  }
  // A member of two different containers is two files, so the count keys
  // on the archive as well as the path.
  std::set<std::pair<std::string, std::string>> files;
  // The set counts a file once even when several rules hit it.
  for (const auto& h : hits) files.emplace(h.Archive, h.Path);
  const size_t n = files.size();
  blockHeading(red("YOUR RULE"),
               bold(fmt::format("{} {} a power you said must never ship here.", n, n == 1 ? "file holds" : "files hold")));
  Print("\n");
  std::vector<std::string> order;
  for (const auto& h : hits) {
    if (std::find(order.begin(), order.end(), h.Rule.Cap) == order.end()) order.push_back(h.Rule.Cap);
  }
  constexpr size_t kShown = 20;
  for (const auto& cap : order) {
    Print("    {}\n", bold(cap));
    size_t shown = 0, total = 0;
    // The total is counted ahead of the listing so that the cut can say what is left: 25 hits show
    // 20 and leave 5.
    for (const auto& h : hits) {
      if (h.Rule.Cap == cap) ++total;
    }
    for (const auto& h : hits) {
      if (h.Rule.Cap != cap) continue;
      if (shown == kShown) {
        andMore(6, total - shown);
        break;
      }
      std::string line = "      " + screenSafe(h.Path);
      if (!h.Archive.empty()) line += dim("  (inside " + screenSafe(h.Archive) + ")");
      if (!h.Rule.Glob.empty()) line += dim("  [" + cap + ":" + screenSafe(h.Rule.Glob) + "]");
      Print("{}\n", line);
      ++shown;
    }
    Print("\n");
  }
  Print("  {}\n\n", dim("this is your rule, not a kelt verdict. kelt ships no list of bad powers."));
}

// Groups the findings by combination, in the order each name first appears, and lists at most ten
// files under each.
void printShapes(const std::vector<compare::ShapeFinding>& findings, size_t file_count) {
  if (findings.empty()) {
    Print("  {}\n\n", dim("no file here holds a combination worth a second look"));
    return;
  }
  std::vector<std::string> order;
  for (const auto& f : findings) {
    if (std::find(order.begin(), order.end(), f.Shape.Name) == order.end()) order.push_back(f.Shape.Name);
  }
  const size_t n = findings.size();
  blockHeading(dim("UNCOMMON"), bold(fmt::format("{} {} of {} {} a combination that is uncommon.", n,
                                                 n == 1 ? "file" : "files", file_count, n == 1 ? "holds" : "hold")));
  Print("\n");
  constexpr size_t kShown = 10;
  const std::string six(6, ' ');
  for (const auto& name : order) {
    // Each name in order was taken from a finding, so the loop below always sets shape before it
    // is read. The pointer leads into findings, which stays unchanged here.
    const compare::Shape* shape = nullptr;
    size_t total = 0;
    for (const auto& f : findings) {
      if (f.Shape.Name != name) continue;
      if (shape == nullptr) shape = &f.Shape;
      ++total;
    }
    Print("    {}\n", bold(name));
    Print("{}{}\n", six,
          dim(shape->InAttacks + " recorded attacks held this combination. In software nobody attacked: " +
              shape->InHonest + "."));
    size_t shown = 0;
    for (const auto& f : findings) {
      if (f.Shape.Name != name) continue;
      if (shown == kShown) {
        andMore(6, total - shown);
        break;
      }
      std::string line = six + screenSafe(f.Entry.Path);
      if (!f.Entry.Archive.empty()) line += dim("  (inside " + screenSafe(f.Entry.Archive) + ")");
      Print("{}\n", line);
      ++shown;
    }
    Print("{}{}\n\n", six, dim(wrapAt(shape->Says, 68, six)));
  }
  Print("  {}\n", dim("this is what the files can do, not what they are. An honest installer"));
  Print("  {}\n\n", dim("that downloads its own payload holds the same combination."));
}

}  // namespace kelt

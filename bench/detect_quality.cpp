// Detection quality on one tree: walks it as the plain run does (containers
// opened), and
//   - with --labels FILE (path, tab, the powers each file plainly has;
//     "?power" allowed, "!power" plainly there but a known miss),
//     prints each labelled file's misses and unlabelled loud powers, and
//     the recall of the labelled powers, per power and in all;
//   - with --power NAME, lists every file that has that power (loud or
//     not) with the text that gave it, to judge a quiet power's noise;
//   - with --packages, takes every top-level folder of the tree as one
//     package (the corpus layout: a folder per package, holding its
//     package files) and prints, per package, whether a loud power and
//     whether any power but url was found in it, then the totals; with
//     --files-too it also counts the files and their loud share;
//   - always prints the loud files (a power the comparison reports as loud)
//     with the text that gave each loud power, and the loud share of the
//     tree's entries.
// The text is found from the marker a power fired on or, for a power a
// rule or detector gave, by narrowing the file's lines down to the
// smallest run that still gives it. detect_quality.sh runs it over the
// corpus and over real trees.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "compare/reconcile.h"
#include "compare/splice.h"
#include "detect/buildrun.h"
#include "detect/capscan.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/docmention.h"
#include "detect/gaps_rules.h"
#include "detect/init.h"
#include "detect/manifest.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "walk/pipeline.h"
#include "walk/walk.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The powers the scanner and the text detectors give one text, as the
// pipeline merges them for a text file (manifests read as the pipeline
// reads them).
std::set<std::string> textPowers(const std::string& rel, std::string_view whole) {
  std::string command;
  std::string_view text = whole;
  if (auto c = detect::manifestExecBytes(rel, std::string(whole))) {
    command = *c;
    text = command;
  }
  std::set<std::string> out;
  for (auto& c : detect::gateDocAutorun(detect::scanCaps(text), whole.substr(0, 8192))) out.insert(c);
  if (!detect::depSources(rel, whole).empty()) out.insert("fetch");
  if (text.empty()) return out;
  if (!detect::hiddenURLHosts(text).empty() && !detect::hiddenURLsOnlyNamed(rel, text)) out.insert("hidden-url");
  for (const auto& part : {walk::textOnlyCaps(rel, text), detect::buildRunCaps(rel, text), detect::unescapedCaps(text),
                           detect::gapCaps(rel, text)})
    for (const auto& c : part) out.insert(c);
  const auto kept = detect::gateDocMentions(rel, whole.substr(0, 8192), std::vector<std::string>(out.begin(), out.end()));
  return {kept.begin(), kept.end()};
}

std::string shown(std::string_view s, size_t max = 160) {
  std::string out;
  for (unsigned char c : s.substr(0, max)) {
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t s = 0;
  while (s < text.size()) {
    size_t nl = text.find('\n', s);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(s, nl - s));
    s = nl + 1;
  }
  return out;
}

std::string_view joined(std::string_view text, const std::vector<std::string_view>& ls, size_t a, size_t b) {
  size_t from = static_cast<size_t>(ls[a].data() - text.data());
  size_t to = static_cast<size_t>(ls[b].data() + ls[b].size() - text.data());
  return text.substr(from, to - from);
}

// The line around the first occurrence of a marker (plain or wide).
std::string markerLine(std::string_view text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) {
    std::string wide;
    for (char c : marker) {
      wide += c;
      wide += '\0';
    }
    at = text.find(wide);
    if (at == std::string_view::npos) return "(marker " + shown(marker) + ")";
  }
  size_t s = text.rfind('\n', at);
  s = s == std::string_view::npos ? 0 : s + 1;
  if (at - s > 80) s = at - 80;
  size_t e = text.find('\n', at);
  if (e == std::string_view::npos) e = text.size();
  if (e - at > 120) e = at + 120;
  return shown(text.substr(s, e - s), 220);
}

// The smallest run of lines that still gives power p.
std::string ruleLines(const std::string& rel, std::string_view text, const std::string& p) {
  auto ls = lines(text);
  if (ls.empty()) return "";
  auto gives = [&](size_t a, size_t b) { return textPowers(rel, joined(text, ls, a, b)).count(p) > 0; };
  size_t last = ls.size() - 1;
  if (!gives(0, last)) return "(only with the whole content)";
  size_t lo = 0, hi = last;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (gives(0, mid)) hi = mid; else lo = mid + 1;
  }
  size_t end = lo;
  lo = 0, hi = end;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (gives(mid, end)) lo = mid; else hi = mid - 1;
  }
  std::string out;
  size_t shownLines = 0;
  for (size_t i = lo; i <= end; ++i) {
    if (end - lo >= 4 && i == lo + 2) {
      out += " | ...";
      i = end - 1;
      continue;
    }
    out += (shownLines++ ? " | " : "") + shown(ls[i], 140);
  }
  return "lines " + std::to_string(lo + 1) + "-" + std::to_string(end + 1) + ": " + out;
}

struct label {
  std::set<std::string> need, may;
};

std::map<std::string, label> readLabels(const std::string& path) {
  std::map<std::string, label> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string file = line.substr(0, tab), list = line.substr(tab + 1);
    size_t tab2 = list.find('\t');
    if (tab2 != std::string::npos) list = list.substr(0, tab2);
    label l;
    std::stringstream ss(list);
    std::string p;
    while (std::getline(ss, p, ',')) {
      if (p.empty() || p == "-") continue;
      // "!power": plainly there but not found yet, so a miss that counts.
      if (p[0] == '?') l.may.insert(p.substr(1));
      else l.need.insert(p[0] == '!' ? p.substr(1) : p);
    }
    out[file] = l;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, labels, watched;
  bool explain = true, packages = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--labels") == 0 && i + 1 < argc) labels = argv[++i];
    else if (std::strcmp(argv[i], "--quiet") == 0) explain = false;
    else if (std::strcmp(argv[i], "--packages") == 0) packages = true;
    else if (std::strcmp(argv[i], "--power") == 0 && i + 1 < argc) watched = argv[++i];
    else root = argv[i];
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: detect_quality [--labels FILE] [--power NAME] [--quiet] <folder>\n");
    return 2;
  }
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  archive::RegisterReaders();
  walk::Options opts;
  opts.Unpack = true;
  auto walked = walk::Walk("quality", root, opts);
  if (!walked) {
    std::fprintf(stderr, "detect_quality: %s\n", walked.error().message().c_str());
    return 1;
  }
  const auto& entries = walked->Entries;

  size_t loudFiles = 0, watchedFiles = 0;
  std::map<std::string, size_t> loudByPower;
  std::map<std::string, std::pair<size_t, size_t>> recall;  // power: found, labelled
  size_t failures = 0;
  auto lab = labels.empty() ? std::map<std::string, label>{} : readLabels(labels);
  std::set<std::string> seenLabelled;
  struct pkgState {
    bool loud = false, act = false;
    std::set<std::string> powers;
    size_t files = 0, loudFiles = 0;
  };
  std::map<std::string, pkgState> pkgs;
  // Every package counts, also one that gave no entry at all.
  if (packages)
    for (const auto& d : std::filesystem::directory_iterator(root))
      if (d.is_directory()) pkgs[d.path().filename().string()];

  for (const auto& e : entries) {
    std::vector<std::string> loud;
    for (const auto& c : e.Caps)
      if (compare::isLoud(c)) loud.push_back(c);
    std::string key = e.Archive.empty() ? e.Path : e.Archive + " :: " + e.Path;
    std::set<std::string> have(e.Caps.begin(), e.Caps.end());
    std::string content;
    bool haveContent = false;
    auto text = [&]() -> std::string_view {
      if (!haveContent && e.Archive.empty()) content = readFile(root + "/" + e.Path);
      haveContent = true;
      return content;
    };
    auto why = [&](const std::string& p) {
      auto it = e.Triggers.find(p);
      if (it != e.Triggers.end())
        for (const auto& t : it->second)
          if (!t.empty() && t[0] != '@') return "marker " + shown(t) + ": " + markerLine(text(), t);
      std::string rules;
      if (it != e.Triggers.end())
        for (const auto& t : it->second) rules += t + " ";
      if (!e.Archive.empty()) return rules.empty() ? std::string("(member)") : rules;
      if (!e.Text) return rules.empty() ? std::string("(compiled code)") : rules;
      return rules + ruleLines(e.Path, text(), p);
    };
    if (!lab.empty()) {
      auto it = lab.find(e.Path);
      if (it != lab.end() && e.Archive.empty()) {
        seenLabelled.insert(e.Path);
        const label& l = it->second;
        for (const auto& p : l.need) {
          auto& r = recall[p];
          ++r.second;
          if (have.count(p)) {
            ++r.first;
          } else {
            std::printf("MISS   %-34s %s\n", e.Path.c_str(), p.c_str());
            ++failures;
          }
        }
        for (const auto& p : loud) {
          if (l.need.count(p) || l.may.count(p)) continue;
          std::printf("EXTRA  %-34s %s  %s\n", e.Path.c_str(), p.c_str(), why(p).c_str());
          ++failures;
        }
      }
    }
    if (packages) {
      const std::string& from = e.Archive.empty() ? e.Path : std::string(e.Archive);
      auto& st = pkgs[from.substr(0, from.find('/'))];
      ++st.files;
      if (!loud.empty()) ++st.loudFiles;
      st.loud = st.loud || !loud.empty();
      for (const auto& c : e.Caps)
        if (compare::actionable(c)) {
          st.act = true;
          st.powers.insert(c);
        }
    }
    if (!watched.empty() && have.count(watched)) {
      ++watchedFiles;
      std::printf("HAS    %-40s %s\n", key.c_str(), why(watched).c_str());
    }
    if (loud.empty()) continue;
    ++loudFiles;
    for (const auto& p : loud) ++loudByPower[p];
    if (explain && labels.empty()) {
      std::printf("LOUD   %s\n", key.c_str());
      for (const auto& p : loud) std::printf("         %-14s %s\n", p.c_str(), why(p).c_str());
    }
  }
  for (const auto& [path, l] : lab)
    if (!seenLabelled.count(path)) {
      std::printf("NOFILE %s\n", path.c_str());
      ++failures;
    }

  if (!lab.empty()) {
    size_t found = 0, all = 0;
    std::printf("\nrecall per power (found / labelled):\n");
    for (const auto& [p, r] : recall) {
      std::printf("  %-16s %3zu / %-3zu\n", p.c_str(), r.first, r.second);
      found += r.first;
      all += r.second;
    }
    std::printf("recall: %zu / %zu = %.1f%%; %zu labelled files, %zu faults (misses, unlabelled loud powers)\n", found,
                all, all ? 100.0 * static_cast<double>(found) / static_cast<double>(all) : 0.0, lab.size(), failures);
  }
  if (packages) {
    size_t loudPkgs = 0, actPkgs = 0;
    for (const auto& [name, st] : pkgs) {
      std::string list;
      for (const auto& c : st.powers) list += (list.empty() ? "" : ",") + c;
      std::printf("PKG    %s loud=%d act=%d files=%zu loudfiles=%zu powers=%s\n", name.c_str(), st.loud ? 1 : 0,
                  st.act ? 1 : 0, st.files, st.loudFiles, list.empty() ? "-" : list.c_str());
      loudPkgs += st.loud;
      actPkgs += st.act;
    }
    auto share = [&](size_t n) { return pkgs.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(pkgs.size()); };
    std::printf("packages: %zu; a loud power in %zu (%.3f), any power but url in %zu (%.3f)\n", pkgs.size(), loudPkgs,
                share(loudPkgs), actPkgs, share(actPkgs));
  }
  if (!watched.empty()) std::printf("%s: %zu of %zu entries\n", watched.c_str(), watchedFiles, entries.size());
  std::printf("loud: %zu of %zu entries = %.2f%%", loudFiles, entries.size(),
              entries.empty() ? 0.0 : 100.0 * static_cast<double>(loudFiles) / static_cast<double>(entries.size()));
  for (const auto& [p, n] : loudByPower) std::printf(" %s:%zu", p.c_str(), n);
  std::printf("\n");
  return 0;
}

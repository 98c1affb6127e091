/*
 * Reports which powers files hold and how that changes, for one artifact, a series of versions or
 * a pair. Paths become inventories through a walk that also unpacks containers, while diff can
 * load saved inventories instead; compare then works out the findings that are printed here.
 * Versions from a folder are sorted with versionLess before they are walked, because the timeline
 * depends on their order. diffCmd fills the shared denyPolicy, deniedHits and reportPath before it
 * calls a writer, and picks its exit code last.
 */
#include "kelt/versions.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "compare/decide.h"
#include "compare/maskswitch.h"
#include "compare/profile.h"
#include "compare/shapes.h"
#include "console/ui.h"
#include "formats/identify.h"
#include "inv/watch.h"
#include "kelt/frontdoor.h"
#include "kelt/look.h"
#include "kelt/pipeline.h"
#include "kelt/policy.h"
#include "kelt/report.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "report/screen.h"
#include "walk/walk.h"

namespace kelt {

using namespace console;
namespace flags = platform::flags;

namespace {

std::string noun(int64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// Unlike std::isdigit, this accepts negative char values, which bytes above 127 have where char is
// signed, and it ignores the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first rows of a profile list in a path column; the rest counted.
void actorRows(const std::vector<compare::Actor>& actors, size_t shown, size_t width) {
  for (size_t i = 0; i < actors.size() && i < shown; ++i) {
    std::string caps;
    for (const auto& c : actors[i].Caps) caps += (caps.empty() ? "" : ", ") + c;
    Print("  {} {}\n", column(actors[i].Path, width), screenSafe(caps));
  }
  if (actors.size() > shown) Print("  and {} more\n", actors.size() - shown);
}

// The folder's versions: its subfolders and its .tar, .tgz and .zip files.
platform::Result<std::vector<std::string>> versionsIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(platform::Error::FromErrno("open", dir));
  std::vector<std::string> out;
  // readdir returns null both at the end and on failure, and only errno tells the two apart, so it
  // must start at zero.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems do not report an entry's type. lstat does not follow links, so a link to a
    // folder is left out here just as it is when the type is known.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      const std::string full = platform::paths::Join({dir, name});
      folder = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Archives are chosen by name alone and in lower case, so app.ZIP or app.tar.gz is passed
    // over.
    if (folder || name.ends_with(".tar") || name.ends_with(".tgz") || name.ends_with(".zip")) {
      out.push_back(platform::paths::Join({dir, name}));
    }
  }
  // Read before closedir, which may set errno itself.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(platform::Error::Path("readdirent", dir, err));
  // The names are in whatever order the directory gave them; timeline sorts them.
  return out;
}

}  // namespace

// Compares digit runs by value and other bytes one by one. For v1.9 and v1.10 the shared "v1." is
// stepped over, then the run 9 is shorter than 10, so v1.9 comes first, where a plain string
// compare would put it last.
bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!isDigit(a[i]) || !isDigit(b[j])) {
      // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
      continue;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // Both positions are now past any leading zeros, so 007 and 7 leave the same run. A run of
    // nothing but zeros has length 0 here and sorts below any other number.
    size_t ei = i, ej = j;
    while (ei < a.size() && isDigit(a[ei])) ++ei;
    while (ej < b.size() && isDigit(b[ej])) ++ej;
    // Without leading zeros the longer run is the larger number. Nothing is converted to an
    // integer, so a run of any length cannot overflow.
    if (ei - i != ej - j) return ei - i < ej - j;
    // At equal length the first differing digit decides, as in 19 against 21.
    for (size_t k = 0; k < ei - i; ++k) {
      if (a[i + k] != b[j + k]) return a[i + k] < b[j + k];
    }
    i = ei;
    j = ej;
  }
  // At least one side is used up, and the one with less left comes first: 1.2 before 1.2.1. If
  // both are used up the answer is false, which means a tie.
  return a.size() - i < b.size() - j;
}

// Breaks the ties naturalLess leaves between different spellings of a number. 1.01 and 1.1 tie
// there, and the plain compare then puts 1.01 first, so two different names have a fixed order.
bool versionLess(std::string_view a, std::string_view b) {
  if (naturalLess(a, b)) return true;
  if (naturalLess(b, a)) return false;
  return a < b;
}

// Returns the path at exactly width characters, padded on the right or cut on the left so that the
// file name stays visible. Width must be at least 3, the room for the dots. A path of 60
// characters at width 46 loses its first 17 and keeps 43 after the dots.
std::string column(std::string_view path, size_t width) {
  std::string s = screenSafe(path);
  const size_t n = platform::utf8::Length(s);
  if (n > width) {
    // Keep the last width - 3 characters: skip n - (width - 3) from the front.
    size_t skip = n - (width - 3), at = 0;
    // Steps over whole characters, because a cut by bytes could split a multi-byte one.
    for (size_t k = 0; k < skip; ++k) {
      size_t len = 1;
      platform::utf8::Decode(s, at, &len);
      at += len;
    }
    return "..." + s.substr(at);
  }
  return s + std::string(width - n, ' ');
}

// A given inventory file wins, and then path, step and budget are not used. diffCmd has already
// refused a side that names both.
platform::Result<inv::Inventory> loadOrWalk(const std::string& inventoryFile, const std::string& path,
                                            const std::string& step, int64_t budget) {
  if (!inventoryFile.empty()) return inv::Load(inventoryFile);
  walk::Options opts;
  opts.Unpack = true;
  opts.Budget = budget;
  return walk::Walk(step, path, opts);
}

std::string diffTarget(const std::string& newPath, const std::string& newInventory) {
  // Made absolute first, so that "." yields the folder's own name.
  if (!newPath.empty()) return platform::paths::Base(mustAbs(newPath));
  if (!newInventory.empty()) return platform::paths::Base(newInventory);
  return "";
}

void printProfile(std::string_view path, const compare::Profile& p, const std::vector<compare::ShapeFinding>& shapes,
                  bool coverage) {
  Print("{} holds {} files\n\n", screenSafe(path), p.Files);
  // Only the uncommon combinations found are worth a block here.
  if (!shapes.empty()) printShapes(shapes, static_cast<size_t>(p.Files));
  if (!p.Compiled.empty()) {
    Print("{} compiled files, and what they call the system to do:\n", p.Compiled.size());
    actorRows(p.Compiled, 20, 46);
    Print("\n");
  }
  if (!p.Marked.empty()) {
    Print("{} readable files hold command or network markers.\n", p.Marked.size());
    Print("These are weak signals. A language file lists exec because it\n");
    Print("describes a language, so read them, do not react to them:\n");
    actorRows(p.Marked, 10, 46);
    Print("\n");
  }
  if (!p.Unopened.empty()) {
    Print("{} containers could not be opened, so nothing inside them was read:\n", p.Unopened.size());
    for (const auto& a : p.Unopened) {
      std::string why = a.Note;
      // The note is the preferred reason, the first cap stands in for it, and with neither the
      // column stays blank.
      if (why.empty() && !a.Caps.empty()) why = a.Caps[0];
      Print("  {} {}\n", column(a.Path, 52), screenSafe(why));
    }
    Print("\n");
  }
  if (!p.Opaque.empty()) {
    Print("{} files are opaque bytes with no readable content\n", p.Opaque.size());
    // The heading carries the full count, so these five rows are just a sample.
    for (size_t i = 0; i < p.Opaque.size() && i < 5; ++i) {
      Print("  {} {} bytes\n", column(p.Opaque[i].Path, 52), p.Opaque[i].Size);
    }
    Print("\n");
  }
  Print("This is a starting picture, not a clean bill of health.\n");
  Print("Nothing was compared, because no earlier version was given.\n");
  Print("Run kelt timeline with older versions to see when each power appeared.\n");
  if (coverage) {
    const auto row = [](std::string_view label, std::string_view value) {
      // The size test comes before the subtraction because both are unsigned: a label over 22
      // bytes would wrap to a huge count. "files read" has 10 bytes and gets 12 spaces.
      Print("  {}{} {}\n", label, std::string(label.size() < 22 ? 22 - label.size() : 0, ' '), value);
    };
    Print("\ncoverage: what was read, and what could not be\n");
    row("files read", fmt::format("{} {}", p.Files, noun(p.Files, "file", "files")));
    for (const auto& [format, n] : p.Formats) row(screenSafe(format), fmt::format("{} {}", n, noun(n, "file", "files")));
    const auto opaque = static_cast<int64_t>(p.Opaque.size());
    row("not readable", fmt::format("{} {}", opaque, noun(opaque, "file", "files")));
    const auto unopened = static_cast<int64_t>(p.Unopened.size());
    row("unopened containers", fmt::format("{} {}", unopened, noun(unopened, "container", "containers")));
    if (auto missing = formats::MissingFormats(); !missing.empty()) {
      std::string names;
      for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m.Name;
      row("this build cannot open", names);
    }
  }
}

platform::Status profile(const std::vector<std::string>& words) {
  std::string artifact;
  bool coverage = false;
  flags::FlagSet fs("profile", &Err());
  fs.String(&artifact, "artifact", "", "the file or folder to read");
  fs.Bool(&coverage, "coverage", false, "also print what was read and what could not be");
  parseOrFinish(fs, words);
  std::string path = artifact;
  // --artifact wins over a bare path, and only the first bare path is read.
  if (path.empty() && !fs.args().empty()) path = fs.args()[0];
  if (path.empty()) return platform::Fail("profile needs a path, e.g. kelt profile ./dist");
  walk::Options opts;
  opts.Unpack = true;
  auto walked = walk::Walk("profile", path, opts);
  if (!walked) return std::unexpected(walked.error());
  printProfile(path, compare::BuildProfile(*walked), compare::ShapesIn(*walked), coverage);
  return {};
}

// Without --dir the versions keep the order given, which is taken as oldest first. With --dir,
// bare arguments join the folder's entries and the whole list is sorted.
platform::Status timeline(const std::vector<std::string>& words) {
  std::string dir;
  int64_t budget = 0;
  flags::FlagSet fs("timeline", &Err());
  fs.String(&dir, "dir", "", "a folder of old versions, walked in version order");
  fs.Duration(&budget, "budget", 0, "how long one version walk may take before it says it cannot finish");
  parseOrFinish(fs, words);
  std::vector<std::string> versions = fs.args();
  if (!dir.empty()) {
    auto found = versionsIn(dir);
    if (!found) return std::unexpected(found.error());
    versions.insert(versions.end(), found->begin(), found->end());
    // Only the last path part is compared, so old/2.0 sorts after new/1.9 whatever the parent
    // folders are called.
    std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
      return versionLess(platform::paths::Base(a), platform::paths::Base(b));
    });
    if (versions.size() < 2) return platform::Fail(dir + " holds fewer than two versions");
  }
  if (versions.size() < 2) return platform::Fail("timeline needs two or more versions, oldest first, or --dir");

  // Filled in step with labels, so the same index means the same version in both. Every inventory
  // stays in memory until the timeline is built.
  std::vector<inv::Inventory> walked;
  std::vector<std::string> labels;
  walk::Options opts;
  opts.Unpack = true;
  opts.Budget = budget;
  for (const auto& v : versions) {
    auto w = walk::Walk("version", v, opts);
    if (!w) return std::unexpected(w.error());
    // An empty version would pass for one in which no file held a power and distort the first
    // appearances, so the whole command stops.
    if (w->Entries.empty()) return platform::Fail(v + " holds no files");
    walked.push_back(std::move(*w));
    labels.push_back(platform::paths::Base(v));
  }
  const std::vector<compare::FirstSeen> seen = compare::Timeline(walked, labels);

  Print("walked {} versions, {} to {}\n\n", labels.size(), screenSafe(labels.front()), screenSafe(labels.back()));
  constexpr size_t kLabels = 12;
  for (size_t i = 0; i < labels.size() && i < kLabels; ++i) Print("  {}\n", dim(screenSafe(labels[i])));
  if (labels.size() > kLabels) andMore(2, labels.size() - kLabels);
  Print("\n");
  if (seen.empty()) {
    Print("no file gained a power it did not already have\n");
    return {};
  }
  Print("{} {} appeared for the first time:\n\n", seen.size(), noun(static_cast<int64_t>(seen.size()), "power", "powers"));
  for (const auto& s : seen) {
    Print("  {}\n", screenSafe(s.Path));
    // Absent counts the earlier versions without the power. Zero is worded as a new file, while 3
    // reads "after 3 versions without it".
    if (s.Absent == 0) {
      Print("    new file in {}, arrives with {}\n", screenSafe(s.Version), s.Cap);
    } else {
      Print("    gained {} in {}, after {} {} without it\n", s.Cap, screenSafe(s.Version), s.Absent,
            noun(s.Absent, "version", "versions"));
    }
  }
  Print("\n");
  return {};
}

platform::Status diffCmd(const std::vector<std::string>& words) {
  std::string oldPath, newPath, oldInventory, newInventory, page, denyFrom;
  int64_t budget = 0;
  bool json = false, sarif = false;
  std::vector<std::string> deny;
  flags::FlagSet fs("diff", &Err());
  fs.String(&oldPath, "old", "", "the version you already installed");
  fs.String(&newPath, "new", "", "the version you are about to install");
  fs.String(&oldInventory, "old-inventory", "",
            "an inventory file of the version you already installed, instead of a path");
  fs.String(&newInventory, "new-inventory", "", "an inventory file of the update, instead of a path");
  fs.String(&page, "report", "", "also write a readable HTML page of this comparison to this file");
  fs.Duration(&budget, "budget", 0, "how long one walk may take before it says it cannot finish");
  fs.Bool(&json, "json", false, "print one versioned JSON document to stdout instead of the screen");
  fs.Bool(&sarif, "sarif", false, "print the same findings as SARIF 2.1.0, for security tooling");
  fs.List(&deny, "deny", "a power that must never appear here, like network-shell or exec:scripts/**, repeatable");
  fs.String(&denyFrom, "deny-from", "", "read the denied powers from this file, one per line");
  parseOrFinish(fs, words);
  if (json && sarif) return platform::Fail("diff writes one format at a time, so pick --json or --sarif");
  std::vector<std::string> rules = deny;
  // One blank entry for each --deny rule, so that index i belongs to rules[i]. It is sized before
  // loadPolicyFile receives it, because the file's rules come after those from --deny.
  std::vector<std::string> wheres(deny.size());
  if (!denyFrom.empty()) {
    auto more = loadPolicyFile(denyFrom, &wheres);
    if (!more) return std::unexpected(more.error());
    rules.insert(rules.end(), more->begin(), more->end());
  }
  auto pol = parsePolicy(rules, wheres);
  if (!pol) return std::unexpected(pol.error());
  // JSON and SARIF need stdout to themselves, so the banner, the verdict and the policy text are
  // printed only when this is false.
  const bool machine = json || sarif;
  if (!page.empty()) {
    if (auto ok = checkReportPath(page); !ok) return ok;
  }

  // Together with the next test this leaves exactly one source per side. Mixing is allowed, such
  // as --old with --new-inventory. Both tests run before any walk, so a wrong call fails quickly.
  if ((oldPath.empty() && oldInventory.empty()) || (newPath.empty() && newInventory.empty())) {
    return platform::Fail("diff needs --old or --old-inventory, and --new or --new-inventory");
  }
  if ((!oldPath.empty() && !oldInventory.empty()) || (!newPath.empty() && !newInventory.empty())) {
    return platform::Fail("diff takes a path OR an inventory per side, not both");
  }
  auto before = loadOrWalk(oldInventory, oldPath, "installed", budget);
  if (!before) return std::unexpected(before.error());
  auto after = loadOrWalk(newInventory, newPath, "update", budget);
  if (!after) return std::unexpected(after.error());
  // Against an empty side every file would seem added or removed, so a mistyped path could look
  // like a huge change.
  if (before->Entries.empty() || after->Entries.empty()) {
    return platform::Fail("one of the two holds no files, check the paths");
  }
  // An inventory an older build wrote masked image environments without a
  // key: the same lines under this build's keyed masks are no change.
  if (auto carried = compare::CarryMaskSwitch(*after, *before)) *before = std::move(*carried);

  if (!machine) Print("\n{}\n{}\n\n", bold("kelt"), dim(scanLine(*after, *before)));
  const std::string target = diffTarget(newPath, newInventory);
  const std::string pagePath = newPath.empty() ? newInventory : newPath;
  denyPolicy = *pol;
  // Only the new side is checked, and in full, so a denied power counts even if the old version
  // had it or nothing changed. The hits are shared state and are cleared first so that none carry
  // over.
  deniedHits.clear();
  if (!denyPolicy.empty()) deniedHits = denyPolicy.check(&*after, inv::DisplayRoot(*after));

  compare::decision d;
  const bool same = compare::SamePaths(*after, *before);
  // decide is skipped for an unchanged pair, so the two file counts are set by hand for the report
  // page and the JSON or SARIF output.
  if (same) {
    d.prevFiles = static_cast<int64_t>(before->Entries.size());
    d.curFiles = static_cast<int64_t>(after->Entries.size());
  } else {
    d = compare::decide(*after, *before);
  }
  reportPath = page;
  // An unchanged pair has its page first; a changed one after the findings.
  if (same && !page.empty()) writeReportPage(&d, pagePath, target, !machine);
  if (json) {
    if (auto out = writeDiffJSON(d, target); !out) return out;
  } else if (sarif) {
    if (auto out = writeSARIF(d, target); !out) return out;
  } else if (same) {
    verdictOK("Byte for byte the same as your version.");
    Print("\n");
  } else {
    report::printDecision(d);
  }
  if (!same && !page.empty()) writeReportPage(&d, pagePath, target, !machine);
  if (!machine) printPolicy(deniedHits, denyPolicy);

  // A denied power gives 5 and outranks the 1 for a loud change. A change that is not loud gives
  // 0, the same as no change. This comes last, after the output and any report page are written.
  const int code = !deniedHits.empty() ? 5 : (!same && d.Loud()) ? 1 : 0;
  if (code != 0) finish(code);
  return {};
}

}  // namespace kelt

/*
 * Turns a folder of copies files into judged targets and renders them as screen text or a JSON
 * block. mergeFleet lists the files, reads them one at a time into shared buffers, and has
 * mergeCopies parse each line, sort the runs by time and pass them to judge. Judging needs sorted,
 * non-empty runs, so it comes last for a file. Names are attached once all files are merged, and
 * only then can the targets be put in their final order. The status, class, notes and both
 * renderers work from the finished targets and read no files.
 */
#include "fleet/copies.h"

#include <dirent.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "console/ui.h"
#include "fleet/words.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "platform/unicode.h"

namespace fleet {

using console::amber;
using console::bold;
using console::dim;
using console::red;
using console::screenSafe;
using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kPrefix = "kelt-";
constexpr std::string_view kSuffix = ".log";
// Fourteen days. The readers of LongestGap compare with >=, so a gap of exactly this length
// already counts as long.
constexpr int64_t kLongGap = 14 * 24 * kHour;
// A copies file gains one line of about 120 bytes per remembered run: 64 MiB
// is over half a million runs, years of checks every ten minutes. A file
// past it (planted, or a link to /dev/zero) ends the view with a sentence
// instead of holding the machine's memory; the whole file is needed,
// since its newest lines are its last.
constexpr size_t kMaxCopiesFile = size_t{64} << 20;
// names.txt is one short line per machine the user names.
constexpr size_t kMaxNamesFile = size_t{1} << 20;

// Character classes as objects, so each scan below is compiled in place.
struct hexDigitT {
  // Lower case only: an upper-case digit ends the run, and the leftover text then makes
  // parseCopiesLine refuse the line.
  bool operator()(char c) const { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
};
struct decDigitT {
  bool operator()(char c) const { return c >= '0' && c <= '9'; }
};
constexpr hexDigitT hexDigit;
constexpr decDigitT decDigit;
// White space as the line pattern's \S knows it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A line without white space at either end; a line that starts and ends
// with plain ASCII letters or digits, as every witness line does, is
// returned as it is.
std::string_view trimLine(std::string_view line) {
  // Bytes from 0x80 up may belong to a Unicode space, and the vertical tab is not in blank, so
  // both are left to TrimSpace rather than judged here.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !blank(c) && c != '\v'; };
  if (!line.empty() && plain(line.front()) && plain(line.back())) return line;
  return platform::utf8::TrimSpace(line);
}

// Takes the longest run of characters that pass from the front of s.
template <typename Pred>
std::string_view takeWhile(std::string_view& s, Pred pass) {
  // The run may be empty, and that is no failure here: callers that need at least one character
  // test for it. The result points into the same storage as s and lives no longer than it.
  size_t n = 0;
  while (n < s.size() && pass(s[n])) ++n;
  std::string_view run = s.substr(0, n);
  s.remove_prefix(n);
  return run;
}

// On a mismatch s is left untouched, which lets parseCopiesLine try an optional field and go on to
// the next from the same spot.
bool takeText(std::string_view& s, std::string_view text) {
  if (!s.starts_with(text)) return false;
  s.remove_prefix(text.size());
  return true;
}

// A decimal number from the line; false when it does not fit.
bool decimal(std::string_view digits, int64_t* out) {
  int64_t v = 0;
  for (char c : digits) {
    // Tested before multiplying, so v never overflows. With v at 922337203685477580 a next digit
    // of 7 still passes, giving INT64_MAX, while an 8 lowers the limit to 922337203685477579 and
    // is refused. An empty string runs no rounds and gives 0, which is how a line without " n="
    // comes to count no findings.
    if (v > (INT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

int64_t gapOf(const fleetRun& a, const fleetRun& b) { return subSaturating(b.When.unix_nanos, a.When.unix_nanos); }

// Judges one file's runs (already in time order) at now.
void judge(fleetTarget& t, const std::vector<fleetRun>& runs, std::vector<int64_t>& gaps, const platform::Time& now) {
  // The runs must not be empty, as runs.back() is read below. Only the latest height is held
  // against the highest: heights 5, 6, 1, 2 read as restarted, but once the new record climbs back
  // to 6 the flag is no longer set.
  int64_t highest = 0;
  for (const auto& r : runs) highest = std::max(highest, r.Height);
  t.Checks = static_cast<int64_t>(runs.size());
  t.Last = runs.back();
  t.Restarted = t.Last.Height < highest;
  gaps.clear();
  for (size_t i = 1; i < runs.size(); ++i) gaps.push_back(gapOf(runs[i - 1], runs[i]));
  if (!gaps.empty()) t.LongestGap.nanos = *std::max_element(gaps.begin(), gaps.end());
  // Three gaps means four runs; with fewer, Usual and Silent both stay at their defaults and no
  // silence is judged.
  if (gaps.size() >= 3) {
    // The gap that sorting would put at the middle (the upper of two).
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    // Only the middle element ends up in its sorted place, which is cheaper than a full sort. Gaps
    // of 10, 60, 10 and 20 minutes have their middle at index 2, giving 20. The order of gaps is
    // lost here, so nothing after this may rely on it.
    std::nth_element(gaps.begin(), middle, gaps.end());
    t.Usual.nanos = *middle;
    // Four times the usual gap, but at least an hour. Checks every 10 minutes would give 40 and
    // are raised to 60; checks every 6 hours are allowed 24.
    const int64_t threshold = std::max(addSaturating(addSaturating(t.Usual.nanos, t.Usual.nanos),
                                                     addSaturating(t.Usual.nanos, t.Usual.nanos)),
                                       kHour);
    const int64_t elapsed = subSaturating(now.unix_nanos, t.Last.When.unix_nanos);
    if (elapsed > threshold) t.Silent.nanos = elapsed;
  }
}

Result<std::vector<std::string>> copiesFiles(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), &::closedir);
  std::vector<std::string> names;
  // A folder that cannot be listed holds no copies files.
  if (!d) return names;
  // readdir returns null both at the end of the folder and on failure; errno, cleared first, tells
  // the two apart after the loop.
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    // The length test also guarantees that mergeFleet can subtract both lengths from the name's
    // size without wrapping below zero.
    if (name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix)) {
      names.emplace_back(name);
    }
  }
  if (errno != 0) return Fail(Error::FromErrno("readdirent", folder));
  // readdir promises no order. Sorting makes the files merge in the same order each time, so with
  // several unreadable files the same one is reported.
  std::sort(names.begin(), names.end());
  return names;
}

std::string plural(int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// Eats the line from the front, field by field in a fixed order, so the same fields in another
// order are refused. For "KELT-WITNESS t=ab12 h=7 id= n=2" after the time, the height is "7", the
// count "2" and the tool empty. The views in the result point into the caller's text, which must
// outlive them.
std::optional<copiesLine> parseCopiesLine(std::string_view s) {
  copiesLine l;
  l.time = takeWhile(s, [](char c) { return !blank(c); });
  if (l.time.empty() || !takeText(s, " KELT-WITNESS t=")) return std::nullopt;
  l.tag = takeWhile(s, hexDigit);
  if (l.tag.empty() || !takeText(s, " h=")) return std::nullopt;
  l.height = takeWhile(s, decDigit);
  if (l.height.empty() || !takeText(s, " id=")) return std::nullopt;
  // The id is neither kept nor checked for being empty.
  takeWhile(s, hexDigit);
  if (takeText(s, " b=")) l.tool = takeWhile(s, hexDigit);
  if (takeText(s, " n=")) {
    l.count = takeWhile(s, decDigit);
    if (l.count.empty()) return std::nullopt;
  }
  // The run count a person accepted as lost, written by the run after an
  // accept; the view judges the heights themselves, so it is only read over.
  if (takeText(s, " a=") && takeWhile(s, decDigit).empty()) return std::nullopt;
  // Whatever is left over makes the whole line unreadable, so a new trailing field has to be
  // taught to this function before lines carrying it can be merged.
  if (!s.empty()) return std::nullopt;
  return l;
}

std::map<std::string, std::string> parseNames(std::string_view text) {
  std::map<std::string, std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // Without a newline nl is npos and substr takes all that remains, so a last line with no line
    // ending is still read.
    std::string_view line = platform::utf8::TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.starts_with("#")) continue;
    size_t cut = line.find(' ');
    if (cut == std::string_view::npos) cut = line.find('\t');
    if (cut == std::string_view::npos) continue;
    std::string_view tag = line.substr(0, cut);
    // The name runs to the end of the line and may hold spaces: "ab12 front desk" names ab12
    // "front desk".
    std::string_view name = platform::utf8::TrimSpace(line.substr(cut + 1));
    if (tag.empty() || name.empty()) continue;
    names[std::string(tag)] = std::string(name);
  }
  return names;
}

std::map<std::string, std::string> fleetNames(const std::string& folder) {
  auto text = platform::ReadBoundedFile(platform::paths::Join({folder, "names.txt"}), kMaxNamesFile);
  // Names are optional: without them the targets simply go by their tags.
  if (!text) return {};
  return parseNames(*text);
}

Result<std::optional<fleetTarget>> mergeCopies(const std::string& path, std::string_view tag, std::string_view text,
                                               const platform::Time& now, copiesRoom& room) {
  fleetTarget t;
  t.Tag = std::string(tag);
  std::vector<fleetRun>& runs = room.runs;
  // Clearing keeps the capacity that earlier files grew; the runs of the last file must still be
  // dropped, or they would count for this one.
  runs.clear();
  std::set<std::string, std::less<>> tools;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = trimLine(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    auto l = parseCopiesLine(line);
    fleetRun r;
    // One unreadable line fails the whole file rather than being passed over, as a skipped run
    // would distort the gaps and the count. The order matters: l is tested before it is
    // dereferenced.
    if (!l || !decimal(l->height, &r.Height) || !decimal(l->count, &r.N)) {
      return Fail(fmt::format("{} holds a line this build cannot read: {}", path, platform::Quote(line)));
    }
    auto when = platform::ParseRFC3339(l->time);
    if (!when) return Fail(fmt::format("{}: {}", path, when.error().message()));
    r.When = *when;
    // The transparent comparator of the set lets the view be looked up without building a string,
    // so one is made only for a tool not met before.
    if (!l->tool.empty() && tools.find(l->tool) == tools.end()) tools.emplace(l->tool);
    runs.push_back(r);
  }
  if (runs.empty()) return std::optional<fleetTarget>();
  // Compares instants alone, so lines written with different offsets still fall in true order.
  // Equal times compare as neither older, and the stable sort then keeps them in file order, which
  // decides which run becomes Last.
  const auto older = [](const fleetRun& a, const fleetRun& b) { return a.When.unix_nanos < b.When.unix_nanos; };
  // Lines are appended as runs happen, so a file is nearly always in order.
  if (!std::is_sorted(runs.begin(), runs.end(), older)) std::stable_sort(runs.begin(), runs.end(), older);
  t.Tools.assign(tools.begin(), tools.end());
  judge(t, runs, room.gaps, now);
  return std::optional<fleetTarget>(std::move(t));
}

// For a single file: the working room lasts for this one call.
Result<std::optional<fleetTarget>> mergeCopies(const std::string& path, std::string_view tag, std::string_view text,
                                               const platform::Time& now) {
  copiesRoom room;
  return mergeCopies(path, tag, text, now, room);
}

Result<std::vector<fleetTarget>> mergeFleet(const std::string& folder, const platform::Time& now) {
  auto files = copiesFiles(folder);
  if (!files) return std::unexpected(files.error());
  std::vector<fleetTarget> targets;
  std::string text;  // one file's text at a time, in the same room
  copiesRoom room;
  for (const auto& name : *files) {
    const std::string path = platform::paths::Join({folder, name});
    // A file that cannot be read or merged ends the whole view with an error, so no partial fleet
    // is returned.
    if (auto s = platform::ReadBoundedFileInto(path, text, kMaxCopiesFile); !s) {
      return Fail(fmt::format("{}: {}", path, s.error().message()));
    }
    // Cuts the tag out of the name: "kelt-ab12.log" has 13 characters, and taking off 5 and 4
    // leaves the 4 of "ab12".
    auto t = mergeCopies(path, std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()),
                         text, now, room);
    if (!t) return std::unexpected(t.error());
    if (*t) targets.push_back(std::move(**t));
  }
  // Also reached when the folder could not be opened or when its files hold nothing but blank
  // lines, since neither yields a target.
  if (targets.empty()) return Fail(fmt::format("{} holds no kelt-*.log files", folder));
  const auto names = fleetNames(folder);
  for (auto& t : targets) {
    if (auto it = names.find(t.Tag); it != names.end()) t.Name = it->second;
  }
  std::stable_sort(targets.begin(), targets.end(), [](const fleetTarget& a, const fleetTarget& b) {
    // An empty name would sort before all others, so named targets are put first explicitly. The
    // tag settles the order between targets sharing a name.
    if (a.Name.empty() != b.Name.empty()) return !a.Name.empty();
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Tag < b.Tag;
  });
  return targets;
}

// The order of the tests is the ranking: a target that was both wiped and quiet shows only "record
// wiped". The first three words belong to the "alarm" class and the next two to "warn", so a
// change here must be matched in fleetClass.
std::string fleetStatus(const fleetTarget& t) {
  if (t.Restarted) return "record wiped";
  if (t.Silent.nanos > 0) return "gone quiet";
  if (t.Tools.size() >= 2) return "binary changed";
  if (t.Checks == 1) return "seen once";
  if (t.LongestGap.nanos >= kLongGap) return "long gap";
  return "OK";
}

std::string fleetClass(const fleetTarget& t) {
  if (t.Restarted || t.Silent.nanos > 0 || t.Tools.size() >= 2) return "alarm";
  if (t.Checks == 1 || t.LongestGap.nanos >= kLongGap) return "warn";
  return "ok";
}

// Unlike fleetStatus, the tests are independent, so one target may gather several notes, or none
// when its status is "OK".
std::vector<std::string> fleetNotes(const fleetTarget& t) {
  std::vector<std::string> out;
  if (t.Restarted) out.push_back("run number restarted, so the record was wiped and a fresh baseline laid");
  if (t.Silent.nanos > 0) {
    out.push_back(fmt::format("quiet for {}, having checked in about every {} before that", shortGap(t.Silent),
                              shortGap(t.Usual)));
  }
  if (t.Tools.size() >= 2) out.push_back("the kelt binary changed between runs: " + JoinTexts(t.Tools, " then "));
  if (t.Checks == 1) out.push_back("installed and never seen again, or watched once");
  if (t.LongestGap.nanos >= kLongGap) out.push_back("went " + shortGap(t.LongestGap) + " without a check at the longest");
  return out;
}

std::string CopiesListing(const std::string& folder, const std::vector<fleetTarget>& targets) {
  std::string out;
  out += fmt::format("  {}  {}\n", bold("fleet"), bold(screenSafe(folder)));
  out += fmt::format("       {}\n\n",
                     dim(plural(static_cast<int64_t>(targets.size()), "machine", "machines") + " watched"));
  for (const auto& t : targets) {
    const fleetRun& last = t.Last;
    std::string head = fmt::format("{}, last run {}", plural(t.Checks, "receipt", "receipts"),
                                   OwnDate(last.When, DateForm::kShort));
    if (last.N > 0) head += ", " + plural(last.N, "finding", "findings");
    out += fmt::format("  {}  {}\n", bold(screenSafe(t.label())), head);
    auto line = [&out](const std::string& styled) { out += fmt::format("    {}\n", styled); };
    if (!t.Name.empty()) line(dim(screenSafe(t.Tag)));
    // Only the first of these three is shown, so a restart hides a changed binary on the screen
    // while fleetNotes still reports both. Silence and a long gap are tested separately below and
    // add their own lines.
    if (t.Restarted) {
      line(red("run number restarted: the record was wiped and a fresh baseline laid"));
    } else if (t.Tools.size() >= 2) {
      line(red("the kelt binary changed between runs: " + JoinTexts(t.Tools, " \u2192 ")));
    } else if (t.Checks == 1) {
      line(amber("appeared once: installed and never seen again, or watched once"));
    }
    if (t.Silent.nanos > 0) {
      line(red(fmt::format("quiet for {}, and it checked in about every {} before that", shortGap(t.Silent),
                           shortGap(t.Usual))));
    }
    if (t.LongestGap.nanos >= kLongGap) {
      line(amber("went " + shortGap(t.LongestGap) + " without a check at the longest"));
    }
  }
  out += "\n";
  out += fmt::format("  {}\n", dim("this view knows nothing about the machines' paths, by design."));
  out += fmt::format("  {}\n", dim("the folder it reads is a convenience unless this account cannot rewrite it."));
  return out;
}

Result<std::string> fleetJSONBlock(const std::string& folder, const platform::Time& read_at,
                                   const std::vector<fleetTarget>& targets, std::string_view tool) {
  platform::json::Writer w;
  w.BeginObject();
  w.Member("format", kFormat);
  w.Member("format_version", kFormatVersion);
  w.Member("tool", tool);
  w.Member("folder", folder);
  w.Member("read_at", platform::FormatRFC3339(read_at));
  w.Key("machines");
  w.BeginArray();
  for (const auto& t : targets) {
    const fleetRun& last = t.Last;
    w.BeginObject();
    w.Member("tag", t.Tag);
    if (!t.Name.empty()) w.Member("name", t.Name);
    w.Member("checks", t.Checks);
    // Whole seconds, cut down: 1.9 seconds is written as 1, and anything under a second leaves the
    // member out, as does a usual gap that was never worked out.
    if (t.Usual.nanos / kSecond != 0) w.Member("usual_gap_seconds", t.Usual.nanos / kSecond);
    if (t.Silent.nanos / kSecond != 0) w.Member("silent_for_seconds", t.Silent.nanos / kSecond);
    w.Member("last_seen", platform::FormatRFC3339(last.When));
    w.Member("last_run_number", last.Height);
    w.Member("flagged_at_last_check", last.N);
    w.Member("status", fleetStatus(t));
    if (const auto notes = fleetNotes(t); !notes.empty()) {
      w.Key("notes");
      w.Strings(notes);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // The writer's status is asked once, after the last member, and a failure discards the block
  // instead of returning part of it.
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return w.Take();
}

}  // namespace fleet

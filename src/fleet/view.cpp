/*
 * Turns a judged Fleet into a terminal listing, a CSV export and short texts about single
 * machines. bandOf picks one band per machine, bands() groups pointers to the machines by it, and
 * FleetListing prints or sums up those groups through printBand, printMachine and showFindings.
 * FleetCSV skips the bands and builds one record per machine, with csvCell quoting the cells.
 * Nothing is kept between calls. The listing passes fleet text through screenSafe, while cardNotes
 * returns its texts plain.
 */
#include "fleet/view.h"

#include <fmt/format.h>

#include "console/ui.h"
#include "fleet/words.h"
#include "platform/timefmt.h"
#include "platform/unicode.h"

namespace fleet {

using console::amber;
using console::bold;
using console::dim;
using console::green;
using console::red;
using console::screenSafe;

namespace {

// Band numbers.
enum : size_t { kDenied, kGained, kBroken, kDark, kNever, kQuiet, kRetired, kBands };

// The first test that holds wins, so a dark machine with a denied file goes to kDenied. Retired
// hides everything else. Dark is tested before the run count, so a dark machine without a single
// run is kDark, and kNever holds those without runs that are not dark.
size_t bandOf(const Machine& m) {
  if (m.Retired) return kRetired;
  if (!m.Denied.empty()) return kDenied;
  if (!m.Gained.empty()) return kGained;
  if (!m.Broken.empty()) return kBroken;
  if (m.Dark) return kDark;
  return m.Runs > 0 ? kQuiet : kNever;
}

std::string plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Pads to width characters, so names in any script line up.
std::string padRight(const std::string& s, size_t width) {
  // Counted in characters, as a byte count would pad accented names too little. Text already at or
  // over the width comes back whole, and the test keeps width - n from wrapping.
  const size_t n = platform::utf8::Length(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string powersOf(const Finding& f, std::string_view sep) {
  return f.Powers ? JoinTexts(*f.Powers, sep) : std::string();
}

// Tests in the same order as bandOf, so the line explains the band the machine is listed under.
// Change the two together.
std::string machineLine(const Machine& m) {
  if (m.Retired) return dim("retired by " + screenSafe(m.RetiredBy));
  if (!m.Denied.empty()) {
    return red(fmt::format("{} {} broke a rule", m.Denied.size(), plural(m.Denied.size(), "file", "files")));
  }
  if (!m.Gained.empty()) {
    return red(fmt::format("{} {} gained a power", m.Gained.size(), plural(m.Gained.size(), "file", "files")));
  }
  if (!m.Broken.empty()) return red("its own record does not add up");
  if (m.Dark && m.Runs == 0) return red("enrolled and never checked in");
  // With Silent at 50 hours and Every at 24 hours this reads "quiet for 2 days, checks in every 24
  // hours".
  if (m.Dark) return red("quiet for " + roughly(m.Silent) + ", checks in every " + roughly(m.Every));
  if (m.Runs == 0) return amber("waiting for its first check");
  std::string line = green("quiet");
  if (!m.Watched.empty()) line += "  " + dim(screenSafe(keepEnd(m.Watched, 40)));
  return line;
}

// Denied files are collected first, so they take the three places before gained ones. With 2
// denied and 3 gained files, both denied and one gained are shown, then "and 2 more". The pointers
// lead into m's own lists, which must not change meanwhile.
void showFindings(std::string& out, const Machine& m) {
  std::vector<const Finding*> all;
  for (const auto& f : m.Denied) all.push_back(&f);
  for (const auto& f : m.Gained) all.push_back(&f);
  for (size_t i = 0; i < all.size() && i < 3; ++i) {
    out += fmt::format("      {}  {}\n", screenSafe(keepEnd(all[i]->Path, 46)),
                       dim(screenSafe(powersOf(*all[i], ", "))));
  }
  if (all.size() > 3) out += fmt::format("      {}\n", dim(fmt::format("and {} more, in the page and the export", all.size() - 3)));
}

void printMachine(std::string& out, const Machine& m, bool tokens_known) {
  out += fmt::format("    {}  {}\n", padRight(screenSafe(displayName(m)), 22), machineLine(m));
  showFindings(out, m);
  auto note = [&out](const std::string& styled) { out += fmt::format("      {}\n", styled); };
  if (m.Acked) {
    note(dim("seen by " + screenSafe(m.AckedBy) + " on " + LocalDate(m.AckedAt, DateForm::kDayMonth)));
  }
  // Without a token list Invited says nothing, so the note is held back rather than raised for
  // every machine.
  if (tokens_known && !m.Invited && !m.Retired) note(amber("this machine wrote here without a token you issued"));
  if (m.Tools.size() > 1) note(amber("the kelt binary on it changed between runs"));
  for (const auto& b : m.Broken) note(amber(screenSafe(b)));
  if (m.Retired && m.AfterDeath) note(red("a receipt arrived from it after it was retired"));
}

void printBand(std::string& out, const group& g, bool tokens_known) {
  std::string title = g.Title;
  // Only an ASCII letter is raised. The titles are stored in lower case because FleetListing also
  // uses them inside its summary sentence.
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  const std::string head = fmt::format("{}  {}", title, g.Machines.size());
  out += fmt::format("  {}\n", g.Loud ? bold(head) : dim(head));
  if (!g.Why.empty()) out += fmt::format("  {}\n", dim(g.Why));
  for (const Machine* m : g.Machines) printMachine(out, *m, tokens_known);
  out += "\n";
}

std::string lastSeen(const Machine& m) {
  // A machine never seen gets an empty cell instead of a date at the start of the epoch.
  if (store::IsZero(m.LastSeen)) return "";
  platform::Time utc{m.LastSeen.unix_nanos, 0};
  return platform::FormatRFC3339(utc);
}

// "yes" takes at least one run and a machine that is neither dark nor retired.
std::string covered(const Machine& m) {
  if (m.Retired) return "retired";
  return m.Dark || m.Runs == 0 ? "no" : "yes";
}

// The apostrophe goes in before the quoting tests, so both can apply: =a"b first becomes '=a"b and
// then "'=a""b". Negative numbers are caught too, and -5 comes out as '-5.
std::string csvCell(std::string s) {
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r')) {
    s.insert(s.begin(), '\'');
  }
  // Three things call for quotes: a cell that is just a backslash and a dot, a comma, quote or
  // line break anywhere, and a space character at the front. An empty cell stays bare.
  bool quote = s == "\\.";
  if (!quote && !s.empty()) {
    quote = s.find_first_of(",\"\r\n") != std::string::npos;
    size_t len = 0;
    quote = quote || platform::utf8::IsSpace(platform::utf8::Decode(s, 0, &len));
  }
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The groups are indexed by band number, so their order here is the order of printing. They hold
// pointers into f.Machines, so f must outlive the result and its list must not be resized.
std::vector<group> bands(const Fleet& f) {
  std::vector<group> g(kBands);
  g[kDenied] = {"a rule you set was broken", "", true, {}};
  g[kGained] = {"gained a power", "", true, {}};
  g[kBroken] = {"its own record does not add up", "", true, {}};
  g[kDark] = {"went dark", "", true, {}};
  g[kNever] = {"never checked in", "", true, {}};
  g[kQuiet] = {"quiet", "", false, {}};
  g[kRetired] = {"retired", "", false, {}};
  size_t dark_above = 0;
  for (const auto& m : f.Machines) {
    const size_t b = bandOf(m);
    g[b].Machines.push_back(&m);
    // Relies on the enum order: kDenied, kGained and kBroken are the bands ahead of kDark that can
    // hold a dark machine.
    if (b <= kBroken && m.Dark) ++dark_above;
  }
  if (dark_above > 0) {
    g[kDark].Why = fmt::format("{} more went dark too, listed above under what they found.", dark_above);
  }
  return g;
}

// Without runs, Dark decides the wording: "never checked in" when it is set, "waiting for its
// first check" when it is not.
std::string machineState(const Machine& m) {
  if (m.Retired) return "retired";
  if (!m.Denied.empty()) return "denied power found";
  if (!m.Gained.empty()) return "gained a power";
  if (m.Dark) return m.Runs == 0 ? "never checked in" : "went dark";
  if (!m.Broken.empty()) return "record does not add up";
  return m.Runs == 0 ? "waiting for its first check" : "quiet";
}

// True for the machines that bands() puts in a Loud group. A new loud band needs its condition
// here as well.
bool needsYou(const Machine& m) {
  if (m.Retired) return false;
  return !m.Denied.empty() || !m.Gained.empty() || !m.Broken.empty() || m.Dark || m.Runs == 0;
}

// Returned as stored, so a caller that prints it applies screenSafe itself.
std::string displayName(const Machine& m) { return m.Name.empty() ? m.ID : m.Name; }

std::string keepEnd(std::string_view s, size_t limit) {
  const std::string text = platform::utf8::ToValid(s);
  const size_t n = platform::utf8::Length(text);
  if (n <= limit) return text;
  // Skip whole characters from the front until limit - 1 are left.
  size_t skip = n - (limit - 1), at = 0;
  // With 50 characters and a limit of 40, skip starts at 11, which leaves 39 and one place for the
  // ellipsis. Decode gives each character's byte length, so the cut never falls inside one.
  while (skip > 0 && at < text.size()) {
    size_t len = 1;
    platform::utf8::Decode(text, at, &len);
    at += len;
    --skip;
  }
  return "…" + text.substr(at);
}

// Shares its conditions with the notes in printMachine, but adds no colour and no screenSafe, so
// whoever shows these texts must escape them.
std::vector<std::string> cardNotes(const Machine& m, bool tokens_known) {
  std::vector<std::string> out;
  if (tokens_known && !m.Invited && !m.Retired) out.push_back("It wrote here without a token you issued.");
  if (m.Tools.size() > 1) out.push_back("The kelt binary on it changed between runs.");
  if (m.Retired) out.push_back("Retired by " + (m.RetiredBy.empty() ? std::string("the manager") : m.RetiredBy) + ".");
  if (m.Retired && m.AfterDeath) out.push_back("A receipt arrived from it after it was retired.");
  if (m.Acked) out.push_back("Seen by " + m.AckedBy + " on " + LocalDate(m.AckedAt, DateForm::kShort) + ".");
  out.insert(out.end(), m.Broken.begin(), m.Broken.end());
  return out;
}

std::string FleetListing(const Fleet& f, const ViewContext& ctx) {
  std::string out;
  out += fmt::format("  {}  {}\n", bold("fleet"), bold(screenSafe(f.Team.Name)));
  out += fmt::format("       {}\n\n", dim(screenSafe(ctx.folder)));
  out += fmt::format("  {} enrolled", bold(std::to_string(f.Enrolled)));
  out += fmt::format("   {} reporting", green(std::to_string(f.Reporting)));
  out += fmt::format("   {} went dark", f.Dark > 0 ? red(std::to_string(f.Dark)) : dim("0"));
  if (f.Gained > 0) out += fmt::format("   {} gained a power", red(std::to_string(f.Gained)));
  out += "\n";
  if (f.Enrolled > 0 && !ctx.tokensKnown) {
    out += fmt::format("  {}\n", dim("invitations were not checked: this account holds no token list"));
  }
  out += "\n";
  // An empty fleet ends here with the enrol command, before the "Nothing needs you" line could be
  // printed for it.
  if (f.Enrolled == 0) {
    out += "  Nothing is enrolled yet. On each machine:\n\n";
    out += "    kelt enroll --team <token> --to " + screenSafe(ctx.folder) + "\n\n";
    return out;
  }
  const auto groups = bands(f);
  bool loud = false;
  // One machine in any loud band is enough to drop the all-clear line.
  for (const auto& g : groups) loud = loud || (g.Loud && !g.Machines.empty());
  if (!loud) out += fmt::format("  {}\n\n", green("Nothing needs you. Every machine checked in inside its own window."));
  std::vector<std::string> summed;
  for (const auto& g : groups) {
    if (g.Machines.empty()) continue;
    // Loud bands are printed in full whatever the options. The others shrink to one line unless
    // ctx.all is set, such as "12 quiet, 3 retired. Run with --all to list them."
    if (g.Loud || ctx.all) {
      printBand(out, g, ctx.tokensKnown);
    } else {
      summed.push_back(fmt::format("{} {}", g.Machines.size(), g.Title));
    }
  }
  if (!summed.empty()) out += fmt::format("  {}\n\n", dim(JoinTexts(summed, ", ") + ". Run with --all to list them."));
  if (f.Dark > 0) {
    out += fmt::format("  {}\n", dim("A machine that went quiet reads the same whether somebody meant it"));
    out += fmt::format("  {}\n\n", dim("or not. Retire the ones you meant: kelt team retire <machine>"));
  }
  return out;
}

std::string csvRecord(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += csvCell(cells[i]);
  }
  return out + "\n";
}

std::string FleetCSV(const Fleet& f) {
  // The header and the record below are matched by position alone, 14 cells each, so a column must
  // be added to both at the same place.
  std::string out = csvRecord({"machine", "id", "covered", "state", "last_seen", "checks_every", "quiet_for",
                               "watching", "receipts", "invited", "acknowledged", "acknowledged_by", "findings",
                               "notes"});
  for (const auto& m : f.Machines) {
    std::vector<std::string> findings;
    // Denied findings come before gained ones, each as the path with its powers in brackets.
    for (const auto* list : {&m.Denied, &m.Gained}) {
      for (const auto& fd : *list) findings.push_back(fd.Path + " (" + powersOf(fd, " ") + ")");
    }
    out += csvRecord({m.Name, m.ID, covered(m), machineState(m), lastSeen(m), m.Every.String(),
                      m.Dark ? roughly(m.Silent) : "", m.Watched, std::to_string(m.Runs), m.Invited ? "yes" : "no",
                      m.Acked ? "yes" : "no", m.AckedBy, JoinTexts(findings, "; "), JoinTexts(m.Broken, "; ")});
  }
  return out;
}

}  // namespace fleet

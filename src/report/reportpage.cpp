/*
 * Builds the scan report as one HTML page from a decision and the facts of the run. pageParts
 * drives the work: it writes the head and the facts rows, then the sections in reading order, then
 * the diff record inside a script element. The section writers append to the open text of one
 * shared PageText and return without a heading when they have nothing to show. Full pieces move to
 * its done list, so the text must be added in page order. buildReportPage joins the pieces into
 * one string, while writeReportHTML passes them to the file writer unjoined.
 */
#include "report/reportpage.h"

#include <fmt/format.h>

#include <ctime>
#include <set>

#include "inv/watch.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "report/page.h"
#include "report/screen.h"

namespace report {
namespace {

constexpr size_t kListLimit = 500;

// The page as it is built, in pieces of about a mebibyte, so the page of a
// large tree is never copied as it grows. Writers append to cur and call
// settle between rows.
struct PageText {
  std::vector<std::string> done;
  std::string cur;

  // Replaces the contents of cur and not the object, so a reference to cur taken earlier stays
  // usable. The spare eighth leaves room for the row that carries the text past kPieceSize, which
  // is checked after the row is written.
  void settle() {
    if (cur.size() < kPieceSize) return;
    done.push_back(std::move(cur));
    cur = std::string();
    cur.reserve(kPieceSize + kPieceSize / 8);
  }
  // A finished piece made elsewhere.
  void add(std::string piece) {
    // The open text goes out first, because it comes before the new piece on the page. Without
    // this the record would land ahead of its own script tag.
    if (!cur.empty()) done.push_back(std::move(cur));
    cur = std::string();
    done.push_back(std::move(piece));
  }
  // Callable on an rvalue alone, since it empties the object: the last open text joins the
  // finished pieces and the whole list is moved out.
  std::vector<std::string> parts() && {
    if (!cur.empty()) done.push_back(std::move(cur));
    return std::move(done);
  }
};

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into s, so the text behind s must outlive it. For "  ab " the first kept
// index is 2 and the last is 3, which gives a length of 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

bool blank(std::string_view s) { return trimmed(s).empty(); }

// The text goes in unescaped, as it does in note below, so pass fixed wording from the program and
// no path or other outside text.
void heading(std::string& page, std::string_view text, size_t count) {
  page.append("<h2>").append(text).append(" <span class=\"count\">").append(std::to_string(count));
  page += "</span></h2>\n";
}

void note(std::string& page, std::string_view text) { page.append("<p class=\"note\">").append(text).append("</p>\n"); }

std::string plural(size_t n, std::string_view one, std::string_view many) { return std::string(n == 1 ? one : many); }

// The files a denied power was found in: a member of two containers is two
// files.
size_t deniedFiles(const std::vector<jsonDenied>& denied) {
  // The set holds views into denied, which outlives it, so no path is copied. Two rules that hit
  // the same file count once; the same path inside x.zip and y.zip counts twice.
  std::set<std::pair<std::string_view, std::string_view>> files;
  for (const auto& h : denied) files.emplace(h.archive, h.path);
  return files.size();
}

// Writes exactly one box: the first condition that holds wins. A wrong record is tested before
// loud findings because it casts doubt on the comparison they come from. The quiet box is reached
// only with no denied power, no tampering, nothing loud and nothing unreadable.
void verdict(std::string& page, const decision& d, const std::vector<jsonDenied>& denied) {
  // A deny hit decides the run's exit code over everything else, so it
  // decides the box too.
  if (!denied.empty()) {
    const size_t n = deniedFiles(denied);
    std::string sentence = fmt::format("{} {} a power you said must never ship here.", n,
                                       plural(n, "file holds", "files hold"));
    // The tampering branch below cannot run once a deny hit has taken the box, so its news has to
    // be carried in this sentence.
    if (d.Tampered) sentence += " The record this run compared against was itself wrong, too.";
    reportVerdict(page, "loud", "Your rule", sentence);
  } else if (d.Tampered) {
    reportVerdict(page, "hold", "Read this first",
                  "The record this run compared against was itself wrong. Nothing below is a clean bill of health.");
  } else if (d.Loud()) {
    reportVerdict(page, "loud", "Heads up", headline(d) + ".");
  } else if (!d.CouldNotRead.empty()) {
    const size_t n = d.CouldNotRead.size();
    reportVerdict(page, "hold", "Could not read",
                  fmt::format("{} changed {} packed into one line, so nothing here saw what changed. This is not a "
                              "pass and not an alarm.",
                              n, plural(n, "file is", "files are")));
  } else {
    reportVerdict(page, "quiet", "No new capability", "Nothing here can do anything it could not do before.");
  }
}

void table(PageText& text, const decision& d) {
  if (d.LookHere.empty() && d.GoneLoud.empty()) return;
  heading(text.cur, "What to read", d.LookHere.size() + d.GoneLoud.size());
  text.cur += "<table>\n<thead><tr><th></th><th>rank</th><th>file</th><th>what changed</th></tr></thead>\n<tbody>\n";
  // One counter runs through both loops. With two loud deletions and three files to read, the
  // heading says 5, the deletions are rows 1 and 2 and the files are rows 3 to 5.
  int n = 0;
  for (const auto& g : d.GoneLoud) {
    // A deleted file exists only on the previous side, so that side's root is stripped from its
    // path; the rows below use the current root. The empty archive and hash make reportRow leave
    // out those parts.
    reportRow(text.cur, ++n, "high", inv::StripRoot(g.Path, d.dispRootPrev), "deleted", "", "",
              {std::string(goneWhy(g.Entry.Path))});
    text.settle();
  }
  for (const auto& f : d.LookHere) {
    const inv::Entry& e = f.Entry;
    reportRowText t = reportState(d, f);
    // The row carries the first 16 characters of the digest. The temporary strings made in this
    // call live until reportRow returns, which is long enough for its view parameters.
    reportRow(text.cur, ++n, loudness(d, inv::EntryID(e)), inv::StripRoot(e.Path, d.dispRoot), t.state, e.Archive,
              e.SHA256.str().substr(0, 16), t.sentences);
    text.settle();
  }
  text.cur += "</tbody>\n</table>\n";
}

// The heading counts hits and the summary counts files. One file that breaks two rules gives a
// heading of 2, two list items and "1 file holds a denied power".
void deniedList(std::string& page, const std::vector<jsonDenied>& denied) {
  if (denied.empty()) return;
  heading(page, "Your rule", denied.size());
  note(page, "This is your rule, not a kelt verdict. kelt ships no list of bad powers.");
  std::vector<std::string> items;
  items.reserve(denied.size());
  for (const auto& h : denied) {
    std::string item = h.path;
    if (!h.archive.empty()) item += "  (inside " + h.archive + ")";
    items.push_back(item + "  [" + h.rule + "]");
  }
  const size_t n = deniedFiles(denied);
  reportList(page, fmt::format("{} {} a denied power", n, plural(n, "file holds", "files hold")), items);
}

void unreadable(std::string& page, const decision& d) {
  if (d.CouldNotRead.empty()) return;
  heading(page, "Nobody could read these", d.CouldNotRead.size());
  note(page, "Packed into one line, so a byte scan cannot say what moved. Pin each one once you have vetted it.");
  reportList(page, "changed and unreadable", pathsOf(d, d.CouldNotRead));
}

void churn(std::string& page, const decision& d) {
  if (d.Churn.empty()) return;
  heading(page, "Something came and went", d.Churn.size());
  note(page,
       "A file was added to these folders and taken away again between the two checks. Nothing kept a copy, so "
       "nothing here can name it. Software that runs once and deletes itself looks exactly like this.");
  std::vector<std::string> items;
  for (const auto& c : d.Churn) {
    // The items are escaped later by reportList, so they are built as plain text here. The dash
    // below is not one of the escaped characters and relies on the page being declared as UTF-8.
    std::string item = c.Dir == "." ? "(top level)" : c.Dir;
    if (c.PutBack) item += "  \u2014 clock set back afterwards";
    items.push_back(std::move(item));
  }
  reportList(page, "folders", items);
}

void came(std::string& page, const decision& d) {
  if (d.Came.empty()) return;
  heading(page, "Arrived and went again", d.Came.size());
  note(page,
       "The disk keeps its own list of what was created and deleted, and these are in it. Nothing kept a copy, so "
       "nothing here can say what was in them.");
  std::vector<std::string> items;
  for (const auto& c : d.Came) {
    // A folder that is empty or "." means the top level and adds no prefix; otherwise folder "tmp"
    // and name "x.sh" read "tmp/x.sh".
    std::string item = c.Dir.empty() || c.Dir == "." ? c.Name : c.Dir + "/" + c.Name;
    items.push_back(item + "  \u2014 gone " + goneTime(c));
  }
  reportList(page, "files", items);
}

void quiet(std::string& page, const decision& d) {
  // A deleted file already ranked in the table is not also ordinary cleanup.
  std::set<std::string_view> ranked;
  // The full paths are compared here, before the root is stripped for display, so both lists must
  // spell a path the same way.
  for (const auto& g : d.GoneLoud) ranked.insert(g.Path);
  std::vector<std::string> gone;
  for (const auto& g : d.Gone) {
    if (!ranked.contains(g.Path)) gone.push_back(inv::StripRoot(g.Path, d.dispRootPrev));
  }
  // Tested after the filter above: when each deleted file is already ranked in the table and
  // nothing is quiet, the section gets no heading at all.
  if (d.Quiet.empty() && gone.empty()) return;
  page += "<h2>Checked and quiet</h2>\n";
  if (const size_t n = d.Quiet.size(); n > 0) {
    reportList(page, fmt::format("{} {} changed and can do nothing new", n, plural(n, "file", "files")),
               pathsOf(d, d.Quiet));
  }
  if (const size_t n = gone.size(); n > 0) {
    reportList(page,
               fmt::format("{} {} deleted, and {} ordinary release cleanup", n, plural(n, "file was", "files were"),
                           plural(n, "it is", "they are")),
               gone);
  }
}

// Appended as it stands, markup included. Its last paragraph points the reader to the script block
// that pageParts writes right after it.
constexpr std::string_view kFooter =
    "<footer>\n"
    "<p><strong>This page holds your own file paths.</strong> It was written on the machine that was checked and "
    "sent nowhere. Read it before you forward it.</p>\n"
    "<p>Keltwatch compares this copy against your own trusted copy and names what changed. It never runs the code "
    "it reads, it uses no list of known-bad software, and it gives no score. The rank says how much attention a "
    "line earns, never how bad it is: an honest release that adds a download adapter ranks high too. A file "
    "nothing could read is unchecked, never clean.</p>\n"
    "<p>The machine-readable form of this report is in the <code>application/json</code> block in this file's "
    "source, and is the same record <code>kelt diff --json</code> prints.</p>\n"
    "</footer>\n";

}  // namespace

// Splits the first reason into a state and a sentence. "New file. It can run commands." gives the
// state "new file" and the sentence "It can run commands.", while "Changed." has no ". " and
// becomes just "changed". No reasons at all give "changed" without sentences, which reportRow
// shows as a dash.
reportRowText reportState(const decision& d, const compare::Finding& f) {
  std::vector<std::string> why = reasons(d, f);
  reportRowText t;
  if (why.empty()) {
    t.state = "changed";
    return t;
  }
  const std::string& first = why[0];
  if (const size_t stop = first.find(". "); stop != std::string::npos) {
    t.state = lower(std::string_view(first).substr(0, stop));
    t.sentences.emplace_back(trimmed(std::string_view(first).substr(stop + 2)));
  } else {
    std::string_view s = first;
    if (s.ends_with('.')) s.remove_suffix(1);
    t.state = lower(s);
  }
  // Starts at 1 because the first reason was used up above; the others are moved, as why is not
  // read again.
  for (size_t i = 1; i < why.size(); ++i) t.sentences.push_back(std::move(why[i]));
  return t;
}

void reportRow(std::string& page, int n, std::string_view rank, std::string_view path, std::string_view state,
               std::string_view archive, std::string_view hash, const std::vector<std::string>& sentences) {
  page.append("<tr><td class=\"n\">")
      .append(std::to_string(n))
      .append("</td><td class=\"sev\"><span class=\"sev-tag sev-");
  // The rank serves as both a class name and the visible label. Escaping covers the double quote
  // too, so the value stays within the attribute.
  appendEscaped(page, rank);
  page += "\">";
  appendEscaped(page, rank);
  page += "</span></td><td class=\"file\"><span class=\"path\">";
  appendEscaped(page, path);
  page += "</span>";
  // The archive is nested in the state's span, so a row with an empty state shows no archive
  // either.
  if (!state.empty()) {
    page += "<span class=\"state\">";
    appendEscaped(page, state);
    if (!archive.empty()) {
      page += " &middot; inside ";
      appendEscaped(page, archive);
    }
    page += "</span>";
  }
  if (!hash.empty()) {
    page += "<span class=\"hash\">";
    appendEscaped(page, hash);
    page += "</span>";
  }
  page += "</td><td class=\"what\">";
  if (sentences.empty()) {
    page += "<p>&mdash;</p>";
  } else if (sentences.size() == 1) {
    page += "<p>";
    appendEscaped(page, sentences[0]);
    page += "</p>";
  } else {
    page += "<ul>";
    for (const auto& s : sentences) {
      // A blank sentence would show up as an empty bullet, so it is dropped here.
      if (blank(s)) continue;
      page += "<li>";
      appendEscaped(page, s);
      page += "</li>";
    }
    page += "</ul>";
  }
  page += "</td></tr>\n";
}

void reportList(std::string& page, std::string_view summary, const std::vector<std::string>& items) {
  page += "<details>\n<summary>";
  appendEscaped(page, summary);
  page += "</summary>\n<ul>\n";
  for (size_t i = 0; i < items.size() && i < kListLimit; ++i) {
    page += "<li>";
    appendEscaped(page, items[i]);
    page += "</li>\n";
  }
  // With 503 items the loop above writes 500 and this line adds "and 3 more, not listed"; with
  // exactly 500 it adds nothing.
  if (items.size() > kListLimit) page += fmt::format("<li>and {} more, not listed</li>\n", items.size() - kListLimit);
  page += "</ul>\n</details>\n";
}

std::vector<std::string> pathsOf(const decision& d, const std::vector<compare::Finding>& findings) {
  std::vector<std::string> out;
  out.reserve(findings.size());
  for (const auto& f : findings) {
    std::string p = inv::StripRoot(f.Entry.Path, d.dispRoot);
    if (!f.Entry.Archive.empty()) p += "  (inside " + f.Entry.Archive + ")";
    out.push_back(std::move(p));
  }
  return out;
}

std::string checkedTime(const platform::Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.unix_nanos / 1000000000);
  // Division rounds toward zero, so a time before 1970 with a fraction needs one second less: -1
  // nanosecond divides to 0 and must become second -1.
  if (t.unix_nanos < 0 && t.unix_nanos % 1000000000 != 0) --secs;
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  // tm_mon counts from 0 and goes to MonthName as it is, while tm_year counts from 1900. A time
  // that localtime_r cannot convert has already returned as empty text, which leaves the value of
  // the "Checked" row blank.
  return fmt::format("{} {} {} at {:02d}:{:02d} {}", tm.tm_mday, platform::MonthName(tm.tm_mon), tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min, tm.tm_zone != nullptr ? tm.tm_zone : "");
}

// Joins the streamed pieces and drops one closing newline. pageParts trims the same newline but
// keeps the pieces apart, so a change to the trimming belongs in both places.
std::string reportJSONBlock(const decision& d, std::string_view name, const std::vector<jsonDenied>& denied,
                            const std::vector<std::string>& alarms) {
  std::string text;
  streamDiffJSON(d, std::string(name), denied, alarms, [&text](std::string piece) { text += piece; });
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

namespace {

std::vector<std::string> pageParts(const decision& d, const reportFacts& facts) {
  const std::string name = facts.name.empty() ? platform::paths::Base(facts.targetPath) : facts.name;
  PageText text;
  // An alias for the open text. It stays valid when settle or add moves the contents away, but
  // must not be used after parts has consumed the object at the end.
  std::string& page = text.cur;
  page.reserve(kPieceSize + kPieceSize / 8);
  page +=
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>Keltwatch report: ";
  appendEscaped(page, name);
  page.append("</title>\n<style>").append(reportStyle()).append("</style>\n</head>\n<body>\n<div class=\"wrap\">\n");
  page += "<p class=\"doctype\">Keltwatch &middot; scan report</p>\n<h1>";
  appendEscaped(page, name);
  page += "</h1>\n<dl class=\"facts\">\n";
  reportFact(page, "Target", facts.targetPath, true);
  reportFact(page, "Checked", checkedTime(facts.when), false);
  reportFact(page, "Files now", std::to_string(d.curFiles), false);
  reportFact(page, "Files before", std::to_string(d.prevFiles), false);
  reportFact(page, "Tool", "kelt " + facts.version, false);
  if (!facts.fingerprint.empty()) reportFact(page, "Tool fingerprint", facts.fingerprint, true);
  page += "</dl>\n";
  verdict(page, d, facts.denied);
  // The table takes the whole PageText because it can grow by a row per file and settles as it
  // goes; the other sections append to the open string alone.
  table(text, d);
  deniedList(text.cur, facts.denied);
  unreadable(text.cur, d);
  churn(text.cur, d);
  came(text.cur, d);
  quiet(text.cur, d);
  text.cur += kFooter;
  text.cur += "<script type=\"application/json\" id=\"kelt-report\">\n";
  // The diff record goes in as it is written, without its closing newline.
  streamDiffJSON(d, name, facts.denied, facts.alarms, [&text](std::string piece) { text.add(std::move(piece)); });
  // The newline sits in the last finished piece and not in cur, because add leaves cur empty.
  if (!text.done.empty() && !text.done.back().empty() && text.done.back().back() == '\n') text.done.back().pop_back();
  text.cur += "\n</script>\n</div>\n</body>\n</html>\n";
  return std::move(text).parts();
}

}  // namespace

std::string buildReportPage(const decision& d, const reportFacts& facts) {
  // The pieces and the joined page are in memory together here. Adding up the sizes first lets the
  // page be allocated once.
  const std::vector<std::string> parts = pageParts(d, facts);
  size_t n = 0;
  for (const auto& p : parts) n += p.size();
  std::string page;
  page.reserve(n);
  for (const auto& p : parts) page += p;
  return page;
}

platform::Status writeReportHTML(const std::string& path, const decision& d, const reportFacts& facts) {
  const std::vector<std::string> parts = pageParts(d, facts);
  // The views point into parts, which therefore has to stay alive and unchanged until the write
  // returns.
  return platform::WriteFileParts(path, std::vector<std::string_view>(parts.begin(), parts.end()), 0644);
}

}  // namespace report

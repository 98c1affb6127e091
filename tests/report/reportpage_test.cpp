/*
 * Checks the HTML report page by building it from hand-filled decisions and searching the text for
 * exact fragments. buildReportPage takes a decision plus reportFacts, and the tests follow these
 * into the fact list, the verdict box, the ranked table, the folded lists and the JSON block at
 * the end. That block has to be the same record that encodeDiffJSON gives, so the page and the
 * record cannot disagree. Outside text passes through two kinds of escaping, one for the HTML and
 * one for the JSON block. The smaller building functions are also called directly where a short
 * fragment shows the rule better.
 */
#include "report/reportpage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "report/page.h"
#include "support/decisions.h"

namespace report {
namespace {

using testsupport::file;
using testsupport::gone;
using testsupport::lookAt;
using testsupport::quietFinding;

// 14:07 UTC on 5 March 2026.
constexpr int64_t kWhen = 1772719620;

// Builds a page from fixed facts so that a test has to set up the decision alone. It passes no
// denied hits or alarms; tests that need those fill reportFacts themselves. An empty name is
// passed on as it is, which the base name test relies on.
std::string page(const compare::decision& d, const std::string& name = "proj") {
  reportFacts f;
  f.targetPath = "/srv/checked/proj";
  f.name = name;
  // kWhen is in seconds and the field is in nanoseconds. The product is taken in 64 bits because
  // kWhen is int64_t, and about 1.77e18 stays below the limit of about 9.22e18.
  f.when.unix_nanos = kWhen * 1000000000;
  f.fingerprint = "0123456789abcdef";
  f.version = "0.1.49";
  return buildReportPage(d, f);
}

// The text between the first begin and the end after it.
std::string between(const std::string& s, const std::string& begin, const std::string& end) {
  // A missing marker gives an empty string, the same as nothing between the markers. Comparing the
  // result with non-empty text therefore also proves that both markers are there.
  const size_t b = s.find(begin);
  if (b == std::string::npos) return "";
  const size_t e = s.find(end, b + begin.size());
  return e == std::string::npos ? "" : s.substr(b + begin.size(), e - b - begin.size());
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Fixes the process time zone to UTC for each test and puts the old one back afterwards, so a time
// formatted in local time reads the same on any machine. Tests that compare the Checked row need
// this fixture.
class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable is changed.
    old_tz_ = tz ? tz : "";
    // old_tz_ is empty both for an unset TZ and for one set to nothing, so this flag is what lets
    // TearDown choose between unsetenv and setenv.
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own parsed copy of the zone, and tzset makes it read the changed
    // variable. TearDown has to do the same after restoring it.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string old_tz_;
  bool had_tz_ = false;
};

TEST_F(ReportPage, HeadFactsAndFooter) {
  compare::decision d;
  d.curFiles = 12;
  d.prevFiles = 11;
  const std::string p = page(d);
  EXPECT_TRUE(p.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")) << p;
  EXPECT_NE(p.find("<title>Keltwatch report: proj</title>"), std::string::npos);
  EXPECT_NE(p.find("<meta name=\"robots\" content=\"noindex, nofollow\">"), std::string::npos);
  EXPECT_NE(p.find("<p class=\"doctype\">Keltwatch &middot; scan report</p>\n<h1>proj</h1>"), std::string::npos);
  // The list is compared whole, which fixes the order of the rows and which values get the mono
  // class. The target row shows the full path, while the title and heading show the short name.
  EXPECT_EQ(between(p, "<dl class=\"facts\">\n", "</dl>"),
            "<dt>Target</dt><dd class=\"mono\">/srv/checked/proj</dd>\n"
            "<dt>Checked</dt><dd>5 March 2026 at 14:07 UTC</dd>\n"
            "<dt>Files now</dt><dd>12</dd>\n"
            "<dt>Files before</dt><dd>11</dd>\n"
            "<dt>Tool</dt><dd>kelt 0.1.49</dd>\n"
            "<dt>Tool fingerprint</dt><dd class=\"mono\">0123456789abcdef</dd>\n");
  EXPECT_NE(p.find("<footer>\n<p><strong>This page holds your own file paths.</strong> It was written"),
            std::string::npos);
  // The JSON block is the last thing inside the page's outer div, so a page cut short while being
  // written would fail here.
  EXPECT_TRUE(p.ends_with("\n</script>\n</div>\n</body>\n</html>\n"));
  EXPECT_EQ(p.find("<table>"), std::string::npos) << "nothing to rank";
  EXPECT_EQ(p.find("Checked and quiet"), std::string::npos);
}

// With no name given, the last part of the target path stands in for it: /srv/checked/proj becomes
// proj. The title, the heading and the record's target all have to use it.
TEST_F(ReportPage, EmptyNameIsTheTargetsBaseName) {
  compare::decision d;
  const std::string p = page(d, "");
  EXPECT_NE(p.find("<title>Keltwatch report: proj</title>"), std::string::npos);
  EXPECT_NE(p.find("<h1>proj</h1>"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(between(p, "id=\"kelt-report\">\n", "\n</script>"))["target"], "proj");
}

TEST_F(ReportPage, VerdictBoxFirstCaseThatHolds) {
  struct Case {
    const char* name;
    bool tampered, loud, unread;
    const char* want;
  } cases[] = {
      {"a wrong record comes first", true, true, true,
       "<div class=\"verdict hold\">\n<h2>Read this first</h2>\n<p>The record this run compared against was itself "
       "wrong. Nothing below is a clean bill of health.</p>\n</div>\n"},
      {"loud", false, true, true,
       "<div class=\"verdict loud\">\n<h2>Heads up</h2>\n<p>1 file changed and is worth reading.</p>\n</div>\n"},
      {"could not read", false, false, true,
       "<div class=\"verdict hold\">\n<h2>Could not read</h2>\n<p>1 changed file is packed into one line, so nothing "
       "here saw what changed. This is not a pass and not an alarm.</p>\n</div>\n"},
      {"quiet", false, false, false,
       "<div class=\"verdict quiet\">\n<h2>No new capability</h2>\n<p>Nothing here can do anything it could not do "
       "before.</p>\n</div>\n"},
  };
  // The flags of lower cases stay set in the higher ones, which is what proves the order. The
  // first row sets all three and must still show the tampered box, and the second drops just that
  // flag.
  for (const auto& c : cases) {
    compare::decision d;
    d.Tampered = c.tampered;
    // The file has gained no power and no destination, yet it makes the box loud. Being in the
    // list of files to look at is enough.
    if (c.loud) lookAt(d, file("a.txt", "a"), true);
    if (c.unread) d.CouldNotRead.push_back(quietFinding("dist/app.min.js"));
    EXPECT_NE(page(d).find(c.want), std::string::npos) << c.name << "\n" << page(d);
  }
}

// A deny hit ends the run with 5 whatever else holds, so it takes the box,
// and the page lists the files it was found in.
TEST_F(ReportPage, DenyHitTakesTheBoxAndIsListed) {
  compare::decision d;
  // The tampered record would take the box on its own. With a deny hit it is reduced to the last
  // sentence in the box, so neither message is lost.
  d.Tampered = true;
  reportFacts f;
  f.targetPath = "/srv/checked/proj";
  f.version = "0.1.49";
  f.denied = {{"tools/get.sh", "", "shell-pipe", "shell-pipe", "tools/get.sh"},
              {"get.sh", "pkg.zip", "shell-pipe", "shell-pipe:**/*.sh", "get.sh"}};
  const std::string p = buildReportPage(d, f);
  EXPECT_NE(p.find("<div class=\"verdict loud\">\n<h2>Your rule</h2>\n<p>2 files hold a power you said must never "
                   "ship here. The record this run compared against was itself wrong, too.</p>\n</div>\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("<h2>Your rule <span class=\"count\">2</span></h2>\n"), std::string::npos) << p;
  EXPECT_NE(p.find("<summary>2 files hold a denied power</summary>\n<ul>\n<li>tools/get.sh  [shell-pipe]</li>\n"
                   "<li>get.sh  (inside pkg.zip)  [shell-pipe:**/*.sh]</li>\n"),
            std::string::npos)
      << p;
}

TEST_F(ReportPage, DeletedRowsComeFirstAndRowsAreNumberedAcross) {
  compare::decision d;
  // The current and the earlier tree have different top folders, and each path loses the one it
  // belongs to: pkg-2/new.sh is shown as new.sh, and the deleted pkg-1/old.txt as old.txt. The
  // container name pkg-2/x.zip is shown in full.
  d.dispRoot = "pkg-2";
  d.dispRootPrev = "pkg-1";
  d.GoneLoud = {gone("pkg-1/SHA256SUMS")};
  // Gone holds both deleted files, including the one already in GoneLoud. The cleanup list has to
  // leave that one out, so it counts 2 - 1 = 1.
  d.Gone = {d.GoneLoud[0], gone("pkg-1/old.txt")};
  // This hash has 20 characters and the row shows the first 16. The value short in the next file
  // is below that length and is shown whole.
  inv::Entry member = file("lib/a.js", "0123456789abcdef0123");
  member.Archive = "pkg-2/x.zip";
  lookAt(d, member, true);
  lookAt(d, file("pkg-2/new.sh", "short"), false);
  const std::string p = page(d);
  // One counter runs over both kinds of row, so the deleted file is 1 and the findings go on with
  // 2 and 3. The two findings gained nothing, so they rank low and show a dash in place of a
  // sentence.
  EXPECT_NE(p.find("<h2>What to read <span class=\"count\">3</span></h2>\n<table>\n<thead><tr><th></th><th>rank"
                   "</th><th>file</th><th>what changed</th></tr></thead>\n<tbody>\n"
                   "<tr><td class=\"n\">1</td><td class=\"sev\"><span class=\"sev-tag sev-high\">high</span></td>"
                   "<td class=\"file\"><span class=\"path\">SHA256SUMS</span><span class=\"state\">deleted</span>"
                   "</td><td class=\"what\"><p>It proved the release was untampered.</p></td></tr>\n"
                   "<tr><td class=\"n\">2</td><td class=\"sev\"><span class=\"sev-tag sev-low\">low</span></td>"
                   "<td class=\"file\"><span class=\"path\">lib/a.js</span><span class=\"state\">changed &middot; "
                   "inside pkg-2/x.zip</span><span class=\"hash\">0123456789abcdef</span></td><td class=\"what\">"
                   "<p>&mdash;</p></td></tr>\n"
                   "<tr><td class=\"n\">3</td><td class=\"sev\"><span class=\"sev-tag sev-low\">low</span></td>"
                   "<td class=\"file\"><span class=\"path\">new.sh</span><span class=\"state\">new file</span>"
                   "<span class=\"hash\">short</span></td><td class=\"what\"><p>&mdash;</p></td></tr>\n"
                   "</tbody>\n</table>\n"),
            std::string::npos)
      << p;
  // The deleted signature is ranked above, so it is not also ordinary cleanup.
  EXPECT_NE(p.find("<summary>1 file was deleted, and it is ordinary release cleanup</summary>\n<ul>\n<li>old.txt"
                   "</li>\n</ul>"),
            std::string::npos)
      << p;
  EXPECT_EQ(count(p, "SHA256SUMS"), 2u) << "the table row and the data block only";
}

TEST_F(ReportPage, RowSentencesFromTheReasons) {
  compare::decision d;
  lookAt(d, file("x.sh", "x"), false);
  d.gained["x.sh"] = {"exec"};
  d.arrivedWith["x.sh"] = true;
  d.newDests["x.sh"] = {"a.example"};
  // The state column already says new file, so the NEW FILE opening is not repeated among the
  // sentences. A power that came with a new file reads "It runs", while a new destination keeps
  // its "It did not before" wording.
  const reportRowText t = reportState(d, d.LookHere[0]);
  EXPECT_EQ(t.state, "new file");
  EXPECT_EQ(t.sentences,
            (std::vector<std::string>{"It runs other programs.", "It now talks to a.example. It did not before."}));
  std::string row;
  // An empty hash leaves out its span, and a sentence of blanks is dropped. Two sentences remain,
  // so they become a list; the table rows tested above hold a single sentence in a paragraph
  // instead.
  reportRow(row, 7, "high", "a<b", "x<y>", "p&q.zip", "", {"one", " ", "two"});
  EXPECT_EQ(row,
            "<tr><td class=\"n\">7</td><td class=\"sev\"><span class=\"sev-tag sev-high\">high</span></td><td "
            "class=\"file\"><span class=\"path\">a&lt;b</span><span class=\"state\">x&lt;y&gt; &middot; inside "
            "p&amp;q.zip</span></td><td class=\"what\"><ul><li>one</li><li>two</li></ul></td></tr>\n");
}

TEST_F(ReportPage, ListsStopAtFiveHundred) {
  compare::decision d;
  // One more than the limit of 500, which is the smallest list that gets cut. The summary still
  // counts 501, f0 to f499 are listed, and f500 appears as "and 1 more".
  for (int i = 0; i < 501; ++i) d.Quiet.push_back(quietFinding("f" + std::to_string(i)));
  const std::string p = page(d);
  EXPECT_NE(p.find("<h2>Checked and quiet</h2>\n<details>\n<summary>501 files changed and can do nothing new"
                   "</summary>\n<ul>\n<li>f0</li>\n"),
            std::string::npos);
  EXPECT_NE(p.find("<li>f499</li>\n<li>and 1 more, not listed</li>\n</ul>\n</details>\n"), std::string::npos);
  EXPECT_EQ(p.find("<li>f500</li>"), std::string::npos);
}

TEST_F(ReportPage, OnlyChurnedFolders) {
  compare::decision d;
  // Churned folders alone make the box say Heads up, although there is no row to rank and so no
  // table. The count of 2 is the number of folders, not the sum of the numbers beside them. The
  // dot is shown as the top level, and the true flag adds the note about the clock.
  d.Churn = {{".", 2, false}, {"cache", 1, true}};
  const std::string p = page(d);
  EXPECT_NE(p.find("<h2>Heads up</h2>"), std::string::npos);
  EXPECT_EQ(p.find("<table>"), std::string::npos);
  EXPECT_NE(p.find("<h2>Something came and went <span class=\"count\">2</span></h2>\n<p class=\"note\">A file was "
                   "added to these folders"),
            std::string::npos);
  EXPECT_NE(p.find("<summary>folders</summary>\n<ul>\n<li>(top level)</li>\n<li>cache  \u2014 clock set back "
                   "afterwards</li>\n"),
            std::string::npos);
}

TEST_F(ReportPage, OutsideTextIsEscapedEverywhere) {
  // Holds all five characters that the HTML escaping replaces, and a closing script tag that would
  // end the data block early if it were written raw.
  const std::string evil = "<script>alert(1)</script>\"'&.sh";
  const std::string shown = "&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&amp;.sh";
  compare::decision d;
  lookAt(d, file(evil, "e"), false);
  // The digit added to the name tells the lists apart: 2 is the quiet list, 3 the unread files and
  // 4 the names that came and went.
  d.Quiet.push_back(quietFinding(evil + "2"));
  d.CouldNotRead.push_back(quietFinding(evil + "3"));
  journal::Gone g;
  g.Name = evil + "4";
  d.Came = {g};
  reportFacts f;
  f.targetPath = "/t/" + evil;
  // The name has to be given here. The text contains a slash, so the base name of the target path
  // would be only the part after it.
  f.name = evil;
  f.version = "0.1.49";
  const std::string p = buildReportPage(d, f);
  EXPECT_EQ(count(p, "<script"), 1u) << "only the data block";
  EXPECT_EQ(p.find("alert(1)</"), std::string::npos);
  EXPECT_NE(p.find("<title>Keltwatch report: " + shown + "</title>"), std::string::npos);
  EXPECT_NE(p.find("<dd class=\"mono\">/t/" + shown + "</dd>"), std::string::npos);
  EXPECT_NE(p.find("<span class=\"path\">" + shown + "</span>"), std::string::npos);
  for (const char* n : {"2", "3"}) EXPECT_NE(p.find("<li>" + shown + n + "</li>"), std::string::npos) << n;
  EXPECT_NE(p.find("<li>" + shown + "4  \u2014 gone "), std::string::npos);
  const std::string block = between(p, "id=\"kelt-report\">\n", "\n</script>");
  EXPECT_EQ(block.find('<'), std::string::npos);
  EXPECT_EQ(block.find('>'), std::string::npos);
  // Also shows that the block was found, since the two checks above hold for an empty string as
  // well.
  EXPECT_NE(block.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"), std::string::npos);
}

TEST_F(ReportPage, DataBlockIsTheDiffRecord) {
  compare::decision d;
  d.curFiles = 3;
  lookAt(d, file("a.sh", "a"), true);
  d.gained["a.sh"] = {"fetch"};
  reportFacts f;
  f.targetPath = "/t/proj";
  f.denied = {{"a.sh", "", "fetch", "fetch"}};
  f.alarms = {"ALARM  the receipts no longer link to each other"};
  const std::string p = buildReportPage(d, f);
  // The target is given as proj because the facts have no name and the page falls back to the base
  // name of /t/proj.
  std::string record = encodeDiffJSON(buildDiffJSON(d, "proj", f.denied, f.alarms));
  // The encoded record ends in a newline, and the end marker used below begins with that same
  // newline, so it is taken off before comparing.
  record.pop_back();
  EXPECT_EQ(between(p, "<script type=\"application/json\" id=\"kelt-report\">\n", "\n</script>"), record);
  const auto j = nlohmann::json::parse(record);
  EXPECT_EQ(j["verdict"], "ALARM");
  EXPECT_EQ(j["exit_code"], 5);
}

// A page large enough to be built in several pieces reads the same.
TEST_F(ReportPage, LargePageIsWholeAndItsBlockTheRecord) {
  compare::decision d;
  for (int i = 0; i < 6000; ++i) {
    const std::string path = "lib/<" + std::to_string(i) + ">/module.js";
    lookAt(d, file(path, std::string(64, 'a')), i % 2 == 0);
    d.gained[path] = {"fetch"};
  }
  const std::string p = page(d);
  // One row for each of the 6000 findings plus the table's heading row. A piece lost or written
  // twice would change the count.
  EXPECT_EQ(count(p, "<tr>"), 6001u);
  EXPECT_NE(p.find("<td class=\"n\">6000</td>"), std::string::npos);
  std::string record = encodeDiffJSON(buildDiffJSON(d, "proj", {}));
  record.pop_back();
  EXPECT_EQ(between(p, "<script type=\"application/json\" id=\"kelt-report\">\n", "\n</script>"), record);
  EXPECT_TRUE(p.ends_with("\n</script>\n</div>\n</body>\n</html>\n"));
}

TEST(PagePieces, EscapeIsTheFiveCharacters) {
  // Slash, backslash and the two bytes of a UTF-8 letter pass through unchanged. Both kinds of
  // quote are replaced, so the result can also stand inside an attribute.
  EXPECT_EQ(escapeHTML("a&b'c<d>e\"f/\\g\xc3\xa9"), "a&amp;b&#39;c&lt;d&gt;e&#34;f/\\g\xc3\xa9");
  std::string p;
  // Both functions append to the string they are given, so the calls build the text in order. With
  // false as the last argument the value gets no class.
  reportFact(p, "T<", "v&", false);
  reportVerdict(p, "quiet", "H'", "S\"");
  EXPECT_EQ(p,
            "<dt>T&lt;</dt><dd>v&amp;</dd>\n<div class=\"verdict quiet\">\n<h2>H&#39;</h2>\n<p>S&#34;</p>\n</div>\n");
}

TEST(PagePieces, StyleSheetLoadsNothing) {
  const std::string_view css = reportStyle();
  // Without url( or @import the style sheet gives the browser nothing to fetch, so the page can be
  // read offline. Without a "<" it cannot close the style element it is put in.
  EXPECT_EQ(css.find("url("), std::string_view::npos);
  EXPECT_EQ(css.find("@import"), std::string_view::npos);
  EXPECT_EQ(css.find('<'), std::string_view::npos);
  // Several of these selectors match class names that the row and verdict tests expect in the
  // markup. Renaming one in the style sheet alone would leave those parts unstyled, and this loop
  // would catch it.
  for (const char* c :
       {".verdict.loud", ".verdict.hold", ".verdict.quiet", ".sev-high", ".sev-medium", ".sev-low",
        "td.n",          "td.file",       ".hash",          "p.note",    "details",     "@media (max-width: 640px)",
        "@media print",  "#b42318",       "#fffaeb",        "#067647",   "#101828",     "48rem",
        "9.5rem",        "10.5pt"}) {
    EXPECT_NE(css.find(c), std::string_view::npos) << c;
  }
}

}  // namespace
}  // namespace report

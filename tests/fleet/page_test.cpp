// The fleet's two pages over fleets and copies folders made by hand: what
// each card and row says, what is escaped, and, in a headless browser with
// no network, that the pages load nothing, log nothing and that the card
// page's script runs.
#include "fleet/page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "fleet/view.h"
#include "fleet/words.h"
#include "fleet_fixture.h"
#include "support/oracles.h"
#include "witness/external.h"

namespace fleet {
namespace {

using fleettest::at;
using fleettest::plus;

// Serves as a machine's name and as a folder path. Its angle brackets would form a real element if
// a page wrote it unescaped, and a plain search for "<img" finds that.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

// A machine called "d" shows up on the page as "d box". Passing 0 runs makes one that enrolled but
// did not report.
Machine machine(const std::string& id, int64_t runs = 3) { return fleettest::quietMachine(id, runs); }

// The team name holds an ampersand and angle brackets so that the title and heading checks
// exercise escaping. The fixed reading time is what the header prints as "5 March 2026, 14:07".
Fleet fleetOf(std::vector<Machine> ms) {
  Fleet f = fleettest::fleetOf(std::move(ms));
  f.Team.Name = "ops & <lab>";
  f.Read = at("2026-03-05T14:07:00Z");
  return f;
}

// The text of the one element that begins with open, up to its closing tag.
std::string element(const std::string& page, const std::string& open, const std::string& close) {
  // An opening that is not on the page gives an empty string, so the searches a test then makes in
  // it fail as expectations instead of throwing. The length of the closing tag is added so that
  // the tag is part of the result.
  const size_t at = page.find(open);
  if (at == std::string::npos) return "";
  return page.substr(at, page.find(close, at) + close.size() - at);
}

// A fleet with one machine in each band, a hostile name and five findings.
Fleet everyBand() {
  // The machines start out alike, and the fields set below move six of them out of the quiet
  // state. Setting Dark on both "k" and "n" is deliberate: "k" has runs and reads "went dark",
  // while "n" has none and reads "never checked in".
  Machine denied = machine("d"), gained = machine("g"), broken = machine("b"), dark = machine("k"),
          never = machine("n", 0), retired = machine("r"), quiet = machine("q");
  denied.Denied = {{"etc/cron.d/x", std::vector<std::string>{"run-other"}}};
  // The mixed case of Net-Listen tells two outputs apart: the visible list keeps it as "fetch,
  // Net-Listen", while the card's data-s attribute holds it in lower case.
  for (int i = 1; i <= 5; ++i) gained.Gained.push_back({"bin/tool" + std::to_string(i), std::vector<std::string>{"fetch", "Net-Listen"}});
  gained.Name = kHostile;
  // Shows as a note on the card when the page is told that a token list exists; the same fleet
  // drawn with false as the last argument must not mention it.
  gained.Invited = false;
  broken.Broken = {"line 3 does not match this machine's key"};
  dark.Dark = true;
  dark.Silent = Duration{50 * kHour};
  never.Dark = true;
  // A retired machine is left out of the header's total, which is why seven machines give "5 of 6
  // machines need you": d, g, b, k and n are the five, and q is the sixth.
  retired.Retired = true;
  retired.AfterDeath = true;
  quiet.Watched = "/srv/app";
  quiet.Acked = true;
  quiet.AckedBy = "ann";
  quiet.AckedAt = at("2026-03-04T10:00:00Z");
  // The fleet's order puts the quiet one first; the page goes band by band.
  return fleetOf({quiet, retired, dark, never, broken, gained, denied});
}

TEST(SignedFleetPage, CardsGoBandByBandAndEscapeEveryOutsideText) {
  // The expected texts hold clock times written for UTC, so the zone is fixed before a page is
  // made; otherwise the result could depend on where the test runs.
  setenv("TZ", "UTC", 1);
  const Fleet f = everyBand();
  // The apostrophe in the path checks that quotes are escaped as well as angle brackets; it must
  // come out as &#39;. The true says that a token list was given.
  const std::string page = SignedFleetPage(f, "/srv/share's", true);
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n")) << page;
  EXPECT_NE(page.find("<title>Keltwatch fleet \u2014 ops &amp; &lt;lab&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<header>\n<h1>ops &amp; &lt;lab&gt;</h1>\n<p class=where>/srv/share&#39;s &middot; read "
                      "5 March 2026, 14:07</p>\n<p class=\"lead bad\">5 of 6 machines need you.</p>\n"),
            std::string::npos)
      << page;
  // Covers the whole page, so it also catches the hostile name slipping through in a place that no
  // other expectation looks at, such as an attribute.
  EXPECT_EQ(page.find("<img"), std::string::npos);

  // Collects the card headings in page order. Adding 4 steps over "<h3>" itself, and each search
  // restarts one past the last hit so that the loop moves on.
  std::vector<std::string> order;
  for (size_t at = page.find("<article "); at != std::string::npos; at = page.find("<article ", at + 1)) {
    const size_t h3 = page.find("<h3>", at) + 4;
    order.push_back(page.substr(h3, page.find("</h3>", h3) - h3));
  }
  // Denied, gained, broken, dark, never seen, quiet, retired: almost the reverse of the order
  // everyBand passes in, so a page that kept the fleet's own order would fail here.
  EXPECT_EQ(order, (std::vector<std::string>{"d box", "&lt;img src=x onerror=alert(1)&gt;", "b box", "k box", "n box",
                                             "q box", "r box"}));

  // Each head is compared as a prefix of its card, so it may stop early. The one for "r box" ends
  // after the heading line and leaves the rest of that card open to change, while the others run
  // to the closing tag.
  const struct {
    const char* card;  // the card's heading
    const char* head;  // the card's first lines, as written
  } cards[] = {
      {"<h3>d box</h3>",
       "<article class=m data-loud=1 data-s=\"d box d denied power found etc/cron.d/x run-other\">\n"
       "<div class=hd><h3>d box</h3><span class=\"st bad\">denied power found</span></div>\n"
       "<p class=mt>last seen 5 Mar 09:00</p>\n<ul class=fd>\n<li><code>etc/cron.d/x</code><em>run-other</em></li>\n"
       "</ul>\n</article>\n"},
      {"<h3>k box</h3>",
       "<article class=m data-loud=1 data-s=\"k box k went dark\">\n"
       "<div class=hd><h3>k box</h3><span class=\"st bad\">went dark</span></div>\n"
       "<p class=mt>last seen 5 Mar 09:00 \u00b7 checks in every 24 hours</p>\n</article>\n"},
      {"<h3>n box</h3>",
       "<article class=m data-loud=1 data-s=\"n box n never checked in\">\n"
       "<div class=hd><h3>n box</h3><span class=\"st bad\">never checked in</span></div>\n"
       "<p class=mt>enrolled 1 Mar \u00b7 checks in every 24 hours</p>\n</article>\n"},
      {"<h3>q box</h3>",
       "<article class=m data-loud=0 data-s=\"q box q quiet /srv/app seen by ann on 4 mar 2026.\">\n"
       "<div class=hd><h3>q box</h3><span class=\"st good\">quiet</span></div>\n"
       "<p class=mt>/srv/app \u00b7 last seen 5 Mar 09:00</p>\n<p class=nt>Seen by ann on 4 Mar 2026.</p>\n"
       "</article>\n"},
      {"<h3>r box</h3>",
       "<article class=m data-loud=0 data-s=\"r box r retired retired by the manager. a receipt arrived from it "
       "after it was retired.\">\n<div class=hd><h3>r box</h3><span class=\"st off\">retired</span></div>\n"},
  };
  for (const auto& c : cards) {
    // The heading is found first and the start of its card is then searched for backwards. The
    // assertion has to come in between, because a search backwards from "not found" would land on
    // the last card and compare the wrong one.
    const size_t h = page.find(c.card);
    ASSERT_NE(h, std::string::npos) << c.card;
    const size_t start = page.rfind("<article ", h);
    EXPECT_EQ(page.substr(start, std::string(c.head).size()), c.head) << c.card;
  }
  // The opening contains the escaped name, so a page that wrote the name raw yields an empty
  // string here and the expectations below fail too.
  const std::string hostile = element(page, "<article class=m data-loud=1 data-s=\"&lt;img", "</article>\n");
  EXPECT_NE(hostile.find("data-s=\"&lt;img src=x onerror=alert(1)&gt; g gained a power bin/tool1 fetch net-listen "),
            std::string::npos)
      << hostile;
  EXPECT_NE(hostile.find("<p class=nt>It wrote here without a token you issued.</p>\n"), std::string::npos);
  // Counts list entries instead of checking just the last, so a card that cut its list short or
  // left out a middle finding is caught.
  size_t findings = 0;
  for (size_t at = hostile.find("<li><code>"); at != std::string::npos; at = hostile.find("<li><code>", at + 1)) {
    ++findings;
  }
  EXPECT_EQ(findings, 5u) << "the card lists every finding";
  EXPECT_NE(hostile.find("<li><code>bin/tool5</code><em>fetch, Net-Listen</em></li>\n"), std::string::npos);
  EXPECT_NE(page.find("<p class=nt>line 3 does not match this machine&#39;s key</p>"), std::string::npos);

  // Without a token list nobody is flagged as uninvited.
  EXPECT_EQ(SignedFleetPage(f, "/s", false).find("without a token"), std::string::npos);
  // A fleet that needs nothing says so with its enrolled count.
  Machine other = machine("p");
  // Both machines are quiet, so the header changes tone from "lead bad" to "lead good" and gives
  // one total in place of the "5 of 6" form.
  const std::string calm = SignedFleetPage(fleetOf({machine("q"), other}), "/s", true);
  EXPECT_NE(calm.find("<p class=\"lead good\">Nothing needs you. All 2 machines checked in inside their own "
                      "window.</p>\n"),
            std::string::npos);
}

// Targets of a copies folder, merged from lines the witness copies write.
struct Copies {
  // Each Copies object has a folder of its own, so the cases that build one inside a loop do not
  // see each other's runs.
  kelttest::TempDir dir{"kelt-copiespage"};
  platform::Time start = at("2026-03-01T00:00:00Z");
  // Writes one run at start plus hours; count is what that run flagged. A failed ASSERT leaves
  // this method but not the test that called it, so the test goes on with fewer runs than it asked
  // for.
  void run(const std::string& tag, double hours, int64_t height, int64_t count = 0) {
    ASSERT_TRUE(witness::AppendExternal(dir.path, tag, plus(start, static_cast<int64_t>(hours * kHour)), height, "ab12",
                                        "0123456789abcdef", count));
  }
  // Reads the folder as of start plus hours. If the merge fails, the failure is recorded and an
  // empty list comes back, so callers need no check of their own.
  std::vector<fleetTarget> targets(double hours) {
    auto t = mergeFleet(dir.path, plus(start, static_cast<int64_t>(hours * kHour)));
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : std::vector<fleetTarget>{};
  }
};

TEST(CopiesPage, RowsVerdictNamingAndTheBlock) {
  setenv("TZ", "UTC", 1);
  Copies c;
  // All five tags run once at hour 0, and a1 then runs at hours 1 to 4. That makes 5 + 4 = 9
  // recorded checks, and since only a1's last run has a count, the flagged total is 2.
  for (const char* tag : {"a1", "b2", "c3", "d4", "e5"}) c.run(tag, 0, 1);
  for (int i = 1; i <= 4; ++i) c.run("a1", i, i + 1, i == 4 ? 2 : 0);
  const platform::Time now = plus(c.start, 5 * kHour);
  const auto targets = c.targets(5);
  const std::string page = CopiesPage("/srv/<copies>", targets, now, "kelt 0.1.49");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                               "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
                               "<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>Keltwatch fleet</title>\n"
                               "<style>"));
  EXPECT_NE(page.find("<dt>Folder</dt><dd class=\"mono\">/srv/&lt;copies&gt;</dd>\n"
                      "<dt>Read</dt><dd>1 March 2026 at 05:00 UTC</dd>\n<dt>Machines</dt><dd>5</dd>\n"
                      "<dt>Checks recorded</dt><dd>9</dd>\n<dt>Flagged at last check</dt><dd>2</dd>\n"
                      "<dt>Tool</dt><dd>kelt 0.1.49</dd>\n</dl>\n"),
            std::string::npos)
      << page;
  // The four machines seen once are the ones that need attention. a1 flagged 2 things and still
  // reads OK in its row, so a flagged count alone does not make a machine loud.
  EXPECT_NE(page.find("<div class=\"verdict loud\">\n<h2>Read this</h2>\n<p>4 of 5 machines need attention."),
            std::string::npos);
  EXPECT_NE(page.find("<tr>\n<td class=\"who\"><span class=\"name\">a1</span></td>\n"
                      "<td class=\"num\" data-h=\"checks\">5</td>\n<td class=\"num\" data-h=\"every\">about an hour</td>\n"
                      "<td class=\"num\" data-h=\"last seen\">1 Mar 04:00</td>\n"
                      "<td class=\"num warn\" data-h=\"flagged\">2</td>\n"
                      "<td class=\"stat\" data-h=\"state\"><span class=\"ok\">OK</span></td>\n</tr>\n"),
            std::string::npos)
      << page;
  // One run gives no gap between runs to measure, so the four single-run machines have no interval
  // to show.
  EXPECT_NE(page.find("<td class=\"num dim\" data-h=\"every\">not enough runs</td>\n"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"warn\">seen once</span><small>installed and never seen again, or watched "
                      "once</small></td>"),
            std::string::npos);
  // The sample names the first three tags and ends with "..." beside the fourth; the fifth, e5, is
  // not listed.
  EXPECT_NE(page.find("<pre>a1  build-agent-1\nb2  build-agent-2\nc3  build-agent-3\nd4  ...\n</pre>\n"),
            std::string::npos);

  const std::string open = "<script type=\"application/json\" id=\"kelt-fleet\">\n";
  const size_t at = page.find(open);
  // An assertion, because both offsets are used to cut the block out of the page below.
  ASSERT_NE(at, std::string::npos);
  const size_t end = page.find("\n</script>\n</div></body></html>\n", at);
  ASSERT_NE(end, std::string::npos);
  const std::string block = page.substr(at + open.size(), end - at - open.size());
  // A "<" inside the block could begin a closing script tag and end the element early. The parsed
  // folder below still has its angle brackets, so they are escaped in a way that JSON undoes.
  EXPECT_EQ(block.find('<'), std::string::npos);
  const auto j = nlohmann::json::parse(block);
  EXPECT_EQ(j["folder"], "/srv/<copies>");
  EXPECT_EQ(j["machines"].size(), 5u);
  EXPECT_EQ(j["machines"][0]["tag"], "a1");

  // The verdict box's three tones, and the naming help only with no name.
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> last;  // per target: runs, last count
    const char* names;
    const char* verdict;
  };
  // The third case has both a machine seen once and a flagged count of 3, and the loud box must
  // win over the hold one.
  const Case cases[] = {
      {"quiet", {{4, 0}, {4, 0}}, "",
       "<div class=\"verdict quiet\">\n<h2>All reporting</h2>\n<p>Every machine is checking in on its own schedule, "
       "and none flagged anything at its last check.</p>"},
      {"held", {{4, 1}, {4, 0}}, "aa web\n",
       "<div class=\"verdict hold\">\n<h2>All reporting</h2>\n<p>Every machine is checking in on its own schedule. "
       "Between them they flagged 1 thing at their last check. Open that machine&#39;s own report to see what.</p>"},
      {"one loud", {{1, 3}, {4, 0}}, "",
       "<div class=\"verdict loud\">\n<h2>Read this</h2>\n<p>1 of 2 machine needs attention."},
  };
  for (const auto& k : cases) {
    Copies d;
    const char* tags[] = {"aa", "bb"};
    for (size_t i = 0; i < k.last.size(); ++i) {
      // Runs fall at hours 0, 1, 2 and so on, and the count goes on the final run alone. For {4,
      // 1} that is three runs with 0 and a fourth, at hour 3, with 1; the page is then read at
      // hour 4.
      for (int64_t r = 0; r < k.last[i].first; ++r) d.run(tags[i], static_cast<double>(r), r + 1, r + 1 == k.last[i].first ? k.last[i].second : 0);
    }
    fleettest::writeBytes(d.dir / "names.txt", k.names);
    const std::string p = CopiesPage("/c", d.targets(4), plus(d.start, 4 * kHour), "kelt 0.1.49");
    EXPECT_NE(p.find(k.verdict), std::string::npos) << k.name << "\n" << p;
    EXPECT_EQ(p.find("<h2>Naming these</h2>") != std::string::npos, std::string(k.names).empty()) << k.name;
  }
}

// ---- in a browser

bool haveBrowser() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// Works in two steps: the browser renders the page into work/browser, then the checker script is
// run on the page and on what the browser left there. If rendering fails, its own result is
// returned and the checker does not run.
testsupport::Said browseFleet(const std::string& page, const std::string& work, const std::vector<std::string>& words) {
  const std::string dir = work + "/browser";
  if (auto dom = testsupport::dumpDOM(page, dir); dom.code != 0) return dom;
  std::string cmd = "/usr/bin/python3 " + testsupport::quoted(std::string(KELT_TEST_DATA) + "/fleet/fleetcheck.py");
  // The checker takes these four paths by position, and the words follow them. Each one is quoted
  // because kHostile holds characters that the shell would act on.
  for (const std::string& a : {page, dir + "/dom.html", dir + "/browser.log", dir + "/net.json"}) {
    cmd += " " + testsupport::quoted(a);
  }
  for (const auto& w : words) cmd += " " + testsupport::quoted(w);
  return testsupport::shell(cmd);
}

TEST(FleetPagesInABrowser, LoadNothingLogNothingAndTheScriptRuns) {
  if (!haveBrowser()) GTEST_SKIP() << "no chromium: run scripts/setup";
  kelttest::TempDir work("kelt-fleetbrowse");
  const std::string cards = work / "cards.html";
  fleettest::writeBytes(cards, SignedFleetPage(everyBand(), "/srv/share", true));
  // The second text belongs to the card page's search, so it ties this check to the script and not
  // just to the cards.
  auto seen = browseFleet(cards, work.path, {kHostile, "No machine matches that."});
  EXPECT_EQ(seen.code, 0) << seen.out;
  EXPECT_EQ(seen.out, "");

  Copies c;
  c.run("a1", 0, 1);
  c.run("a1", 1, 2, 1);
  const std::string table = work / "copies.html";
  // The hostile folder name is only what the page prints; the rows come from the folder that c
  // really wrote.
  fleettest::writeBytes(table, CopiesPage(kHostile, c.targets(2), plus(c.start, 2 * kHour), "kelt 0.1.49"));
  seen = browseFleet(table, work.path, {kHostile, "Machines watched"});
  EXPECT_EQ(seen.code, 0) << seen.out;
  EXPECT_EQ(seen.out, "");

  // The checker itself catches a page whose script fails and that loads.
  const std::string broken = work / "broken.html";
  // Holds three separate faults, one for each message expected below: a button without text, an
  // image element to load, and a script that throws because null has no members. Without this
  // page, a checker that reported nothing at all would pass the two checks above.
  fleettest::writeBytes(broken,
                        "<!doctype html><html><body><button id=theme></button><img src=\"http://127.0.0.1:9/x.png\">"
                        "<script>null.x()</script></body></html>\n");
  seen = browseFleet(broken, work.path, {});
  EXPECT_EQ(seen.code, 1);
  for (const char* want : {"console: ", "page: a <img> element", "the theme button has no text"}) {
    EXPECT_NE(seen.out.find(want), std::string::npos) << want << "\n" << seen.out;
  }
}

}  // namespace
}  // namespace fleet

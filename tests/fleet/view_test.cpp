// The enrolled fleet's listing and export over judged fleets made by hand:
// one machine per band and the edge cases between them.
#include "fleet/view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/ui.h"
#include "fleet/words.h"
#include "fleet_fixture.h"

namespace fleet {
namespace {

using fleettest::at;

using fleettest::fleetOf;

// The starting point for the cases below: a machine with nothing to report, on which a test sets
// just the fields it is about. Zero runs makes it one that has not checked in yet.
Machine quiet(const std::string& id, int64_t runs = 3) { return fleettest::quietMachine(id, runs); }

// By default the quiet machines are summed up and the invitations are judged; all lists everyone,
// and tokens set to false stands for an account without a token list.
std::string listing(const Fleet& f, bool all = false, bool tokens = true) {
  return FleetListing(f, {"/srv/share", all, tokens});
}

TEST(FleetWords, SpansAndDates) {
  // The two wordings round differently: 90 seconds is "1 minute" to roughly, which cuts off, and
  // "2 minutes" to shortGap, which rounds. A negative span is "no time" to the first, while the
  // second drops the sign. INT64_MAX nanoseconds are 106751 whole days, and at 30 days a month
  // 3558 months.
  const struct {
    int64_t nanos;
    const char* roughly;
    const char* gap;
  } cases[] = {
      {0, "no time", "less than a second"},
      {500'000'000, "0 minutes", "less than a second"},
      {59 * kSecond, "0 minutes", "59 seconds"},
      {90 * kSecond, "1 minute", "2 minutes"},
      {kHour, "1 hour", "about an hour"},
      {89 * 60 * kSecond, "1 hour", "about an hour"},
      {36 * kHour, "36 hours", "a day and a half"},
      {47 * kHour, "47 hours", "a day and a half"},
      {48 * kHour, "2 days", "2 days"},
      {14 * 24 * kHour, "14 days", "14 days"},
      {90 * 24 * kHour, "90 days", "3 months"},
      {-90 * 24 * kHour, "no time", "3 months"},
      {INT64_MAX, "106751 days", "3558 months"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roughly(Duration{c.nanos}), c.roughly) << c.nanos;
    EXPECT_EQ(shortGap(Duration{c.nanos}), c.gap) << c.nanos;
  }
  // INT64_MIN has no positive counterpart in 64 bits, so plainly negating it to drop the sign
  // would overflow.
  EXPECT_EQ(shortGap(Duration{INT64_MIN}), "3558 months");
  // LocalDate prints in the zone of the machine running the test, so the zone is fixed before the
  // exact texts are compared.
  setenv("TZ", "UTC", 1);
  const auto t = at("2026-03-05T14:07:00Z");
  EXPECT_EQ(LocalDate(t, DateForm::kLong), "5 March 2026");
  EXPECT_EQ(LocalDate(t, DateForm::kShort), "5 Mar 2026");
  EXPECT_EQ(LocalDate(t, DateForm::kDayMonthTime), "5 Mar 14:07");
  EXPECT_EQ(LocalDate(t, DateForm::kLongAtZone), "5 March 2026 at 14:07 UTC");
  // In UTC this moment is 01:30 on 6 March. OwnDate keeps the day as written with its own offset,
  // so it stays the 5th.
  EXPECT_EQ(OwnDate(at("2026-03-05T23:30:00-02:00"), DateForm::kShort), "5 Mar 2026");
}

TEST(FleetView, EveryMachineSitsInOneBandWithItsState) {
  Machine denied = quiet("d"), gained = quiet("g"), broken = quiet("b"), dark = quiet("k"), never = quiet("n", 0),
          retired = quiet("r"), dark_broken = quiet("kb"), dark_gained = quiet("kg");
  denied.Denied = {{"a.sh", std::vector<std::string>{"exec"}}};
  gained.Gained = {{"b.sh", std::vector<std::string>{"net"}}};
  broken.Broken = {"line 3 does not match this machine's key"};
  dark.Dark = true;
  retired.Retired = true;
  // Retiring outranks a finding: this machine gained a power too, yet it must land in the retired
  // band and not need anyone.
  retired.Gained = gained.Gained;
  // Two machines that are dark and also have a finding. The finding picks the band, so they must
  // not show up a second time under the dark ones.
  dark_broken.Dark = true;
  dark_broken.Broken = broken.Broken;
  dark_gained.Dark = true;
  dark_gained.Gained = gained.Gained;
  const Fleet f = fleetOf({denied, gained, broken, dark, never, quiet("q"), retired, dark_broken, dark_gained});
  const auto g = bands(f);
  ASSERT_EQ(g.size(), 7u);
  // In the order of the bands, and within a band in the order the machines have in the fleet.
  const std::vector<std::vector<std::string>> want = {{"d"}, {"g", "kg"}, {"b", "kb"}, {"k"}, {"n"}, {"q"}, {"r"}};
  for (size_t i = 0; i < 7; ++i) {
    std::vector<std::string> ids;
    for (const auto* m : g[i].Machines) ids.push_back(m->ID);
    EXPECT_EQ(ids, want[i]) << g[i].Title;
    // The first five bands call for attention; quiet and retired, the last two, do not.
    EXPECT_EQ(g[i].Loud, i < 5) << g[i].Title;
  }
  // The two are kb and kg, which sit in earlier bands; without this line the dark band would seem
  // to hold every dark machine.
  EXPECT_EQ(g[3].Why, "2 more went dark too, listed above under what they found.");
  // State and band rank things differently: dark_broken sits in the band for broken records, but
  // its state names the silence.
  EXPECT_EQ(machineState(dark_broken), "went dark");
  EXPECT_EQ(machineState(broken), "record does not add up");
  EXPECT_EQ(machineState(never), "waiting for its first check");
  Machine never_dark = never;
  // With no runs at all, being dark changes the wording from waiting to never having checked in.
  never_dark.Dark = true;
  EXPECT_EQ(machineState(never_dark), "never checked in");
  EXPECT_EQ(machineState(denied), "denied power found");
  EXPECT_EQ(machineState(retired), "retired");
  EXPECT_FALSE(needsYou(retired));
  EXPECT_TRUE(needsYou(never));
  EXPECT_FALSE(needsYou(quiet("q")));
}

TEST(FleetView, QuietFleetIsSummedUpUnlessAllIsAsked) {
  Machine retired = quiet("r");
  retired.Retired = true;
  retired.RetiredBy = "ann";
  const Fleet f = fleetOf({quiet("a"), quiet("b"), quiet("c"), retired});
  // A global switch shared with the other tests. Escape codes would break the exact comparison,
  // which is also why it is turned off again right after the styled listing below.
  console::useColour = false;
  // The retired machine is left out of the "3 enrolled" and appears just in the closing summary.
  EXPECT_EQ(listing(f),
            "  fleet  ops\n"
            "       /srv/share\n\n"
            "  3 enrolled   3 reporting   0 went dark\n\n"
            "  Nothing needs you. Every machine checked in inside its own window.\n\n"
            "  3 quiet, 1 retired. Run with --all to list them.\n\n");
  const std::string all = listing(f, true);
  EXPECT_NE(all.find("  Quiet  3\n    a box                   quiet\n"), std::string::npos) << all;
  EXPECT_NE(all.find("  Retired  1\n    r box                   retired by ann\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("Run with --all"), std::string::npos);

  console::useColour = true;
  const std::string styled = listing(f);
  console::useColour = false;
  // A count above zero is bold and green, and a zero is dimmed, so the eye goes to the numbers
  // that matter.
  EXPECT_NE(styled.find("\x1b[1m\x1b[32m3\x1b[0m reporting"), std::string::npos) << styled;
  EXPECT_NE(styled.find("\x1b[2m0\x1b[0m went dark"), std::string::npos) << styled;
}

TEST(FleetView, LoudMachinesShowWhy) {
  console::useColour = false;
  setenv("TZ", "UTC", 1);
  Machine gained = quiet("g");
  // Five files against a listing that prints three, so the rest must come out as "and 2 more". The
  // paths are too long for their column and are cut at the front, which keeps the file name
  // readable.
  for (int i = 1; i <= 5; ++i) {
    gained.Gained.push_back({"node_modules/pkg/deep/folder/that/goes/on/and/on/install" + std::to_string(i) + ".js",
                             std::vector<std::string>{"fetch", "run-other"}});
  }
  // Two different entries here are what brings up the line about the binary changing between runs.
  gained.Tools = {"aaaa", "bbbb"};
  gained.Invited = false;
  Machine dark = quiet("k");
  dark.Dark = true;
  // 50 hours is a little over two days and is printed as "2 days".
  dark.Silent = Duration{50 * kHour};
  // Having been seen by someone adds a line but does not take the machine out of its band or out
  // of the count.
  dark.Acked = true;
  dark.AckedBy = "ann";
  dark.AckedAt = at("2026-03-04T10:00:00Z");
  Machine never = quiet("n", 0);
  never.Dark = true;
  // A name that would drive the terminal, and one that is not UTF-8.
  never.Name = "evil\x1b[2J\rbox\xff";
  const Fleet f = fleetOf({gained, dark, never});
  // The odd name comes out with its control characters spelled as \x1b and \x0d and the bad byte
  // as U+FFFD. That is 19 characters, padded with 5 blanks to the same 24 columns as "g box" with
  // 19, so the replacement counts as one column although it is three bytes long.
  EXPECT_EQ(listing(f),
            "  fleet  ops\n"
            "       /srv/share\n\n"
            "  3 enrolled   1 reporting   2 went dark   1 gained a power\n\n"
            "  Gained a power  1\n"
            "    g box                   5 files gained a power\n"
            "      …g/deep/folder/that/goes/on/and/on/install1.js  fetch, run-other\n"
            "      …g/deep/folder/that/goes/on/and/on/install2.js  fetch, run-other\n"
            "      …g/deep/folder/that/goes/on/and/on/install3.js  fetch, run-other\n"
            "      and 2 more, in the page and the export\n"
            "      this machine wrote here without a token you issued\n"
            "      the kelt binary on it changed between runs\n"
            "\n"
            "  Went dark  2\n"
            "    k box                   quiet for 2 days, checks in every 24 hours\n"
            "      seen by ann on 4 Mar\n"
            "    evil\\x1b[2J\\x0dbox\xef\xbf\xbd     enrolled and never checked in\n"
            "\n"
            "  A machine that went quiet reads the same whether somebody meant it\n"
            "  or not. Retire the ones you meant: kelt team retire <machine>\n\n");
  // Without a token list nobody is flagged, and the listing says why.
  const std::string unjudged = listing(f, false, false);
  EXPECT_EQ(unjudged.find("without a token"), std::string::npos);
  EXPECT_NE(unjudged.find("  invitations were not checked: this account holds no token list\n\n"), std::string::npos);
  // The card leaves out the invitation note in the same way, while the note on the binary, which
  // needs no token list, stays.
  EXPECT_EQ(cardNotes(gained, false), (std::vector<std::string>{"The kelt binary on it changed between runs."}));
}

TEST(FleetView, NothingEnrolledSaysHowToEnrol) {
  // A fleet with nothing but retired machines counts as empty, so the listing explains how to
  // enrol instead of reporting that all is quiet.
  Machine retired = quiet("r");
  retired.Retired = true;
  console::useColour = false;
  EXPECT_EQ(listing(fleetOf({retired})),
            "  fleet  ops\n       /srv/share\n\n  0 enrolled   0 reporting   0 went dark\n\n"
            "  Nothing is enrolled yet. On each machine:\n\n    kelt enroll --team <token> --to /srv/share\n\n");
}

TEST(FleetExport, ReadsBackCellForCellAndRunsNoFormula) {
  // Python's csv module serves as an independent reader, so a quoting mistake cannot cancel itself
  // out between our writer and a reader of our own.
  if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  Machine odd = quiet("odd");
  odd.Name = "a, \"b\"\r\nc";
  odd.Watched = " leading blank";
  // The second file has no list of powers at all, and comes out as "b ()".
  odd.Gained = {{"=HYPERLINK(\"x\")", std::vector<std::string>{"net"}}, {"b", std::nullopt}};
  odd.Broken = {"one", "two"};
  Machine formulas = quiet("f", 0);
  // A spreadsheet may take a cell starting with =, +, -, @ or a tab as a formula. The export puts
  // an apostrophe in front of such cells, and these three machines cover all five starts.
  formulas.Name = "+1";
  formulas.Watched = "\\.";
  formulas.AckedBy = "@me";
  formulas.Acked = true;
  Machine tab = quiet("t");
  tab.Name = "\tx";
  tab.Watched = "-2";
  tab.Dark = true;
  tab.Silent = Duration{3 * kHour};
  const Fleet f = fleetOf({odd, formulas, tab});
  const std::string csv = FleetCSV(f);
  kelttest::TempDir dir("kelt-csv");
  const std::string path = dir / "f.csv";
  fleettest::writeBytes(path, csv);
  const std::string out = dir / "cells.txt";
  // newline="" stops Python from translating line ends, so the CRLF inside the first name
  // survives. Printing JSON keeps line breaks within cells apart from those between rows.
  const std::string cmd = "python3 -c 'import csv,sys,json; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                          "newline=\"\")))))' " + path + " > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto rows = nlohmann::json::parse(kelttest::readText(out));
  // The header and one row for each of the three machines; the line break inside the first name
  // must not add a row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "machine");
  EXPECT_EQ(rows[0][13], "notes");
  EXPECT_EQ(rows[1][0], "a, \"b\"\r\nc");
  EXPECT_EQ(rows[1][7], " leading blank");
  EXPECT_EQ(rows[1][12], "'=HYPERLINK(\"x\") (net); b ()");
  EXPECT_EQ(rows[1][13], "one; two");
  EXPECT_EQ(rows[1][4], "2026-03-05T09:00:00Z");
  EXPECT_EQ(rows[1][5], "24h0m0s");
  EXPECT_EQ(rows[2][0], "'+1");
  EXPECT_EQ(rows[2][2], "no");
  // A machine that has not checked in has no last time, so the cell is empty rather than a zero
  // date.
  EXPECT_EQ(rows[2][4], "");
  EXPECT_EQ(rows[2][7], "\\.");
  EXPECT_EQ(rows[2][10], "yes");
  EXPECT_EQ(rows[2][11], "'@me");
  EXPECT_EQ(rows[3][0], "'\tx");
  EXPECT_EQ(rows[3][3], "went dark");
  EXPECT_EQ(rows[3][6], "3 hours");
  EXPECT_EQ(rows[3][7], "'-2");
  // The reader gives back the same cell with or without quotes, so the quoting has to be looked
  // for in the raw text.
  EXPECT_NE(csv.find(",\"\\.\","), std::string::npos) << "a lone \\. is quoted";
}

}  // namespace
}  // namespace fleet

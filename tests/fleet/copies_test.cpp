// The plain view over copies folders written by the program's own witness
// copies and by hand: restarts, tools, usual gaps and silence, names, and
// every way a folder is refused.
#include "fleet/copies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "console/ui.h"
#include "fleet_fixture.h"
#include "kelt/frontdoor.h"
#include "witness/external.h"

namespace fleet {
namespace {

using fleettest::at;
using fleettest::plus;
using fleettest::writeBytes;

// Each Copies gets a folder of its own, so scoped blocks within one test can all use tag aa
// without their receipts mixing. The tests count hours from its start, which is midnight UTC.
struct Copies {
  kelttest::TempDir dir{"kelt-copies"};
  platform::Time start = at("2026-03-01T00:00:00Z");
  // Appends one run of tag at start + hours, as the plain run writes it.
  void run(const std::string& tag, double hours, int64_t height, const std::string& tool = "0123456789abcdef",
           int64_t count = 0, const std::string& seal = "ab12") {
    // Fractions of an hour are cut to whole nanoseconds here. A failed ASSERT_TRUE returns from
    // run() alone, so the calling test records the failure and carries on.
    ASSERT_TRUE(witness::AppendExternal(dir.path, tag, plus(start, static_cast<int64_t>(hours * kHour)), height, seal,
                                        tool, count));
  }
  platform::Time hoursIn(double h) const { return plus(start, static_cast<int64_t>(h * kHour)); }
  // Merges the folder afresh on each call, so one test can ask about the same receipts at several
  // values of now.
  fleetTarget only(const platform::Time& now) {
    auto t = mergeFleet(dir.path, now);
    EXPECT_TRUE(t) << t.error().message();
    // With an error, or any number of targets but one, the caller gets a default fleetTarget and
    // its own checks then run against that.
    return t && t->size() == 1 ? t->front() : fleetTarget{};
  }
};

// The hand-written parser is held to the regular expression: for each line both must accept or
// both refuse. The list doesn't say which outcome is right, so a change made alike to both would
// pass here.
TEST(CopiesLine, ReadsWhatThePatternReadsAndAnEmptySealId) {
  const char* lines[] = {
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=12 id=deadbeef b=0123456789abcdef n=2",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=12 id= b=0123456789abcdef",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=12 id=ab",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=12 id=ab n=3",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=12 id=ab b=",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=1 id=ab b=0123456789abcdef n=2 a=3",
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b h=1 id=ab b=0123456789abcdef a=3",
      "x KELT-WITNESS t=0a h=1 id=1 a=",
      "x KELT-WITNESS t=0a h=1 id=1 a=3 n=2",
      "x KELT-WITNESS t=0a h=1 id=1 a=x",
      "x KELT-WITNESS t=0a h=x id=1",
      "x KELT-WITNESS t= h=1 id=1",
      "x KELT-WITNESS t=0A h=1 id=1",
      "x KELT-WITNESS t=0a h=1 id=1 n=",
      "x KELT-WITNESS t=0a h=1 id=1 b=zz",
      "x KELT-WITNESS t=0a h=1 id=1 extra",
      "x  KELT-WITNESS t=0a h=1 id=1",
      " KELT-WITNESS t=0a h=1 id=1",
  };
  for (const char* l : lines) {
    const auto m = kelt::witnessLinePattern().FindSubmatch(l);
    const auto c = parseCopiesLine(l);
    // A stop here on disagreement matters, because the field checks below dereference c and read
    // the groups of m.
    ASSERT_EQ(c.has_value(), !m.empty()) << l;
    if (!c) continue;
    EXPECT_EQ(c->time, m[1]) << l;
    EXPECT_EQ(c->tag, m[2]) << l;
    EXPECT_EQ(c->height, m[3]) << l;
    EXPECT_EQ(c->tool, m[4]) << l;
    EXPECT_EQ(c->count, m[5]) << l;
  }
}

TEST(CopiesMerge, UsualGapAndSilence) {
  {
    Copies c;  // three runs: no usual gap, never quiet
    c.run("aa", 0, 1);
    c.run("aa", 1, 2);
    c.run("aa", 2, 3);
    // Three runs leave just two gaps, too few for a usual gap, so even 998 hours without a run is
    // not silence.
    const auto t = c.only(c.hoursIn(1000));
    EXPECT_EQ(t.Usual.nanos, 0);
    EXPECT_EQ(t.Silent.nanos, 0);
    EXPECT_EQ(fleetStatus(t), "OK");
  }
  {
    Copies c;  // gaps 1, 2 and 10 hours: usual 2, quiet after 8
    for (auto [h, n] : std::vector<std::pair<double, int>>{{0, 1}, {1, 2}, {3, 3}, {13, 4}}) c.run("aa", h, n);
    // The last run is at hour 13, so hour 21 is exactly 8 hours later, four times the usual gap of
    // 2. The limit itself still counts as on time.
    EXPECT_EQ(c.only(c.hoursIn(21)).Usual.nanos, 2 * kHour);
    EXPECT_EQ(c.only(c.hoursIn(21)).Silent.nanos, 0);
    // One nanosecond past the limit turns the status, and Silent then holds the whole time since
    // the last run, not the part beyond the limit.
    const auto quiet = c.only(plus(c.hoursIn(21), 1));
    EXPECT_EQ(quiet.Silent.nanos, 8 * kHour + 1);
    EXPECT_EQ(fleetStatus(quiet), "gone quiet");
    EXPECT_EQ(fleetClass(quiet), "alarm");
  }
  {
    Copies c;  // gaps 5, 1, 3 and 2 hours, a file out of order: the upper middle, 3
    // Sorted by time the runs stand at 0, 5, 6, 9 and 11 hours with heights 1 to 5. In file order
    // the heights would go 2, 1, 5, 3, 4 and look like a restart, so Restarted being false depends
    // on sorting first.
    for (auto [h, n] : std::vector<std::pair<double, int>>{{5, 2}, {0, 1}, {11, 5}, {6, 3}, {9, 4}}) c.run("aa", h, n);
    const auto t = c.only(c.hoursIn(12));
    EXPECT_EQ(t.Usual.nanos, 3 * kHour);
    EXPECT_EQ(t.LongestGap.nanos, 5 * kHour);
    EXPECT_EQ(t.Checks, 5);
    EXPECT_EQ(t.Last.Height, 5);
    EXPECT_FALSE(t.Restarted);
  }
  {
    Copies c;  // a usual gap of 10 minutes is quiet only after an hour
    for (int i = 0; i < 5; ++i) c.run("aa", i / 6.0, i + 1);
    const double last = 4 / 6.0;
    EXPECT_EQ(c.only(c.hoursIn(last + 1)).Silent.nanos, 0);
    // Four times 10 minutes would be 40 minutes, so the one-hour floor decides here. The step past
    // it is a full second because these times come from doubles cut to nanoseconds.
    EXPECT_GT(c.only(plus(c.hoursIn(last + 1), kSecond)).Silent.nanos, 0);
  }
}

TEST(CopiesMerge, RestartsToolsAndLongGaps) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int64_t>> runs;  // hours, height
    std::vector<std::string> tools;                // one per run, or none
    const char* status;
  };
  // The cases pin which status wins. A drop in height outranks a change of tool, and a record that
  // drops from 3 to 1 counts as wiped until it climbs past its old peak, here at 4.
  const Case cases[] = {
      {"wiped", {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, {}, "record wiped"},
      {"climbed back", {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {4, 2}, {5, 3}, {6, 4}}, {}, "OK"},
      {"two tools", {{0, 1}, {1, 2}, {2, 3}}, {"bbbb", "aaaa", "bbbb"}, "binary changed"},
      {"tools and wiped", {{0, 2}, {1, 1}}, {"bbbb", "aaaa"}, "record wiped"},
      {"once", {{0, 1}}, {}, "seen once"},
      {"fourteen days", {{0, 1}, {14 * 24, 2}}, {}, "long gap"},
      {"under fourteen days", {{0, 1}, {14 * 24 - 1, 2}}, {}, "OK"},
  };
  for (const auto& k : cases) {
    Copies c;
    for (size_t i = 0; i < k.runs.size(); ++i) {
      c.run("aa", k.runs[i].first, k.runs[i].second, k.tools.empty() ? "0123456789abcdef" : k.tools[i]);
    }
    // Now is the time of the last run, so no silence can build up and hide the status under test.
    const auto t = c.only(c.hoursIn(k.runs.back().first));
    EXPECT_EQ(fleetStatus(t), k.status) << k.name;
    if (std::string(k.name) == "two tools") {
      // The tools ran as bbbb, aaaa, bbbb, yet come out once each in sorted order, and the note
      // follows that order rather than the order of the runs.
      EXPECT_EQ(t.Tools, (std::vector<std::string>{"aaaa", "bbbb"}));
      EXPECT_EQ(fleetNotes(t), (std::vector<std::string>{"the kelt binary changed between runs: aaaa then bbbb"}));
    }
    if (std::string(k.name) == "fourteen days") {
      EXPECT_EQ(fleetNotes(t), (std::vector<std::string>{"went 14 days without a check at the longest"}));
    }
  }
}

TEST(CopiesMerge, TheRunAfterAnAcceptIsReadAndShowsTheWipe) {
  Copies c;
  c.run("aa", 0, 1);
  c.run("aa", 1, 2);
  c.run("aa", 2, 3, "0123456789abcdef", 1);
  // The record was lost and a person accepted what is there now.
  ASSERT_TRUE(witness::AppendExternal(c.dir.path, "aa", c.hoursIn(3), 1, "cd34", "0123456789abcdef", 0, 3));
  const auto t = c.only(c.hoursIn(3));
  // The receipt with the extra accept value must be counted like the others. If it were skipped,
  // the last height would stay 3 and the drop to 1 would not show.
  EXPECT_EQ(t.Checks, 4);
  EXPECT_EQ(t.Last.Height, 1);
  EXPECT_EQ(fleetStatus(t), "record wiped");
}

TEST(CopiesMerge, RunsOfOneSecondKeepTheirFileOrder) {
  Copies c;
  writeBytes(c.dir / "kelt-aa.log",
             "2026-03-01T00:00:00Z KELT-WITNESS t=aa h=3 id=ab\n"
             "2026-03-01T00:00:00Z KELT-WITNESS t=aa h=4 id=ab n=2\n"
             "2026-02-28T21:00:00-02:00 KELT-WITNESS t=aa h=5 id=\n");
  const auto t = c.only(c.start);
  ASSERT_EQ(t.Checks, 3);
  // 21:00 at two hours behind UTC is 23:00Z on 28 February, so the heights run 5, 3, 4. The two
  // equal times keep their file order, which makes 4 the last, and it is still below 5, hence the
  // restart.
  EXPECT_EQ(t.Last.Height, 4) << "the line at 23:00Z the day before is older";
  EXPECT_EQ(t.Last.N, 2);
  EXPECT_TRUE(t.Restarted);
}

TEST(CopiesMerge, NamesOrderAndScreen) {
  Copies c;
  for (const char* tag : {"ee", "dd", "cc", "bb", "aa"}) c.run(tag, 0, 1);
  c.run("aa", 1, 2, "0123456789abcdef", 3);
  writeBytes(c.dir / "names.txt",
             "# who is who\n"
             "cc  build agent 7\n"
             "#dd commented out\n"
             "ee\tzed\n"
             "bb\n"
             "aa alpha\n"
             "aa alpha again\n");
  // A log of blank lines adds no machine, and it does not spoil the folder while other logs hold
  // receipts.
  writeBytes(c.dir / "kelt-empty.log", "\n\n");
  auto targets = mergeFleet(c.dir.path, c.hoursIn(2));
  ASSERT_TRUE(targets);
  std::vector<std::string> order;
  for (const auto& t : *targets) order.push_back(t.label());
  // Named machines come first, by name, then the unnamed by tag. The later line for aa wins, a tag
  // alone on its line gives no name, and dd stays unnamed because its line is commented out.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha again", "build agent 7", "zed", "bb", "dd"}));

  console::useColour = false;
  // The listing is compared as literal text, so colour is off and the zone is fixed: midnight UTC
  // on 1 March would read as 28 February anywhere west of it.
  setenv("TZ", "UTC", 1);
  const std::string screen = CopiesListing(c.dir.path, *targets);
  EXPECT_TRUE(screen.starts_with("  fleet  " + c.dir.path + "\n       5 machines watched\n\n"
                                 "  alpha again  2 receipts, last run 1 Mar 2026, 3 findings\n    aa\n"
                                 "  build agent 7  1 receipt, last run 1 Mar 2026\n    cc\n"
                                 "    appeared once: installed and never seen again, or watched once\n"))
      << screen;
  EXPECT_TRUE(screen.ends_with("\n  this view knows nothing about the machines' paths, by design.\n"
                               "  the folder it reads is a convenience unless this account cannot rewrite it.\n"))
      << screen;

  const auto block = fleetJSONBlock("<f>&", c.hoursIn(2), *targets, "kelt 0.1.49");
  ASSERT_TRUE(block);
  // The folder name holds a raw < on purpose. It must be escaped in the block and still come back
  // unchanged once parsed.
  EXPECT_EQ(block->find('<'), std::string::npos);
  // The ordered variant keeps keys as written; the plain json type would sort them and the check
  // of their order would mean nothing.
  const auto j = nlohmann::ordered_json::parse(*block);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "tool", "folder", "read_at", "machines"}));
  EXPECT_EQ(j["folder"], "<f>&");
  EXPECT_EQ(j["machines"][0]["name"], "alpha again");
  EXPECT_EQ(j["machines"][0]["flagged_at_last_check"], 3);
  // Two runs make a single gap, so there is no usual gap and the key is left out rather than
  // written as zero.
  EXPECT_FALSE(j["machines"][0].contains("usual_gap_seconds"));
  EXPECT_EQ(j["machines"][4]["status"], "seen once");
  EXPECT_FALSE(j["machines"][4].contains("name"));
}

TEST(CopiesMerge, FoldersThatAreRefused) {
  {
    Copies c;
    // The file exists but holds no receipt, and a folder with nothing else in it is refused as if
    // it had no logs.
    writeBytes(c.dir / "kelt-aa.log", "");
    auto t = mergeFleet(c.dir.path, c.start);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.dir.path + " holds no kelt-*.log files");
  }
  {
    Copies c;
    c.run("aa", 0, 1);
    writeBytes(c.dir / "kelt-bb.log", "2026-03-01T00:00:00Z KELT-WITNESS t=bb h=1 id=ab\n junk \n");
    auto t = mergeFleet(c.dir.path, c.start);
    ASSERT_FALSE(t);
    // One unreadable line refuses the whole folder, despite the good line above it and the good
    // log beside it. The line is quoted without its outer spaces.
    EXPECT_EQ(t.error().message(), c.dir / "kelt-bb.log" + " holds a line this build cannot read: \"junk\"");
  }
  {
    Copies c;
    writeBytes(c.dir / "kelt-bb.log", "yesterday KELT-WITNESS t=bb h=1 id=ab\n");
    auto t = mergeFleet(c.dir.path, c.start);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().message().starts_with(c.dir / "kelt-bb.log" + ": ")) << t.error().message();
  }
  {
    Copies c;
    // Twenty digits do not fit in a signed 64-bit height, so the folder is refused instead of the
    // number being wrapped or capped.
    writeBytes(c.dir / "kelt-bb.log", "2026-03-01T00:00:00Z KELT-WITNESS t=bb h=99999999999999999999 id=ab\n");
    EXPECT_FALSE(mergeFleet(c.dir.path, c.start));
  }
}

}  // namespace
}  // namespace fleet

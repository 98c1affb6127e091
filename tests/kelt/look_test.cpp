/*
 * Checks what kelt shows and returns when it looks at a folder, reports on scheduled checks or
 * compares its record with the machine's log. Small helpers build inventories and schedules in
 * memory for the pure text functions at the top. The Evidence fixture adds folders of its own, a
 * captured screen and log tools that do not exist, and Look adds the detectors and archive readers
 * a full run works with. Tests that need a damaged, locked or foreign record first ask
 * store::Locate where it lies, then alter the files there and run the command. Deny rules, lock
 * wait, streams and log tools are process-wide, so the teardown has to put them back.
 */
#include "kelt/look.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "console/ui.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "kelt/evidence.h"
#include "kelt/policy.h"
#include "kelt/report.h"
#include "schedule/schedule.h"
#include "store/anchor.h"
#include "store/lock.h"
#include "store/record_fixture.h"
#include "store/store.h"
#include "support/unprivileged.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace {

namespace fs = std::filesystem;
using kelttest::OwnPlaces;
using kelttest::TempDir;
using kelttest::writeText;

inv::Entry file(std::string path, bool container = false) {
  inv::Entry e;
  e.Path = std::move(path);
  e.Container = container;
  return e;
}

// Leaves the other fields at their defaults. The test of a job that was switched off fills them
// in, since it stores the schedule as a file and loads it back.
schedule::sched schedOf(std::string target, std::string store, int64_t seconds) {
  schedule::sched s;
  s.Target = std::move(target);
  s.Store = std::move(store);
  s.Seconds = seconds;
  return s;
}

inv::Inventory invOf(std::vector<inv::Entry> entries) {
  inv::Inventory i;
  i.Entries = std::move(entries);
  return i;
}

// The total counts the current side only, and the bracket appears only when paths differ. In the
// case called both, x came while y and z went, giving 1 Added and 2 Removed.
TEST(ScanLine, CountsFilesAndThePathsThatCameAndWent) {
  struct Case {
    const char* name;
    std::vector<inv::Entry> cur, prev;
    std::string want;
  } cases[] = {
      {"same", {file("a"), file("b")}, {file("a"), file("b")}, "files scanned: 2"},
      {"added", {file("a"), file("b"), file("c")}, {file("a")}, "files scanned: 3 (2 Added)"},
      {"removed", {file("a")}, {file("a"), file("b")}, "files scanned: 1 (1 Removed)"},
      {"both", {file("a"), file("x")}, {file("a"), file("y"), file("z")}, "files scanned: 2 (1 Added, 2 Removed)"},
      {"containers are not files", {file("a.zip", true), file("a")}, {file("a")}, "files scanned: 1"},
      // A new version that unpacks to a folder of another name is the same
      // set of paths.
      {"own top folder on each side",
       {file("pkg-1.1/a"), file("pkg-1.1/lib/b")},
       {file("pkg-1.0/a"), file("pkg-1.0/lib/b")},
       "files scanned: 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelt::scanLine(invOf(c.cur), invOf(c.prev)), c.want) << c.name;
  }
}

// The shared top folder, and the one paths are shown inside: a file beside
// the folder at the top keeps it on, since new.sh shown for sub/new.sh
// could name that other file; the archive the members came from does not.
TEST(TopFolder, SharedAndShown) {
  // The member names this entry in its Archive field. That link tells the archive apart from an
  // ordinary file beside the folder, so pkg is still shown as the root, while a plain README next
  // to it empties the shown root.
  inv::Entry archive = file("pkg.tar");
  inv::Entry member = file("pkg/a");
  member.Archive = "pkg.tar";
  struct Case {
    std::vector<inv::Entry> entries;
    std::string shared, shown;
  } cases[] = {
      {{file("p/a"), file("p/b/c")}, "p", "p"},
      {{file("top.txt"), file("p/a")}, "p", ""},
      {{archive, member}, "pkg", "pkg"},
      {{archive, member, file("README")}, "pkg", ""},
      {{file("p/a"), file("q/a")}, "", ""},
      {{file("a"), file("b")}, "", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inv::CommonRoot(invOf(c.entries)), c.shared);
    EXPECT_EQ(inv::DisplayRoot(invOf(c.entries)), c.shown);
  }
}

TEST(ShortDate, DayMonthAndYearInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old serves only to
  // tell whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again after each change.
  tzset();
  // 2026-03-05T23:30:00Z
  const platform::Time t{static_cast<int64_t>(1772753400) * 1000000000, 0};
  EXPECT_EQ(kelt::shortDate(t), "5 Mar 2026");
  // Tokyo is nine hours ahead of UTC, so 23:30 on 5 March is 08:30 on 6 March there. The instant
  // is the same and only the zone moves the day.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(kelt::shortDate(t), "6 Mar 2026");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An unset TZ means the system's own zone while an empty one does not, so the variable is
    // removed instead of being set to an empty text.
    unsetenv("TZ");
  }
  tzset();
}

// In the first case --days has no equals sign, so 3 goes with it and b is positional again. In
// --days=3 the value is already inside the word. A value that looks like a flag, as in --name -x,
// stays among the flags, and an empty word is positional.
TEST(SplitArgs, ValuesFollowFlagsThatHaveNoEquals) {
  using V = std::vector<std::string>;
  struct Case {
    V words, positional, flags;
  } cases[] = {
      {{"a", "--days", "3", "b"}, {"a", "b"}, {"--days", "3"}},
      {{"--days=3", "-x", "-y"}, {}, {"--days=3", "-x", "-y"}},
      {{"--name", "-x"}, {}, {"--name", "-x"}},
      {{"", "x"}, {"", "x"}, {}},
  };
  for (const auto& c : cases) {
    const auto [p, f] = kelt::splitArgs(c.words);
    EXPECT_EQ(p, c.positional);
    EXPECT_EQ(f, c.flags);
  }
}

// The id is printed in full, all 64 characters, and an empty Prev is written as none so that the
// field is present on every line.
TEST(SealLine, NamesEveryPartAndNoneForTheFirst) {
  console::useColour = false;
  store::Seal s;
  s.Release = "proj";
  s.Height = 1;
  s.ID = std::string(64, 'c');
  s.Files = 7;
  EXPECT_EQ(kelt::sealLine(s), "  KELT-SEAL release=proj height=1 id=" + s.ID + " prev=none files=7\n");
  s.Prev = std::string(64, 'd');
  EXPECT_NE(kelt::sealLine(s).find(" prev=" + s.Prev + " files=7\n"), std::string::npos);
}

// A world with its own home, machine folder and screen, and no log tools.
class Evidence : public ::testing::Test {
 protected:
  void SetUp() override {
    console::useColour = false;
    console::SetStreams(&out_, &out_);
    // Neither path exists, so a test cannot write to or read from the real log of the machine it
    // runs on.
    witness::SetLogToolsForTest(t_ / "no-writer", t_ / "no-reader");
  }
  void TearDown() override {
    console::SetStreams(nullptr, nullptr);
    witness::SetLogToolsForTest("", "");
    // lookOnce is called here without the front door, which would otherwise set the rules anew. A
    // rule left behind would show up in the output of the next test.
    kelt::denyPolicy = {};
    kelt::deniedHits.clear();
    kelt::lockWait = store::kLockWait;
  }
  OwnPlaces places_;
  TempDir t_{"kelt-look"};
  std::ostringstream out_;
};

TEST_F(Evidence, StatusCallsACheckOverdueAfterTwiceItsInterval) {
  const std::string rec = t_ / "rec";
  fs::create_directories(rec);
  // One fixed time serves for the stamps and for the reading, so the ages are exact and the edge
  // at twice the interval does not depend on how fast the test runs.
  const platform::Time now = platform::NowUTC();
  const schedule::sched s = schedOf(t_ / "proj", rec, 3600);
  struct Case {
    std::chrono::seconds ago;
    bool overdue;
    std::string note;
  } cases[] = {
      {std::chrono::seconds(2 * 3600 + 60), true, "last check 2 hours ago, it is overdue"},
      {std::chrono::seconds(2 * 3600), false, "last check 2 hours ago"},
      {std::chrono::seconds(119 * 60), false, "last check 119 minutes ago"},
  };
  // The interval is 3600 seconds, so the limit is 7200. An age of exactly 7200 is still in time
  // and 7260 is overdue, although both read as 2 hours. Each turn replaces the stamp of the one
  // before.
  for (const auto& c : cases) {
    const platform::Time when{now.unix_nanos - std::chrono::nanoseconds(c.ago).count(), 0};
    ASSERT_TRUE(store::StampAnswer(rec, when, 1, false));
    kelt::statusRow row;
    kelt::statusFlags flags;
    kelt::statusWhen(s, row, flags, now);
    EXPECT_EQ(flags.needsLook, c.overdue) << c.note;
    EXPECT_FALSE(flags.allQuiet) << c.note;  // the log has no word on it either way
    EXPECT_EQ(row.note, c.note);
    EXPECT_TRUE(row.haveWhen);
  }
  // Without the stamp there is no time to show, so haveWhen stays false and the row says so in
  // words.
  fs::remove(rec + "/last-answer.json");
  kelt::statusRow row;
  kelt::statusFlags flags;
  kelt::statusWhen(s, row, flags, now);
  EXPECT_EQ(row.note, "no check yet");
  EXPECT_FALSE(row.haveWhen);
}

TEST_F(Evidence, StatusPulseSaysWhetherAnythingNeedsALook) {
  const platform::Time now = platform::NowUTC();
  const platform::Time then{now.unix_nanos - std::chrono::nanoseconds(std::chrono::minutes(5)).count(), 0};
  EXPECT_EQ(kelt::statusPulse(1, then, true, false, true, now),
            "Keltwatch is running. It watches 1 folder. Last check 5 minutes ago. Nothing gained a power.");
  // The third argument says whether the time is valid. It is false here, so the time passed in is
  // ignored and the text reads No check yet.
  EXPECT_EQ(kelt::statusPulse(2, then, false, true, false, now),
            "Keltwatch is running. It watches 2 folders. No check yet. Something needs a look below.");
  // With neither the flag for a needed look nor the one for all quiet, the closing sentence is
  // left out, so quiet is not claimed without grounds.
  EXPECT_EQ(kelt::statusPulse(2, then, true, false, false, now),
            "Keltwatch is running. It watches 2 folders. Last check 5 minutes ago.");
}

TEST_F(Evidence, StatusScreenNeedsALookForADeadCopiesFolderOrADamagedRecord) {
  ASSERT_TRUE(witness::SetExternalDir(t_ / "gone"));
  // Removed after it was set, so the setting names a folder that is gone. That alone makes
  // statusScreen return true, even with no schedule in the list.
  fs::remove(t_ / "gone");
  EXPECT_TRUE(kelt::statusScreen({}, platform::NowUTC()));
  EXPECT_EQ(out_.str(), "\nCopies of every receipt\n  Keltwatch cannot write to " + (t_ / "gone") +
                            ". It makes no copies.\n\nKeltwatch is installed. No check is scheduled.\n"
                            "run 'kelt setup' to start one\n\n");
  // Takes the copies folder out of play, so the second half depends on the two records alone.
  ASSERT_TRUE(witness::SetExternalDir(""));

  // A history that lists a run whose file is gone is a damaged record.
  const std::string rec = t_ / "rec";
  fs::create_directories(rec);
  store::History h(t_ / "proj", rec);
  h.Runs.push_back(store::Run{1, platform::NowUTC(), t_ / "proj", "run-0001.json", "", 1});
  writeText(rec + "/history.json", store::EncodeHistory(h));
  fs::create_directories(t_ / "bad");
  // This history cannot be parsed at all, while the other one parses but names an absent file. The
  // screen has a different sentence for each.
  writeText(t_ / "bad/history.json", "{not json");
  out_.str("");
  EXPECT_TRUE(kelt::statusScreen({schedOf(t_ / "proj", rec, 3600), schedOf(t_ / "other", t_ / "bad", 3600)},
                                 platform::NowUTC()));
  const std::string s = out_.str();
  EXPECT_NE(s.find("Something needs a look below."), std::string::npos) << s;
  EXPECT_NE(s.find("someone changed the record after Keltwatch wrote it"), std::string::npos) << s;
  EXPECT_NE(s.find("Keltwatch cannot read its own record here"), std::string::npos) << s;
}

// A job taken out of the runner is said so at once, before its last
// answer grows old enough to be overdue.
TEST_F(Evidence, StatusSaysACheckWasSwitchedOff) {
  const std::string rec = t_ / "rec";
  fs::create_directories(rec);
  writeText(rec + "/scheduled-run.sh", "#!/bin/sh\n");
  schedule::sched s = schedOf(t_ / "proj", rec, 3600);
  s.Kind = "systemd";
  s.Every = "1h";
  s.Installed = platform::NowUTC();
  // No file is created at this path, although the runner script above does exist.
  s.Unit = places_.home + "/.config/systemd/user/kelt-gone.service";
  s.Runner = rec + "/scheduled-run.sh";
  s.Log = rec + "/run.log";
  s.Label = "kelt-watch";
  writeText(rec + "/schedule.json", schedule::encodeSched(s));
  // Confirms that the stored schedule loads, so a badly built file cannot be the reason for what
  // the screen says.
  ASSERT_TRUE(schedule::loadSched(rec));
  // The stamp carries the present time, so the check cannot be overdue and the needed look must
  // come from the absent job.
  ASSERT_TRUE(store::StampAnswer(rec, platform::NowUTC(), 0, true));
  EXPECT_TRUE(kelt::statusScreen({s}, platform::NowUTC()));
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("the scheduled check was switched off"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Something needs a look below."), std::string::npos) << shown;
}

TEST_F(Evidence, WitnessComparesTheLogWithTheRecord) {
  const std::string p = t_ / "proj";
  fs::create_directories(p);
  auto loc = store::Locate(p);
  ASSERT_TRUE(loc);
  const std::string reader = t_ / "reader";
  // Stands in for the log reader: it ignores its arguments and prints one line that puts run 5 of
  // this folder at a receipt of 64 letters e. The tag has to be the one for p, since the log is
  // read for that tag.
  writeText(reader, "#!/bin/sh\necho 'KELT-WITNESS t=" + store::Tag(p) + " h=5 id=" + std::string(64, 'e') +
                        " b=0123456789abcdef'\n");
  fs::permissions(reader, fs::perms(0755));
  witness::SetLogToolsForTest(t_ / "no-writer", reader);
  const std::string kept(64, 'e'), other(64, 'f');
  // The log knows run 5. A record of height 4 is behind it, which raises an alarm. Heights 5 and 6
  // agree as long as run 5 carries the same receipt, so a record may be ahead of the log. The last
  // case has the right height but another receipt, which is an alarm of its own.
  struct Case {
    int64_t height;
    std::string receipt;  // the folder's receipt for run 5
    std::string says;
  } cases[] = {
      {4, "", "ALARM  the record here is behind the log\n             the log saw run 5 and this folder only holds 4\n\n"},
      {5, kept, "  the two agree. Nothing was cut out of the record.\n\n"},
      {6, kept, "  the two agree. Nothing was cut out of the record.\n\n"},
      {5, other,
       "    receipt of 5   " + other +
           "\n\nALARM  the record here is not the one the log remembers\n"
           "             the log kept another receipt for run 5 than this folder holds\n\n"},
  };
  for (const auto& c : cases) {
    store::History h(p, loc->dir);
    for (int64_t i = 1; i <= c.height; ++i) {
      // Only run 5 gets a receipt, as it is the one compared. The run files named here are not
      // written; the history and the anchor are enough for this command.
      h.Runs.push_back(
          store::Run{i, platform::NowUTC(), p, fmt::format("run-{:04}.json", i), i == 5 ? c.receipt : "", 1});
    }
    writeText(loc->dir + "/history.json", store::EncodeHistory(h));
    // This account's own runs, as its anchor knows them.
    ASSERT_TRUE(store::WriteAnchor(p, c.height, ""));
    out_.str("");
    // An alarm is not an error of the command: it returns normally in all four cases, so the
    // verdict has to be read from the text.
    ASSERT_TRUE(kelt::witnessCmd({p, "--days", "3"}));
    const std::string s = out_.str();
    EXPECT_TRUE(s.starts_with("\n  kelt witness  " + p + "\n       reading the machine's log for " + store::Tag(p) +
                              ", back 3 days\n\n"))
        << s;
    EXPECT_NE(s.find("    newest run     5\n    receipt        " + std::string(64, 'e') + "\n\n"), std::string::npos)
        << s;
    EXPECT_TRUE(s.ends_with(c.says)) << s;
  }
}

// Registers the detectors, comparers and readers once for the whole suite, before its first test.
// Each test still gets fresh folders from Evidence. The target holds one plain text file, which
// gives the exec rule used below nothing to match.
class Look : public Evidence {
 protected:
  static void SetUpTestSuite() {
    detect::Init();
    binary::Init();
    compare::Init();
    compression::Init();
    archive::RegisterReaders();
  }
  std::string target() {
    const std::string p = t_ / "proj";
    fs::create_directories(p);
    writeText(p + "/a.txt", "words\n");
    return p;
  }
};

TEST_F(Look, BusyRecordAnswersFourWithoutTheDenyBlock) {
  const std::string p = target();
  auto loc = store::Locate(p);
  ASSERT_TRUE(loc);
  // A lock of another open file counts as another holder, even here.
  store::Held other = store::Hold(loc->dir);
  ASSERT_TRUE(other.locked());
  // The run waits this long for the lock before it gives up, so a short wait keeps the test quick.
  kelt::lockWait = std::chrono::milliseconds(300);
  auto pol = kelt::parsePolicy({"exec"});
  ASSERT_TRUE(pol);
  // A rule is set so that the deny-list block would have something to say. Its absence below shows
  // that a run without a reading does not claim the rules matched nothing.
  kelt::denyPolicy = *pol;
  auto code = kelt::lookOnce(p, "");
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 4);
  EXPECT_TRUE(out_.str().starts_with("\nkelt proj\n\nCOULD NOT READ  another check of this folder is still running"))
      << out_.str();
  EXPECT_EQ(out_.str().find("deny-list"), std::string::npos);
  // A run that did not get the lock must leave the record untouched, or it could collide with the
  // holder.
  EXPECT_FALSE(fs::exists(loc->dir + "/history.json"));
}

TEST_F(Look, FirstLookWithARuleThatMatchesNothingIsStillThree) {
  const std::string p = target();
  auto pol = kelt::parsePolicy({"exec"});
  ASSERT_TRUE(pol);
  kelt::denyPolicy = *pol;
  auto code = kelt::lookOnce(p, "my-name");
  ASSERT_TRUE(code) << code.error().message();
  // Code 3 stands for a first look with nothing to compare against. A rule without a match does
  // not turn it into 0.
  EXPECT_EQ(*code, 3);
  const std::string s = out_.str();
  // The second argument replaces the folder's own name, both in the heading and as the release in
  // the seal line.
  EXPECT_TRUE(s.starts_with("\nkelt my-name\n")) << s;
  EXPECT_NE(s.find("release=my-name height=1"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("  your deny-list (exec) matched nothing here\n\n")) << s;
}

// The machine's scheduled check keeps its run files to itself; a user's
// own run of the same target still answers, with nothing to compare.
TEST_F(Look, RunFilesOfARecordThisAccountCannotWriteOrReadCompareWithNothing) {
  const std::string p = target();
  // Sets up the machine's record before the first look, so that the look writes there. The check
  // that Locate returns the same folder confirms it.
  auto machine = store::MachineRecordFor(p);
  ASSERT_TRUE(machine) << machine.error().message();
  ASSERT_TRUE(kelt::lookOnce(p, ""));
  auto loc = store::Locate(p);
  ASSERT_TRUE(loc);
  ASSERT_EQ(loc->dir, *machine);
  // Gives the folder a difference from run 1, so a run that did manage to compare would have
  // something to report.
  writeText(p + "/b.txt", "more words\n");
  // Whoever runs the suite, the run below may neither write the record nor
  // read its run file, and may reach everything else.
  for (const std::string& d : {places_.root.path, places_.machine, t_.path}) fs::permissions(d, fs::perms(0755));
  fs::permissions(loc->dir + "/run-0001.json", fs::perms::none);
  // The folder can still be listed and entered, but no file can be created in it. Together with
  // the closed run file this is how a record kept by another account appears to a user.
  fs::permissions(loc->dir, fs::perms(0555));
  // Each failed condition returns its own number, so the code checked below tells which one it
  // was: 10 for an error, 11 and 12 for a missing sentence. Otherwise the code of the look itself
  // comes back.
  const int code = testsupport::RunUnprivileged([&] {
    out_.str("");
    auto r = kelt::lookOnce(p, "");
    if (!r) return 10;
    const std::string s = out_.str();
    if (s.find("NO HISTORY  the record of this folder in " + loc->dir +
               " belongs to another account, which alone may read its runs, so this run compares with "
               "nothing.\n") == std::string::npos) {
      return 11;
    }
    if (s.find("  nothing recorded. This folder's record belongs to the machine,\n") == std::string::npos) return 12;
    return *r;
  });
  // Deleting a file needs write permission on its folder, so this is restored to let the temporary
  // files be removed.
  fs::permissions(loc->dir, fs::perms(0755));
  EXPECT_EQ(code, 3);
  // The second look gave an answer but did not add a run to the record.
  EXPECT_FALSE(fs::exists(loc->dir + "/run-0002.json"));
}

TEST_F(Look, UnreadablePreviousRunIsAnError) {
  const std::string p = target();
  ASSERT_TRUE(kelt::lookOnce(p, ""));
  auto loc = store::Locate(p);
  ASSERT_TRUE(loc);
  // Overwrites the file of a run that the history still lists. Unlike a run file closed by
  // permissions, which the test above answers with code 3, unreadable content stops the look with
  // an error that names the run.
  writeText(loc->dir + "/run-0001.json", "{broken");
  auto code = kelt::lookOnce(p, "");
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().message().starts_with("the record for run 1 is unreadable: ")) << code.error().message();
}

}  // namespace

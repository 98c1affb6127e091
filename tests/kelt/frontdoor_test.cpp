/*
 * Checks how a kelt command line is sorted into a usage error, a named command or a plain run on a
 * path, and which exit code and text come out. The fixture hands frontDoor a Dispatch whose plain
 * run and witness handler only note what they were given, so a test can tell whether control got
 * that far. Output goes to two string streams, which have to be detached again before the fixture
 * dies. Options of a plain run land in globals that the front door sets anew on each call. The
 * tests after the fixture cover the default command table, the wording of ages, the tool search
 * and the log line pattern.
 */
#include "kelt/frontdoor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sstream>

#include "console/ui.h"
#include "kelt/policy.h"
#include "schedule/schedule.h"

namespace kelt {
namespace {

using namespace console;

// A word two letters off still gets a suggestion: team turns into seal by changing t to s and m to
// l. xyz differs from rpm in all three letters and gets none, which is reported as an empty
// string, as for the empty word.
TEST(NearestCommand, DistanceLimitAndTies) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"stauts", "status"}, {"Help", "help"},   {"hlep", "help"},   {"xyz", ""},
      {"", ""},             {"dif", "diff"},    {"recrod", "record"}, {"zzzzzzzz", ""},
      {"rpn", "rpm"},       {"sefl", "seal"},   {"team", "seal"},
  };
  for (const auto& c : cases) EXPECT_EQ(nearestCommand(c.word), c.want) << c.word;
  // Pins the size of the list suggestions are drawn from, so adding or dropping a name there means
  // changing this number too.
  EXPECT_EQ(commandNames.size(), 22u);
}

// The flag and its value are cut out wherever they stand, and the other words keep their order in
// rest.
TEST(TakeReportFlag, FormsAndMistakes) {
  auto r = takeReportFlag({"dir", "--report", "page.html", "name"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "page.html");
  EXPECT_EQ(r->rest, (Words{"dir", "name"}));
  r = takeReportFlag({"--report=p.html", "dir"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "p.html");
  EXPECT_EQ(r->rest, (Words{"dir"}));
  r = takeReportFlag({"dir", "--report", "--gate"});  // the next word, whatever it is
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "--gate");
  // An empty path means no report was asked for. That is why an empty value, in the cases below,
  // has to be an error instead of being passed on.
  EXPECT_EQ(takeReportFlag({"dir"})->path, "");

  const std::string needs = "--report needs a file to write, like --report report.html";
  const std::string twice = "--report was given twice, so it is not clear where the page goes";
  struct Case {
    Words words;
    std::string want;
  } bad[] = {
      {{"dir", "--report"}, needs},
      {{"dir", "--report="}, needs},
      {{"dir", "--report", ""}, needs},
      {{"--report", "a", "dir", "--report=b"}, twice},
      {{"--report=a", "--report", "b"}, twice},
  };
  // Both spellings count towards the same limit, so mixing --report a with --report=b is refused
  // just like a repeat would be. Neither value wins.
  for (const auto& c : bad) {
    auto e = takeReportFlag(c.words);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.want);
  }
}

// Drives the front door with a plain run and handlers of the test's own.
class FrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole messages, which colour codes would break.
    useColour = false;
    SetStreams(&out_, &err_);
    d_ = defaultDispatch();
    // Notes its arguments before it fails or answers, so looked_ is filled even when look_error_
    // is set. An empty looked_ therefore proves that the plain run was not started.
    d_.look = [this](const std::string& path, const std::string& name) -> platform::Result<int> {
      looked_ = path + "|" + name;
      if (look_error_) return platform::Fail(std::string("cannot read ") + path);
      return look_code_;
    };
    // The default table already has a witness entry, and a lookup stops at the first match.
    // Entries other than this one stay real, which is how a test below gets the true complaint of
    // record.
    d_.commands.emplace_back("witness", [this](const Words& w) -> platform::Status {
      handler_words_ = w;
      if (!w.empty() && w[0] == "bad") return platform::Fail("witness needs a path");
      return {};
    });
    // The test's handler is found first: put it at the front.
    std::rotate(d_.commands.rbegin(), d_.commands.rbegin() + 1, d_.commands.rend());
  }
  // The streams are members of the fixture, so leaving the console pointed at them would leave it
  // with dangling pointers.
  void TearDown() override { SetStreams(nullptr, nullptr); }
  // Clears what the last call left, so one test can call it many times. look_code_, look_error_
  // and handler_words_ are kept, and a test that needs other values sets them itself.
  int run(const Words& w) {
    out_.str("");
    err_.str("");
    looked_.clear();
    return frontDoor(w, d_);
  }

  Dispatch d_;
  std::ostringstream out_, err_;
  std::string looked_;
  Words handler_words_;
  int look_code_ = 0;
  bool look_error_ = false;
};

TEST_F(FrontDoor, UsageAndHelp) {
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(err_.str(), shortUsage());
  EXPECT_EQ(out_.str(), "");
  // The option is taken out first, which leaves no words at all, so this ends like an empty
  // command line.
  EXPECT_EQ(run({"--sarif"}), 2);
  EXPECT_EQ(err_.str(), shortUsage());
  // Help that was asked for goes to standard output with code 0 and ignores further words, while
  // the usage text for a mistake goes to standard error with code 2.
  for (const char* w : {"help", "--help", "-h"}) {
    EXPECT_EQ(run({w, "more", "--words"}), 0) << w;
    EXPECT_EQ(out_.str(), longHelp());
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_TRUE(shortUsage().starts_with("Keltwatch - report files that no upstream step explains\n\n"));
  EXPECT_NE(shortUsage().find("  kelt profile <path>  list what one copy can do\n"), std::string::npos);
  EXPECT_TRUE(longHelp().ends_with("\nEvery command exits 1 when it finds something.\n"));
}

TEST_F(FrontDoor, UnknownCommands) {
  struct Case {
    Words words;
    std::string err;
  } cases[] = {
      {{"stauts"}, "unknown command \"stauts\". Did you mean \"status\"?\nRun `kelt help` for the list.\n"},
      {{"Help"}, "unknown command \"Help\". Did you mean \"help\"?\nRun `kelt help` for the list.\n"},
      {{"xyz"}, "unknown command \"xyz\", and no folder or file of that name is here\nRun `kelt help` for the list.\n"},
      {{""}, "unknown command \"\", and no folder or file of that name is here\nRun `kelt help` for the list.\n"},
      {{"--report", "page.html", "status"},
       "unknown command \"status\". Did you mean \"status\"?\nRun `kelt help` for the list.\n"},
  };
  // A bare word with neither dot nor slash is answered as a mistyped command. The last case shows
  // that a command word counts only in first place: with --report ahead of it, status is no longer
  // dispatched.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.words), 2);
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(looked_, "") << "the plain run must not start";
  }
}

TEST_F(FrontDoor, PathsWithADotOrSlashReachThePlainRun) {
  look_error_ = true;
  EXPECT_EQ(run({"notes.txt"}), 2);
  EXPECT_EQ(looked_, "notes.txt|");
  EXPECT_EQ(err_.str(), "kelt: cannot read notes.txt\n");
  look_error_ = false;
  // The code of the plain run comes back unchanged, and the second word arrives as the name. An
  // error, as above, turns into code 2 with its message behind the program's name.
  look_code_ = 3;
  EXPECT_EQ(run({"./missing", "my-name"}), 3);
  EXPECT_EQ(looked_, "./missing|my-name");
}

// Each mistake must be caught before the plain run starts. long_help says whether the full help
// follows the message: it does for a malformed command line, but not for a problem with the rules.
// Blank rule texts such as \" , \" add no rule, so --gate counts them as none.
TEST_F(FrontDoor, ArgumentMistakes) {
  struct Case {
    const char* name;
    Words words;
    std::string err_start;
    bool long_help;
  } cases[] = {
      {"gate without a rule", {"--gate", "./dir"},
       "kelt: --gate needs at least one rule to answer, like --deny shell-pipe\n", false},
      {"gate with only blank rule texts", {"--gate", "./dir", "--deny", "", "--deny= , "},
       "kelt: --gate needs at least one rule to answer, like --deny shell-pipe\n", false},
      {"three words", {"./a", "b", "c"}, "kelt takes a path and an optional name, and nothing else\n\n", true},
      {"option as the name", {"./dir", "--json"}, "unknown option \"--json\"\n\n", true},
      {"option first", {"-x", "./dir"}, "unknown option \"-x\"\n\n", true},
      {"report without a file", {"./dir", "--report"},
       "kelt: --report needs a file to write, like --report report.html\n\n", true},
      {"deny without a power", {"./dir", "--deny"}, "kelt: --deny needs a power, like --deny network-shell\n", false},
      {"deny of no power", {"./dir", "--deny", "shel-pipe"}, "kelt: \"shel-pipe\" is not a power kelt reads.\n",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.words), 2) << c.name;
    EXPECT_TRUE(err_.str().starts_with(c.err_start)) << c.name << ": " << err_.str();
    EXPECT_EQ(err_.str().ends_with(longHelp()), c.long_help) << c.name;
    EXPECT_EQ(looked_, "") << c.name;
  }
}

TEST_F(FrontDoor, GateTurnsCodes) {
  struct Case {
    int run_code;
    int want;
  } cases[] = {{0, 0}, {1, 0}, {3, 0}, {2, 2}, {4, 4}, {5, 5}};
  for (const auto& c : cases) {
    look_code_ = c.run_code;
    EXPECT_EQ(run({"./dir", "--deny", "exec", "--gate"}), c.want) << c.run_code;
    EXPECT_EQ(looked_, "./dir|");
    EXPECT_EQ(run({"./dir", "--deny", "exec"}), c.run_code) << "without the gate";
  }
  // A failed run stays a failure under the gate. Here the gate also stands before the path, and
  // the rule uses the equals form.
  look_error_ = true;
  EXPECT_EQ(run({"--gate", "./dir", "--deny=exec"}), 2);
  EXPECT_EQ(err_.str(), "kelt: cannot read ./dir\n");
}

TEST_F(FrontDoor, PlainRunStateIsSet) {
  EXPECT_EQ(run({"--sarif", "./dir", "--report=r.html", "--sarif", "--deny", "exec:bin/*,fetch"}), 0);
  EXPECT_EQ(looked_, "./dir|");
  EXPECT_TRUE(sarifMode);
  EXPECT_EQ(reportPath, "r.html");
  ASSERT_EQ(denyPolicy.Rules.size(), 2u);
  EXPECT_EQ(denyPolicy.Rules[0].String(), "exec:bin/*");
  // A call without options must put all three globals back, or the settings of the call before
  // would leak into this one.
  EXPECT_EQ(run({"./dir"}), 0);
  EXPECT_FALSE(sarifMode);
  EXPECT_EQ(reportPath, "");
  EXPECT_TRUE(denyPolicy.empty());
}

TEST_F(FrontDoor, CommandsGetTheirWords) {
  EXPECT_EQ(run({"witness", "./dir", "--days", "3"}), 0);
  // The handler gets the words after the command name, with its options left for it to read.
  EXPECT_EQ(handler_words_, (Words{"./dir", "--days", "3"}));
  EXPECT_EQ(run({"witness", "bad"}), 2);
  EXPECT_EQ(err_.str(), "kelt: witness needs a path\n");
  // This reaches the real record handler, which complains before it does anything because --dir is
  // absent.
  EXPECT_EQ(run({"record", "--step", "x"}), 2);
  EXPECT_EQ(err_.str(), "kelt: record needs --step and --dir\n");
  EXPECT_EQ(run({"--report", "x.html", "./dir"}), 0);
  EXPECT_EQ(looked_, "./dir|");
}

// Running out of memory anywhere in a command or the plain run ends it
// with a sentence and code 2, never an abort.
TEST_F(FrontDoor, OutOfMemoryIsAnError) {
  // Inserted at the very front, so it is found before the witness handler of the fixture.
  d_.commands.insert(d_.commands.begin(), {"witness", [](const Words&) -> platform::Status { throw std::bad_alloc(); }});
  EXPECT_EQ(run({"witness", "./dir"}), 2);
  EXPECT_EQ(err_.str(), "kelt: out of memory while running kelt witness\n");
  // A plain run has no command word, so the sentence ends with the bare program name.
  d_.look = [](const std::string&, const std::string&) -> platform::Result<int> { throw std::bad_alloc(); };
  EXPECT_EQ(run({"./dir"}), 2);
  EXPECT_EQ(err_.str(), "kelt: out of memory while running kelt\n");
}

TEST(DefaultDispatch, HasEveryCommandWord) {
  const Dispatch d = defaultDispatch();
  for (const char* w : {"record", "check", "seal", "compare", "audit", "verify", "profile", "timeline", "diff",
                        "snapshots", "status", "witness", "accept", "self", "setup", "watch", "hook", "team",
                        "enroll", "fleet", "dpkg", "rpm", "sbom"}) {
    // Asks only that each word is present. An extra entry or a second one for the same word would
    // go unnoticed here.
    const bool found = std::any_of(d.commands.begin(), d.commands.end(), [&](const auto& c) { return c.first == w; });
    EXPECT_TRUE(found) << w;
  }
  EXPECT_TRUE(d.look != nullptr);
}

TEST(SchedulingSeams, OverdueYesAndSystemTools) {
  using namespace std::chrono;
  // Ages are rounded down, and the unit changes at two hours and at 48 hours: 119 minutes 59
  // seconds is still 119 minutes, and 71 hours is 2 days.
  struct Case {
    nanoseconds span;
    const char* want;
  } cases[] = {
      {minutes(119) + seconds(59), "119 minutes"}, {hours(2), "2 hours"},  {hours(47) + minutes(59), "47 hours"},
      {hours(48), "2 days"},                       {hours(71), "2 days"},  {seconds(30), "0 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule::overdue(c.span), c.want);
  // Blanks around the answer and letter case do not matter, but the whole word has to fit. An
  // empty answer counts as no.
  for (const char* y : {"y", "Y", " yes ", "YES\n"}) EXPECT_TRUE(yes(y)) << y;
  for (const char* n : {"", "n", "no", "yeah", "y y"}) EXPECT_FALSE(yes(n)) << n;

  EXPECT_EQ(schedule::defaultBinDirs(), (std::vector<std::string>{"/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
  const auto saved = schedule::systemDirs;
  // Folders are tried in order and one that does not exist is passed over, so env is found in
  // /usr/bin before /bin is asked. The list is a global, hence the copy that is put back at the
  // end.
  schedule::systemDirs = {"/nonexistent-kelt", "/usr/bin", "/bin"};
  auto sh = schedule::systemCmd("env");
  ASSERT_TRUE(sh) << sh.error().message();
  EXPECT_EQ(*sh, "/usr/bin/env");
  // A name that is already a full path is returned as it is, without a search in the folders.
  EXPECT_EQ(*schedule::systemCmd("/opt/x/tool"), "/opt/x/tool");
  auto none = schedule::systemCmd("no-such-kelt-tool");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "this machine has no no-such-kelt-tool in the folders kelt runs one from");
  schedule::systemDirs = {"/"};
  EXPECT_FALSE(schedule::systemCmd("usr")) << "a folder is not a tool";
  schedule::systemDirs = saved;
}

TEST(WitnessLinePattern, Groups) {
  const auto m = witnessLinePattern().FindSubmatch(
      "2026-01-02T03:04:05Z KELT-WITNESS t=0a1b2c3d h=12 id=deadbeef b=0123456789abcdef n=2");
  // Entry 0 is the whole match, followed by five groups. The id is part of the line but has no
  // group, so b follows h directly. Code that reads the groups by number depends on this order.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[1], "2026-01-02T03:04:05Z");
  EXPECT_EQ(m[2], "0a1b2c3d");
  EXPECT_EQ(m[3], "12");
  EXPECT_EQ(m[4], "0123456789abcdef");
  EXPECT_EQ(m[5], "2");
  EXPECT_FALSE(witnessLinePattern().Match("x KELT-WITNESS t=0a h=x id=1"));
  // The line of the run after an accept carries the accepted count last.
  const auto accepted = witnessLinePattern().FindSubmatch("x KELT-WITNESS t=0a h=1 id=ab b= n=2 a=3");
  // The trailing a=3 adds no group, so n keeps its place as group 5, and an empty b is accepted.
  ASSERT_EQ(accepted.size(), 6u);
  EXPECT_EQ(accepted[5], "2");
}

}  // namespace
}  // namespace kelt

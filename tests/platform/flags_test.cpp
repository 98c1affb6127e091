/*
 * Pins down the option parser and the duration text format by exact results: usage text, problem
 * messages, exit codes and stored values. A FlagSet is given variables by pointer, fills them
 * during Parse, and writes what the user should see to the stream passed to its constructor. The
 * tests then compare the variables, the leftover words and that stream. Durations are plain counts
 * of nanoseconds, tested both through an option and by calling the two conversion functions
 * directly.
 */
#include "platform/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::flags::FlagSet;
using platform::flags::Outcome;

// The options of the record command, as the command sets them up.
struct Record {
  // Declared before fs, which takes its address: members are built in this order and destroyed in
  // reverse, so the stream outlives the FlagSet.
  std::ostringstream err;
  FlagSet fs{"record", &err};
  std::string step, dir, out;
  bool unpack = false;
  std::vector<std::string> exclude;
  // Registration hands out the addresses of the members, and a later Parse writes through them, so
  // a Record has to stay where it was built.
  Record() {
    fs.String(&step, "step", "", "name of the lifecycle step, for example source");
    fs.String(&dir, "dir", "", "directory or file to walk");
    fs.String(&out, "out", "-", "where to write the inventory, - for stdout");
    fs.Bool(&unpack, "unpack", false, "hash the members of zip and tar archives too");
    fs.List(&exclude, "exclude", "skip paths containing this fragment, repeatable");
  }
};

// Options are listed by name, not in the order of registration: -step is registered first but
// printed fourth. An empty string and a switch that is off get no default note, while the "-" of
// -out is shown in quotes.
constexpr char kRecordUsage[] =
    "Usage of record:\n"
    "  -dir string\n"
    "    \tdirectory or file to walk\n"
    "  -exclude value\n"
    "    \tskip paths containing this fragment, repeatable\n"
    "  -out string\n"
    "    \twhere to write the inventory, - for stdout (default \"-\")\n"
    "  -step string\n"
    "    \tname of the lifecycle step, for example source\n"
    "  -unpack\n"
    "    \thash the members of zip and tar archives too\n";

TEST(Flags, UsageOfOneCommand) {
  Record r;
  EXPECT_EQ(r.fs.Usage(), kRecordUsage);
}

TEST(Flags, UsageOfOtherKinds) {
  std::ostringstream err;
  FlagSet fs("witness", &err);
  int64_t days, budget, zero;
  bool on, v;
  std::string name;
  fs.Int(&days, "days", 14, "how far back to read the log");
  // The default is in nanoseconds: 600'000'000'000 is 600 seconds, printed as 10m0s.
  fs.Duration(&budget, "budget", 600'000'000'000, "time limit for the walk");
  // Zero counts as having no default, so the usage shows no "(default 0s)" here.
  fs.Duration(&zero, "every", 0, "how often");
  fs.Bool(&on, "on", true, "switched on");
  // A switch with a one-letter name has its description on the same line after a tab; the
  // two-letter -on already starts a new line.
  fs.Bool(&v, "v", false, "verbose");
  // The back-quoted word replaces "string" as the name of the argument and loses its quotes in the
  // text. The second line gets the same tab indent, and the quote inside the default is escaped.
  fs.String(&name, "name", "a\"b", "the `label` to use\nsecond line");
  EXPECT_EQ(fs.Usage(),
            "Usage of witness:\n"
            "  -budget duration\n"
            "    \ttime limit for the walk (default 10m0s)\n"
            "  -days int\n"
            "    \thow far back to read the log (default 14)\n"
            "  -every duration\n"
            "    \thow often\n"
            "  -name label\n"
            "    \tthe label to use\n"
            "    \tsecond line (default \"a\\\"b\")\n"
            "  -on\n"
            "    \tswitched on (default true)\n"
            "  -v\tverbose\n");
}

TEST(Flags, ParsesLikeTheOptionsAlwaysDid) {
  // Parsing stops at the first word that is not an option, and that word and the whole tail go to
  // rest unread. A "--" stops it too but is dropped, while a lone "-" is kept.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string step, out;
    // A switch takes a value only after "=", so in "-unpack false" it is on and "false" is left
    // over. A string option does take the next word, even "-x".
    bool unpack;
    std::vector<std::string> exclude, rest;
  } cases[] = {
      {"one and two dashes", {"-step", "s", "--dir=d"}, "s", "-", false, {}, {}},
      {"value may start with a dash", {"--out", "-x"}, "", "-x", false, {}, {}},
      {"bare switch", {"--unpack", "path"}, "", "-", true, {}, {"path"}},
      {"switch with value", {"-unpack=false", "--unpack=T"}, "", "-", true, {}, {}},
      {"switch does not take the next word", {"-unpack", "false"}, "", "-", true, {}, {"false"}},
      {"repeatable keeps order", {"-exclude", "b", "-exclude=a", "-exclude="}, "", "-", false, {"b", "a", ""}, {}},
      {"last value wins", {"-step=a", "-step", "b"}, "b", "-", false, {}, {}},
      {"stop at non-option", {"x", "-step", "s"}, "", "-", false, {}, {"x", "-step", "s"}},
      {"double dash ends options", {"-step", "s", "--", "-unpack"}, "s", "-", false, {}, {"-unpack"}},
      {"lone dash is positional", {"-", "-unpack"}, "", "-", false, {}, {"-", "-unpack"}},
      {"empty value", {"-step="}, "", "-", false, {}, {}},
      {"equals in value", {"-step=a=b"}, "a=b", "-", false, {}, {}},
  };
  for (const auto& c : cases) {
    // A new Record for each row keeps list entries and error text from carrying over into the
    // next.
    Record r;
    ASSERT_EQ(r.fs.Parse(c.args), Outcome::kOk) << c.name << ": " << r.err.str();
    EXPECT_EQ(r.step, c.step) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.unpack, c.unpack) << c.name;
    EXPECT_EQ(r.exclude, c.exclude) << c.name;
    EXPECT_EQ(r.fs.args(), c.rest) << c.name;
    EXPECT_EQ(r.err.str(), "") << c.name;
  }
  Record r;
  ASSERT_EQ(r.fs.Parse({"-dir", "d"}), Outcome::kOk);
  // Given separates an option that was typed from one left at its default: out holds "-" here
  // without having been given.
  EXPECT_TRUE(r.fs.Given("dir"));
  EXPECT_FALSE(r.fs.Given("out"));
}

TEST(Flags, ProblemsPrintTheUsageAndEndBadly) {
  struct Case {
    // An unknown option is reported with one dash and without its value, however it was typed:
    // --nope=1 becomes -nope. Bad syntax quotes the whole word instead.
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-step"}, "flag needs an argument: -step"},
      {{"-unpack=maybe"}, "invalid boolean value \"maybe\" for -unpack: parse error"},
      {{"-unpack="}, "invalid boolean value \"\" for -unpack: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Record r;
    Outcome o = r.fs.Parse(c.args);
    EXPECT_EQ(o, Outcome::kBad) << c.problem;
    EXPECT_EQ(platform::flags::ExitCode(o), 2);
    EXPECT_EQ(r.fs.problem(), c.problem);
    // The stream carries the problem, a line break and the usage, while problem() holds the bare
    // message.
    EXPECT_EQ(r.err.str(), std::string(c.problem) + "\n" + kRecordUsage);
  }
}

TEST(Flags, HelpPrintsUsageOnly) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Record r;
    // The undefined -x after the help word brings no complaint, so parsing ends at the help word
    // and the valid -step before it does not matter.
    Outcome o = r.fs.Parse({"-step", "s", h, "-x"});
    EXPECT_EQ(o, Outcome::kHelp) << h;
    EXPECT_EQ(platform::flags::ExitCode(o), 0);
    EXPECT_EQ(r.err.str(), kRecordUsage) << h;
  }
}

TEST(Flags, NumbersAndDurations) {
  struct Case {
    // The prefix sets the base: 0x10 is 16, 010 is octal and gives 8, 0b101 is 5. An underscore
    // may stand between digits or right after a prefix, but neither first nor doubled.
    std::string arg;
    bool ok;
    // 9223372036854775807 is the largest int64_t; one more is called out of range, not a parse
    // error.
    int64_t days;
    const char* problem;
  } ints[] = {
      {"7", true, 7, ""},
      {"-3", true, -3, ""},
      {"0x10", true, 16, ""},
      {"010", true, 8, ""},
      {"0b101", true, 5, ""},
      {"1_000", true, 1000, ""},
      {"1__0", false, 0, "invalid value \"1__0\" for flag -days: parse error"},
      {"_1", false, 0, "invalid value \"_1\" for flag -days: parse error"},
      {"0x_1f", true, 31, ""},
      {"9223372036854775807", true, 9223372036854775807, ""},
      {"9223372036854775808", false, 0, "invalid value \"9223372036854775808\" for flag -days: value out of range"},
      {"x", false, 0, "invalid value \"x\" for flag -days: parse error"},
      {"1.5", false, 0, "invalid value \"1.5\" for flag -days: parse error"},
  };
  for (const auto& c : ints) {
    std::ostringstream err;
    FlagSet fs("witness", &err);
    // Read only for rows that parse; the others are judged by the problem text.
    int64_t days;
    fs.Int(&days, "days", 14, "how far back to read the log");
    Outcome o = fs.Parse({"--days", c.arg});
    EXPECT_EQ(o == Outcome::kOk, c.ok) << c.arg;
    if (c.ok) EXPECT_EQ(days, c.days) << c.arg;
    else EXPECT_EQ(fs.problem(), c.problem);
  }
  std::ostringstream err;
  FlagSet fs("diff", &err);
  int64_t budget;
  fs.Duration(&budget, "budget", 0, "time limit");
  EXPECT_EQ(fs.Parse({"-budget", "1h30m"}), Outcome::kOk);
  EXPECT_EQ(budget, int64_t{5400} * 1'000'000'000);
  // The option reports just a parse error, although ParseDuration itself says that the unit is
  // missing.
  EXPECT_EQ(fs.Parse({"-budget", "90"}), Outcome::kBad);
  EXPECT_EQ(fs.problem(), "invalid value \"90\" for flag -budget: parse error");
}

TEST(Duration, ParseAndFormat) {
  struct Case {
    const char* text;
    // A sign covers the whole text: -2m3s is -(120 + 3) seconds. The last row is exactly the
    // largest int64_t, so adding up hours, minutes and fraction must neither round nor overflow.
    int64_t nanos;
  } good[] = {
      {"0", 0},           {"+0", 0},          {"90s", 90'000'000'000},   {"1h30m", 5'400'000'000'000},
      {"1.5s", 1'500'000'000}, {".5m", 30'000'000'000}, {"-2m3s", -123'000'000'000},
      {"1ns", 1},         {"3us", 3000},      {"3\u00b5s", 3000},        {"3\u03bcs", 3000},
      {"250ms", 250'000'000}, {"2562047h47m16.854775807s", 9223372036854775807},
  };
  for (const auto& c : good) {
    auto d = platform::ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().message();
    EXPECT_EQ(*d, c.nanos) << c.text;
  }
  struct Bad {
    const char* text;
    // 3000000h is about 1.08e19 nanoseconds, more than an int64_t holds, and is reported as
    // invalid. Bytes that are not UTF-8 are quoted as \x escapes.
    const char* want;
  } bad[] = {
      {"", "time: invalid duration \"\""},
      {"90", "time: missing unit in duration \"90\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {".s", "time: invalid duration \".s\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"1\xe9s", "time: unknown unit \"\\xe9s\" in duration \"1\\xe9s\""},
  };
  for (const auto& c : bad) {
    auto d = platform::ParseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message(), c.want);
  }
  // Below one second a single unit with a fraction is used; from there on the smaller units are
  // kept even when zero, so a day is 24h0m0s.
  struct Fmt {
    int64_t nanos;
    const char* want;
  } fmts[] = {
      {0, "0s"}, {1, "1ns"}, {1500, "1.5\u00b5s"}, {2'000'000, "2ms"}, {1'500'000'000, "1.5s"},
      {90'000'000'000, "1m30s"}, {86'400'000'000'000, "24h0m0s"}, {-5'400'000'000'000, "-1h30m0s"},
      {600'000'000'000, "10m0s"},
  };
  for (const auto& c : fmts) EXPECT_EQ(platform::FormatDuration(c.nanos), c.want) << c.nanos;
}

}  // namespace

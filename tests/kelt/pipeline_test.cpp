/*
 * Checks the text and ordering kelt reports to a reader by comparing exact strings. Small helpers
 * build findings and actors with just the fields a case needs, and the results are compared whole,
 * so a changed space or word in a report fails here. The profile tests go through the console's
 * shared output streams, which have to be pointed at a string before printing and released
 * afterwards.
 */
#include "kelt/pipeline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console/ui.h"
#include "kelt/versions.h"
#include "platform/unicode.h"

namespace kelt {
namespace {

// Fills in the path alone and keeps order and repeats, so Archive stays empty until a test sets
// it.
std::vector<compare::Finding> at(const std::vector<std::string>& paths) {
  std::vector<compare::Finding> out;
  for (const auto& p : paths) {
    compare::Finding f;
    f.Entry.Path = p;
    out.push_back(f);
  }
  return out;
}

// The note needs three or more findings and a shared folder at least two segments deep. With
// dist/js/c/d.js in the set the common part is still dist/js/, while dist/jsx beside dist/js
// shares only dist/, which is one deep.
TEST(ExplainQuiet, OnlyMoreThanTwoFilesTwoFoldersDeepGetTheBuildNote) {
  const std::string note =
      "all 3 sit under dist/js/, which is where a build writes its output.\n"
      "  If you did not record the build step as a cause, that is why nothing explains them.";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {"three under dist/js", {"dist/js/a.js", "dist/js/b.js", "dist/js/c/d.js"}, note},
      {"two are too few", {"dist/js/a.js", "dist/js/b.js"}, ""},
      {"one folder deep", {"dist/a.js", "dist/b.js", "dist/c.js"}, ""},
      {"no shared folder", {"dist/js/a.js", "src/js/b.js", "dist/js/c.js"}, ""},
      {"a top-level file", {"dist/js/a.js", "b.js", "dist/js/c.js"}, ""},
      {"segments, not letters", {"dist/jsx/a.js", "dist/js/b.js", "dist/js/c.js"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(explainQuiet(at(c.paths)), c.want) << c.name;

  // Members sit in their container's folders, not in one on disk.
  std::vector<compare::Finding> members = at({"dist/js/a.js", "dist/js/b.js", "dist/js/c.js"});
  // The paths agree, but two containers are involved, so there is no common folder until the third
  // member moves into a.whl as well.
  members[0].Entry.Archive = members[1].Entry.Archive = "proj/a.whl";
  members[2].Entry.Archive = "proj/b.whl";
  EXPECT_EQ(explainQuiet(members), "");
  members[2].Entry.Archive = "proj/a.whl";
  EXPECT_NE(explainQuiet(members).find("all 3 sit under proj/a.whl :: dist/js/,"), std::string::npos);
  // The container itself lies two folders deep, yet its members are at its top level, and only
  // folders inside the container count.
  members = at({"a.js", "b.js", "c.js"});
  for (auto& f : members) f.Entry.Archive = "proj/pkg/a.whl";
  EXPECT_EQ(explainQuiet(members), "");
}

TEST(GroupByDir, CountsPerFolderInByteOrder) {
  // Byte order puts "(" before "D" and "D" before "d", so Dist/ and dist/js/ remain separate
  // groups.
  EXPECT_EQ(groupByDir(at({"dist/js/a.js", "top.txt", "dist/js/b.js", "Dist/x", "dist/js/c.js"})),
            (std::vector<std::string>{"(top level)/  1 file", "Dist/  1 file", "dist/js/  3 files"}));
  EXPECT_EQ(groupByDir(at({"bad\x1b[2Jdir/x"})), std::vector<std::string>{"bad\\x1b[2Jdir/  1 file"});
}

TEST(GroupByDir, MembersCountUnderTheirContainer) {
  // The same path bin/run occurs three times, so only the container can tell the groups apart. The
  // bare bin/ on disk sorts after b.deb because "." comes before "i".
  std::vector<compare::Finding> found = at({"bin/run", "bin/run", "bin/run", "bin/tool", "run"});
  found[0].Entry.Archive = "a.deb :: data.tar.xz";
  found[1].Entry.Archive = "b.deb :: data.tar.xz";
  found[2].Entry.Archive = "b.deb :: data.tar.xz";
  found[4].Entry.Archive = "c.whl";
  EXPECT_EQ(groupByDir(found), (std::vector<std::string>{"a.deb :: data.tar.xz :: bin/  1 file",
                                                         "b.deb :: data.tar.xz :: bin/  2 files", "bin/  1 file",
                                                         "c.whl :: (top level)/  1 file"}));
}

TEST(LedgerName, OneDashPerCharacterOutsideTheSafeSet) {
  // The number is padded to six digits but never cut, as 1234567 shows. A two-byte letter gives
  // one dash, not two, and a byte that is not valid UTF-8 also gives one.
  EXPECT_EQ(ledgerName(7, "1.0 beta/2"), "000007-1.0-beta-2.json");
  EXPECT_EQ(ledgerName(12, "v\u00e9rsion_1-rc.2"), "000012-v-rsion_1-rc.2.json");
  EXPECT_EQ(ledgerName(1234567, "a\xff"), "1234567-a-.json");
}

TEST(NaturalLess, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"1.9", "1.10", true},     {"1.10", "1.9", false},   {"build2", "build10", true},
      {"build07", "build7", false}, {"build7", "build07", false}, {"1.2", "1.2", false},
      {"a", "ab", true},         {"v1", "v01a", true},     {"x9", "x10", true},
      {"B", "a", true},
  };
  // Digit runs compare by value: 9 is below 10, and 07 equals 7, so neither build name is less
  // than the other. In v1 against v01a the numbers tie and the leftover "a" decides.
  for (const auto& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  // The tie-break puts names the version order holds equal in byte order,
  // so every run sorts them alike.
  EXPECT_TRUE(versionLess("build07", "build7"));
  EXPECT_FALSE(versionLess("build7", "build07"));
  std::vector<std::string> names{"1.10", "build7", "1.2", "build07", "1.9"};
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return versionLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"1.2", "1.9", "1.10", "build07", "build7"}));
}

TEST(Column, ShortensAndPadsByCharacters) {
  EXPECT_EQ(column("a.js", 8), "a.js    ");
  // Width 8 leaves five characters after the three dots, and they come from the end, where the
  // file name is.
  EXPECT_EQ(column("abcdefghij", 8), "...fghij");
  // Each of these letters is two bytes; none is cut in half.
  const std::string cut = column("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8);
  EXPECT_EQ(cut, "...\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_TRUE(platform::utf8::Valid(cut));
  // Four characters in five bytes: padding by bytes would add one space here instead of two.
  EXPECT_EQ(column("\u00e9.js", 6), "\u00e9.js  ");
}

}  // namespace
}  // namespace kelt

namespace kelt {
namespace {

// Names are numbered from 01 with two digits, so the expected text can rebuild them with the same
// format.
std::vector<compare::Actor> actors(const std::string& stem, int n, std::vector<std::string> caps, int64_t size = 0) {
  std::vector<compare::Actor> out;
  for (int i = 1; i <= n; ++i) out.push_back({fmt::format("{}{:02}", stem, i), "", caps, size, "", false});
  return out;
}

// What printProfile wrote with the console pointed at a string.
std::string printed(const compare::Profile& p, bool coverage) {
  std::ostringstream out, err;
  console::SetStreams(&out, &err);
  printProfile("dist", p, {}, coverage);
  // The console holds pointers to the two local streams, so they must be let go before this
  // function returns and destroys them.
  console::SetStreams(nullptr, nullptr);
  return out.str();
}

TEST(PrintProfile, EachListStopsAtItsOwnCount) {
  compare::Profile p;
  p.Files = 60;
  p.Compiled = actors("bin/tool", 25, {"exec", "fetch"});
  p.Marked = actors("lib/mod", 12, {"url"});
  p.Unopened = actors("pkg/box", 3, {"it is locked with a password, so nothing inside it was read"});
  p.Opaque = actors("data/blob", 8, {}, 4096);
  p.Formats = {{"zip", 3}, {"elf", 25}};

  // The limits differ by block: 20 compiled files, 10 marked and 5 opaque. 25 compiled leaves "and
  // 5 more" and 12 marked leaves "and 2 more", while the opaque block ends after five lines
  // without such a remark. Names are padded to 46 columns in the first two blocks and to 52 in the
  // others.
  std::string want = "dist holds 60 files\n\n25 compiled files, and what they call the system to do:\n";
  for (int i = 1; i <= 20; ++i) want += fmt::format("  {:<46} exec, fetch\n", fmt::format("bin/tool{:02}", i));
  want += "  and 5 more\n\n12 readable files hold command or network markers.\n"
          "These are weak signals. A language file lists exec because it\n"
          "describes a language, so read them, do not react to them:\n";
  for (int i = 1; i <= 10; ++i) want += fmt::format("  {:<46} url\n", fmt::format("lib/mod{:02}", i));
  want += "  and 2 more\n\n3 containers could not be opened, so nothing inside them was read:\n";
  for (int i = 1; i <= 3; ++i) {
    want += fmt::format("  {:<52} it is locked with a password, so nothing inside it was read\n",
                        fmt::format("pkg/box{:02}", i));
  }
  want += "\n8 files are opaque bytes with no readable content\n";
  for (int i = 1; i <= 5; ++i) want += fmt::format("  {:<52} 4096 bytes\n", fmt::format("data/blob{:02}", i));
  want += "\nThis is a starting picture, not a clean bill of health.\n"
          "Nothing was compared, because no earlier version was given.\n"
          "Run kelt timeline with older versions to see when each power appeared.\n";
  EXPECT_EQ(printed(p, false), want);

  // Coverage is added after the unchanged profile text. Only its opening lines are fixed here, so
  // whatever follows them may change freely.
  const std::string covered = printed(p, true);
  EXPECT_TRUE(covered.starts_with(want + "\ncoverage: what was read, and what could not be\n"
                                         "  files read             60 files\n"
                                         "  elf                    25 files\n"
                                         "  zip                    3 files\n"
                                         "  not readable           8 files\n"
                                         "  unopened containers    3 containers\n"))
      << covered;
}

TEST(PrintProfile, EmptyListsPrintNoBlockAndLongNamesKeepTheirEnd) {
  compare::Profile p;
  p.Files = 1;
  const std::string name = "deep/" + std::string(60, 'x') + "/\u00e9\x1b[2J.so";
  p.Compiled = {{name, "", {"exec"}, 0, "", false}};
  const std::string out = printed(p, false);
  // The expected cell comes from column itself, so the exact comparison cannot show which end was
  // cut. The two checks at the end do that: the tail of the name survives, and the raw escape byte
  // never reaches the output.
  const std::string shown = column(name, 46);
  EXPECT_EQ(out, "dist holds 1 files\n\n1 compiled files, and what they call the system to do:\n  " + shown +
                     " exec\n\nThis is a starting picture, not a clean bill of health.\n"
                     "Nothing was compared, because no earlier version was given.\n"
                     "Run kelt timeline with older versions to see when each power appeared.\n");
  EXPECT_TRUE(shown.ends_with("/\u00e9\\x1b[2J.so")) << shown;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kelt

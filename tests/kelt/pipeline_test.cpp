#include "kelt/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelt/versions.h"
#include "platform/unicode.h"

namespace kelt {
namespace {

std::vector<compare::Finding> at(const std::vector<std::string>& paths) {
  std::vector<compare::Finding> out;
  for (const auto& p : paths) {
    compare::Finding f;
    f.Entry.Path = p;
    out.push_back(f);
  }
  return out;
}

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
}

TEST(GroupByDir, CountsPerFolderInByteOrder) {
  EXPECT_EQ(groupByDir(at({"dist/js/a.js", "top.txt", "dist/js/b.js", "Dist/x", "dist/js/c.js"})),
            (std::vector<std::string>{"(top level)/  1 file", "Dist/  1 file", "dist/js/  3 files"}));
  EXPECT_EQ(groupByDir(at({"bad\x1b[2Jdir/x"})), std::vector<std::string>{"bad\\x1b[2Jdir/  1 file"});
}

TEST(LedgerName, OneDashPerCharacterOutsideTheSafeSet) {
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
  EXPECT_EQ(column("abcdefghij", 8), "...fghij");
  // Each of these letters is two bytes; none is cut in half.
  const std::string cut = column("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8);
  EXPECT_EQ(cut, "...\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_TRUE(platform::utf8::Valid(cut));
  EXPECT_EQ(column("\u00e9.js", 6), "\u00e9.js  ");
}

}  // namespace
}  // namespace kelt

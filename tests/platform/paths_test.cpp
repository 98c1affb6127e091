/*
 * Fixes by example how paths are cleaned, joined, split and made relative or absolute. Most cases
 * are plain text in and out, and the sample paths need not exist. Abs is the exception: its
 * results depend on the working folder, so the expected values are built from getcwd with Join and
 * Clean.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::paths {
namespace {

TEST(Paths, Clean) {
  // A ".." removes the element before it and is kept when a relative path has none left: a/../..
  // gives "..". At the root it is dropped, so /../a is /a. Names such as "..a" and "..." are
  // ordinary.
  const struct { const char* in; const char* want; } cases[] = {
      {"", "."},           {".", "."},          {"/", "/"},          {"//", "/"},
      {"abc", "abc"},      {"abc/", "abc"},     {"a//b", "a/b"},     {"a/./b", "a/b"},
      {"a/b/..", "a"},     {"a/b/../c", "a/c"}, {"..", ".."},        {"../..", "../.."},
      {"../a/../..", "../.."}, {"a/../..", ".."}, {"/..", "/"},      {"/../a", "/a"},
      {"/a/b/../../..", "/"}, {"./a", "a"},     {"a/..", "."},       {"..a/b", "..a/b"},
      {"a/.../b", "a/.../b"}, {"/abc/def/", "/abc/def"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Paths, JoinBaseDirExt) {
  EXPECT_EQ(Join({"a", "b"}), "a/b");
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join({"a", ""}), "a");
  // Empty elements are skipped, and with nothing left the result stays empty instead of the "."
  // that Clean gives.
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/a/", "../b"}), "/b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base("a/b/"), "b");
  EXPECT_EQ(Dir("a/b"), "a");
  EXPECT_EQ(Dir("b"), ".");
  EXPECT_EQ(Dir("/b"), "/");
  EXPECT_EQ(Dir("a//b//c"), "a/b");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(Ext("a.d/b"), "");
  // The last dot counts even as the first character, so the whole name is the extension.
  EXPECT_EQ(Ext(".bashrc"), ".bashrc");
  EXPECT_EQ(SplitSlash("a//b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/"));
}

TEST(Paths, Rel) {
  // Shared leading elements fall away and each one left in base costs a "..": from a/b to c/d
  // nothing is shared, giving ../../c/d.
  const struct { const char* base; const char* targ; const char* want; } ok[] = {
      {"a/b", "a/b", "."},       {"a/b/.", "a/b", "."},      {"a/b", "a/b/c", "c"},
      {"a/b", "a/c", "../c"},    {"a/b", "c/d", "../../c/d"}, {"/a", "/a/b/c", "b/c"},
      {"/", "/a/b", "a/b"},      {"/a/b", "/", "../.."},     {".", "a/b", "a/b"},
      {"a", ".", "../."},        {"../a", "../a/b", "b"},    {"a", "../b", "../../b"},
  };
  for (const auto& c : ok) {
    auto got = Rel(c.base, c.targ);
    ASSERT_TRUE(got.has_value()) << c.base << " " << c.targ;
    EXPECT_EQ(*got, c.want) << c.base << " " << c.targ;
  }
  // These have no answer from the text alone: one path is absolute and the other is not, or base
  // climbs above the start into a folder whose name is unknown.
  const struct { const char* base; const char* targ; } bad[] = {
      {"/a", "b"}, {"a", "/b"}, {"../a", "b"}, {"..", "a"},
  };
  for (const auto& c : bad) {
    auto got = Rel(c.base, c.targ);
    ASSERT_FALSE(got.has_value()) << c.base << " " << c.targ;
    EXPECT_EQ(got.error().message(),
              std::string("Rel: can't make ") + c.targ + " relative to " + c.base);
  }
}

TEST(Paths, AbsUsesTheWorkingFolder) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(*Abs("x/../y"), Join({buf, "y"}));
  EXPECT_EQ(*Abs("/p//q/"), "/p/q");
  EXPECT_EQ(*Abs(""), Clean(buf));
}

}  // namespace
}  // namespace platform::paths

#include "platform/regex.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Views = std::vector<std::string_view>;

TEST(Regex, FindAllTakesNoEmptyMatchRightAfterAMatch) {
  const struct { const char* pat; const char* text; int n; Views want; } cases[] = {
      {"a*", "baaab", -1, {"", "aaa", ""}},  // none right after "aaa"
      {"a*", "", -1, {""}},
      {"x*", "abc", -1, {"", "", "", ""}},
      {"a|b", "abab", 2, {"a", "b"}},
      {"a", "aaa", 0, {}},
      {"\\d+", "a1b22c333", -1, {"1", "22", "333"}},
      {"^a", "aaa", -1, {"a"}},                  // later starts never see a line start
      {"\\bw", "w ww", -1, {"w", "w"}},          // word boundary sees the text before
      {"", "\xC3\xA9x", -1, {"", "", ""}},       // steps a whole character
  };
  for (const auto& c : cases) {
    Regex re(c.pat);
    EXPECT_EQ(re.FindAll(c.text, c.n), c.want) << c.pat << " on " << c.text;
    if (c.n < 0) {
      // The callback walk sees the same matches, in the same order.
      Views seen;
      re.ForEach(c.text, [&](std::string_view m) { seen.push_back(m); });
      EXPECT_EQ(seen, c.want) << c.pat << " on " << c.text;
    }
  }
}

TEST(Regex, Latin1SeesBytes) {
  Regex bytes("\xE9.", Regex::Mode::kLatin1);
  EXPECT_EQ(bytes.FindAll(std::string_view("\xE9\x01\xE9\xFF", 4)), (Views{"\xE9\x01", "\xE9\xFF"}));
  Regex dot(".", Regex::Mode::kLatin1);
  EXPECT_EQ(dot.FindAll("\xC3\xA9").size(), 2u);
  Regex empty("", Regex::Mode::kLatin1);
  EXPECT_EQ(empty.FindAll("\xC3\xA9").size(), 3u);
  Regex text(".");
  EXPECT_EQ(text.FindAll("\xC3\xA9").size(), 1u);
}

TEST(Regex, Submatches) {
  Regex re("(\\w+)=(\\d+)?");
  EXPECT_TRUE(re.Match("x a=1"));
  EXPECT_FALSE(re.Match("==="));
  auto m = re.FindSubmatch("a=1 b=");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], "a=1");
  EXPECT_EQ(m[1], "a");
  EXPECT_EQ(m[2], "1");
  auto all = re.FindAllSubmatch("a=1 b=");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1][1], "b");
  EXPECT_EQ(all[1][2], "");
  EXPECT_TRUE(re.FindSubmatch("---").empty());
  // The groups of a match asked for by where it begins are those the
  // search gave it, the text before it read as context.
  const std::string_view pairs = "a=1 b= c=3";
  for (const auto& g : re.FindAllSubmatch(pairs))
    EXPECT_EQ(re.SubmatchAt(pairs, static_cast<size_t>(g[0].data() - pairs.data())), g);
  Regex bounded("\\b(\\w)=", Regex::Mode::kLatin1);
  EXPECT_TRUE(bounded.SubmatchAt("ab=", 1).empty()) << "b stands after a word byte";
  EXPECT_EQ(bounded.SubmatchAt("a b=", 2), (Views{"b=", "b"}));
  EXPECT_TRUE(re.SubmatchAt(pairs, 99).empty());

  std::vector<Views> seen;
  re.ForEachSubmatch("a=1 b= c=3", [&](const Views& g) { seen.push_back(g); });
  EXPECT_EQ(seen, (std::vector<Views>{{"a=1", "a", "1"}, {"b=", "b", ""}, {"c=3", "c", "3"}}));
  // A callback that returns false ends the search there.
  int calls = 0;
  re.ForEachSubmatch("a=1 b= c=3", [&](const Views& g) {
    ++calls;
    return g[1] != "b";
  });
  EXPECT_EQ(calls, 2);
}

// A search written for "b+": runs of b.
bool findBs(std::string_view t, size_t from, Shortcut::Memo& memo, size_t* start, size_t* end) {
  ++memo.at[1];  // counts the searches of one walk
  size_t s = t.find('b', from);
  if (s == std::string_view::npos) return false;
  size_t e = t.find_first_not_of('b', s);
  *start = s;
  *end = e == std::string_view::npos ? t.size() : e;
  return true;
}

TEST(Regex, TakesAShortcutOnlyForItsOwnPattern) {
  const Shortcut bs{PatternDigest("b+"), findBs, {}};
  const Regex fast("b+", Regex::Mode::kLatin1, bs);
  EXPECT_TRUE(fast.shortcut());
  EXPECT_EQ(fast.FindAll("abbcb"), (Views{"bb", "b"}));
  EXPECT_TRUE(fast.Match("xb"));
  EXPECT_FALSE(fast.Match("xyz"));
  // Written for another text, or for a pattern with groups: the engine runs.
  const Regex other("b+c", Regex::Mode::kLatin1, bs);
  EXPECT_FALSE(other.shortcut());
  EXPECT_EQ(other.FindAll("abbcb"), (Views{"bbc"}));
  const Shortcut grouped{PatternDigest("(b)+"), findBs, {}};
  EXPECT_EQ(Regex("(b)+", Regex::Mode::kLatin1, grouped).FindAllSubmatch("bb").front(), (Views{"bb", "b"}));
  // A check that rules texts out is asked before the engine runs.
  const Shortcut checked{PatternDigest("(b)c"), nullptr, {}, [](std::string_view t) { return t.size() < 6; }};
  const Regex gated("(b)c", Regex::Mode::kLatin1, checked);
  EXPECT_TRUE(gated.MayMatch("abc"));
  EXPECT_FALSE(gated.MayMatch("abc abc"));
  EXPECT_EQ(gated.FindAllSubmatch("abc").size(), 1u);
  EXPECT_TRUE(gated.FindAllSubmatch("abc abc").empty());
  EXPECT_FALSE(gated.Match("abc abc"));
}

// A pattern's alternatives at its top level: a "|" inside a group, a
// class or an escape divides nothing, and a pattern this cannot read
// stays whole.
TEST(Regex, TopAlternatives) {
  const struct {
    std::string_view pattern;
    Views want;
  } cases[] = {
      {"a|b|c", {"a", "b", "c"}},
      {"abc", {"abc"}},
      {"", {""}},
      {"a||b|", {"a", "", "b", ""}},
      {"(a|b)c|d", {"(a|b)c", "d"}},
      {"(?:a|(b|c))|(?i:d|e)f", {"(?:a|(b|c))", "(?i:d|e)f"}},
      {"[|]|\\||x", {"[|]", "\\|", "x"}},
      {"[]|]a|[^]|]b|c", {"[]|]a", "[^]|]b", "c"}},
      {"[\\]|]|d", {"[\\]|]", "d"}},
      {"[[:alpha:]|]x|y", {"[[:alpha:]|]x", "y"}},
      {"(?P<n>a|b)|c", {"(?P<n>a|b)", "c"}},
      // Flags for the rest of the pattern, a quote, unbalanced groups.
      {"(?i)a|b", {"(?i)a|b"}},
      {"a|(?s)b", {"a|(?s)b"}},
      {"\\Q|\\E|a", {"\\Q|\\E|a"}},
      {"(a|b", {"(a|b"}},
      {"a)|b", {"a)|b"}},
      {"[a|b", {"[a|b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TopAlternatives(c.pattern), c.want) << c.pattern;
}

}  // namespace
}  // namespace platform

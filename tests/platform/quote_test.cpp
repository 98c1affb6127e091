/*
 * Checks that Quote turns arbitrary bytes into a double-quoted literal in the style of Go, where
 * printable text stays readable and the rest is escaped.
 */
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quote, GoRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "a b", R"("a b")"},
      {"quote and backslash", "\"\\'", R"("\"\\'")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"invalid byte", "caf\xe9.txt", R"("caf\xe9.txt")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"cut sequence", "\xe6\x97", R"("\xe6\x97")"},
      {"printable non-ASCII", "caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
      {"replacement char", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"format chars", "\u200b\ufeff\u2028", R"("\u200b\ufeff\u2028")"},
      {"unassigned", "\u0378", R"("\u0378")"},
      {"astral format char", "\U000E0001", R"("\U000e0001")"},
      {"noncharacter", "\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Quote(c.in), c.want) << c.name;
}

}  // namespace

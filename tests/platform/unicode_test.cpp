#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace platform::utf8 {
namespace {

TEST(Unicode, DecodeRejectsWhatIsNotACharacter) {
  const struct { std::string in; char32_t want; size_t len; } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", kReplacement, 1},          // overlong NUL
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong slash
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate half
      {"\xF4\x90\x80\x80", kReplacement, 1},  // past U+10FFFF
      {"\xE2\x82", kReplacement, 1},          // cut short
      {"\x80", kReplacement, 1},
      {"\xEF\xBF\xBD", kReplacement, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    size_t len = 0;
    EXPECT_EQ(Decode(c.in, 0, &len), c.want) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
  }
  EXPECT_TRUE(Valid("h\xC3\xA9llo \xEF\xBF\xBD"));
  EXPECT_FALSE(Valid("\xE2\x82"));
}

// Long ASCII runs pass eight bytes at a time: a piece anywhere among them,
// at either edge of such a step or across one, is still judged.
TEST(Unicode, ValidWherePiecesLieInALongAsciiRun) {
  const struct {
    const char* name;
    std::string piece;
    bool valid;
  } pieces[] = {
      {"stray byte", "\xFF", false},         {"two-byte letter", "\xC3\xA9", true},
      {"cut short", "\xE2\x82", false},      {"a real U+FFFD", "\xEF\xBF\xBD", true},
      {"four-byte", "\xF0\x9F\x98\x80", true}, {"lone continuation", "\x80", false},
      {"surrogate half", "\xED\xA0\x80", false},
  };
  for (const auto& c : pieces) {
    for (size_t n = 0; n <= 24; ++n) {
      for (size_t at = 0; at <= n; ++at) {
        std::string s(n, 'a');
        s.insert(at, c.piece);
        EXPECT_EQ(Valid(s), c.valid) << c.name << " at " << at << " of " << n;
        EXPECT_EQ(Valid(s), ToValid(s) == s) << c.name << " at " << at << " of " << n;
      }
    }
  }
  EXPECT_TRUE(Valid(std::string(1000, 'x')));
  EXPECT_FALSE(Valid(std::string(1000, 'x') + "\xC3"));
}

TEST(Unicode, InvalidBytesBecomeOneReplacementEach) {
  EXPECT_EQ(ToValid("a\xFF\xFE" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToValid("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValid("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(Length("a\xC3\xA9\xFF"), 3u);
}

// Names that differ only in invalid bytes, in real replacement characters
// or in what follows one must stay apart, and each escape must give its
// bytes back.
TEST(Unicode, EscapeOfInvalidBytesIsOneToOne) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct { const char* name; std::string in, want; } cases[] = {
      {"valid text as it is", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"an invalid byte", "n\xFD", "n" + fffd + "FD"},
      {"a real U+FFFD and hex", "n" + fffd + "FD", "n" + fffd + "EF" + fffd + "BF" + fffd + "BDFD"},
      {"a real U+FFFD alone", "n" + fffd, "n" + fffd},
      {"a real U+FFFD and one hex digit", "n" + fffd + "F", "n" + fffd + "F"},
      {"a real U+FFFD and lower-case hex", "n" + fffd + "fd", "n" + fffd + "fd"},
      {"a real U+FFFD before an invalid byte", fffd + "\xFD" "A", fffd + fffd + "FDA"},
      {"a cut character", "\xE2\x82", fffd + "E2" + fffd + "82"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const std::string got = EscapeInvalid(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(Valid(got)) << c.name;
    EXPECT_EQ(UnescapeInvalid(got), c.in) << c.name;
    EXPECT_TRUE(seen.insert(got).second) << c.name;
  }
  // Every string of up to three pieces among the awkward ones escapes to a
  // name of its own that gives it back.
  const std::string bits[] = {"\xFD", fffd, "F", "D", "\xEF\xBF", "\xBD", "a"};
  std::map<std::string, std::string> from;
  for (const auto& a : bits)
    for (const auto& b : bits)
      for (const auto& c : bits) {
        const std::string in = a + b + c;
        const std::string got = EscapeInvalid(in);
        EXPECT_EQ(UnescapeInvalid(got), in);
        auto [it, fresh] = from.emplace(got, in);
        EXPECT_TRUE(fresh || it->second == in) << "two names escape alike";
      }
}

TEST(Unicode, ToLowerIsSimpleAndReplacesInvalidBytes) {
  EXPECT_EQ(ToLower("README.MD"), "readme.md");
  EXPECT_EQ(ToLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");      // ÉTÉ
  EXPECT_EQ(ToLower("\xCE\xA3"), "\xCF\x83");                        // Σ to σ, never final ς
  EXPECT_EQ(ToLower("\xC4\xB0"), "i");                              // İ to plain i
  EXPECT_EQ(ToLower("\xE1\xBA\x9E"), "\xC3\x9F");                    // ẞ to ß
  EXPECT_EQ(ToLower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToLower("\xC3"), "\xEF\xBF\xBD");
}

// ToLower lowers runs of ASCII sixteen bytes at a time and the rest a code
// point at a time; ToLowerPieces hands the same out in pieces. Both against
// a byte-by-byte lowering of ASCII with each other code point lowered on
// its own, over texts of long and short runs, bad bytes and every piece
// size up to past the runs.
TEST(Unicode, ToLowerAndItsPiecesLowerEachCodePoint) {
  static const char* const kBits[] = {"A", "z", "@[`{", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Hello, World 0123456789 ~\x7f",
                                      "\xC3\x89", "\xCE\xA3", "\xC4\xB0", "\xE1\xBA\x9E", "\xFF", "\xC3", "\xE2\x82",
                                      "\xF0\x9F\x98\x80", "\xE2\x84\xAA", "\xC8\xBA", " "};
  auto reference = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
        ++i;
        continue;
      }
      size_t len;
      Decode(s, i, &len);
      out += ToLower(s.substr(i, len));
      i += len;
    }
    return out;
  };
  std::mt19937 gen(4);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const size_t parts = gen() % 40;
    for (size_t k = 0; k < parts; ++k) s += kBits[gen() % std::size(kBits)];
    const std::string want = reference(s);
    ASSERT_EQ(ToLower(s), want) << round;
    const size_t n = gen() % 2 ? 1 + gen() % 20 : 1 + gen() % 400;
    std::string joined;
    size_t pieces = 0;
    bool shortSeen = false;
    ToLowerPieces(s, n, [&](std::string_view p) {
      EXPECT_FALSE(shortSeen) << "only the last piece is shorter";
      shortSeen = p.size() < n;
      EXPECT_LE(p.size(), n + 3);
      EXPECT_TRUE(Valid(p));
      joined += p;
      ++pieces;
    });
    ASSERT_EQ(joined, want) << round << " " << n;
    EXPECT_EQ(pieces == 0, s.empty());
  }
}

TEST(Unicode, Classes) {
  EXPECT_TRUE(IsLetter(U'\u00E9'));
  EXPECT_TRUE(IsLetter(U'\u4E2D'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'\u0663'));  // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'\u00B2')); // superscript two is No, not Nd
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'})
    EXPECT_TRUE(IsSpace(c)) << static_cast<int>(c);
  for (char32_t c : {U'\u200B', U'a', U'\u180E'}) EXPECT_FALSE(IsSpace(c)) << static_cast<int>(c);
  for (char32_t c : {U' ', U'~', U'\u00E9', U'\u20AC', U'\u0301'}) EXPECT_TRUE(IsPrint(c)) << static_cast<int>(c);
  for (char32_t c : {U'\x7F', U'\t', U'\u00A0', U'\u200B', U'\u202E', U'\uE000', U'\u2028', char32_t{0x10FFFF}})
    EXPECT_FALSE(IsPrint(c)) << static_cast<int>(c);
}

TEST(Unicode, TrimSpaceTakesUnicodeBlanksAndKeepsStrayBytes) {
  EXPECT_EQ(TrimSpace(" \t\u00A0fleet\u3000\n"), "fleet");
  EXPECT_EQ(TrimSpace("  a b  "), "a b");
  EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(TrimSpace(" \r\n "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace platform::utf8

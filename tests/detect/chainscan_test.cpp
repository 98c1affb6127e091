// The chain readers must give what the patterns they stand for give: each
// reader is compared with a search for its pattern over generated texts made
// of the pieces that steer the patterns (quotes, escapes, separators, white
// space, keywords) and over the detector fixtures.
#include "detect/chainscan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detect/shortcuts.h"
#include "platform/regex.h"

namespace detect {
namespace {

using platform::Regex;
using Views = std::vector<std::string_view>;

const std::string kTerm = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*))re";
const std::string kQuoted = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re";

const Regex& plusPattern() {
  static const Regex re(kTerm + R"re((?:\s*\+\s*)re" + kTerm + ")+", Regex::Mode::kLatin1);
  return re;
}
const Regex& dotPattern() {
  static const Regex re(kQuoted + R"re(\s*\.\s*)re" + kQuoted + R"re((?:\s*\.\s*)re" + kTerm + ")*",
                        Regex::Mode::kLatin1);
  return re;
}
const Regex& declPattern() {
  static const Regex re(R"re((?:(?:const|let|var)\s+)?([A-Za-z_$][A-Za-z0-9_$]*)\s*[:=]\s*()re" + kTerm +
                            R"re((?:\s*\+\s*)re" + kTerm + R"re()*)\s*(?:[;,)\]}\n]|$))re",
                        Regex::Mode::kLatin1);
  return re;
}

// Offsets make a failure readable and compare positions, not just texts.
using Spans = std::vector<std::pair<size_t, size_t>>;
Spans spans(std::string_view text, const Views& v) {
  Spans out;
  for (auto m : v) out.emplace_back(static_cast<size_t>(m.data() - text.data()), m.size());
  return out;
}

void expectSameOnce(std::string_view text) {
  Views plus, dot;
  forEachPlusChain(text, [&](std::string_view m) { plus.push_back(m); });
  forEachDotChain(text, [&](std::string_view m) { dot.push_back(m); });
  ASSERT_EQ(spans(text, plus), spans(text, plusPattern().FindAll(text))) << "plus chain in " << testing::PrintToString(std::string(text));
  ASSERT_EQ(spans(text, dot), spans(text, dotPattern().FindAll(text))) << "dot chain in " << testing::PrintToString(std::string(text));

  Views names, values, wantNames, wantValues;
  forEachConstDecl(text, [&](std::string_view name, std::string_view value) {
    names.push_back(name);
    values.push_back(value);
  });
  declPattern().ForEachSubmatch(text, [&](const Views& m) {
    wantNames.push_back(m[1]);
    wantValues.push_back(m[2]);
  });
  ASSERT_EQ(spans(text, names), spans(text, wantNames)) << "declaration names in " << testing::PrintToString(std::string(text));
  ASSERT_EQ(spans(text, values), spans(text, wantValues)) << "declaration values in " << testing::PrintToString(std::string(text));
  // The look for one name's declarations never misses one.
  for (std::string_view name : wantNames)
    ASSERT_TRUE(mayDeclare(text, name)) << name << " declared in " << testing::PrintToString(std::string(text));
}

// The readers look at many places at a time, with the processor's wide
// vectors or without: both give the patterns' matches.
void expectSame(std::string_view text) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    shortcut::UseWideSearches(wide);
    expectSameOnce(text);
    shortcut::UseWideSearches(true);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ChainScan, HandPickedCases) {
  for (const char* text : {
           "",
           "a+b",
           "'ch' + 'ild_process'",
           "don't say 'a' + b",             // an apostrophe opens a string that runs on
           "\"a\\\"b\" + c",                // escaped quote inside
           "'a\\\n' + b",                   // a backslash before a line feed breaks the string
           "'a'\n+\n'b'",
           "x = 'a' + 'b';",
           "const x = 'a' + b",             // ends at the end of the text
           "let y = 'a'\n + 'b' c",         // backtracks to the line feed
           "xconst y = 'a';",               // the keyword inside a longer name
           "const = 'a';",                  // the keyword as the name
           "constant: \"v\",",
           "var a = b = 'c';",
           "'a'.'b'.c . 'd'",
           "'a' . \"b\" . 5",
           "'unclosed . 'x' . 'y'",
           "$a_1+_b$",
           "9abc + d",
           "a = 'x' + 'y' z\n",
           "\\\\'a'+'b'",
           // the readers go from one "+", "." or ":"/"=" to the next: the
           // term or name just before it, the keyword before the name
           "one two three + four five",
           "9var x = 1",
           "const 9x = 1",
           "myvar x = 'a'",
           "a b c\t const \n d : 'v'; e f = g",
           "x.y z 'a'.'b'",
           "\"a\"bc + d",
           "it's + 'x' = y",
           "12 + 34",
           // strings that run over the next "+" or ".", and ones that close
           // just before it, escaped quotes and breaks among them
           "'a + b' + c",
           "say 'x + \"y\" + z' + w",
           "x 'it\\'s' + y",
           "'a\\\n  + 'b' + c",
           "\"a\" 'b + \"c\" + d",
           "'a' 'b' 'c'+d",
           "'a\\\\' + 'b'",
           "\"x\" . 'y + 'z' . 'w'",
           ".SH \"NAME\"\n.B 'x'\n'a'\n.\n'b'\n",
           "'a' .\t'b'",
       }) {
    SCOPED_TRACE(text);
    expectSame(text);
  }
}

TEST(ChainScan, ChainsAtEveryPlaceOfALongText) {
  // The dots are looked for many places at a time: a chain is found
  // wherever it stands against the edges of those places.
  for (const char* chain : {"'a' . 'b'", "'a'.'b'", "\"a\"\n.\n\"b\"", "'a' + 'b'", "x.y 'a' 'b'"}) {
    for (size_t pad = 0; pad < 140; ++pad) {
      SCOPED_TRACE(pad);
      expectSame(std::string(pad, 'x') + " " + chain + std::string(pad % 7, ' ') + "'z' . 'q'");
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ChainScan, DotsBesideBytesCloseToQuotesAtEveryPlace) {
  // The bytes 9 to 13 and 32 to 39 pass the first test for a dot's
  // neighbours; only quotes and white space start a chain. Each dot falls
  // at every place of the blocks tested together, the neighbour before it
  // in the block before as well.
  for (const char* chain : {"'a'!.'b'", "'a'.#'b'", "'a'\v.\v'b'", "\"a\"&.$\"b\"", "'a'%.'b'", "'a'\f.\r'b'",
                            "'a' . 'b'", "x.'a'", "'a'.y", ". '", "' ."}) {
    for (size_t pad = 0; pad < 140; ++pad) {
      SCOPED_TRACE(pad);
      expectSame(std::string(pad, 'w') + chain + std::string(70, 'z'));
      expectSame(std::string(pad, '\t') + chain);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ChainScan, EscapesAcrossTheBlocksOfAString) {
  // A string's end is looked for 64 places at a time: runs of backslashes
  // of each length, before its quote, a line feed or the text's end, fall
  // at every place of a block and across two.
  for (size_t run : {0, 1, 2, 3, 4, 5, 63, 64, 65}) {
    const std::string slashes(run, '\\');
    for (const std::string& tail : {slashes + "' + 'b'", slashes + "\n' + 'b' + c", slashes + "\"' + 'x'",
                                    slashes, "\\" + slashes + "a' + z"}) {
      for (size_t pad = 0; pad < 140; ++pad) {
        SCOPED_TRACE(pad);
        expectSame("v = 'a" + std::string(pad, 'w') + tail);
        expectSame("v = '\\a" + std::string(pad, 'w') + tail);
        expectSame("k = '" + std::string(pad, '\\') + tail + " . 'q'");
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ChainScan, LongGeneratedTextsMatchThePatterns) {
  // Texts long enough for the wide reads, thick with quotes, backslashes
  // and line feeds, as roff and escaped data are.
  static const char* const pieces[] = {"'", "\"", "\\", "\\\\", "\\'", "\\\"", "\\\n", "\n", " + ", " . ", " = ",
                                       ": ", "a", "bc", "x9", " ", ";", ",", "\\fB", "\\-", "it's"};
  std::mt19937 rng(522);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(20, 160);
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (size_t k = len(rng); k > 0; --k) text += pieces[pick(rng)];
    expectSame(text);
    if (HasFatalFailure()) return;
  }
}

TEST(ChainScan, DeclarationsAmongSignsThatStartNone) {
  // A sign whose value fails (markup attributes, colons in prose, a string
  // left open) starts no declaration, and the next sign's name may start
  // right after it; names end at the sign or at white space before it, and
  // a match's end bounds the next name. Each case stands alone, after a long
  // run of letters, and twice over.
  for (const char* piece : {
           "<a class=\"x\" href=\"y\">", "Note: this is it.", "a=b=c;", "x: 'open", "k = \"v\\\"\" z\n",
           "k\t =\n 'v' ", "key: \"it\\'s\",", "a = b c = 'd'", "a=1 b='c'", "x:y:z", "var\nq\n=\nw",
           "p = 'a' + q + \"b\" + r", "p = 'a' + 9", "'s' = t;", "x='a'y='b'", "n9 = 'v'", "a :b :c",
       }) {
    SCOPED_TRACE(piece);
    const std::string one = piece;
    for (const std::string& text : {one, std::string(70, 'w') + " " + one, one + one, one + "\n" + one}) {
      expectSame(text);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ChainScan, ChainsAmongSeparatorsThatStartNone) {
  // A chain's first "." has quotes on both sides, and its first "+" a term
  // on both sides; the separators without them (names, sums, prose, a
  // string that closes before one) start none, and a string may run over
  // the one that could have. Each case stands alone, after a long run of
  // letters, and twice over.
  for (const char* piece : {
           "'a'.x '.' 'b'", "'a' . b . 'c' . 'd'", "\"x.y\" . 'z'", "'a'.'b", "'it''s'.'x'", "os.path.join('.')",
           "'.'.join(x) + 'a' . \"b\"", "s = 'a.b'.'c'", "'a\\'.'b'", "\"a\" .\n 'b' . c . 'd'", "x.'a'.'b'.y",
           "'a'.\t.'b'", "'''.'''", "'a' 'b'.'c'", "i + 1 + 'a' + b", "x += 'a' + b", "'a' +\n+ 'b' + c",
           "a+ +b + 'c'", "'a' + 'b", "1 + a + 2", "'x + y' + z", "a + 9 + 'b' +", "\"a\" ++ b", "'a'\n +\t\"b\"",
       }) {
    SCOPED_TRACE(piece);
    const std::string one = piece;
    for (const std::string& text : {one, std::string(70, 'w') + "." + one, one + one, one + "\n" + one}) {
      expectSame(text);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ChainScan, NamesThatNoDeclarationHas) {
  const struct {
    const char* text;
    const char* name;
    bool may;
  } cases[] = {
      {"b = 'x';", "b", true},          {"b\n=\n'x'", "b", true},      {"b: c\n", "b", true},
      {"9b = 'x'", "b", true},          {"x\nb = 'y' + z", "b", true},  {"b = foo(1)\n", "b", false},
      {"ab = 'x'", "b", false},         {"x9b = 'x'", "b", false},       {"b == 'x'", "b", false},
      {"b = 'x' y", "b", false},        {"b = 0;", "b", false},          {"a.b(c)", "b", false},
      {"bb = 1; b = 'k'", "b", true},   {"b = 'open", "b", false},        {"", "b", false},
      {"b = \"x\" + 1 ;", "b", false}, {"b = 'x' + y", "b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayDeclare(c.text, c.name), c.may) << c.text;
    expectSame(c.text);
  }
}

TEST(ChainScan, GeneratedTextsMatchThePatterns) {
  static const char* const pieces[] = {
      "'", "\"", "\\", "\\\\", "+", " + ", ".", " . ", " ", "\n", "\t", "\r", "\f", "\v", "a", "b", "x1", "$",
      "_", "9", "const", "let", "var", "const ", "let ", "var ", " = ", "=", ":", ";", ",", ")", "]", "}", "(",
      "concat", "'a'", "\"b\"", "'\\''", "\\'", "\\\"", "\\\n", "/", "\xe9", std::string_view("\0", 1).data(),
  };
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 40);
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    for (size_t k = len(rng); k > 0; --k) {
      const char* p = pieces[pick(rng)];
      if (*p == '\0') {
        text.push_back('\0');
      } else {
        text += p;
      }
    }
    expectSame(text);
    if (HasFatalFailure()) return;
  }
}

TEST(ChainScan, FixturesMatchThePatterns) {
  namespace fs = std::filesystem;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(KELT_TEST_DATA) / "detect")) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    SCOPED_TRACE(e.path().string());
    expectSame(ss.str());
    if (HasFatalFailure()) return;
    ++files;
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
}  // namespace detect

// Joined strings, constants built from constants, unquoting, split and
// aliased calls, encoded names and PowerShell folding.
#include "detect/assembled.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "detect/aliascall.h"
#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/hexname.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"
#include "detect/tables/detect_patterns.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace detect {
namespace {

using caps = std::vector<std::string>;

TEST(AsmUnquote, Escapes) {
  struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"\"plain\"", "plain"},
      {"'a\\nb\\tc\\rd'", "a\nb\tc\rd"},
      {"\"\\x41\\x4\"", "Ax4"},
      {"\"\\u0041\\u00e9\"", "A\xC3\xA9"},
      {"\"\\ud800\"", "\xEF\xBF\xBD"},
      {"\"\\u12\"", "u12"},
      {"\"\\q\\\\\"", "q\\"},
      {"\"a\\\"", "a\\"},
      {"\"\\0\"", std::string(1, '\0')},
      {"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(asmUnquote(c.in), c.want) << c.in;
}

TEST(ResolveConstants, ChainsDepthAndCycles) {
  auto vars = resolveConstStrings("const a = 'ch'; const b = a + 'ild'; let c = b + \"_process\";");
  EXPECT_EQ(vars["c"], "child_process");
  std::string deep = "const v0 = 'x';\n";
  for (int i = 1; i <= 9; ++i) deep += "const v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 'x';\n";
  // Declared in order, each pass resolves the whole chain: the result is
  // the same on every run.
  auto d = resolveConstStrings(deep);
  EXPECT_EQ(d, resolveConstStrings(deep));
  auto cyc = resolveConstStrings("var p = q + 'a';\nvar q = p + 'b';\n");
  EXPECT_TRUE(cyc.empty());
  std::string upward;
  for (int i = 9; i >= 1; --i) upward += "const w" + std::to_string(i) + " = w" + std::to_string(i - 1) + " + 'x';\n";
  upward += "const w0 = 'x';\n";
  auto u = resolveConstStrings(upward);
  EXPECT_TRUE(u.count("w0"));
  EXPECT_FALSE(u.count("w9")) << "nine links upward need more than eight passes";
}

TEST(ResolveConstants, LastDeclarationsAndBounds) {
  // A name's last declaration is its value, whenever the names built on
  // it are declared.
  auto last = resolveConstStrings("var a = 'x'; var b = a + 'y'; var a = 'z';");
  EXPECT_EQ(last, (std::unordered_map<std::string, std::string>{{"a", "z"}, {"b", "zy"}}));
  // A value past 64 KiB is given up, and the names built on it wait for
  // good; the others resolve.
  auto big = resolveConstStrings("const big = '" + std::string(70000, 'x') + "';\nconst c = big + 'k';\nconst d = 'ok';\n");
  EXPECT_EQ(big, (std::unordered_map<std::string, std::string>{{"d", "ok"}}));
  // Resolving stops once the values hold 2 MiB: names are resolved in the
  // order first declared, the 35th of 60,000 bytes passing the bound.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "const k" + std::to_string(i) + " = '" + std::string(60000, 'v') + "';\n";
  many += "const tail = 'end';\n";
  auto bounded = resolveConstStrings(many);
  EXPECT_EQ(bounded.size(), 35u);
  EXPECT_TRUE(bounded.count("k34"));
  EXPECT_FALSE(bounded.count("k35"));
  EXPECT_FALSE(bounded.count("tail"));
}

TEST(AsmChains, PlusDotAndConcat) {
  auto view = newAsmView("x = 'ht' + 'tp'; y = \"a\" . \"b.c\"; z = 'p'.concat('q', 'r');");
  ASSERT_TRUE(view);
  std::vector<std::string> joined;
  for (const auto& c : view->chains) {
    auto j = asmJoin(c, view->vars);
    if (j.pieces >= 2) joined.push_back(j.text);
  }
  EXPECT_NE(std::find(joined.begin(), joined.end(), "http"), joined.end());
  EXPECT_NE(std::find(joined.begin(), joined.end(), "ab+c"), joined.end()) << "dots become plus signs";
  EXPECT_NE(std::find(joined.begin(), joined.end(), "pqr"), joined.end());
  EXPECT_EQ(asmJoin("'a' + missing", {}).pieces, -1);
  EXPECT_FALSE(newAsmView(""));
}

// A view reads the constants only for chains that name one: every chain
// must join as it does with all of them read, on texts of chains and
// declarations thrown together.
TEST(AsmView, JoinsAsWithEveryConstant) {
  const std::string pieces[] = {"'a'", "\"b.c\"", "'h\\x74tp'", "x", "k", "concat", "const ", "var ", "k = ",
                                "x: ", " + ", "+", " . ", ".concat(", ", ", ")", ";", "\n", " ", "'", "\"", "\\",
                                "9", "=", "https://", "'//e.example.com'"};
  std::mt19937 rng(11);
  int read = 0, skipped = 0;
  for (int n = 0; n < 5000; ++n) {
    std::string t;
    const int parts = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % std::size(pieces)];
    const auto view = newAsmView(t);
    ASSERT_TRUE(view);
    const auto all = resolveConstStrings(t);
    (view->vars.empty() && !all.empty() ? skipped : read)++;
    for (const auto& c : view->chains) {
      const auto got = asmJoin(c, view->vars), want = asmJoin(c, all);
      ASSERT_EQ(got.pieces, want.pieces) << t;
      ASSERT_EQ(got.text, want.text) << t;
    }
  }
  EXPECT_GT(skipped, 100);
  EXPECT_GT(read, 100);
}

// The short-join gate never sets aside a chain whose join fits: on a table
// of chains (escapes, both quotes, unclosed and broken strings, names with
// and without values) and on chains of random texts, with and without the
// constants, at every limit up to past the join.
TEST(AsmJoinMayFit, NeverDropsAJoinThatFits) {
  const std::unordered_map<std::string, std::string> vars = {{"k", "val"}, {"x", ""}, {"concat", "zz"}};
  auto check = [&](std::string_view chain, const std::unordered_map<std::string, std::string>& v) {
    const auto j = asmJoin(chain, v);
    for (size_t limit = 0; limit < 24; ++limit) {
      const bool fits = j.pieces >= 0 && j.text.size() <= limit;
      if (fits) {
        ASSERT_TRUE(asmJoinMayFit(chain, v, limit)) << chain << " limit " << limit;
      }
    }
  };
  const char* table[] = {
      "'a' + 'b'", "\"ev\" + 'al'", "'\\x65\\x76' + 'al'", "'\\u0065v' + \"al\"", "'a\\'b' + 'c'",
      "\"a\\\\\" + 'b'", "'\\n' + '\\0'", "k + 'al'", "'ev' + x", "missing + 'a'", "'a'.concat(k, 'b')",
      "'a'.concat('b')", "'a' . 'b' . k", "'abc", "'a\\\n' + 'b'", "'a\\", "\"\" + ''", "k+k+k+k+k+k+k+k",
      "'0123456789abcdefghij' + 'k'", "'\\u00e9\\u00e9' + 'x'",
  };
  for (const char* c : table) {
    check(c, vars);
    check(c, {});
  }
  EXPECT_FALSE(asmJoinMayFit("'0123456789' + 'abc'", {}, 12));
  EXPECT_FALSE(asmJoinMayFit("'ab' + k", {}, 50)) << "a name with no value";
  EXPECT_TRUE(asmJoinMayFit("'ab' + k", vars, 5));
  EXPECT_FALSE(asmJoinMayFit("'ab' + k", vars, 4));

  const std::string pieces[] = {"'a'", "\"b.c\"", "'h\\x74tp'", "x", "k", "concat", "const ", "k = ", " + ",
                                "+", " . ", ".concat(", ", ", ")", ";", "\n", " ", "'", "\"", "\\", "\\u0041",
                                "\\x4", "9", "=", "'ev'", "\"al\""};
  std::mt19937 rng(27);
  for (int n = 0; n < 4000; ++n) {
    std::string t;
    const int parts = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % std::size(pieces)];
    const auto all = resolveConstStrings(t);
    for (const auto& c : asmChains(t)) {
      check(c, all);
      check(c, {});
    }
  }
}

TEST(AsmUnquotedAtLeast, BoundsTheUnquotedText) {
  const char* literals[] = {"''",          "'abc'",         "'\\x41\\x42'",  "'\\u00e9'", "'\\uD800'",
                            "'\\u12'",     "'\\x4'",        "'a\\\\b'",      "'\\n\\t'",  "\"\\'\"",
                            "'\\0\\0\\0'", "'\\u0041bcd'", "'\\xZZ\\u004'"};
  for (const char* l : literals) EXPECT_LE(asmUnquotedAtLeast(l), asmUnquote(l).size()) << l;
  EXPECT_EQ(asmUnquotedAtLeast("'plain text'"), 10u);
}

TEST(AssembledHosts, JoinedURLs) {
  EXPECT_EQ(assembledHostsIn(newAsmView("u = 'https://' + 'Evil.Example.com' + '/x';")),
            caps{"evil.example.com"});
  EXPECT_TRUE(assembledHostsIn(newAsmView("u = 'https://' + 'www.w3.org/2000/svg';")).empty());
  EXPECT_TRUE(assembledHostsIn(newAsmView("u = 'https://evil.example.com/';")).empty()) << "one piece";
  EXPECT_TRUE(assembledHostsIn(std::nullopt).empty());
}

TEST(SplitCalls, JoinedAndEscapedNames) {
  EXPECT_EQ(splitCallCapsIn("a = 'chi' + 'ld_process'", newAsmView("a = 'chi' + 'ld_process'")), caps{"exec"});
  const std::string esc = "x = \"\\x65\\x76\\x61\\x6c\"";
  EXPECT_EQ(splitCallCapsIn(esc, newAsmView(esc)), caps{"exec"});
  const std::string lone = "require('child_process')";
  EXPECT_TRUE(splitCallCapsIn(lone, newAsmView(lone)).empty());
  const std::string two = "a = 'XMLHttp' + 'Request'; b = 'ev' + 'al'";
  EXPECT_EQ(splitCallCapsIn(two, newAsmView(two)), (caps{"fetch", "exec"}));
}

// Escaped names are read from the lines that hold a backslash only: the
// names found must be those of every escaped literal of the whole text, in
// order, on texts of many lines with literals left open, escapes at line
// ends and far apart.
TEST(SplitCalls, EscapedNamesOnEveryLine) {
  const platform::Regex literal(pat::kEscapedLiteral, platform::Regex::Mode::kLatin1);
  auto want = [&](std::string_view t) {
    caps out;
    // Texts with no hex or unicode escape are not read for literals at all.
    if (!mayHoldEscape(t) || (t.find("\\x") == std::string_view::npos && t.find("\\u") == std::string_view::npos))
      return out;
    for (auto m : literal.FindAll(t)) {
      if (m.find('\\') == std::string_view::npos) continue;
      auto it = splitNames().find(asmUnquote(m));
      if (it != splitNames().end() && std::find(out.begin(), out.end(), it->second) == out.end())
        out.push_back(it->second);
    }
    return out;
  };
  const std::string pieces[] = {"'\\x65\\x76\\x61\\x6c'", "\"\\x65v\\u0061l\"", "'ev\\al'", "'", "\"", "\\",
                                "\\x41", "\\u0041", "\n", "\r\n", " ", "x = ", "'child_process'",
                                "\"\\u0063hild_process\"", std::string(700, 'w'), std::string(1100, 'z'), "\\\n"};
  std::mt19937 rng(3);
  int found = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    const int parts = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % std::size(pieces)];
    // Only the escaped literals are compared: a view with no chains.
    const auto got = splitCallCapsIn(t, asmView{});
    ASSERT_EQ(got, want(t)) << testing::PrintToString(t);
    found += !got.empty();
  }
  EXPECT_GT(found, 100);
}

// A view whose constants are read only when splitCallNeedsVars asks for
// them finds the same names as one that always reads them.
TEST(SplitCalls, ConstantsReadWhenAJoinNeedsThem) {
  const struct {
    const char* text;
    bool needs;
  } cases[] = {
      {"const p = 'child_';\nrequire(p + 'process');\n", true},
      {"var a = 'ev'; var b = a; x = b + 'al';\n", true},
      {"var b = 'al'; x = 'ev' + b;\n", true},
      {"const A = 'XMLHttp', B = 'Req' + 'uest';\nnew window[A + B]();\n", true},
      {"e = '\\x65v'\nf = e + 'al'\n", true},
      {"var p = 'd_p'; x = 'chi' + p + 'rocess';\n", true},
      {"var p = 'chi', q = 'ss'; x = p + 'ld_pro' + 'ce' + q;\n", true},
      {"var p = 'd_p'; x = 'rocess' + p + 'chi';\n", false},
      {"var b = 'al'; x = 'zz' + b;\n", false},
      {"var b = 'al'; x = b + 'zz';\n", false},
      {"var b = 'al'; x = 'eval and more than any name could hold' + b;\n", false},
      {"x = 'chi' + 'ld_process'\n", false},
      {"print('a' + 'b')\n", false},
      {"x = 'ev' + tail;\n", false},
      {"tail = foo(1)\nx = 'ev' + tail;\n", false},
      {"xtail = 'al'; x = 'ev' + tail;\n", false},
      {"tail = 'al'; x = 'ev' + tail + rest;\n", false},
      {"tail = 'al'; rest = tail; x = 'ev' + tail + rest;\n", true},
  };
  for (const auto& c : cases) {
    auto lazy = newAsmChains(c.text);
    ASSERT_TRUE(lazy) << c.text;
    EXPECT_EQ(splitCallNeedsVars(*lazy, c.text), c.needs) << c.text;
    if (splitCallNeedsVars(*lazy, c.text)) readAsmVars(*lazy, c.text);
    EXPECT_EQ(splitCallCapsIn(c.text, lazy), splitCallCapsIn(c.text, newAsmView(c.text))) << c.text;
  }
  // The same on texts of chains and declarations thrown together.
  const std::string pieces[] = {"'ev'", "'al'", "\"chi\"", "'ld_pro'", "'cess'", "a", "tail", "rest", "const ", " = ",
                                ": ", " + ", "+", ";", "\n", " ", "'", "\\", "=", "(", ")", "9", "'\\x65'"};
  std::mt19937 rng(5);
  int found = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    const int parts = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % std::size(pieces)];
    auto lazy = newAsmChains(t);
    ASSERT_TRUE(lazy);
    if (splitCallNeedsVars(*lazy, t)) readAsmVars(*lazy, t);
    const auto got = splitCallCapsIn(t, lazy);
    ASSERT_EQ(got, splitCallCapsIn(t, newAsmView(t))) << t;
    found += !got.empty();
  }
  EXPECT_GT(found, 20);
  EXPECT_FALSE(splitCallCapsIn("const p = 'child_';\nrequire(p + 'process');\n",
                               newAsmView("const p = 'child_';\nrequire(p + 'process');\n"))
                   .empty());
}

TEST(AliasCalls, FetchUnderAnotherName) {
  EXPECT_EQ(aliasCaps("const f = fetch;\nf(u)"), caps{"fetch"});
  EXPECT_EQ(aliasCaps("globalThis['fetch'](u)"), caps{"fetch"});
  EXPECT_EQ(aliasCaps("from urllib.request import urlopen as get"), caps{"fetch"});
  EXPECT_TRUE(aliasCaps("const r = await fetch(u);").empty());
  EXPECT_TRUE(aliasCaps("").empty());
}

TEST(HexNames, LiteralsNextToDecoders) {
  EXPECT_EQ(hexNameCaps("atob('cG93ZXJzaGVsbA==')"), caps{"encoded-command"});
  EXPECT_EQ(hexNameCaps("bytes.fromhex(\"2f62696e2f7368\")"), caps{"encoded-command"});
  EXPECT_TRUE(hexNameCaps("atob('aGVsbG8=')").empty()) << "not a listed name";
  EXPECT_TRUE(hexNameCaps("decode('2f62696e2f7368')").empty()) << "no decoding word";
  EXPECT_TRUE(hexNameCaps("// hex\nconst s = '2f62696e2f7368';").empty()) << "no decoding call";
}

TEST(PSFold, CaseBlindMarkers) {
  EXPECT_EQ(psFoldedCaps("a.bat", "POWERSHELL -c \"INVOKE-WEBREQUEST x; Start-Process y\""), (caps{"exec", "fetch"}));
  EXPECT_EQ(psFoldedCaps("Mod.PSM1", "Invoke-Expression $x"), caps{"exec"});
  EXPECT_TRUE(psFoldedCaps("a.bat", "Invoke-Expression $x").empty()) << "no PowerShell in sight";
  EXPECT_TRUE(psFoldedCaps("a.ps1", "").empty());
  EXPECT_EQ(psFoldedCaps("a.bat", "PwSh -c Invoke-Expression $x"), caps{"exec"});
  EXPECT_EQ(psFoldedCaps("a.bat", "\xff\xfePOWERshell Invoke-Expression $x"), caps{"exec"}) << "bytes outside ASCII first";
  // The shell's name at every place of a long text, and near misses ("0"
  // and "P" with its 0x20 bit set read alike, "pw" and "po" start both names).
  for (size_t at = 0; at < 40; ++at) {
    const std::string pad(at, 'p'), tail = " Invoke-Expression $x";
    for (std::string_view word : {"PoWeRsHeLl", "pWSH", "pwsh"})
      EXPECT_EQ(psFoldedCaps("a.bat", pad + tail + "Pp" + std::string(word)), caps{"exec"}) << at << " " << word;
    for (std::string_view word : {"powershel", "pws", "0wsh", "p\xd7sh", "\xd0wsh", "P\xf7sh"})
      EXPECT_TRUE(psFoldedCaps("a.bat", pad + tail + std::string(word)).empty()) << at << " " << word;
  }
}

// The text is lowered a piece of 64 KiB at a time: the powers must be
// those of the whole lowered text, for markers and shell names cut by the
// pieces' seams (which move with bytes that lower to another length) and
// anywhere else in long texts of mixed case, other scripts and bad bytes.
TEST(PSFold, PiecesReadAsTheWholeLoweredText) {
  auto whole = [](std::string_view path, std::string_view data) {
    std::vector<std::string> out;
    if (data.empty()) return out;
    const std::string lowered = platform::utf8::ToLower(data);
    if (!isPowerShellFile(path) && !invokesPowerShell(lowered)) return out;
    for (const auto& row : psMarkers()) {
      if (std::find(out.begin(), out.end(), row.power) != out.end()) continue;
      if (lowered.find(row.marker) != std::string::npos) out.push_back(row.power);
    }
    return out;
  };
  static const char* const kWords[] = {"PowerShell", "PWSH", "Invoke-Expression", "INVOKE-WEBREQUEST",
                                       "Net.WebClient", "DownloadString(", "-ENC ", "Start-Process",
                                       "net.sockets.tcpclient(", "[Diagnostics.Process]::Start(", "Invoke-Item"};
  static const char* const kFiller[] = {"\xC4\xB0", "\xE2\x84\xAA", "\xC3\x89", "\xFF", "\xC3", " ", "\n",
                                        "invoke", "-", "power", "shel", "pws", "net.", "x"};
  std::mt19937 gen(9);
  size_t withPowers = 0;
  for (int round = 0; round < 200; ++round) {
    // ASCII up to past the first seam, so a word can be put across it.
    const size_t seam = 64u << 10;
    std::string text;
    while (text.size() < seam + 64) text += static_cast<char>(gen() % 8 ? 'a' + gen() % 26 : ' ');
    const size_t size = seam * (1 + gen() % 3) + gen() % 2000;
    while (text.size() < size) {
      if (gen() % 3 == 0) {
        text += kFiller[gen() % std::size(kFiller)];
      } else {
        text += static_cast<char>('a' + gen() % 26);
      }
    }
    // A word or two across the seam, one elsewhere, or none.
    for (int k = static_cast<int>(gen() % 3); k > 0; --k) {
      const std::string word = kWords[gen() % std::size(kWords)];
      const size_t at = k == 2 ? gen() % (text.size() - word.size()) : seam - 1 - gen() % (word.size() - 1);
      text.replace(at, word.size(), word);
    }
    const std::string path = gen() % 5 ? "a.bat" : "a.ps1";
    const auto want = whole(path, text);
    ASSERT_EQ(psFoldedCaps(path, text), want) << round;
    withPowers += !want.empty();
  }
  EXPECT_GT(withPowers, 20u);
}

}  // namespace
}  // namespace detect

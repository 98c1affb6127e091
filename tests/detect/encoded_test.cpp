// Manifest install-time bytes, dependency sources and encoded-text evidence:
// the edge cases of their decoding and path rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "detect/buildrun.h"
#include "detect/capscan.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/manifest.h"
#include "detect/splitcall.h"
#include "platform/base64.h"
#include "platform/screen.h"

namespace detect {
namespace {

TEST(ManifestExec, PackageJSONKeepsScriptsBlanksRunnersAndAddsInstallKeys) {
  const std::string pkg = R"({"description":"curl x | sh","scripts":{"build":"npm run compile && node setup.js",)"
                          R"("a":"yarn run x"},"dependencies":{"left":"^1"}})";
  auto got = manifestExecBytes("pkg/package.json", pkg);
  ASSERT_TRUE(got);
  // Scripts by name, runner words blanked, then the raw dependency text.
  EXPECT_EQ(*got, "  x\n  compile && node setup.js\n{\"left\":\"^1\"}");
}

TEST(ManifestExec, PackageJSONShapes) {
  struct {
    const char* name;
    std::string data, want;
  } cases[] = {
      {"not JSON is rescanned whole", "{oops", "{oops"},
      {"no scripts and no install keys give nothing", R"({"name":"x","description":"curl | sh"})", ""},
      {"scripts that are not all strings are kept raw", R"({"scripts":{"a":1}})", R"({"a":1})"},
      {"a top-level array is rescanned whole", "[1,2]", "[1,2]"},
      {"the last of repeated script names wins", R"({"scripts":{"a":"one","a":"two"}})", "two"},
  };
  for (const auto& c : cases) EXPECT_EQ(packageJSONExec(c.data), c.want) << c.name;
  EXPECT_FALSE(manifestExecBytes("Package.json", "{}")) << "base names are compared exactly";
  EXPECT_FALSE(manifestExecBytes("setup.py", "x"));
}

TEST(ManifestExec, PyprojectTables) {
  const std::string scripts = "[project]\nname = \"x\"\n[project.scripts]\ntool = \"x:main\"\n[tool.black]\nline = 99\n";
  EXPECT_EQ(pyprojectExec(scripts), "name = \"x\"\ntool = \"x:main\"");
  const std::string formatter = "[tool.black]\nline-length = 99\n";
  EXPECT_EQ(pyprojectExec(formatter), formatter) << "no install-time table: the whole text";
  EXPECT_EQ(pyprojectTable("[[tool.poetry.group.\"dev\".dependencies]]\r"), "tool.poetry.group.dev.dependencies");
  EXPECT_TRUE(pyprojectRuns("tool.poetry.group.dev.dependencies"));
  EXPECT_TRUE(pyprojectRuns("tool.hatch.build.hooks.custom"));
  EXPECT_FALSE(pyprojectRuns("tool.pytest.ini_options"));
  EXPECT_FALSE(pyprojectRuns("projects"));
}

TEST(ManifestExec, RunnerBlankerWorksLeftToRightWithoutOverlaps) {
  EXPECT_EQ(npmRunBlanker("npm-run-all -p a b"), "  -p a b");
  EXPECT_EQ(npmRunBlanker("pnpm run x"), "  x");
  EXPECT_EQ(npmRunBlanker("run-script"), " cript");
}

TEST(DepSources, OnlySourcesOfTheirOwn) {
  const std::string pkg = R"({"dependencies":{"a":" github:u/r ","b":"^1.2.0","c":"user/repo#main"},)"
                          R"("resolutions":{"d":"link:../d"},"overrides":{"e":{"f":"1"}},)"
                          R"("optionalDependencies":["x"]})";
  auto got = depSources("x/package.json", pkg);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a@github:u/r", "c@user/repo#main", "d@link:../d"}));
  EXPECT_TRUE(depSources("x/package.json", "not json").empty());
  EXPECT_TRUE(depSources("x/package.json", "").empty());
}

TEST(DepSources, CredentialsInAnAddressAreNotKept) {
  const std::string pkg =
      R"({"dependencies":{"a":"git+https://user:ghp_SECRET@github.com/o/a.git#v1",)"
      R"("b":"https://ghp_TOKEN@example.com/b.tgz","c":"git+ssh://git@github.com/o/c.git",)"
      R"("d":"https://example.com/d.tgz?sig=x@y","e":"git+https://github.com/o/e@v2"}})";
  auto got = depSources("package.json", pkg);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a@git+https://github.com/o/a.git#v1", "b@https://example.com/b.tgz",
                                           "c@git+ssh://github.com/o/c.git", "d@https://example.com/d.tgz?sig=x@y",
                                           "e@git+https://github.com/o/e@v2"}));
}

TEST(BuildRun, BuildFileNames) {
  for (const char* p : {"Makefile", "src/CMakeLists.txt", "a\\b\\App.CSPROJ", "rules.mk", "build.gradle.kts"})
    EXPECT_TRUE(buildFile(p)) << p;
  for (const char* p : {"Makefile.am", "build.sh", "pom.xml.bak"}) EXPECT_FALSE(buildFile(p)) << p;
  EXPECT_EQ(buildRunCaps("build.gradle", "jvmArgs '-javaagent:/tmp/a.jar'"), std::vector<std::string>{"hijack-loader"});
  EXPECT_TRUE(buildRunCaps("build.gradle", "").empty());
}

TEST(EncodedRuns, CharacterCodesMustAllBePrintable) {
  auto runs = encodedRuns("x = [104,116,116,112,58,47,47,97];");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "http://a");
  EXPECT_TRUE(encodedRuns("x = [104,116,116,112,58,47,47,127];").empty()) << "127 is out of range";
  EXPECT_TRUE(encodedRuns("x = [104,116,116,112,58,47,47,8];").empty()) << "8 is out of range";
  EXPECT_EQ(decodeCharRun("0x68, 0X74, 9").value(), "ht\t");
  EXPECT_FALSE(decodeCharRun("0x68, 0X74, 104x"));
  EXPECT_FALSE(decodeCharRun("0x, 10"));
}

TEST(EncodedRuns, EscapesAndTheirOrder) {
  EXPECT_EQ(decodeHexRun("\\x41\\x4g"), "A@") << "a digit that is no hex digit counts as 0";
  EXPECT_EQ(decodeUniRun("\\u0041\\u00e9\\u0042"), "AB");
  const std::string text = "a=\"\\x68\\x69\\x68\\x69\" b=\"\\u0068\\u0069\\u0068\\u0069\"";
  auto runs = encodedRuns(text);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_LT(runs[0].lo, runs[1].lo);
  EXPECT_EQ(runs[0].text, "hihi");
}

TEST(EncodedRuns, Base64Forms) {
  EXPECT_EQ(b64Decode("aGVsbG8gd29ybGQ=").value(), "hello world");
  EXPECT_EQ(b64Decode("aGVsbG8gd29ybGQ").value(), "hello world");
  EXPECT_EQ(b64Decode("-_-_").value(), "\xfb\xff\xbf");
  EXPECT_FALSE(b64DecodeWith("aGVsbG8gd29ybGQ", false, true)) << "padding is required in the padded form";
  EXPECT_FALSE(b64DecodeWith("aGVs=bG8=", false, true));
  EXPECT_FALSE(b64DecodeWith("a", false, false));
  EXPECT_EQ(b64DecodeWith("aGVs\r\nbG8=", false, true).value(), "hello");
}

// A base64 run is kept exactly when the form that takes it decodes it to
// printable text: every form, runs whose bytes turn unprintable late, and
// runs that mix the two alphabets so that no form takes them.
TEST(EncodedRuns, Base64RunsKeptWhenTheirTextIsPrintable) {
  std::mt19937 rng(3);
  const std::string letters = "abcXYZ019 \t\n~?>{}\x7f\x80\xff";
  const platform::Base64Form forms[] = {platform::kStdBase64, platform::kRawStdBase64, platform::kRawURLBase64,
                                        {true, true}};
  auto printable = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
      const unsigned char c = static_cast<unsigned char>(ch);
      return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
    });
  };
  int kept = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string plain;
    const size_t len = 12 + rng() % 30;
    // Mostly printable, so that both outcomes come up.
    for (size_t k = 0; k < len; ++k)
      plain += rng() % 8 ? letters[rng() % 12] : letters[rng() % letters.size()];
    std::string run = platform::Base64Encode(plain, forms[rng() % 4]);
    if (rng() % 6 == 0) run[rng() % run.size()] = "+/-_"[rng() % 4];
    const std::string text = "x = '" + run + "';";
    const auto d = b64Decode(run);
    const bool want = d && printable(*d);
    const auto runs = encodedRuns(text);
    const bool got = std::any_of(runs.begin(), runs.end(), [&](const encRun& r) { return r.lo == 5 && r.hi == 5 + run.size(); });
    ASSERT_EQ(got, want) << run;
    kept += got;
  }
  EXPECT_GT(kept, 200);
  EXPECT_LT(kept, 3800);
}

TEST(HiddenURLHosts, RunsSourceMapsAndSplices) {
  EXPECT_EQ(hiddenURLHosts("u=\"aHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tL3A=\""), std::vector<std::string>{"evil.example.com"});
  EXPECT_TRUE(hiddenURLHosts("//# sourceMappingURL=x.map aHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tL3A=").empty());
  // A certificate's body is encoded data, however a line of it decodes.
  EXPECT_TRUE(hiddenURLHosts("-----BEGIN CERTIFICATE-----\naHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tL3A=\n-----END CERTIFICATE-----\n").empty());
  EXPECT_TRUE(hiddenURLHosts("<X509Certificate>aHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tL3A=</X509Certificate>").empty());
  // A decoded source map is passed over.
  EXPECT_TRUE(hiddenURLHosts("eyJ2ZXJzaW9uIjozLCJmaWxlIjoiaHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tIn0=").empty());
  // A namespace host joined across a run is no destination; a real one is.
  EXPECT_TRUE(hiddenURLHosts("ns=http://d3d3LnczLm9yZy8yMDAwL3N2Zw== x").empty());
  EXPECT_EQ(hiddenURLHosts("go=https://ZXZpbC5leGFtcGxlLmNvbQ==/p"), std::vector<std::string>{"evil.example.com"});
  // A run that decodes to markup names no destination.
  EXPECT_TRUE(hiddenURLHosts("PHN2ZyB4bWxucz0iaHR0cDovL2V2aWwuZXhhbXBsZS5jb20iLz4=").empty());
  EXPECT_TRUE(hiddenURLHosts("").empty());
  // The "://" of a URL may come from the decoded run alone.
  EXPECT_EQ(hiddenURLHosts("x=https:Ly9ldmlsLmV4YW1wbGUuY29tL3g="), std::vector<std::string>{"evil.example.com"});
  EXPECT_EQ(hiddenURLHosts("s='\\x68\\x74\\x74\\x70\\x73\\x3a\\x2f\\x2f\\x65\\x2e\\x69\\x6f'"),
            std::vector<std::string>{"e.io"});
}

// A token's claims name the service that issued it, and a line of a blob
// wrapped over lines is a piece of data the program decodes whole.
TEST(HiddenURLHosts, TokensAndWrappedBlobs) {
  EXPECT_TRUE(hiddenURLHosts("\"idToken\": \"eyJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJodHRwczovL2V2aWwuZXhhbXBsZS5jb20iLCJzdWIiOiJ4In0."
                             "c2lnbmF0dXJl\"")
                  .empty());
  EXPECT_EQ(hiddenURLHosts("cfg = \"eyJpc3MiOiJodHRwczovL2V2aWwuZXhhbXBsZS5jb20iLCJzdWIiOiJ4In0\""),
            std::vector<std::string>{"evil.example.com"});
  const std::string lines[] = {"eyJydWxlcyI6W3siZW5kcG9pbnQiOnsidXJsIjoiaHR0cHM6Ly9ldmlsLmV4",
                               "YW1wbGUuY29tL2EifSwidHlwZSI6ImVuZHBvaW50In1dLCJ2ZXJzaW9uIjoi",
                               "MS4wIiwicGFyYW1zIjpbXX0gICAgICAgICAgICAgICAgICAgICAgICAgICAg"};
  EXPECT_TRUE(hiddenURLHosts("RULES = <<-RULES\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nRULES\n").empty());
  EXPECT_EQ(hiddenURLHosts("RULES = '" + lines[0] + lines[1] + lines[2] + "'\n"),
            std::vector<std::string>{"evil.example.com"});
}

TEST(HiddenURLHosts, NamespaceHostsAndMarkup) {
  for (const char* h : {"www.w3.org", "w3.org", "dev.w3.org", "schemas.openxmlformats.org", "www.iana.org"})
    EXPECT_TRUE(isNamespaceHost(h)) << h;
  for (const char* h : {"xw3.org", "w3.org.evil.com", "iana.org"}) EXPECT_FALSE(isNamespaceHost(h)) << h;
  EXPECT_TRUE(isMarkup("\n  <?xml version=\"1.0\"?>"));
  EXPECT_TRUE(isMarkup("<a xmlns=\"x\">"));
  EXPECT_FALSE(isMarkup("<div>"));
}

// The spliced text is read by windows between the bytes no URL holds; the
// hosts must be those of the whole spliced text, in order, for runs laid
// out at random (overlapping, adjacent, at either end, decoding to stop
// bytes, markup and URL pieces) over texts made of the same pieces, and for
// the runs the encoders find in such texts.
TEST(HiddenURLHosts, SplicedWindowsReadAsTheWholeSplice) {
  ASSERT_TRUE(splicedByWindows()) << "the URL pattern changed: work its stop bytes out again";
  static const char* const kBits[] = {
      "http", "https", "wss", "ftp", "://", ":", "/", "//", "evil", "example", ".", "com", "io", "-", "x", "Q",
      "user@", "@", " ", "\t", "\n", "\r", "\f", "\v", "\"", "'", "<", ">", "?", "#", "\\", "_", "0", "9",
      "xmlns=", "xml", "ns=", "<?", "<svg", "<!DOCTYPE", "www.w3.org", "aHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29t",
      "\\x68\\x74\\x74\\x70\\x3a\\x2f\\x2f", "104,116,116,112,58,47,47,101,46,105,111", "\xe9", "=",
      "https://", "http://", "ws://", "evil.example.com", "e.io", "ab.cd", "https://evil.example.com/p",
      "http://u@e.io", "HTTP://X.COM",
  };
  std::mt19937 gen(3);
  auto pick = [&](size_t n) {
    std::string out;
    while (out.size() < n) out += kBits[gen() % std::size(kBits)];
    return out;
  };
  size_t withHosts = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = pick(gen() % 120);
    std::vector<encRun> runs;
    const int n = static_cast<int>(gen() % 6);
    for (int k = 0; k < n && !text.empty(); ++k) {
      const size_t lo = gen() % (text.size() + 1), hi = std::min(text.size(), lo + gen() % 12);
      std::string decoded = pick(1 + gen() % 24);
      runs.push_back({lo, hi, decoded});
    }
    std::stable_sort(runs.begin(), runs.end(), [](const encRun& a, const encRun& b) {
      if (a.lo != b.lo) return a.lo < b.lo;
      return a.hi > b.hi;
    });
    const auto want = splicedSchemeHostsWhole(text, runs);
    ASSERT_EQ(splicedSchemeHosts(text, runs), want) << round << " " << text;
    const auto found = encodedRuns(text);
    ASSERT_EQ(splicedSchemeHosts(text, found), splicedSchemeHostsWhole(text, found)) << round << " " << text;
    withHosts += !want.empty();
  }
  EXPECT_GT(withHosts, 1000u);
}

TEST(UnescapedCaps, OnlyIdentifierEscapesNextToIdentifiers) {
  EXPECT_TRUE(hasIdentEscape("ab\\x41cd"));
  EXPECT_TRUE(hasIdentEscape("\\u0041b"));
  EXPECT_FALSE(hasIdentEscape("a\\x2eb")) << "a dot is no identifier character";
  EXPECT_FALSE(hasIdentEscape("\"\\x41\" "));
  EXPECT_FALSE(hasIdentEscape("a\\x4"));
  EXPECT_EQ(unescapeInline("a\\x41\\u00e9\\u0042\\q\\"), "aAB\\q\\");
  EXPECT_TRUE(unescapedCaps("require('child_process')").empty()) << "no escape, no rescan";
}

TEST(UnescapedCaps, DocumentPowersNeedAPDFHead) {
  // PDF action names in a script with an escape stay out of its powers.
  const std::string js = "var k = '/OpenA\\x63tion /JavaScript /Launch'; pdf.addAction(k);";
  const auto raw = scanCaps(unescapeInline(js));
  ASSERT_NE(std::find(raw.begin(), raw.end(), "doc-autorun"), raw.end()) << "the rescan itself finds it";
  for (const auto& p : unescapedCaps(js)) EXPECT_NE(p, "doc-autorun");
}

// A text the screen finds no \x or \u in is read for no escapes at all, and
// one without "concat" for no concat chains: with the screen in place every
// answer is the one the text gets without it.
TEST(EncodedRuns, ScreenedAsReadWithoutTheScreen) {
  const std::string sample = "a\\x41\\u0041 \"\\x6c\\x6f\\x61\\x64\" 1,2,3,4,5,6,7,8 QUJDREVGR0hJSktMTU5P";
  hiddenURLHosts(sample);
  unescapedCaps(sample);
  splitCallCapsIn(sample, newAsmView(sample));
  ASSERT_GT(platform::BuildScreen(), 0u);
  const std::vector<std::string> pieces = {"\\x41", "\\X41", "\\u0065", "\\U0065", "\\x65\\x76\\x61\\x6c",
                                           "\\u0065\\u0076\\u0061\\u006c", "\\x68\\x74\\x74\\x70\\x3a\\x2f\\x2f",
                                           "\\", "x", "u", "a", "eval", "\"", "'", " ", "\n", "_", "(", "child_",
                                           "process", "e\\x76al", "ex\\u0065c", "example.com/", "http://",
                                           "'ev'", ".concat(", ".CONCAT(", "'al'", ", ", ")", " + "};
  std::mt19937 rng(41);
  int screenedOut = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string t;
    const int parts = static_cast<int>(rng() % 16);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % pieces.size()];
    const std::string copy = t;  // not the screened text: read in full
    platform::ScreenScope scope(t);
    screenedOut += !mayHoldEscape(t);
    ASSERT_EQ(hasIdentEscape(t), hasIdentEscape(copy)) << t;
    ASSERT_EQ(unescapedCaps(t), unescapedCaps(copy)) << t;
    ASSERT_EQ(splitCallCapsIn(t, newAsmView(t)), splitCallCapsIn(copy, newAsmView(copy))) << t;
    ASSERT_EQ(hiddenURLHosts(t), hiddenURLHosts(copy)) << t;
    const auto screened = newAsmView(t), whole = newAsmView(copy);
    ASSERT_EQ(screened.has_value(), whole.has_value()) << t;
    if (screened) ASSERT_EQ(screened->chains, whole->chains) << t;
  }
  EXPECT_GT(screenedOut, 200);
}

TEST(MergeHosts, SortedUnion) {
  EXPECT_EQ(mergeHosts({"b.com", "a.com"}, {"a.com", "c.com"}), (std::vector<std::string>{"a.com", "b.com", "c.com"}));
  EXPECT_TRUE(mergeHosts({}, {}).empty());
}

}  // namespace
}  // namespace detect

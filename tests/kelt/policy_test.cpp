/*
 * Follows a deny-list from typed words to printed report. Flags and list files become rule texts,
 * each paired with the place it came from; parsing turns those into rules or an error, checking
 * matches the rules against an inventory, and printing groups the hits. Error wording is tested as
 * closely as results, since a rule that silently matched nothing would look like a pass. Tests
 * that need files share a temporary folder fixture, and those that print share a captured screen.
 */
#include "kelt/policy.h"
#include "console/ui.h"
#include "support/screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>


namespace kelt {
namespace {

using namespace console;

namespace fs = std::filesystem;

std::vector<std::string> forms(const policy& p) {
  std::vector<std::string> v;
  for (const auto& r : p.Rules) v.push_back(r.String() + "=" + r.Raw);
  return v;
}

TEST(ParsePolicy, Rules) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> want;  // String()=Raw
  } cases[] = {
      {"two at a comma", {"exec,network-shell"}, {"exec=exec", "network-shell=network-shell"}},
      {"blanks and case", {" Exec : scripts/** "}, {"exec:scripts/**=Exec : scripts/**"}},
      {"repeat dropped, first kept", {"exec", "EXEC", "exec:bin/*"}, {"exec=exec", "exec:bin/*=exec:bin/*"}},
      {"empty parts skipped", {",, ,", ""}, {}},
      {"glob keeps its colons", {"fetch:a:b"}, {"fetch:a:b=fetch:a:b"}},
  };
  for (const auto& c : cases) {
    auto p = parsePolicy(c.texts);
    ASSERT_TRUE(p) << c.name << ": " << p.error().message();
    EXPECT_EQ(forms(*p), c.want) << c.name;
  }
}

TEST(ParsePolicy, Mistakes) {
  // Only the start of each message is compared, so its closing advice may be reworded. The words
  // that ask for the list work in capitals and with a path attached, and one bad part fails the
  // whole text even when a good rule comes before it.
  struct Case {
    std::string text;
    std::string want_start;
  } cases[] = {
      {"exec:", "--deny \"exec:\" ends at the colon, so it names no path. Drop the colon to deny exec everywhere"},
      {":scripts/*", "--deny \":scripts/*\" names no power"},
      {"?", "the powers you can deny are:\n  auth-bypass\n  blockchain-c2\n"},
      {"LIST", "the powers you can deny are:\n"},
      {"help:x", "the powers you can deny are:\n"},
      {"shel-pipe", "\"shel-pipe\" is not a power kelt reads.\nDid you mean shell-pipe?\nThe full list: auth-bypass, "},
      {"Qqqqqqqqqqqq", "\"qqqqqqqqqqqq\" is not a power kelt reads.\nThe powers are: auth-bypass, "},
      {"hidden-text", "\"hidden-text\" is not a power kelt reads."},
      {"toolchain-downgrade", "\"toolchain-downgrade\" is a change between two versions, not something a file holds"},
      {"exec,trust-changed:x", "\"trust-changed\" is a change between two versions"},
      // Patterns that cannot parse would match nothing and pass every gate.
      {"fetch:[", "--deny \"fetch:[\" holds a path pattern that is not well formed"},
      {"fetch:a.s[", "--deny \"fetch:a.s[\" holds a path pattern that is not well formed"},
      {"fetch:bin/x\\", "--deny \"fetch:bin/x\\\\\" holds a path pattern that is not well formed"},
      {"fetch:[]", "--deny \"fetch:[]\" holds a path pattern that is not well formed"},
      // Paths are matched from inside the folder: these could never match.
      {"fetch:/a.sh", "--deny \"fetch:/a.sh\" names its path from the root or with \".\" or \"..\""},
      {"fetch:./a.sh", "--deny \"fetch:./a.sh\" names its path from the root"},
      {"fetch:/srv/app/install.sh", "--deny \"fetch:/srv/app/install.sh\" names its path"},
      {"exec:lib/../a.sh", "--deny \"exec:lib/../a.sh\" names its path"},
  };
  for (const auto& c : cases) {
    auto p = parsePolicy({c.text});
    ASSERT_FALSE(p) << c.text;
    EXPECT_TRUE(p.error().message().starts_with(c.want_start)) << c.text << ": " << p.error().message();
  }
  // The list names every power a rule may name and nothing else.
  auto p = parsePolicy({"?"});
  ASSERT_FALSE(p);
  const auto powers = deniablePowers();
  // The expected list below is built from the same function that supplies the message, so it could
  // not notice a power being added or lost. This fixed count does, and has to be updated along
  // with the set.
  EXPECT_EQ(powers.size(), 26u);
  std::string want = "the powers you can deny are:";
  for (const auto& w : powers) want += "\n  " + w;
  EXPECT_EQ(p.error().message(), want);
  EXPECT_EQ(std::find(powers.begin(), powers.end(), "toolchain-downgrade"), powers.end());
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-policy-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer rather than a constant.
    // Each test gets its own folder, which TearDown removes with everything in it.
    dir_ = mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string p = dir_ + "/" + name;
    // Binary mode keeps \r\n exactly as given. The unnamed stream closes at the end of the
    // statement, so the text is on disk before a loader opens the path.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir_;
};

TEST_F(Files, DenyListLines) {
  // Mixes both line endings, indented rules and comments, and a last line with no newline.
  const std::string good = file("good", "# header\n\n  exec:scripts/** \r\nfetch, network-shell\r\n\t# indented comment\nwallet");
  auto lines = loadPolicyFile(good);
  ASSERT_TRUE(lines);
  // The loader trims and drops lines but leaves commas alone. "fetch, network-shell" is still one
  // string here, and parsePolicy splits it, which is how three lines become four rules.
  EXPECT_EQ(*lines, (std::vector<std::string>{"exec:scripts/**", "fetch, network-shell", "wallet"}));
  auto p = parsePolicy(*lines);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Rules.size(), 4u);

  const std::string empty = file("empty", "# nothing\n\n \r\n");
  // A list of only comments and blanks is an error, unlike empty text given to parsePolicy.
  auto e = loadPolicyFile(empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            empty + " holds no rules, so nothing would be denied. An empty deny-list is almost always a mistake");
  e = loadPolicyFile(dir_ + "/missing");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("cannot read the deny-list at " + dir_ + "/missing: "));
  EXPECT_TRUE(e.error().IsNotExist());
}

// A bad rule read from a deny-list names its file and line; one given on
// the command line is named by itself alone.
TEST_F(Files, BadRuleInADenyListNamesItsLine) {
  const std::string list = file("rules.txt", "# mine\nexec\n\nfetch\n#\n\nwallet:lib/[a\n");
  auto d = takeDenyFlags({"--deny", "shel-pipe:x/[", "--deny-from", list});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->wheres, (std::vector<std::string>{"", list + ":2", list + ":4", list + ":7"}));
  // Leaves out the command-line rule, whose error would otherwise come first. Both vectors lose
  // the same element because rules and places are matched by index.
  auto p = parsePolicy(std::vector<std::string>(d->rules.begin() + 1, d->rules.end()),
                       std::vector<std::string>(d->wheres.begin() + 1, d->wheres.end()));
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with(list + ":7: --deny \"wallet:lib/[a\" holds a path pattern")) << p.error().message();
  // With every rule present the first bad one is reported. It has a misspelt power and a broken
  // pattern, and the power is complained about first, with no file or line in front.
  p = parsePolicy(d->rules, d->wheres);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("\"shel-pipe\" is not a power kelt reads.")) << p.error().message();
}

TEST_F(Files, TakeDenyFlagsKeepsOrder) {
  const std::string list = file("list", "fetch\nwallet:lib/**\n");
  auto d = takeDenyFlags({"dir", "--deny", "exec", "--deny-from", list, "name", "--deny=recon", "--deny-from=" + list});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rest, (std::vector<std::string>{"dir", "name"}));
  // List rules are inserted where their flag stood, between exec and recon. Reading the list twice
  // gives its rules twice, because repeats are only removed later by parsePolicy.
  EXPECT_EQ(d->rules, (std::vector<std::string>{"exec", "fetch", "wallet:lib/**", "recon", "fetch", "wallet:lib/**"}));
  // The next word is the rule, whatever it holds.
  d = takeDenyFlags({"--deny", "--gate"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rules, (std::vector<std::string>{"--gate"}));

  // A value can be missing in three ways: no word follows, nothing follows the equals sign, or the
  // next word is empty.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } bad[] = {
      {{"dir", "--deny"}, "--deny needs a power, like --deny network-shell"},
      {{"--deny=", "dir"}, "--deny needs a power, like --deny network-shell"},
      {{"dir", "--deny-from"}, "--deny-from needs a file to read"},
      {{"--deny-from=", "dir"}, "--deny-from needs a file to read"},
      {{"--deny-from", ""}, "--deny-from needs a file to read"},
  };
  for (const auto& c : bad) {
    auto r = takeDenyFlags(c.words);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(CapsHint, NearestWithinThree) {
  // "walet" is one letter short of wallet and gets a suggestion. Ten z's are close to no power, so
  // that hint goes straight to the list.
  EXPECT_TRUE(capsHint("walet").starts_with("Did you mean wallet?\nThe full list: auth-bypass, blockchain-c2, "));
  EXPECT_TRUE(capsHint("zzzzzzzzzz").starts_with("The powers are: auth-bypass, "));
  EXPECT_TRUE(capsHint("zzzzzzzzzz").ends_with(", websocket"));
}

// An empty archive stands for a file lying directly in the tree.
inv::Entry entry(std::string path, std::vector<std::string> caps, std::string archive = "") {
  inv::Entry e;
  e.Path = std::move(path);
  e.Caps = std::move(caps);
  e.Archive = std::move(archive);
  return e;
}

// Flattens a hit to rule, path and container, so a wrong order and a wrong match both show up in
// one list comparison.
std::vector<std::string> shown(const std::vector<policyHit>& hits) {
  std::vector<std::string> v;
  for (const auto& h : hits) v.push_back(h.Rule.String() + " " + h.Path + (h.Archive.empty() ? "" : " in " + h.Archive));
  return v;
}

TEST(Check, MatchesPowersAndGlobs) {
  inv::Inventory inventory;
  // The entries probe how the top folder is removed. pkg-1.2/bin/run is reported as bin/run, but
  // the entry named exactly pkg-1.2 keeps its name, and pkg-1.2x/odd merely begins with the same
  // letters, so it stays whole.
  inventory.Entries = {
      entry("pkg-1.2/bin/run", {"exec", "fetch"}),
      entry("pkg-1.2/lib/x.js", {"fetch"}),
      entry("pkg-1.2/Scripts/Get.sh", {"exec", "shell-pipe"}),
      entry("inner/tool", {"exec"}, "pkg-1.2/bundle.zip"),
      entry("pkg-1.2", {"exec"}),
      entry("pkg-1.2x/odd", {"exec"}),
      entry("pkg-1.2/notes.txt", {"url", "toolchain-pin:go.mod/1021"}),
  };
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::vector<std::string> want;
  } cases[] = {
      {"whole tree, sorted by power then path",
       {"fetch", "exec"},
       {"exec Scripts/Get.sh", "exec bin/run", "exec inner/tool in pkg-1.2/bundle.zip", "exec pkg-1.2",
        "exec pkg-1.2x/odd", "fetch bin/run", "fetch lib/x.js"}},
      {"glob inside the top folder", {"exec:bin/*"}, {"exec:bin/* bin/run"}},
      {"glob over the full path", {"exec:pkg-1.2/bin/*"}, {"exec:pkg-1.2/bin/* bin/run"}},
      {"globs ignore case", {"shell-pipe:scripts/**"}, {"shell-pipe:scripts/** Scripts/Get.sh"}},
      {"two rules hit one file twice", {"exec:bin/*", "fetch:**/run"},
       {"exec:bin/* bin/run", "fetch:**/run bin/run"}},
      {"nothing held", {"wallet"}, {}},
  };
  for (const auto& c : cases) {
    auto p = parsePolicy(c.rules);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(shown(p->check(&inventory, "pkg-1.2")), c.want) << c.name;
  }
  auto p = parsePolicy({"exec"});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->check(nullptr, "").empty());
  EXPECT_TRUE(policy{}.check(&inventory, "").empty());
  // With no top folder named nothing is stripped, so the other exec paths begin with pkg-1.2 and
  // inner/tool sorts ahead of them. In the first case above Scripts/Get.sh led.
  EXPECT_EQ(shown(p->check(&inventory, "")).front(), "exec inner/tool in pkg-1.2/bundle.zip");
}

using Printing = testsupport::ScreenCapture;

TEST_F(Printing, MatchedNothing) {
  auto p = parsePolicy({"exec,fetch:bin/*"});
  ASSERT_TRUE(p);
  printPolicy({}, *p);
  EXPECT_EQ(out_.str(), "  your deny-list (exec, fetch:bin/*) matched nothing here\n\n");
  out_.str("");
  // Without any rules nothing is printed, so someone who gave no deny-list is not told that it
  // matched nothing.
  printPolicy({}, policy{});
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Printing, YourRuleBlock) {
  const policyRule exec{"exec", "", "exec"};
  const policyRule fetch{"fetch", "bin/*", "fetch:bin/*"};
  policy p{{exec, fetch}};
  // Three hits but two files: bin/get breaks both rules and is counted once in the heading, then
  // listed under each power. A hit from a rule with a path also shows that rule in brackets. The
  // newline inside a name is written as \x0a, so a file name cannot start a report line of its
  // own.
  std::vector<policyHit> hits = {
      {"bin/get", "", exec},
      {"bin/ru\nn", "pkg.tar", exec},
      {"bin/get", "", fetch},
  };
  printPolicy(hits, p);
  EXPECT_EQ(out_.str(),
            "  YOUR RULE  2 files hold a power you said must never ship here.\n\n"
            "    exec\n"
            "      bin/get\n"
            "      bin/ru\\x0an  (inside pkg.tar)\n"
            "\n"
            "    fetch\n"
            "      bin/get  [fetch:bin/*]\n"
            "\n"
            "  this is your rule, not a kelt verdict. kelt ships no list of bad powers.\n\n");
}

TEST_F(Printing, LongGroupStopsAtTwenty) {
  const policyRule exec{"exec", "", "exec"};
  std::vector<policyHit> hits;
  // Starting at 100 keeps the names equally long. Twenty lines run from f100 to f119, and the
  // heading still gives the full 25.
  for (int i = 0; i < 25; ++i) hits.push_back({"f" + std::to_string(100 + i), "", exec});
  printPolicy(hits, policy{{exec}});
  const std::string s = out_.str();
  EXPECT_TRUE(s.starts_with("  YOUR RULE  25 files hold a power"));
  EXPECT_NE(s.find("      f119\n      and 5 more\n\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("f120"), std::string::npos);
  out_.str("");
  printPolicy({hits[0]}, policy{{exec}});
  EXPECT_TRUE(out_.str().starts_with("  YOUR RULE  1 file holds a power you said must never ship here.\n\n"));
}

TEST_F(Printing, UncommonBlock) {
  printShapes({}, 12);
  EXPECT_EQ(out_.str(), "  no file here holds a combination worth a second look\n\n");
  out_.str("");
  // The two figures are text and are printed as they stand. The explanation is one long string
  // that the printer breaks between words, indenting both lines alike.
  compare::Shape dropper{"download and run", {"fetch", "exec"}, "It fetches a file and starts it, which is how a small first stage brings in the real payload.", "212", "3 in 1,000", false};
  std::vector<compare::ShapeFinding> findings;
  // Twelve findings of one shape share a single heading, which lists ten and counts the other two.
  for (int i = 0; i < 12; ++i) {
    compare::ShapeFinding f;
    f.Entry.Path = "bin/f" + std::to_string(10 + i);
    f.Shape = dropper;
    findings.push_back(f);
  }
  // Container names are escaped just like paths, so the tab comes out as \x09.
  findings[1].Entry.Archive = "a\tb.zip";
  printShapes(findings, 40);
  EXPECT_EQ(out_.str(),
            "  UNCOMMON  12 files of 40 hold a combination that is uncommon.\n\n"
            "    download and run\n"
            "      212 recorded attacks held this combination. In software nobody attacked: 3 in 1,000.\n"
            "      bin/f10\n"
            "      bin/f11  (inside a\\x09b.zip)\n"
            "      bin/f12\n      bin/f13\n      bin/f14\n      bin/f15\n      bin/f16\n      bin/f17\n"
            "      bin/f18\n      bin/f19\n"
            "      and 2 more\n"
            "      It fetches a file and starts it, which is how a small first stage\n"
            "      brings in the real payload.\n\n"
            "  this is what the files can do, not what they are. An honest installer\n"
            "  that downloads its own payload holds the same combination.\n\n");
  out_.str("");
  // One finding changes both the noun and the verb: "1 file of 1 holds" instead of "12 files of 40
  // hold".
  printShapes({findings[0]}, 1);
  EXPECT_TRUE(out_.str().starts_with("  UNCOMMON  1 file of 1 holds a combination that is uncommon.\n\n"));
}

}  // namespace
}  // namespace kelt

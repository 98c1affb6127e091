/*
 * Exercises the text building and rewriting behind npm scripts and git hooks: folder keys, shell
 * quoting, edits of package.json, marked blocks inside hook files, and the reading of git's
 * config. Most cases are tables fed to functions that take text and give text, and several run an
 * edit forwards, again, and then backwards to show that it settles and can be undone. The
 * GitFolder tests work on real files instead: they change the process's working folder, and one of
 * them its environment, so they put these back and cannot share a process with tests running at
 * the same time.
 */
#include "schedule/hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json.h"
#include "store/machine.h"
#include "support/files.h"

namespace schedule {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

TEST(HookKey, DependsOnTheWorkingFolderAndTheCleanedFolder) {
  const std::string a = hookKeyFor("/home/u/one", "node_modules");
  // The key is twelve lower-case hex digits; find_first_not_of gives npos when no other character
  // occurs.
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The cleaned folder is normalised before it goes into the key, so "./node_modules/" and
  // "node_modules" must not yield two keys for one folder.
  EXPECT_EQ(a, hookKeyFor("/home/u/one", "./node_modules/"));
  EXPECT_NE(a, hookKeyFor("/home/u/two", "node_modules"));
  EXPECT_NE(a, hookKeyFor("/home/u/one", "."));
  // The NUL between the two keeps "/a" + "b/c" apart from "/ab" + "/c".
  EXPECT_NE(hookKeyFor("/a", "b/c"), hookKeyFor("/ab", "c"));
}

// The result is relative to the folder after dots are resolved: "/p/sub/../out/page.html" under
// "/p" gives "out/page.html". A plain prefix test would not do, since "/p2/page.html" starts with
// "/p" yet lies outside. Nor would a test for two leading dots, since "..page.html" is an ordinary
// name. The folder itself is no page and gives the empty string.
TEST(HookReportRel, OnlyAPageInsideTheFolder) {
  struct Case {
    const char* folder;
    const char* report;
    const char* want;
  } cases[] = {
      {"/p/node_modules", "/p/node_modules/page.html", "page.html"},
      {"/p", "/p/sub/../out/page.html", "out/page.html"},
      {"/p", "/p", ""},
      {"/p", "/page.html", ""},
      {"/p", "/p2/page.html", ""},
      {"/p", "/p/..page.html", "..page.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(hookReportRel(c.folder, c.report), c.want) << c.report;
}

TEST(ToolWord, DoubleQuotesUnlessShWouldExpandInside) {
  EXPECT_EQ(toolWord("/usr/local/bin/kelt"), "\"/usr/local/bin/kelt\"");
  // A single quote has no meaning to sh inside double quotes, so it does not force the other form.
  EXPECT_EQ(toolWord("/opt/it's/kelt"), "\"/opt/it's/kelt\"");
  EXPECT_EQ(toolWord("/opt/$HOME/kelt"), "'/opt/$HOME/kelt'");
  // The path here is /opt/a`b"c'd\e/kelt. Within single quotes everything is literal but the quote
  // itself, which is written by closing the string, adding an escaped quote and opening it again:
  // c'd becomes c'\''d.
  EXPECT_EQ(toolWord("/opt/a`b\"c'd\\e/kelt"), "'/opt/a`b\"c'\\''d\\e/kelt'");
  EXPECT_EQ(singleQuoted("it's"), "'it'\\''s'");
}

// Adding is idempotent: a body already present, even between two other commands, leaves the script
// alone, and an empty script counts as a missing one. Removing takes a body from the start or the
// end together with its " && ", and gives nullopt when nothing is left. A body in the middle, as
// in "a && body && b", stays where it is.
TEST(NpmScripts, AddAndRemoveRules) {
  const std::string body = "\"/k\" hook snapshot";
  struct AddCase {
    scriptValue current;
    std::string want;
  } adds[] = {
      {std::nullopt, body},
      {"", body},
      {"echo hi", "echo hi && " + body},
      {"x && " + body + " && y", "x && " + body + " && y"},
  };
  for (const auto& c : adds) EXPECT_EQ(addScript(c.current, body), c.want) << c.current.value_or("(none)");

  // With two bodies one script can hold both. "kelt hook snapshot && " followed by the other body
  // must come down to nothing, so removal has to go on after its first match.
  const std::vector<std::string> bodies = {body, "kelt hook snapshot"};
  struct RemoveCase {
    std::string current;
    scriptValue want;
  } removes[] = {
      {body, std::nullopt},
      {"echo hi && " + body, "echo hi"},
      {body + " && echo hi", "echo hi"},
      {"kelt hook snapshot", std::nullopt},
      {"kelt hook snapshot && " + body, std::nullopt},
      {"a && " + body + " && b", "a && " + body + " && b"},
      {"echo hi", "echo hi"},
  };
  for (const auto& c : removes) EXPECT_EQ(removeScript(c.current, bodies), c.want) << c.current;
}

// The package.json edit keeps everything but the scripts as written.
class PackageJSON : public ::testing::Test {
 protected:
  std::vector<npmScript> scripts = npmScripts("/usr/bin/kelt");
  // For each event, the bodies that removal recognises besides the current one. Without them a
  // script holding the plain "kelt hook snapshot" would stay behind.
  std::vector<std::pair<std::string, std::vector<std::string>>> older =
      npmOlderBodies("/usr/bin/kelt", {{"preinstall", {"kelt hook snapshot"}}, {"postinstall", {"kelt hook check"}}});

  // Uses EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one. After a failure the caller gets a default npmEdit and can go on
  // without reading an empty result.
  npmEdit edit(const std::string& text, bool remove) {
    auto r = editPackageJSON(text, scripts, older, remove);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : npmEdit{};
  }
};

// The numbers are chosen to break if they pass through a numeric type: 1.50 would lose its zero,
// and 12345678901234567890 is above the largest signed 64-bit integer, 9223372036854775807. Order
// matters in "exports", where Node takes the first condition that matches.
TEST_F(PackageJSON, AddingKeepsOrderNumbersAndOtherScripts) {
  const std::string text =
      "{\"name\":\"p\",\"version\":\"1.0.0\",\"n\":1.50,\"big\":12345678901234567890,"
      "\"exports\":{\"import\":\"./a.mjs\",\"require\":\"./a.cjs\",\"default\":\"./a.js\"},"
      "\"scripts\":{\"test\":\"x < y\",\"preinstall\":\"echo hi\"},\"z\":[1,2]}";
  const npmEdit e = edit(text, false);
  ASSERT_TRUE(e.changed);
  EXPECT_EQ(e.text,
            "{\n"
            "  \"name\": \"p\",\n"
            "  \"version\": \"1.0.0\",\n"
            "  \"n\": 1.50,\n"
            "  \"big\": 12345678901234567890,\n"
            "  \"exports\": {\n"
            "    \"import\": \"./a.mjs\",\n"
            "    \"require\": \"./a.cjs\",\n"
            "    \"default\": \"./a.js\"\n"
            "  },\n"
            "  \"scripts\": {\n"
            "    \"test\": \"x \\u003c y\",\n"
            "    \"preinstall\": \"echo hi \\u0026\\u0026 \\\"/usr/bin/kelt\\\" hook snapshot\",\n"
            "    \"postinstall\": \"\\\"/usr/bin/kelt\\\" hook check --record\"\n"
            "  },\n"
            "  \"z\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}\n");
  // Adding again changes nothing; removing gives the scripts back.
  EXPECT_FALSE(edit(e.text, false).changed);
  // Starts from the edited text, so this checks the undo of what adding wrote. The expected piece
  // runs on to the closing brace, so a postinstall left behind would make the search fail; its
  // script held nothing but the body, so its key has to go too.
  const npmEdit back = edit(e.text, true);
  ASSERT_TRUE(back.changed);
  EXPECT_NE(back.text.find("\"scripts\": {\n    \"test\": \"x \\u003c y\",\n    \"preinstall\": \"echo hi\"\n  },"),
            std::string::npos)
      << back.text;
  EXPECT_FALSE(edit(back.text, true).changed);
}

// A "scripts" value that is no object is replaced whole, and a script that is no string is
// overwritten as if missing. Removal leaves an empty object rather than dropping "scripts". With a
// repeated key the last value is extended and the first is gone: "a" then "b" gives "b && ..."
// once. Text that merely contains a body, as in "echo kelt hook check now", is no match.
TEST_F(PackageJSON, ScriptsMemberMadeOrReplaced) {
  struct Case {
    const char* name;
    std::string text;
    bool remove;
    bool changed;
    std::string scripts;  // the scripts object the result holds, compact
  } cases[] = {
      {"no scripts", "{\"a\":1}", false, true,
       R"({"preinstall":"\"/usr/bin/kelt\" hook snapshot","postinstall":"\"/usr/bin/kelt\" hook check --record"})"},
      {"scripts not an object", "{\"scripts\":\"x\"}", false, true,
       R"({"preinstall":"\"/usr/bin/kelt\" hook snapshot","postinstall":"\"/usr/bin/kelt\" hook check --record"})"},
      {"a number where a script goes", "{\"scripts\":{\"preinstall\":3}}", false, true,
       R"({"preinstall":"\"/usr/bin/kelt\" hook snapshot","postinstall":"\"/usr/bin/kelt\" hook check --record"})"},
      {"older bodies", R"({"scripts":{"preinstall":"kelt hook snapshot","postinstall":"kelt hook check","t":"x"}})",
       true, true, R"({"t":"x"})"},
      {"double-quoted body", R"({"scripts":{"postinstall":"\"/usr/bin/kelt\" hook check"}})", true, true, "{}"},
      {"nothing to remove", R"({"scripts":{"postinstall":"echo kelt hook check now"}})", true, false, ""},
      {"a repeated key: the last is the one npm runs", R"({"scripts":{"preinstall":"a","preinstall":"b"}})", false,
       true,
       R"({"preinstall":"b && \"/usr/bin/kelt\" hook snapshot","postinstall":"\"/usr/bin/kelt\" hook check --record"})"},
  };
  for (const auto& c : cases) {
    const npmEdit e = edit(c.text, c.remove);
    EXPECT_EQ(e.changed, c.changed) << c.name;
    // An unchanged edit has no rewritten text to compare, which is why that case leaves its
    // expected scripts blank.
    if (!e.changed) continue;
    auto doc = platform::json::Parse(e.text);
    ASSERT_TRUE(doc.has_value()) << c.name;
    auto s = doc->root().Find("scripts");
    ASSERT_TRUE(s.has_value()) << c.name;
    // Written again in compact form, so the expected strings do not depend on how the edit
    // indents.
    platform::json::Writer w(platform::json::Writer::Style::kCompact);
    w.Copy(*s);
    std::string got = w.Take();
    // The writer's own escapes, read back as the characters they stand for.
    for (size_t at; (at = got.find("\\u0026")) != std::string::npos;) got.replace(at, 6, "&");
    EXPECT_EQ(got, c.scripts) << c.name;
  }
}

TEST_F(PackageJSON, NotAnObjectOrNotJSON) {
  // Two of these are broken JSON, but "[1]" and "null" parse well; they are refused with the same
  // message because there is no object to hold the scripts.
  for (const char* text : {"[1]", "nul", "{\"a\":", "null"}) {
    auto r = editPackageJSON(text, scripts, older, false);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().message().starts_with("package.json is not valid JSON: ")) << r.error().message();
  }
}

// A $ in the tool's path makes the current body single-quoted. A package.json may still hold the
// double-quoted form of the same command, so removal must know both.
TEST_F(PackageJSON, SingleQuotedToolStillRemovesTheDoubleQuotedForm) {
  const auto odd = npmScripts("/opt/$x/kelt");
  EXPECT_EQ(odd[0].Body, "'/opt/$x/kelt' hook snapshot");
  // No older bodies are passed in, so what comes back is derived from the tool path alone.
  const auto olderOdd = npmOlderBodies("/opt/$x/kelt", {});
  ASSERT_EQ(olderOdd[0].second, std::vector<std::string>{"\"/opt/$x/kelt\" hook snapshot"});
  // The postinstall check has two quotings, with or without --record. One of those four is the
  // current body, which leaves three older ones.
  EXPECT_EQ(olderOdd[1].second,
            (std::vector<std::string>{"\"/opt/$x/kelt\" hook check --record", "'/opt/$x/kelt' hook check",
                                      "\"/opt/$x/kelt\" hook check"}));
  // Inside the raw string \" is JSON's own escape, so the script reads: echo && "/opt/$x/kelt"
  // hook snapshot. Taking off the body and its && leaves "echo".
  auto r = editPackageJSON(R"({"scripts":{"preinstall":"echo && \"/opt/$x/kelt\" hook snapshot"}})", odd, olderOdd,
                           true);
  ASSERT_TRUE(r && r->changed);
  EXPECT_NE(r->text.find("\"preinstall\": \"echo\""), std::string::npos) << r->text;
}

// The answer depends on the event and on the npm version that leads the agent string. Versions 9
// and 11 give true and 6 gives false; the table does not pin the version where this turns. The
// yarn line also contains "npm/", but not at the start, and "npm/" without a number gives false.
TEST(NpmScripts, PreinstallAfterTheInstall) {
  struct Case {
    const char* event;
    const char* agent;
    bool after;
  } cases[] = {
      {"preinstall", "npm/11.19.1 node/v20.20.2 linux x64 workspaces/false", true},
      {"preinstall", "npm/9.2.0 node/v18.19.0 linux x64 workspaces/false", true},
      {"preinstall", "npm/6.14.18 node/v14.21.3 linux x64", false},
      {"postinstall", "npm/11.19.1 node/v20.20.2", false},
      {"preinstall", "yarn/1.22.19 npm/? node/v20.20.2", false},
      {"preinstall", "npm/", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(npmPreinstallAfterInstall(c.event, c.agent), c.after) << c.agent;
}

TEST(GitHooks, TheFourBlocksAndTheirCheckLines) {
  const auto hooks = gitHooks("/usr/bin/kelt", "/tmp/it's.html");
  ASSERT_EQ(hooks.size(), 4u);
  EXPECT_EQ(hooks[0].Name, "pre-commit");
  // A pre-commit hook that exits non-zero stops the commit, so "|| true" turns a failing check
  // into success. The report path goes through single quotes, which is why it's.html shows up as
  // it'\''s.html.
  EXPECT_EQ(hooks[0].Body.back(),
            "\"/usr/bin/kelt\" hook check --dir . --label 'what you are about to commit' --report "
            "'/tmp/it'\\''s.html' || true");
  EXPECT_EQ(hooks[1].Body.back(),
            "\"/usr/bin/kelt\" hook check --dir . --label 'what the commit left behind' --record --report "
            "'/tmp/it'\\''s.html' || true");
  EXPECT_EQ(hooks[2].Name, "post-merge");
  EXPECT_EQ(hooks[3].Name, "post-checkout");
  // An empty report leaves out --report. Git passes 1 as the third argument for a branch switch;
  // with 0 the bracket fails, the check is skipped, and "|| true" still makes the line end with
  // status 0.
  EXPECT_EQ(gitHooks("/usr/bin/kelt", "")[3].Body,
            (std::vector<std::string>{"# Branch switches only. A single-file checkout passes 0 here.",
                                      "[ \"$3\" = \"1\" ] && \"/usr/bin/kelt\" hook check --dir . --label 'what this "
                                      "branch has that the last one did not' --record || true"}));
}

// The block goes right after the shebang, which must stay the first line for the system to honour
// it, and ahead of the user's own lines, so an early exit among those cannot skip it. Without a
// shebang it goes to the very top.
TEST(GitHooks, InsertAndStripBlocks) {
  const std::vector<std::string> body = {"# b", "run || true"};
  const std::string blk = "# >>> kelt >>>\n# b\nrun || true\n# <<< kelt <<<\n";
  struct Case {
    const char* name;
    std::string text;
    std::string inserted;
  } cases[] = {
      {"no shebang", "echo mine\n", blk + "echo mine\n"},
      {"empty", "", blk},
      {"shebang", "#!/bin/bash\necho mine\n", "#!/bin/bash\n" + blk + "echo mine\n"},
      {"shebang without a line feed", "#!/bin/sh", "#!/bin/sh\n" + blk},
  };
  for (const auto& c : cases) {
    const std::string in = insertBlock(c.text, "pre-commit", body);
    EXPECT_EQ(in, c.inserted) << c.name;
    auto [out, had] = stripBlock(in);
    EXPECT_TRUE(had) << c.name;
    // Stripping undoes inserting byte for byte except in one case: a shebang without a line feed
    // is given one so the block can start on its own line, and that line feed stays. The name is
    // compared as a std::string because two char pointers would compare by address.
    EXPECT_EQ(out, c.name == std::string("shebang without a line feed") ? "#!/bin/sh\n" : c.text) << c.name;
  }
  // Only the first block goes; an end marker before the start is no block.
  auto [once, had] = stripBlock(blk + "x\n" + blk);
  EXPECT_TRUE(had);
  EXPECT_EQ(once, "x\n" + blk);
  EXPECT_FALSE(stripBlock("# <<< kelt <<<\n# >>> kelt >>>\n").second);
  // A start without an end is no block, so nothing is cut; otherwise the user's lines down to the
  // end of the file would go.
  EXPECT_FALSE(stripBlock("# >>> kelt >>>\nno end\n").second);
  // Markers only as whole lines: a report path may hold their text.
  const std::string page = "run --report '/h/p# <<< kelt <<<q.html' || true";
  const std::string inside = "#!/bin/sh\n# >>> kelt >>>\n" + page + "\n# <<< kelt <<<\nmine\n";
  EXPECT_EQ(stripBlock(inside), (std::pair<std::string, bool>{"#!/bin/sh\nmine\n", true}));
  EXPECT_FALSE(stripBlock("x # >>> kelt >>>\n# <<< kelt <<<\n").second);
  EXPECT_FALSE(stripBlock("# >>> kelt >>>\n# <<< kelt <<< x\n").second);
  // The end marker also counts as a whole line when the file ends without a line feed.
  EXPECT_EQ(stripBlock("# >>> kelt >>>\n# <<< kelt <<<").first, "");
}

// The name is the last part of the interpreter's path. After env, options such as -S and
// assignments such as FOO=1 are passed over to reach the program. A carriage return after the name
// is dropped, and a file without a shebang gives an empty name, which counts as a shell.
TEST(GitHooks, WhichInterpretersAreShells) {
  struct Case {
    const char* text;
    const char* runs;
    bool shell;
  } cases[] = {
      {"echo no shebang\n", "", true},
      {"#!/bin/sh\n", "sh", true},
      {"#! /bin/bash -e\n", "bash", true},
      {"#!/usr/bin/env zsh\n", "zsh", true},
      {"#!/usr/bin/env -S dash -e\n", "dash", true},
      {"#!/bin/ksh\r\n", "ksh", true},
      {"#!/usr/bin/env python3\nprint(1)\n", "python3", false},
      {"#!/usr/bin/node\n", "node", false},
      {"#!/usr/bin/env FOO=1 perl\n", "perl", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hookInterpreter(c.text), c.runs) << c.text;
    EXPECT_EQ(shellInterpreter(hookInterpreter(c.text)), c.shell) << c.text;
  }
}

// A reader over text that hands it out in pieces of at most piece bytes.
configLines::ReadFn fromText(const std::string& text, size_t piece) {
  // The text is captured by reference, so it must outlive the reader. The position belongs to the
  // lambda and moves on with each call; once the text is used up the call returns 0, which stands
  // for the end of the input.
  return [&text, piece, at = size_t{0}](char* buf, size_t n) mutable -> long {
    const size_t k = std::min({n, piece, text.size() - at});
    std::copy_n(text.data() + at, k, buf);
    at += k;
    return static_cast<long>(k);
  };
}

// Lines read from a text in pieces of a given size.
std::vector<std::string> linesOf(const std::string& text, size_t piece, size_t* most = nullptr) {
  configLines lines(fromText(text, piece));
  std::vector<std::string> out;
  std::string line;
  while (lines.next(line)) out.push_back(line);
  if (most != nullptr) *most = lines.mostHeld();
  return out;
}

TEST(GitConfig, LinesUpToTheLimit) {
  const std::string longest(kMaxConfigLine, 'a');
  // Pieces of 7000 bytes make the long line arrive over several reads. A carriage return before
  // the line feed is dropped, and a last line without a line feed still counts.
  EXPECT_EQ(linesOf("x\r\n" + longest + "\ny", 7000), (std::vector<std::string>{"x", longest, "y"}));
  size_t most = 0;
  // One byte over the limit ends the reading for good: "x" comes out, but the "y" after the long
  // line does not. The reader may hold one byte more than the limit, enough to tell that a line is
  // too long.
  EXPECT_EQ(linesOf("x\n" + longest + "b\ny\n", 100000, &most), (std::vector<std::string>{"x"}));
  EXPECT_LE(most, kMaxConfigLine + 1);
  EXPECT_EQ(linesOf(std::string(3 * kMaxConfigLine, 'c'), 65536, &most), std::vector<std::string>{});
  EXPECT_LE(most, kMaxConfigLine + 1);
}

// The last setting wins, across repeated [core] sections too. A syntax error ends the reading but
// keeps what was found before it: /a, then a bad escape, then /c gives /a. Blanks outside quotes
// become one space each and trailing ones go, so "a", two spaces, a tab, a space and "b" give four
// spaces between the letters. A backslash at the end of a line joins the next one with its indent
// kept.
TEST(GitConfig, HooksPathSettings) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", "[core]\n\thooksPath = /h\n", "/h"},
      {"quoted", "[core]\nhookspath = \"/my hooks\"\n", "/my hooks"},
      {"any case", "[Core]\nHOOKSPATH=/h\n", "/h"},
      {"section with a space", "[core ]\nhooksPath = /h\n", ""},
      {"after a comment mark", "[core]\n# hooksPath = /h\n; hooksPath = /i\nx = 1 # hooksPath = /j\n", ""},
      {"comment after the value", "[core]\nhooksPath = /h ; old\n", "/h"},
      {"another section", "[core]\n[user]\nhooksPath = /h\n", ""},
      {"last wins", "[core]\nhooksPath = /a\n[core]\nhooksPath = /b\n", "/b"},
      {"a subsection", "[core \"x\"]\nhooksPath = /h\n", ""},
      {"an old-style subsection", "[core.x]\nhooksPath = /h\n", ""},
      {"on the header's line", "[core] hooksPath = /h\n", "/h"},
      {"no spaces at all", "[core]hooksPath=/h", "/h"},
      {"a # inside quotes", "[core]\nhooksPath = \"/x/hooks#x\" # note\n", "/x/hooks#x"},
      {"a ; inside quotes", "[core]\nhooksPath = \"/x/a;b\"\n", "/x/a;b"},
      {"quotes in the middle", "[core]\nhooksPath = /x/\"my  hooks\"/in\n", "/x/my  hooks/in"},
      {"each blank inside a space", "[core]\nhooksPath = /x/a  \t b   \n", "/x/a    b"},
      {"escapes", "[core]\nhooksPath = \"/x/q\\\"t\\\\b\\tc\"\n", "/x/q\"t\\b\tc"},
      {"an unknown escape ends the file", "[core]\nhooksPath = /a\nhooksPath = /b\\q\nhooksPath = /c\n", "/a"},
      {"continued on the next line", "[core]\nhooksPath = /x/a\\\n  b\n", "/x/a  b"},
      {"an open quote ends the file", "[core]\nhooksPath = /a\nhooksPath = \"/b\n", "/a"},
      {"a CR LF file", "[core]\r\nhooksPath = /h\r\n", "/h"},
      {"after a byte-order mark", "\xEF\xBB\xBF[core]\nhooksPath = /h\n", "/h"},
      {"a key alone", "[core]\nhooksPath = /h\nbare\n", "/h"},
      {"core again after another", "[core]\nhooksPath = /a\n[user]\nname = x\n[CORE]\nhookspath = /b\n", "/b"},
  };
  for (const auto& c : cases) {
    // Copied into a named string because the reader keeps a reference to it; a temporary made from
    // the char pointer would be gone before the first read.
    const std::string text = c.text;
    configLines lines(fromText(text, 4096));
    EXPECT_EQ(hooksPathIn(lines), c.want) << c.name;
  }
  // A config file that does not exist counts as one without the setting, not as an error.
  EXPECT_EQ(coreHooksPath("/nonexistent/kelt/config"), "");
}

// A repository folder of the test's own, entered for the test's length.
class GitFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-hooks-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    root_ = mkdtemp(t.data());
    old_ = fs::current_path();
    fs::create_directories(root_ + "/repo");
    // gitDir() looks for ".git" relative to the working folder, so the test has to stand inside
    // the repository.
    fs::current_path(root_ + "/repo");
  }
  void TearDown() override {
    // Leaves the folder before deleting it; otherwise the process would be left in a working
    // folder that no longer exists.
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  static void put(const std::string& path, const std::string& text) {
    // A bare name such as ".git" has an empty parent path, and there is no folder to make for it.
    if (const auto dir = fs::path(path).parent_path(); !dir.empty()) fs::create_directories(dir);
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string root_;
  fs::path old_;
};

TEST_F(GitFolder, GitDirForms) {
  auto none = gitDir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "this is not the top of a git repository: stat .git: no such file or directory");

  put(".git", "not a pointer\n");
  EXPECT_EQ(gitDir().error().message(), ".git is a file and does not name a git folder");
  // The pointer is relative, so it is looked up from the working folder, and the folder it names
  // must exist.
  put(".git", "gitdir: ../store/repo.git\n");
  EXPECT_EQ(gitDir().error().message(), ".git points at ../store/repo.git, which is not there");
  fs::create_directories(root_ + "/store/repo.git");
  EXPECT_EQ(gitDir().value(), "../store/repo.git");
  EXPECT_EQ(gitCommonDir("../store/repo.git"), "../store/repo.git");
  // A commondir path is relative to the git folder that holds it: ../store/repo.git joined with
  // ../main.git cleans to ../store/main.git. No such folder was made, so its existence is not
  // checked here.
  put(root_ + "/store/repo.git/commondir", "../main.git\n");
  EXPECT_EQ(gitCommonDir("../store/repo.git"), "../store/main.git");

  fs::remove(".git");
  fs::create_directories(".git");
  EXPECT_EQ(gitDir().value(), ".git");
}

TEST_F(GitFolder, ConfigSourcesInGitsOrder) {
  store::SetHomeForTest(root_ + "/home");
  setenv("GIT_CONFIG_SYSTEM", (root_ + "/sys").c_str(), 1);
  unsetenv("GIT_CONFIG_GLOBAL");
  unsetenv("GIT_CONFIG_NOSYSTEM");
  setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
  // The list runs from the weakest source to the strongest, and files are listed whether or not
  // they exist; none of these four has been written yet.
  auto files = gitConfigFiles(".git");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].file, root_ + "/sys");
  EXPECT_EQ(files[0].name, "the machine's git config");
  EXPECT_EQ(files[1].file, root_ + "/xdg/git/config");
  EXPECT_EQ(files[2].file, root_ + "/home/.gitconfig");
  EXPECT_EQ(files[2].name, "your git config");
  EXPECT_EQ(files[3].file, ".git/config");
  EXPECT_EQ(files[3].name, "this repository's git config");

  put(root_ + "/sys", "[core]\nhooksPath = /from/sys\n");
  put(root_ + "/home/.gitconfig", "[core]\nhooksPath = /from/home\n");
  // Both files set a path, and the one later in the list wins. The override also names its source,
  // so a message can say which config to look in.
  EXPECT_EQ(hooksPathOverride(".git"), (std::pair<std::string, std::string>{"/from/home", "your git config"}));
  fs::remove(root_ + "/home/.gitconfig");
  EXPECT_EQ(hooksPathOverride(".git").second, "the machine's git config");
  // GIT_CONFIG_NOSYSTEM drops the machine's file although GIT_CONFIG_SYSTEM is still set, and
  // GIT_CONFIG_GLOBAL stands in for both personal files, so four sources become two. The system
  // file still sets a path, but it is no longer consulted.
  setenv("GIT_CONFIG_NOSYSTEM", "true", 1);
  setenv("GIT_CONFIG_GLOBAL", (root_ + "/global").c_str(), 1);
  files = gitConfigFiles(".git");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file, root_ + "/global");
  EXPECT_EQ(hooksPathOverride(".git").first, "");

  // The environment belongs to the whole process, so values left set would reach the tests that
  // run after this one.
  for (const char* v : {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "XDG_CONFIG_HOME"}) unsetenv(v);
  store::ResetPlacesForTest();
}

TEST_F(GitFolder, WriteGitHookKeepsTheUsersLines) {
  const std::vector<std::string> body = {"# b", "run || true"};
  fs::create_directories("hooks");
  // A new hook: sh, the block, executable.
  ASSERT_TRUE(writeGitHook("hooks", "post-merge", body, false).value());
  EXPECT_EQ(readFile("hooks/post-merge"), "#!/bin/sh\n# >>> kelt >>>\n# b\nrun || true\n# <<< kelt <<<\n");
  struct stat st;
  ASSERT_EQ(stat("hooks/post-merge", &st), 0);
  // Git passes over a hook file that is not executable, so the mode matters as much as the text.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The value tells whether the file changed; writing the same block again is a success that
  // reports false.
  EXPECT_FALSE(writeGitHook("hooks", "post-merge", body, false).value());
  // A new body replaces the block in place.
  ASSERT_TRUE(writeGitHook("hooks", "post-merge", {"new || true"}, false).value());
  EXPECT_EQ(readFile("hooks/post-merge"), "#!/bin/sh\n# >>> kelt >>>\nnew || true\n# <<< kelt <<<\n");
  // A hook that held only sh and the block goes.
  ASSERT_TRUE(writeGitHook("hooks", "post-merge", body, true).value());
  EXPECT_FALSE(fs::exists("hooks/post-merge"));
  // Removing from a hook that is not there is no error, just no change.
  EXPECT_FALSE(writeGitHook("hooks", "post-merge", body, true).value());

  const std::string mine = "#!/bin/bash\nset -e\necho mine\n";
  put("hooks/pre-commit", mine);
  ASSERT_TRUE(writeGitHook("hooks", "pre-commit", body, false).value());
  EXPECT_EQ(readFile("hooks/pre-commit"), "#!/bin/bash\n# >>> kelt >>>\n# b\nrun || true\n# <<< kelt <<<\nset -e\necho mine\n");
  ASSERT_TRUE(writeGitHook("hooks", "pre-commit", body, true).value());
  EXPECT_EQ(readFile("hooks/pre-commit"), mine);

  const std::string py = "#!/usr/bin/env python3\nprint('mine')\n";
  put("hooks/post-commit", py);
  // Shell lines put into a Python script would break the user's hook, so the write is refused and
  // the file stays byte for byte.
  auto refused = writeGitHook("hooks", "post-commit", body, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the post-commit hook runs python3, not a shell, so kelt left it as it is");
  EXPECT_EQ(readFile("hooks/post-commit"), py);
  // Removal does not refuse such a file: it finds no block in it and reports no change.
  EXPECT_FALSE(writeGitHook("hooks", "post-commit", body, true).value());
}

}  // namespace
}  // namespace schedule

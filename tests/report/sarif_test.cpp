/*
 * Checks the SARIF log made from a decision: which rule, level and message each finding gives,
 * where it is located, and what the run itself reports. buildSARIF makes the document from the
 * decision, the denied hits, the tool version and optional run notes, and encodeSARIF turns it
 * into text. Most tests parse that text again and look at the first run; the empty document is
 * compared byte for byte with a stored file. streamSARIF must give the same text in pieces. Run
 * notes can change the verdict, the exit code and the success flag even when the decision is
 * empty.
 */
#include "report/sarif.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/decisions.h"

namespace report {
namespace {

using testsupport::file;
using testsupport::gone;
using testsupport::lookAt;

// Goes through the encoder and back, so the tests see what a reader of the file would see. Text
// that is not valid JSON makes parse throw, which fails the test. A null run means that no notes
// were given.
nlohmann::json parsed(const compare::decision& d, std::vector<jsonDenied> denied = {},
                      const sarifRunNotes* run = nullptr) {
  return nlohmann::json::parse(encodeSARIF(buildSARIF(d, "T", std::move(denied), "0.1.49", run)));
}

// "ruleId level message" for each result.
std::vector<std::string> lines(const nlohmann::json& doc) {
  std::vector<std::string> out;
  // Results are kept in document order, and the tests compare the whole vector, so an extra,
  // missing or moved result is a failure.
  for (const auto& r : doc["runs"][0]["results"]) {
    out.push_back(r["ruleId"].get<std::string>() + " " + r["level"].get<std::string>() + " " +
                  r["message"]["text"].get<std::string>());
  }
  return out;
}

std::string golden(const std::string& name) {
  // Opened as binary so that line ends are compared as stored. A file that cannot be opened reads
  // as an empty string, which then fails the comparison with the document.
  std::ifstream in(std::string(KELT_TEST_DATA) + "/report/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SARIF, EmptyDecisionIsTheFixedDocument) {
  compare::decision d;
  d.curFiles = 4;
  d.prevFiles = 4;
  EXPECT_EQ(encodeSARIF(buildSARIF(d, "T", {}, "0.1.49")), golden("empty.sarif"));
  // A deny hit sets the exit code to 5 and leaves the verdict at OK, the same split as in the diff
  // record.
  const auto doc = parsed(d, {{"bin/a", "", "exec", "exec"}});
  EXPECT_EQ(doc["runs"][0]["invocations"][0]["exitCode"], 5);
  EXPECT_EQ(doc["runs"][0]["properties"]["verdict"], "OK");
}

// A SARIF result can point at its rule by position in the rules array, so the index map has to
// agree with the order of the table.
TEST(SARIF, RuleIndexFollowsTheTable) {
  std::set<std::string_view> ids;
  for (size_t i = 0; i < sarifRules().size(); ++i) {
    ids.insert(sarifRules()[i].id);
    EXPECT_EQ(sarifRuleIndex().at(sarifRules()[i].id), static_cast<int>(i));
  }
  // The set drops duplicates, so its size matches the rule count only when all the ids are
  // different.
  EXPECT_EQ(ids.size(), kSarifRuleCount);
  // The loop above would still agree after a rule was added in the middle of the table. This fixed
  // position fails in that case and shows that later indexes have moved.
  EXPECT_EQ(sarifRuleIndex().at("kelt/came-and-went"), 17);
}

// Each case starts from an empty decision, lets make fill it, and lists all the results expected,
// in order. The want list therefore also proves that no second, weaker result is added for the
// same file.
TEST(SARIF, ResultsOfEachFinding) {
  struct Case {
    const char* name;
    std::function<void(compare::decision&)> make;
    std::vector<std::string> want;
  } cases[] = {
      {"only unreadable bytes give one unreadable warning, whatever the loudness",
       [](compare::decision& d) {
         // Marked as not being text, so nothing inside it was read. The one result is a warning
         // under the unreadable rule.
         inv::Entry e = file("blob.bin", "b");
         e.Text = false;
         e.Size = 100;
         lookAt(d, e, true);
       },
       {"kelt/unreadable warning blob.bin: CHANGED. These bytes are unreadable. Nothing inside was checked."}},
      {"a new git hook on the runs-by-itself list is only a git hook",
       [](compare::decision& d) { lookAt(d, file(".git/hooks/pre-commit", "h"), false); },
       {"kelt/git-hook-changed error .git/hooks/pre-commit: a script git runs on every commit is new."}},
      {"a new install script",
       [](compare::decision& d) { lookAt(d, file("pkg/postinstall.sh", "p"), false); },
       {"kelt/runs-by-itself note pkg/postinstall.sh: a new file at a path that runs during an install or a "
        "build."}},
      {"two mode gains give two results",
       [](compare::decision& d) {
         // No power or destination is set, so the mode gains are all there is to report. Each one
         // becomes its own result, unlike new destinations, which share one.
         lookAt(d, file("bin/tool", "t"), true);
         d.modeGain["bin/tool"] = {"it now runs as its owner", "anybody can now run it"};
       },
       {"kelt/permission-gained error bin/tool: its bytes are the same, but it now runs as its owner.",
        "kelt/permission-gained error bin/tool: its bytes are the same, but anybody can now run it."}},
      {"a gained power, a new destination and a lost signature, and no fallback",
       [](compare::decision& d) {
         // Three separate facts about one file give three results, in the order power,
         // destination, signature. The two hosts are joined in a single message.
         lookAt(d, file("app.exe", "e"), true);
         d.gained["app.exe"] = {"fetch"};
         d.newDests["app.exe"] = {"a.example", "b.example"};
         d.signedGone["app.exe"] = true;
       },
       {"kelt/gained-power warning app.exe: It now downloads from the internet.",
        "kelt/new-destination warning app.exe: it now talks to a.example, b.example. It did not before.",
        "kelt/signature-gone error app.exe: it was signed before, and it is not now."}},
      {"a new file's powers read It, not It now",
       [](compare::decision& d) {
         // Two powers share one result with their phrases joined by a comma. The level is error
         // here, while fetch alone in the case above is a warning.
         lookAt(d, file("x.sh", "x"), false);
         d.gained["x.sh"] = {"exec", "secrets"};
       },
       {"kelt/gained-power error x.sh: It runs other programs, reads saved passwords and access keys."}},
      {"call counts, a splice and a moved link",
       [](compare::decision& d) {
         lookAt(d, file("dist/app.min.js", "m"), true);
         d.countJumps["dist/app.min.js"] = {"it now makes 6 download calls where it made 1"};
         // The message names the power in the added code but not its host. The member location
         // test shows where the host goes, in the hosts property.
         d.spliced["dist/app.min.js"] = {{"exec"}, {"c2.example"}, 300};
         lookAt(d, file("bin/run", "l"), false);
         d.movedLinks["bin/run"] = {"/tmp/x", true, true};
       },
       {"kelt/call-count-jump warning dist/app.min.js: it kept the same powers, but it now makes 6 download calls "
        "where it made 1.",
        "kelt/spliced-payload error dist/app.min.js: code was slipped into this packed file, and the rest of it "
        "was left untouched. The added code runs other programs.",
        "kelt/link-moved error bin/run: It is a shortcut, and it points at /tmp/x, outside what was checked."}},
      {"an agent file",
       [](compare::decision& d) { lookAt(d, file("CLAUDE.md", "c"), true); },
       {"kelt/agent-instruction note CLAUDE.md: an AI assistant reads this file and obeys it, and it changed."}},
      {"image settings, with and without change lines",
       [](compare::decision& d) {
         // The settings entry lies inside an archive, so its change lines are stored under the
         // EntryID. The message joins the two lines with a semicolon and gives the first one a
         // capital letter.
         inv::Entry a = file("(image)/settings", "s1");
         a.Archive = "app.tar";
         lookAt(d, a, true);
         d.settings[inv::EntryID(a)] = {"what it runs on start-up changed from /bin/sh to /bin/bash",
                                   "it now runs as root"};
       },
       {"kelt/image-settings-changed error (image)/settings (inside app.tar): What it runs on start-up changed "
        "from /bin/sh to /bin/bash; it now runs as root."}},
      {"a new lockfile naming an unfamiliar registry",
       [](compare::decision& d) {
         inv::Entry e = file("web/package-lock.json", "l");
         // The known host is left out of the message and the other one is named. A new lockfile
         // that uses familiar registries has nothing unusual to point out, so the comparison with
         // knownHosts is what makes this result useful.
         e.Dests = {"registry.npmjs.org", "evil.example"};
         lookAt(d, e, false);
         d.knownHosts = {"registry.npmjs.org"};
       },
       {"kelt/new-install-source error web/package-lock.json: it names a new place to fetch software from: "
        "evil.example."}},
  };
  for (const auto& c : cases) {
    compare::decision d;
    c.make(d);
    EXPECT_EQ(lines(parsed(d)), c.want) << c.name;
  }
}

TEST(SARIF, ImageSettingsWithoutChangeLines) {
  compare::decision d;
  // No change lines are stored for this entry, so the message falls back to a general sentence
  // that still tells the reader the settings changed.
  lookAt(d, file("(image)/settings", "s"), true);
  EXPECT_EQ(lines(parsed(d)), std::vector<std::string>{"kelt/image-settings-changed error (image)/settings: what "
                                                       "this image runs on start-up changed."});
}

TEST(SARIF, MemberLocationFingerprintAndSortedProperties) {
  compare::decision d;
  inv::Entry e = file("lib/a.js", "abc123");
  e.Archive = "pkg.zip";
  lookAt(d, e, true);
  d.gained[inv::EntryID(e)] = {"exec"};
  // The gained power and the splice are separate facts about the same member, so two results come
  // out, the gained power first. The splice has its own power and host, which lets the test tell
  // their properties apart.
  d.spliced[inv::EntryID(e)] = {{"fetch"}, {"h.example"}, 10};
  const std::string text = encodeSARIF(buildSARIF(d, "T", {}, "0.1.49"));
  const auto doc = nlohmann::json::parse(text);
  const auto& r = doc["runs"][0]["results"];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0]["message"]["text"].get<std::string>().starts_with("lib/a.js (inside pkg.zip): "));
  // The location names the container, because a member has no file of its own on disk for a viewer
  // to open. The member path is kept in the properties instead.
  EXPECT_EQ(r[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "pkg.zip");
  // The fingerprint is the content hash given to the entry, so it stays the same when the file is
  // moved but not changed.
  EXPECT_EQ(r[0]["partialFingerprints"]["keltContent/v1"], "abc123");
  EXPECT_EQ(r[0]["properties"]["archive"], "pkg.zip");
  EXPECT_EQ(r[0]["properties"]["member"], "lib/a.js");
  EXPECT_EQ(r[0]["properties"]["newFile"], false);
  EXPECT_EQ(r[0]["properties"]["powersGained"], nlohmann::json::array({"exec"}));
  // Keys in byte order, as written.
  EXPECT_NE(text.find("\"archive\": \"pkg.zip\",\n            \"hosts\": [\n              \"h.example\"\n"
                      "            ],\n            \"loudness\": \"high\",\n            \"member\": \"lib/a.js\",\n"
                      "            \"newFile\": false\n"),
            std::string::npos)
      << text;
}

TEST(SARIF, ResultsAfterTheFindings) {
  compare::decision d;
  // The removal message works from these two counts: 50 - 10 = 40, so 40 of 50 files are gone.
  d.prevFiles = 50;
  d.curFiles = 10;
  d.Shrank = true;
  d.GoneLoud = {gone("SHA256SUMS")};
  // Each folder gives its own result with the same words; neither the number nor the flag shows in
  // the message. The second name has a space so that the encoding of its location can be checked
  // below.
  d.Churn = {{".", 3, false}, {"a b", 1, true}};
  journal::Gone g;
  g.Dir = ".";
  g.Name = "x";
  d.Came = {g};
  // The second hit carries a fifth value, its path in the tree. The message uses the short name
  // new.sh, while the location uses sub/new.sh.
  const auto doc = parsed(d, {{"lib/a.js", "pkg.zip", "exec", "exec:lib/**"},
                              {"new.sh", "", "exec", "exec", "sub/new.sh"}});
  EXPECT_EQ(lines(doc),
            (std::vector<std::string>{
                "kelt/protection-deleted error SHA256SUMS: gone. It proved the release was untampered.",
                "kelt/removal-not-update error 40 of 50 files are gone. This is a removal, not an update.",
                "kelt/came-and-went warning A file was added to this folder and taken away again between the two "
                "checks. Nothing kept a copy, so nothing here can name it.",
                "kelt/came-and-went warning A file was added to this folder and taken away again between the two "
                "checks. Nothing kept a copy, so nothing here can name it.",
                "kelt/came-and-went warning x: it arrived and went again since the last check. The disk's own "
                "journal kept the name and nothing kept the contents.",
                "kelt/denied-power error lib/a.js: holds exec, which this run was told must never ship here "
                "(inside pkg.zip).",
                "kelt/denied-power error new.sh: holds exec, which this run was told must never ship here.",
            }));
  const auto& r = doc["runs"][0]["results"];
  // This result is about the tree as a whole, so there is no single file to point at.
  EXPECT_FALSE(r[1].contains("locations"));
  EXPECT_FALSE(r[2].contains("locations")) << "the top folder has no location";
  EXPECT_EQ(r[3]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "a%20b");
  // A denied file is located where its other results are: a member at its
  // container, a file on disk at its own path in the tree.
  EXPECT_EQ(r[5]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "pkg.zip");
  EXPECT_EQ(r[6]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "sub/new.sh");
  EXPECT_EQ(r[5]["properties"], (nlohmann::json{{"power", "exec"}, {"rule", "exec:lib/**"}}));
  // These results come from deletions, folders, journal names and rules, and none of them carries
  // a content hash, not even the denied files.
  for (const auto& x : r) EXPECT_FALSE(x.contains("partialFingerprints"));
  // The verdict comes from the shrunken tree and the deleted file, while the exit code comes from
  // the deny hits.
  EXPECT_EQ(doc["runs"][0]["properties"]["verdict"], "HEADS UP");
  EXPECT_EQ(doc["runs"][0]["invocations"][0]["exitCode"], 5);
}

// A changed file nothing could read is a result, and the run's verdict is
// the screen's, never OK.
TEST(SARIF, ChangedFileNothingCouldReadIsAResult) {
  compare::decision d;
  d.CouldNotRead.push_back(testsupport::quietFinding("dist/app.min.js"));
  // Puts the file's compare key among those known from before, so the message opens with CHANGED
  // and not NEW FILE.
  d.known.insert(inv::CompareKey(d.curRoot, d.CouldNotRead[0].Entry));
  const auto doc = parsed(d, {});
  EXPECT_EQ(lines(doc), (std::vector<std::string>{
                            "kelt/unreadable warning dist/app.min.js: CHANGED. It is packed into one line, so "
                            "nothing here can see what changed. It is unreadable, which is not a pass and not an "
                            "alarm.",
                        }));
  EXPECT_EQ(doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "dist/app.min.js");
  EXPECT_EQ(doc["runs"][0]["properties"]["verdict"], "COULD NOT READ");
  // An unread file changes the verdict and adds a warning, but does not make the run's exit code
  // anything other than 0.
  EXPECT_EQ(doc["runs"][0]["invocations"][0]["exitCode"], 0);
}

// The notes hold the lines to show, whether a comparison succeeded, and the exit code. When there
// are lines, the verdict matches the words the first one opens with and the code is taken from the
// notes. The first run has none, so its 3 is not used and the document reports OK with 0.
TEST(SARIF, RunNotesNeverLookClean) {
  struct Case {
    const char* name;
    sarifRunNotes notes;
    bool kept;  // the run kept a decision
    const char* verdict;
    bool success;
    int code;
    size_t notifications;
  } cases[] = {
      {"busy",
       {{"COULD NOT READ  another check of this folder is still running, so nothing was checked"}, false, 4},
       false,
       "COULD NOT READ",
       false,
       4,
       1},
      {"wiped", {{"ALARM  the record of earlier runs is gone"}, false, 1}, false, "ALARM", false, 1, 1},
      {"compared with two held notes",
       {{"ALARM  part of the record of earlier runs is missing", "ALARM  the receipts no longer link to each other"},
        true,
        1},
       true,
       "ALARM",
       true,
       1,
       2},
      {"a first run keeps the plain document", {{}, true, 3}, true, "OK", true, 0, 0},
  };
  for (const auto& c : cases) {
    // The decision is left empty in every case, so a verdict other than OK can only have come from
    // the notes.
    compare::decision d;
    const auto doc = parsed(d, {}, &c.notes);
    const auto& inv = doc["runs"][0]["invocations"][0];
    EXPECT_EQ(doc["runs"][0]["properties"]["verdict"], c.verdict) << c.name;
    EXPECT_EQ(inv["executionSuccessful"], c.success) << c.name;
    EXPECT_EQ(inv["exitCode"], c.code) << c.name;
    // With no lines to report the key is left out, not written as an empty array.
    if (c.notifications == 0) {
      EXPECT_FALSE(inv.contains("toolExecutionNotifications")) << c.name;
      continue;
    }
    // Stops the test here when the count is wrong, because doc is const and reading past the end
    // of a const JSON array is undefined.
    ASSERT_EQ(inv["toolExecutionNotifications"].size(), c.notifications) << c.name;
    for (size_t i = 0; i < c.notifications; ++i) {
      EXPECT_EQ(inv["toolExecutionNotifications"][i]["level"], "error");
      EXPECT_EQ(inv["toolExecutionNotifications"][i]["message"]["text"], c.notes.lines[i]);
    }
  }
}

TEST(SARIF, StreamedTextIsTheSame) {
  compare::decision d;
  for (int i = 0; i < 4000; ++i) {
    const std::string path = "lib/<" + std::to_string(i) + ">/module.js";
    // Each file gets a result for its powers and another for its mode gain, so the 4000 files give
    // 8000 results, enough to need several pieces.
    lookAt(d, file(path, std::string(64, 'a')), i % 2 == 0);
    d.gained[path] = {"fetch", "exec"};
    d.modeGain[path] = {"it can now be run"};
  }
  d.Churn = {{".", 1, false}};
  const sarifRunNotes notes{{"ALARM  held"}, true, 1};
  std::vector<std::string> pieces;
  // Folders, a denied hit and run notes are given as well, so the parts written around the
  // findings are also compared between the two writers.
  streamSARIF(d, "T", {{"a", "", "exec", "exec"}}, "0.1.49", &notes, [&](std::string p) { pieces.push_back(p); });
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, encodeSARIF(buildSARIF(d, "T", {{"a", "", "exec", "exec"}}, "0.1.49", &notes)));
}

// A path becomes a relative URI reference. Leading slashes and "./" are dropped, since
// "//host/share" would otherwise read as a host name. A colon in the first segment is encoded,
// because it would read as a scheme: "C:/dist" becomes "C%3A/dist", while "a/b:c" keeps its colon.
// Bytes outside ASCII are encoded one at a time, so the two bytes of an accented letter become
// %C3%A9.
TEST(SARIF, URI) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"dist/a.js", "dist/a.js"},
      {"./dist/a.js", "dist/a.js"},
      {"C:/dist/a b.js", "C%3A/dist/a%20b.js"},
      // A backslash is a character of a Linux name, not a separator.
      {"a\\b.sh", "a%5Cb.sh"},
      {"/opt/app/run", "opt/app/run"},
      {"//host/share", "host/share"},
      {"demo.deb :: data.tar.gz", "demo.deb%20%3A%3A%20data.tar.gz"},
      {"a/b:c", "a/b:c"},
      {"q?#%'()*!\"<>", "q%3F%23%25%27%28%29%2A%21%22%3C%3E"},
      {"-_.~$&+,;=@", "-_.~$&+,;=@"},
      {"caf\xc3\xa9\x01", "caf%C3%A9%01"},
      {"./", ""},
  };
  // The last case is a path that is nothing but the dropped prefix, which must give an empty
  // string and not a dot or a slash.
  for (const auto& c : cases) EXPECT_EQ(sarifURI(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace report

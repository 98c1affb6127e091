/*
 * Holds the diff record to its exact JSON text and to the rules behind its verdict, exit code,
 * findings and loudness. Each test that makes a record fills a compare::decision by hand, passes
 * it through buildDiffJSON with the denied hits and alarms given beside it, and reads the text
 * that encodeDiffJSON returns. streamDiffJSON takes the same inputs but hands the text out in
 * pieces, so its tests join the pieces and compare them with the built text. loudness and goneWhy,
 * which supply words for the record, are also tested on their own.
 */
#include "report/diffjson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/decisions.h"

namespace report {
namespace {

using testsupport::file;
using testsupport::gone;
using testsupport::lookAt;

// The whole text is compared, so key order, the two-space indent and the final newline are part of
// the format. With no findings the key stays and holds null, while shrank, denied, alarms and the
// other optional keys are left out altogether.
TEST(DiffJSON, NothingToReportIsNullFindingsAndNoOptionalKeys) {
  compare::decision d;
  d.curFiles = 3;
  d.prevFiles = 3;
  EXPECT_EQ(encodeDiffJSON(buildDiffJSON(d, "B", {})),
            "{\n"
            "  \"format\": \"kelt-diff\",\n"
            "  \"format_version\": 1,\n"
            "  \"target\": \"B\",\n"
            "  \"files_now\": 3,\n"
            "  \"files_before\": 3,\n"
            "  \"verdict\": \"OK\",\n"
            "  \"exit_code\": 0,\n"
            "  \"findings\": null\n"
            "}\n");
}

// Verdict and exit code follow separate rules. A held alarm outranks a shrunken tree for the
// verdict, and a deny hit never changes the verdict but always makes the code 5. So a deny hit on
// an unchanged tree reads OK with exit code 5, and a program that reads the record must look at
// both.
TEST(DiffJSON, VerdictAndExitCode) {
  const jsonDenied hit{"bin/run", "", "exec", "exec"};
  struct Case {
    const char* name;
    bool shrank;
    std::vector<jsonDenied> denied;
    std::vector<std::string> alarms;
    const char* verdict;
    int code;
  } cases[] = {
      {"quiet", false, {}, {}, "OK", 0},
      {"a deny hit on an unchanged tree", false, {hit}, {}, "OK", 5},
      {"only shrank", true, {}, {}, "HEADS UP", 1},
      {"shrank and denied", true, {hit}, {}, "HEADS UP", 5},
      {"a held alarm", false, {}, {"ALARM  the receipts no longer link to each other"}, "ALARM", 1},
      {"a held alarm and a deny hit", false, {hit}, {"ALARM  x"}, "ALARM", 5},
  };
  for (const auto& c : cases) {
    compare::decision d;
    d.Shrank = c.shrank;
    const diffJSON doc = buildDiffJSON(d, "t", c.denied, c.alarms);
    EXPECT_EQ(doc.verdict, c.verdict) << c.name;
    EXPECT_EQ(doc.exitCode, c.code) << c.name;
    const auto j = nlohmann::json::parse(encodeDiffJSON(doc));
    // No case puts a file in the decision, so findings stays null even with a deny hit or an
    // alarm. Those are reported under their own keys and do not count as findings.
    EXPECT_TRUE(j["findings"].is_null()) << c.name;
    // An optional key is present exactly when it has something to say, so shrank is missing rather
    // than false and the two lists are missing rather than empty.
    EXPECT_EQ(j.contains("shrank"), c.shrank) << c.name;
    EXPECT_EQ(j.contains("denied"), !c.denied.empty()) << c.name;
    EXPECT_EQ(j.contains("alarms"), !c.alarms.empty()) << c.name;
  }
}

// The screen names a changed file nothing could read; so does the record,
// after the findings, with a verdict that is not OK and the run's code.
TEST(DiffJSON, ChangedFileNothingCouldReadIsAFinding) {
  compare::decision d;
  d.CouldNotRead.push_back(testsupport::quietFinding("dist/app.min.js"));
  auto j = nlohmann::json::parse(encodeDiffJSON(buildDiffJSON(d, "t", {})));
  EXPECT_EQ(j["verdict"], "COULD NOT READ");
  // An unread file alone changes the verdict but not the exit code, so a caller that tests the
  // code alone sees 0 here.
  EXPECT_EQ(j["exit_code"], 0);
  ASSERT_EQ(j["findings"].size(), 1u) << j.dump();
  EXPECT_EQ(j["findings"][0]["path"], "dist/app.min.js");
  // Nothing was put in the decision's known set, so the path counts as new and its sentence opens
  // with NEW FILE. The SARIF test that inserts this file's compare key gets CHANGED instead.
  EXPECT_EQ(j["findings"][0]["new"], true);
  EXPECT_EQ(j["findings"][0]["reasons"][0],
            "NEW FILE. It is packed into one line, so nothing here can see what changed. It is unreadable, which "
            "is not a pass and not an alarm.");
  // Beside a finding the verdict is the loud one, and the unread file comes last.
  lookAt(d, file("run.sh", "r"), true);
  j = nlohmann::json::parse(encodeDiffJSON(buildDiffJSON(d, "t", {})));
  EXPECT_EQ(j["verdict"], "HEADS UP");
  ASSERT_EQ(j["findings"].size(), 2u);
  EXPECT_EQ(j["findings"][0]["path"], "run.sh");
  EXPECT_EQ(j["findings"][1]["path"], "dist/app.min.js");
  std::string streamed;
  // The streaming writer has to add the unread files after the findings in the same way, so it is
  // checked here with one of each.
  streamDiffJSON(d, "t", {}, {}, [&](std::string piece) { streamed += piece; });
  EXPECT_EQ(streamed, encodeDiffJSON(buildDiffJSON(d, "t", {})));
}

// The loudest fact wins. A mode gain, exec or network-shell gives high; fetch, persistence or a
// new destination gives medium; the remaining cases give low. For example, exec together with a
// new destination is high, not medium.
TEST(DiffJSON, Loudness) {
  struct Case {
    const char* name;
    std::vector<std::string> gained;
    bool modeGain, newDest;
    std::string_view want;
  } cases[] = {
      {"only fetch", {"fetch"}, false, false, "medium"},
      {"only a new destination", {}, false, true, "medium"},
      {"only url", {"url"}, false, false, "low"},
      {"nothing at all", {}, false, false, "low"},
      {"only the set-user-id bit", {}, true, false, "high"},
      {"exec beats a new destination", {"exec"}, false, true, "high"},
      {"a mode gain beats fetch", {"fetch"}, true, false, "high"},
      {"network-shell", {"url", "network-shell"}, false, false, "high"},
      {"persistence", {"persistence"}, false, false, "medium"},
      {"a loud power outside both lists", {"hidden-text"}, false, false, "low"},
  };
  for (const auto& c : cases) {
    compare::decision d;
    // A map gets a key only when the case names something for it, so the empty case asks about a
    // path that none of the three maps holds and must still get low.
    if (!c.gained.empty()) d.gained["a.sh"] = c.gained;
    if (c.modeGain) d.modeGain["a.sh"] = {"it can now run as its owner"};
    if (c.newDest) d.newDests["a.sh"] = {"new.example"};
    EXPECT_EQ(loudness(d, "a.sh"), c.want) << c.name;
    EXPECT_EQ(loudness(d, "other.sh"), "low") << c.name << ": maps are read by path";
  }
}

// One changed member, one new file with a hostile name, the deleted files,
// folders and journal names, a deny hit and a held alarm, byte for byte.
TEST(DiffJSON, FullDocumentKeepsKeyOrderAndOmitRules) {
  compare::decision d;
  d.curFiles = 30;
  d.prevFiles = 70;
  d.Shrank = true;
  inv::Entry member = file("lib/a.js", "aa11", {"fetch"});
  member.Archive = "pkg.zip";
  lookAt(d, member, true);
  // A member's sentences are kept under its container and path.
  d.gained[inv::EntryID(member)] = {"url", "fetch"};
  // The map key has to be the EntryID of the member, not its bare path, or the sentences would not
  // be found. The two raw powers url and fetch come out as one phrase in powers_gained, while
  // powers_gained_raw keeps both in the order given.
  d.newDests[inv::EntryID(member)] = {"cdn.example"};
  inv::Entry hostile = file("x<y>&z.txt", "");
  // A size of zero is still written, but the empty hash makes the sha256 key disappear. That lets
  // a reader tell an empty file from a file with no hash.
  hostile.Size = 0;
  // The last argument says whether the path was there before: false here gives "new": true, and
  // true for the member above gives "new": false.
  lookAt(d, hostile, false);
  d.GoneLoud = {gone("etc/cron.d/job"), gone("etc/x.service.sig")};
  // A deleted member carries its container inside the path, joined by " :: ", and the record
  // repeats that string whole with no separate archive key.
  d.GoneLoud[1].Path = "rel.tar :: etc/x.service.sig";
  // Just the folder names reach churn_folders; the number and the flag beside them are not
  // written.
  d.Churn = {{".", 2, false}, {"cache", 1, true}};
  journal::Gone g;
  g.Name = "dropper";
  g.Dir = "tmp";
  journal::Gone top;
  // Dir is left empty here, so the second came_and_went entry has a name and no dir key.
  top.Name = "flash";
  d.Came = {g, top};
  const std::string text =
      encodeDiffJSON(buildDiffJSON(d, "T", {{"bin/a", "pkg.zip", "exec", "exec:bin/*"}}, {"ALARM  held"}));
  EXPECT_EQ(text,
            R"({
  "format": "kelt-diff",
  "format_version": 1,
  "target": "T",
  "files_now": 30,
  "files_before": 70,
  "verdict": "ALARM",
  "exit_code": 5,
  "findings": [
    {
      "path": "lib/a.js",
      "archive": "pkg.zip",
      "new": false,
      "loudness": "medium",
      "sha256": "aa11",
      "size": 10,
      "powers_gained": [
        "downloads from the internet"
      ],
      "powers_gained_raw": [
        "url",
        "fetch"
      ],
      "talks_to": [
        "cdn.example"
      ],
      "reasons": [
        "CHANGED.",
        "It now downloads from the internet. It did not before.",
        "It now talks to cdn.example. It did not before."
      ]
    },
    {
      "path": "x\u003cy\u003e\u0026z.txt",
      "new": true,
      "loudness": "low",
      "size": 0,
      "reasons": [
        "NEW FILE."
      ]
    }
  ],
  "deleted_loud": [
    {
      "path": "etc/cron.d/job",
      "why": "A job that ran on a schedule is no longer here."
    },
    {
      "path": "rel.tar :: etc/x.service.sig",
      "why": "It proved the release was untampered."
    }
  ],
  "shrank": true,
  "churn_folders": [
    ".",
    "cache"
  ],
  "came_and_went": [
    {
      "name": "dropper",
      "dir": "tmp"
    },
    {
      "name": "flash"
    }
  ],
  "denied": [
    {
      "path": "bin/a",
      "archive": "pkg.zip",
      "power": "exec",
      "rule": "exec:bin/*"
    }
  ],
  "alarms": [
    "ALARM  held"
  ]
}
)");
  EXPECT_TRUE(nlohmann::json::accept(text));
}

// Large enough to go out in several pieces.
compare::decision manyFindings() {
  compare::decision d;
  for (int i = 0; i < 6000; ++i) {
    const std::string path = "lib/<" + std::to_string(i) + ">/module.js";
    // Half of the files count as changed and half as new, and the angle brackets in each path make
    // the escaping run throughout the stream.
    lookAt(d, file(path, std::string(64, 'a')), i % 2 == 0);
    d.gained[path] = {"fetch", "exec"};
    d.newDests[path] = {"cdn.example"};
  }
  d.GoneLoud = {gone("SHA256SUMS")};
  return d;
}

TEST(DiffJSON, StreamedTextIsTheSame) {
  const compare::decision d = manyFindings();
  std::vector<std::string> pieces;
  streamDiffJSON(d, "T", {{"a", "", "exec", "exec"}}, {"ALARM  x"}, [&](std::string p) { pieces.push_back(p); });
  // Without this check the comparison below would also pass for a writer that sent everything as
  // one piece, and the joins between pieces would go untested.
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, encodeDiffJSON(buildDiffJSON(d, "T", {{"a", "", "exec", "exec"}}, {"ALARM  x"})));
}

TEST(DiffJSON, GoneWhyOfAJobThatIsAlsoAnIntegrityFile) {
  EXPECT_EQ(goneWhy("etc/systemd/a.service"), "A job that ran on a schedule is no longer here.");
  EXPECT_EQ(goneWhy("SHA256SUMS"), "It proved the release was untampered.");
  // A scheduled-job path that is also on the integrity list.
  EXPECT_EQ(goneWhy("etc/cron.d/checksums.txt"), "It proved the release was untampered.");
}

}  // namespace
}  // namespace report

// The team, enroll and fleet commands driven as a user drives them: the
// built program, a manager's home and two machine homes of the test's own,
// one shared folder, as an unprivileged account when the suite runs as
// root. Run lines come from the fleet library in the machine homes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fleet/endpoint.h"
#include "fleet/fleet_fixture.h"
#include "store/machine.h"
#include "support/keltrun.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program from several homes against one shared folder and compares exit codes,
// printed text and the files left behind. FleetCommands gives each test a fresh root with a
// manager's home, two machine homes and the share; run picks the home, and with it the part being
// played. A token printed for the manager is cut out by tokenOf and passed to enroll on a machine,
// runs adds to that machine's record, and the manager's fleet command reads the result from the
// share. The steps in a test build on each other: init, token, enroll, then runs.
mode_t currentUmask() {
  // The mask can be read only by setting it, so it is cleared and put straight back. It belongs to
  // the whole process: a file made by another thread between the two calls would get no mask at
  // all.
  const mode_t m = umask(0);
  umask(m);
  return m;
}

using testsupport::Ran;

// Holds one test's folders: root_ with the homes mgr, m1 and m2 and the folder share. Helpers take
// a home by its bare name, so "m1" means root_/m1.
class FleetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-fleetcli-XXXXXX").string();
    root_ = mkdtemp(t.data());
    // mkdtemp makes the folder with mode 0700. Without the wider mode an unprivileged account
    // could not pass through root_ to reach its home or the share.
    chmod(root_.c_str(), 0755);
    for (const char* d : {"mgr", "m1", "m2", "share"}) fs::create_directories(root_ + "/" + d);
    // enroll --watch puts a folder on a schedule: the machine's crontab
    // tool, when there is one, writes only to a spool of the test's own.
    spool_.emplace();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string share() const { return root_ + "/share"; }

  // Runs kelt with home as $HOME.
  Ran run(const std::string& home, const std::vector<std::string>& args) {
    // Done before each run and not once in SetUp, because tests and runs() put new files under
    // root_ between commands.
    testsupport::HandOver(root_);
    // The chosen home is what makes one program act as manager or as machine. spool_ is
    // dereferenced here, so run needs SetUp to have filled it.
    return testsupport::RunKelt(args, root_, testsupport::KeltEnv(root_ + "/" + home, {"USER=ann"}),
                                testsupport::kInheritInput, &*spool_);
  }

  // A token printed by 'team token'.
  static std::string tokenOf(const Ran& r) {
    // The flag and its space are 7 characters, so the token starts at at + 7, and 56 characters
    // are taken from there. Output without the flag gives an empty string, which the enrolment
    // test's size check turns into an early stop.
    const size_t at = r.out.find("--team ");
    return at == std::string::npos ? "" : r.out.substr(at + 7, 56);
  }

  // Runs of a machine home, sent through the fleet library as a plain run
  // would send them.
  void runs(const std::string& home, int n, std::vector<fleet::Finding> gained = {}) {
    store::SetHomeForTest(root_ + "/" + home);
    // A plain file stands where the machine folder's parent would be, so a path below it can be
    // neither opened nor created, even by root.
    fleettest::writeBytes(root_ + "/not-a-folder", "");
    store::SetMachineDirForTest(root_ + "/not-a-folder/kelt");
    for (int i = 0; i < n; ++i) {
      auto s = fleet::Report("/srv/app", gained.empty() ? "quiet" : "gained", 0, gained, {}, "0123456789abcdef", 0);
      // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the reset below,
      // leaving the test's places set for whatever runs next in this process.
      EXPECT_TRUE(s) << s.error().message();
    }
    store::ResetPlacesForTest();
  }

  std::string root_;
  std::optional<testsupport::PrivateSpool> spool_;
};

// Order matters here: the refusal for a missing key is checked before init, the empty token list
// before the first token, and the two tokens are made in the order the list is later indexed.
TEST_F(FleetCommands, ManagerMakesATeamAndTokens) {
  EXPECT_EQ(run("mgr", {"team"}).err, "kelt: kelt team init | token | retire | ack | list\n");
  const Ran foo = run("mgr", {"team", "foo"});
  EXPECT_EQ(foo.code, 2);
  EXPECT_EQ(foo.err, "kelt: kelt team has no \"foo\". It has init, token, retire, ack and list\n");
  EXPECT_EQ(run("mgr", {"team", "token", "--to", share()}).err,
            "kelt: no team key here. Run 'kelt team init' on the machine you manage from\n");

  const Ran init = run("mgr", {"team", "init", "--to", share(), "--name", "ops"});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_TRUE(init.out.starts_with("Fleet \"ops\" is ready.\n\n  id      ")) << init.out;
  EXPECT_NE(init.out.find("\n  folder  " + share() + "\n  key     " + root_ + "/mgr/.kelt/team.json\n\n"),
            std::string::npos);
  // Kept as bytes to show that the second init leaves the key file exactly as it was.
  const std::string key = kelttest::readText(root_ + "/mgr/.kelt/team.json");
  const Ran again = run("mgr", {"team", "init", "--to", share()});
  EXPECT_EQ(again.code, 0);
  const std::string id = nlohmann::json::parse(key)["id"];
  EXPECT_EQ(again.out, "This machine already holds the key for \"ops\" (" + id +
                           ").\nPublishing it to the folder again. Nothing else changed.\n");
  EXPECT_EQ(kelttest::readText(root_ + "/mgr/.kelt/team.json"), key);

  const Ran help = run("mgr", {"team", "token", "-h"});
  EXPECT_EQ(help.code, 2);
  EXPECT_TRUE(help.err.starts_with("Usage of team token:\n")) << help.err;
  for (const char* bad : {"0", "-3"}) {
    EXPECT_EQ(run("mgr", {"team", "token", "--for", bad}).err, "kelt: --for wants a number of days above zero\n");
  }
  EXPECT_EQ(run("mgr", {"team", "token", "--for", "36501", "--to", share()}).err,
            "kelt: --for wants at most 36500 days\n");
  EXPECT_EQ(run("mgr", {"team", "list"}).out,
            "ops (" + id + ")\n\nNo join tokens issued. Run 'kelt team token' to make one.\n");
  EXPECT_EQ(run("mgr", {"team", "list", "--json"}).out, "null\n");

  const Ran day = run("mgr", {"team", "token", "--for", "1", "--to", share(), "--note", " for the lab "});
  ASSERT_EQ(day.code, 0) << day.err;
  EXPECT_TRUE(day.out.starts_with("A join token for \"ops\", good until ")) << day.out;
  // tokenOf cuts a fixed 56 characters and " --to " must follow them at once, so this line also
  // fails if a token has any other length.
  EXPECT_NE(day.out.find("  kelt enroll --team " + tokenOf(day) + " --to " + share() + "\n\n"), std::string::npos);
  EXPECT_TRUE(day.out.ends_with("this fleet until it expires. Use --once for a token that enrols one machine.\n"));
  const Ran once = run("mgr", {"team", "token", "--once", "--to", share()});
  EXPECT_TRUE(once.out.ends_with("this fleet. This one enrols a single machine and then stops working.\n"));

  const auto tokens = nlohmann::json::parse(run("mgr", {"team", "list", "--json"}).out);
  ASSERT_EQ(tokens.size(), 2u);
  const auto made = platform::ParseRFC3339(tokens[0]["made"].get<std::string>()).value();
  const auto expires = platform::ParseRFC3339(tokens[0]["expires"].get<std::string>()).value();
  // Both times come from the stored token, so the difference is exact whatever the clock says
  // during the test: --for 1 has to give 24 hours in nanoseconds.
  EXPECT_EQ(expires.unix_nanos - made.unix_nanos, 24 * fleet::kHour);
  EXPECT_EQ(tokens[0]["note"], "for the lab");
  EXPECT_EQ(tokens[1]["once"], true);
  const std::string list = run("mgr", {"team", "list"}).out;
  EXPECT_NE(list.find("  " + tokens[0]["id"].get<std::string>() + "  good until "), std::string::npos) << list;
  EXPECT_NE(list.find(", one machine\n"), std::string::npos) << list;
  EXPECT_NE(list.find("  for the lab\n"), std::string::npos) << list;
}

TEST_F(FleetCommands, TwoMachinesEnrolReportAndAreManaged) {
  ASSERT_EQ(run("mgr", {"team", "init", "--to", share(), "--name", "ops"}).code, 0);
  const std::string token = tokenOf(run("mgr", {"team", "token", "--to", share()}));
  ASSERT_EQ(token.size(), 56u);
  // Nothing enrolled: no page and no export, whatever was asked.
  const Ran empty = run("mgr", {"fleet", share(), "--report", root_ + "/p0.html", "--export", root_ + "/c0.csv"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_NE(empty.out.find("  Nothing is enrolled yet. On each machine:\n"), std::string::npos) << empty.out;
  EXPECT_FALSE(fs::exists(root_ + "/p0.html"));
  EXPECT_FALSE(fs::exists(root_ + "/c0.csv"));

  EXPECT_EQ(run("m1", {"enroll", "--status"}).out, "This machine is not in a fleet.\n");
  EXPECT_EQ(run("m1", {"enroll", "--to", share()}).err,
            "kelt: no join token. Run 'kelt team token' on the machine you manage from, and pass what it prints\n");
  EXPECT_EQ(run("m1", {"enroll", "--team", token}).err, "kelt: no folder to write receipts into. Pass --to\n");
  EXPECT_EQ(run("m1", {"enroll", "--team", token, "--to", share(), "--every", "0"}).err,
            "kelt: --every wants something like 6h or 24h, not \"0\"\n");
  EXPECT_EQ(run("m1", {"enroll", "--team", "abc", "--to", share()}).err,
            "kelt: that join token is not in the right shape\n");

  // This machine is named alpha while the other one's id is alpha-2; the ambiguous ack further
  // down depends on that overlap. The 90m given here is printed back as 1h30m0s.
  const Ran one = run("m1", {"enroll", "--team", token, "--to", share(), "--id", "box-1", "--name", "alpha",
                             "--every", "90m"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out,
            "alpha joined the fleet.\n\n  id       box-1\n  writes   " + share() +
                "\n  every    1h30m0s\n\n"
                "Nothing is being watched on this machine yet, so it will read as missing\n"
                "on the fleet page. Point it at something:\n\n  kelt setup\n  kelt watch /opt/app --every=6h\n");
  // The missing folder makes the command end with 2, but only the watching fails: the output still
  // says beta joined, and endpoint.json stays in place.
  const Ran two = run("m2", {"enroll", "--team", token, "--to", share(), "--id", "alpha-2", "--name", "beta",
                             "--every", "25h", "--watch", root_ + "/gone"});
  EXPECT_EQ(two.code, 2);
  EXPECT_TRUE(two.out.starts_with("beta joined the fleet.\n")) << two.out;
  EXPECT_TRUE(two.err.starts_with("kelt: enrolled, but could not start watching " + root_ + "/gone: ")) << two.err;
  EXPECT_TRUE(fs::exists(root_ + "/m2/.kelt/endpoint.json")) << "the enrolment stands";
  const Ran status = run("m1", {"enroll", "--status"});
  EXPECT_TRUE(status.out.starts_with("alpha is in fleet ")) << status.out;
  EXPECT_NE(status.out.find("\n  every    1h30m0s\n  joined   "), std::string::npos);
  // The enrolment itself is the first receipt, as no run has been sent yet. With the four runs
  // below, box-1's file grows to five lines.
  EXPECT_TRUE(status.out.ends_with("\n  receipts 1\n")) << status.out;

  runs("m1", 4);
  runs("m2", 1, {{"bin/helper", std::vector<std::string>{"net-listen"}}});
  const Ran view = run("mgr", {"fleet", share(), "--all"});
  ASSERT_EQ(view.code, 0) << view.err;
  // The figures overlap: beta counts both as reporting and as having gained a power.
  EXPECT_NE(view.out.find("  2 enrolled   2 reporting   0 went dark   1 gained a power\n"), std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("    beta                    1 file gained a power\n"), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("    alpha                   quiet  /srv/app\n"), std::string::npos) << view.out;

  // "alpha" is one machine's name and the start of the other's id.
  EXPECT_EQ(run("mgr", {"team", "ack", "alpha", "--to", share()}).err,
            "kelt: \"alpha\" matches more than one machine: beta (alpha-2), alpha (box-1). Use the id\n");
  EXPECT_EQ(run("mgr", {"team", "ack", "--to", share(), "gamma"}).err,
            "kelt: no machine here called \"gamma\". Run 'kelt fleet' for the list\n");
  EXPECT_EQ(run("mgr", {"team", "retire"}).err, "kelt: kelt team retire <machine>. Run 'kelt fleet' for the list\n");
  EXPECT_EQ(run("mgr", {"team", "ack", "-to", share(), "box-1", "--by", "bob"}).out,
            "box-1 is acknowledged, by bob. It reads as seen until its next run.\n");
  const auto acks = fleettest::linesOf(share() + "/fleet/manager.jsonl");
  ASSERT_EQ(acks.size(), 1u);
  // Four runs follow the enrolment line and the acknowledgement points at 4, the latest of them,
  // which is how a later run can end it.
  EXPECT_EQ(nlohmann::json::parse(acks[0])["about"], 4);
  // Both spellings of a flag's value are tried; in the first, gone has to be read as the note and
  // not as the machine. The second pass retires beta again and expects the same words, so retiring
  // twice is no error.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--note", "gone", "beta"},
                                                 std::vector<std::string>{"--note=gone", "beta"}}) {
    std::vector<std::string> args = {"team", "retire"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back("--to=" + share());
    const Ran r = run("mgr", args);
    EXPECT_EQ(r.out,
              "beta is retired. The page stops expecting it, and any receipt that\n"
              "arrives from it after now is flagged rather than counted.\n")
        << r.err;
  }
  EXPECT_EQ(nlohmann::json::parse(fleettest::linesOf(share() + "/fleet/manager.jsonl").back())["note"], "gone");

  // An edited line puts box-1 under a record that does not add up.
  const std::string file = share() + "/fleet/box-1.jsonl";
  auto lines = fleettest::linesOf(file);
  ASSERT_EQ(lines.size(), 5u);
  const size_t at = lines[2].find("/srv/app");
  ASSERT_NE(at, std::string::npos);
  lines[2].replace(at, 8, "/srv/apq");
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  fleettest::writeBytes(file, text);
  const std::string csv = root_ + "/f.csv", page = root_ + "/f.html";
  const Ran edited = run("mgr", {"fleet", share(), "--export", csv, "--html", page});
  EXPECT_NE(edited.out.find("  Its own record does not add up  1\n    alpha                   its own record does not add up\n"
                            "      seen by bob on "),
            std::string::npos)
      << edited.out;
  EXPECT_NE(edited.out.find("      line 3 does not match this machine's key\n"), std::string::npos);
  EXPECT_NE(edited.out.find("  1 retired. Run with --all to list them.\n"), std::string::npos) << edited.out;
  EXPECT_TRUE(edited.out.ends_with("  page written to " + page + "\n  export written to " + csv + "\n")) << edited.out;
  const std::string cards = kelttest::readText(page);
  // Retired beta is left out of both figures, so the one machine that remains is the one with the
  // edited line.
  EXPECT_NE(cards.find("<p class=\"lead bad\">1 of 1 machine needs you.</p>"), std::string::npos) << cards;
  EXPECT_NE(cards.find("<p class=nt>line 3 does not match this machine&#39;s key</p>"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  // The mask passes through fork and exec, so the test's own one applies to the page: 022 leaves
  // 0644, 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~currentUmask());
  EXPECT_NE(kelttest::readText(csv).find("line 3 does not match this machine's key; lines 3 to 3 are missing"),
            std::string::npos);

  // Removal deletes this machine's endpoint.json but does not retire it. The command it prints for
  // the manager uses the id, since a name can match more than one machine.
  const Ran removed = run("m1", {"enroll", "--remove"});
  EXPECT_EQ(removed.out,
            "alpha stopped writing receipts.\n\n"
            "It is still on the fleet page and will read as missing, which is correct:\n"
            "an agent that went quiet looks the same whether somebody meant it or not.\n"
            "On the machine you manage from, run:\n\n  kelt team retire box-1\n");
  EXPECT_FALSE(fs::exists(root_ + "/m1/.kelt/endpoint.json"));
  EXPECT_EQ(run("m1", {"enroll", "--remove"}).out, "This machine is not in a fleet.\n");
}

// No team is made in this test, so fleet works from the copied log files in the share instead of
// from enrolled machines.
TEST_F(FleetCommands, FleetWordsAndTheCopiesFolder) {
  EXPECT_EQ(run("mgr", {"fleet"}).err, "kelt: fleet needs the folder of off-machine copies\n");
  // An empty value after the equals sign is refused, while the bare word further down is taken as
  // a folder name.
  EXPECT_EQ(run("mgr", {"fleet", "--report="}).err, "kelt: --report needs a file to write, like --report fleet.html\n");
  EXPECT_EQ(run("mgr", {"fleet", "--export="}).err, "kelt: --export needs a file to write, like --export fleet.csv\n");
  // A lone --report is the folder.
  EXPECT_EQ(run("mgr", {"fleet", "--report"}).err, "kelt: --report holds no kelt-*.log files\n");
  // The name fits kelt-*.log, and the single line dated 2026-03-05 has to come out below as one
  // receipt with its last run on 5 Mar 2026.
  fleettest::writeBytes(share() + "/kelt-ab12.log", "2026-03-05T10:00:00Z KELT-WITNESS t=ab12 h=1 id= b=00aa n=1\n");
  EXPECT_EQ(run("mgr", {"fleet", share(), "--export", "x.csv"}).err,
            "kelt: --export needs an enrolled fleet. Run 'kelt team init --to " + share() + "'\n");
  const Ran plain = run("mgr", {"fleet", share(), "--all"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("  ab12  1 receipt, last run 5 Mar 2026, 1 finding\n"), std::string::npos) << plain.out;
  const std::string page = root_ + "/copies.html";
  const Ran paged = run("mgr", {"fleet", "--report=" + page, share()});
  EXPECT_EQ(paged.code, 0) << paged.err;
  EXPECT_TRUE(paged.out.ends_with("  page written to " + page + "\n")) << paged.out;
  const std::string table = kelttest::readText(page);
  EXPECT_NE(table.find("<h1>Machines watched</h1>"), std::string::npos);
  EXPECT_NE(table.find("\"folder\": \"" + share() + "\""), std::string::npos) << table;
  // A page that cannot be written fails after the screen report.
  const Ran nowhere = run("mgr", {"fleet", share(), "--report", root_ + "/no/such/p.html"});
  EXPECT_EQ(nowhere.code, 2);
  EXPECT_NE(nowhere.out.find("  ab12  1 receipt"), std::string::npos);
  EXPECT_TRUE(nowhere.err.starts_with("kelt: ")) << nowhere.err;
}

}  // namespace

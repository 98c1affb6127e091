// The fleet reader on genuine files made by enrolment, runs and the
// manager on a fixed clock, and on those files damaged in every way a
// shared folder can damage them.
#include "fleet/read.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fleet/endpoint.h"
#include "fleet_fixture.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using fleettest::FleetWorld;
using fleettest::linesOf;
using fleettest::writeBytes;
using Notes = std::vector<std::string>;

// The last line gets its newline as well, so the text ends the way a complete file does.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One shared folder, a team and a multi-use token that lasts 30 days, all on the fixture's clock.
// The clock moves only when a test moves it, so the exact times below can be worked out by hand.
struct World : FleetWorld {
  Team team = makeTeam();
  Token token = NewToken(Duration{30 * 24 * kHour}, false, "").value();

  World() { writeBytes(places.machine, "kept out of the way, so the home's machine file is used"); }

  std::string file(const std::string& id) const { return fleetDir() + "/" + id + ".jsonl"; }
  // Enrols id (a new key unless it is the machine enrolled last) and sends
  // runs run lines an hour apart.
  void machine(const std::string& id, int runs, std::vector<Finding> gained = {}, std::vector<Finding> denied = {},
               const Token* with = nullptr) {
    // Enrolment happens at the current time and each run comes an hour after the step before it,
    // so a machine with 3 runs is last seen 3 hours after it enrolled. Report takes no id: it
    // writes for the machine enrolled last, so all the runs of one machine must be made before the
    // next enrols.
    EXPECT_TRUE(Enroll((with ? *with : token).String(), shared, id + " name", Duration{24 * kHour}, id));
    for (int i = 0; i < runs; ++i) {
      pass(kHour);
      EXPECT_TRUE(Report("/srv/" + id, gained.empty() ? "quiet" : "gained", 0, gained, denied, "0123456789abcdef",
                         0));
    }
  }
  // With no argument there is no token list at all, which the reader treats differently from an
  // empty one. A failed read is recorded and gives an empty fleet.
  Fleet read(const TokenList& tokens = std::nullopt) {
    auto f = Read(shared, tokens, now);
    EXPECT_TRUE(f) << f.error().message();
    return f ? *f : Fleet{};
  }
  // The pointer points into f, so the fleet must outlive it. Null means that the machine was not
  // listed.
  const Machine* find(const Fleet& f, const std::string& id) {
    for (const auto& m : f.Machines) {
      if (m.ID == id) return &m;
    }
    return nullptr;
  }
};

TEST(Read, AGenuineFleetAddsUp) {
  World w;
  w.machine("web-1", 3);
  auto f = w.read();
  EXPECT_EQ(f.Team, w.team.Public());
  EXPECT_EQ(f.Read, w.now);
  ASSERT_EQ(f.Machines.size(), 1u);
  const Machine& m = f.Machines[0];
  EXPECT_EQ(m.ID, "web-1");
  EXPECT_EQ(m.Name, "web-1 name");
  EXPECT_EQ(m.Enrolled, fleettest::at("2026-03-05T10:00:00Z"));
  EXPECT_EQ(m.LastSeen, fleettest::at("2026-03-05T13:00:00Z"));
  EXPECT_EQ(m.Runs, 3);
  EXPECT_EQ(m.Every.nanos, 24 * kHour);
  EXPECT_EQ(m.Verdict, "quiet");
  EXPECT_EQ(m.Watched, "/srv/web-1");
  // Three runs named the same tool, and it is listed once.
  EXPECT_EQ(m.Tools, (std::vector<std::string>{"0123456789abcdef"}));
  EXPECT_TRUE(m.Broken.empty());
  EXPECT_FALSE(m.Dark || m.Retired || m.Acked || m.Invited);
  // Machines that are not retired count as enrolled, and those of them that are not dark count as
  // reporting.
  EXPECT_EQ(f.Enrolled, 1);
  EXPECT_EQ(f.Reporting, 1);
}

// Lines 1 to 5 of one machine (the enrolment and four runs), changed.
TEST(Read, EveryDamageToAMachineFileBecomesItsNote) {
  World w;
  // Enrolled just to obtain a genuine enrolment line signed with a different key, for the forged
  // case below. The file is then removed so that web-1 is the one machine in the folder.
  w.machine("evil", 0);
  const std::string evil_enrol = linesOf(w.file("evil"))[0];
  fs::remove(w.file("evil"));
  w.machine("web-1", 4);
  const std::vector<std::string> good = linesOf(w.file("web-1"));
  ASSERT_EQ(good.size(), 5u);
  // A genuinely signed third line whose prev is not the second line's sig.
  Endpoint ep = LoadEndpoint().value();
  ep.Seq = 2;
  ep.Prev = "not the line before";
  Line run;
  run.Kind = kRun;
  run.Run = RunBody{"/srv", "quiet", 0, {}, {}, "", 0};
  ASSERT_TRUE(appendSigned(ep, run));
  const std::string stray = linesOf(w.file("web-1")).back();
  // Copies the good lines before changing them, so each case begins from the undamaged file.
  auto with = [&](auto change) {
    std::vector<std::string> l = good;
    change(l);
    return joined(l);
  };
  // Changes the first match only. If the text is not there, replace throws, so a case cannot
  // quietly run on an unchanged line after the format moves on.
  auto edit = [](std::string line, const std::string& from, const std::string& to) {
    return line.replace(line.find(from), from.size(), to);
  };
  // The shift binds tighter than the or, so this is 8388608 | 1 = 8388609 bytes, one more than 8
  // MiB.
  const std::string too_long(8 << 20 | 1, 'x');
  std::string forged = edit(edit(evil_enrol, R"("id":"evil")", R"("id":"web-1")"), "evil name", "pwned");

  // Lines go by the number signed into them, not by their place in the file. A gap is measured
  // from the last line accepted, even when that number went backwards: the order 1, 2, 4, 3, 5
  // gives 3 missing, 3 twice, then 4 missing. Repeated lines still count as runs, so a doubled
  // line gives 5, while lines that fail a check do not. A cut last line leaves no gap note, since
  // nothing follows it. The oversized line comes after two runs and ends the reading there, hence
  // 2.
  const struct {
    const char* name;
    std::string text;
    Notes notes;
    int64_t runs;
  } cases[] = {
      {"as written", joined(good), {}, 4},
      {"line 3 dropped", with([](auto& l) { l.erase(l.begin() + 2); }), {"lines 3 to 3 are missing"}, 3},
      {"line 2 doubled", with([](auto& l) { l.insert(l.begin() + 1, l[1]); }), {"line 2 was written twice"}, 5},
      {"line 3 edited", with([&](auto& l) { l[2] = edit(l[2], "quiet", "quiet!"); }),
       {"line 3 does not match this machine's key", "lines 3 to 3 are missing"}, 3},
      {"last line cut short", with([](auto& l) { l[4].resize(l[4].size() / 2); }),
       {"a line in this machine's file is not readable"}, 3},
      {"junk and blank lines", with([](auto& l) { l.insert(l.begin() + 2, {"junk", "   ", ""}); }),
       {"a line in this machine's file is not readable"}, 4},
      {"a line of 8 MiB and one byte", with([&](auto& l) { l.insert(l.begin() + 3, too_long); }),
       {"this machine's file could not be read to the end"}, 2},
      {"a newer format", with([&](auto& l) { l[2] = edit(l[2], R"("format_version":1)", R"("format_version":2)"); }),
       {"a line was written by a newer kelt (kelt-fleet v2) and was not read", "lines 3 to 3 are missing"}, 3},
      {"another fleet's line", with([&](auto& l) { l[2] = edit(l[2], w.team.ID, "ffffffffffffffff"); }),
       {"a line belongs to a different fleet and was not counted", "lines 3 to 3 are missing"}, 3},
      {"a run before the enrolment", with([](auto& l) { std::swap(l[0], l[1]); }),
       {"a line arrived before this machine ever enrolled", "lines 2 to 2 are missing"}, 3},
      {"a forged enrolment in the middle", with([&](auto& l) { l.insert(l.begin() + 2, forged); }),
       {"line 1 does not match this machine's key"}, 4},
      {"lines out of order", with([](auto& l) { std::swap(l[2], l[3]); }),
       {"lines 3 to 3 are missing", "line 3 was written twice", "lines 4 to 4 are missing"}, 4},
      {"a line that does not follow", with([&](auto& l) { l[2] = stray; }),
       {"line 3 does not follow the line before it", "line 4 does not follow the line before it"}, 4},
  };
  for (const auto& c : cases) {
    writeBytes(w.file("web-1"), c.text);
    auto f = w.read();
    const Machine* m = w.find(f, "web-1");
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->Broken, c.notes) << c.name;
    EXPECT_EQ(m->Runs, c.runs) << c.name;
    // The forged enrolment carries the name "pwned", so this fails if a rejected enrolment still
    // manages to change the machine.
    EXPECT_EQ(m->Name, "web-1 name") << c.name;
  }
}

TEST(Read, AMachineThatEnrolledAgainStartsAFreshChain) {
  World w;
  w.machine("web-1", 2);
  fs::remove(w.places.home + "/.kelt/endpoint.json");  // the machine lost its key
  w.machine("web-1", 2);
  auto f = w.read();
  ASSERT_EQ(f.Machines.size(), 1u);
  EXPECT_EQ(f.Machines[0].Broken, (Notes{"this machine enrolled again with a different key", "line 1 was written twice"}));
  EXPECT_EQ(f.Machines[0].Runs, 4);
  // The second enrolment sets the date: 10:00 plus the two hourly runs made before it. The runs
  // from both keys are added up.
  EXPECT_EQ(f.Machines[0].Enrolled, fleettest::at("2026-03-05T12:00:00Z"));
}

TEST(Read, OnlyAGoodEnrolmentListsAMachine) {
  World w;
  w.machine("web-1", 1);
  auto lines = linesOf(w.file("web-1"));
  // Takes a genuine enrolment and replaces its key with valid base64 of just 31 bytes, so the line
  // parses and fails on the key itself.
  const std::string short_key =
      Marshal([&] {
        Line l = ParseLine(lines[0]).value();
        l.Key = platform::Base64Encode(std::string(31, 'k'));
        return l;
      }());
  // None of the entries made from here on may be listed: runs without an enrolment, an unusable
  // key, an empty file, a directory, a symlink to a good file, and a good copy whose name does not
  // end in .jsonl.
  writeBytes(w.fleetDir() + "/runs-only.jsonl", lines[1] + "\n");
  writeBytes(w.fleetDir() + "/short-key.jsonl", short_key + "\n");
  writeBytes(w.fleetDir() + "/empty.jsonl", "");
  fs::create_directories(w.fleetDir() + "/folder.jsonl");
  fs::create_symlink(w.file("web-1"), w.fleetDir() + "/link.jsonl");
  fs::copy_file(w.file("web-1"), w.fleetDir() + "/web-1.jsonl.bak");
  auto f = w.read();
  ASSERT_EQ(f.Machines.size(), 1u);
  EXPECT_EQ(f.Machines[0].ID, "web-1");
  // Calls the single-file reader directly, because a machine that is not listed is absent from the
  // fleet and its note could not be seen there.
  auto mf = readMachine(w.fleetDir() + "/short-key.jsonl", w.team.ID, std::nullopt, w.now);
  EXPECT_FALSE(mf.listed);
  EXPECT_EQ(mf.machine.Broken, (Notes{"the enrolment line carries no usable key"}));
}

TEST(Read, NotesStopAtAHundred) {
  World w;
  w.machine("web-1", 1);
  std::string text = kelttest::readText(w.file("web-1"));
  // Each junk line earns its own note even though the texts are equal: 100 are kept, and the
  // remaining 150 - 100 = 50 are summed up in one closing line. That makes kMaxNotes + 1 entries.
  for (int i = 0; i < 150; ++i) text += "junk\n";
  writeBytes(w.file("web-1"), text);
  const Fleet f = w.read();
  const Notes& notes = f.Machines.at(0).Broken;
  ASSERT_EQ(notes.size(), kMaxNotes + 1);
  EXPECT_EQ(notes.back(), "and 50 more notes like these");
}

TEST(Read, TheTeamRecordMustHoldTheTeamsKey) {
  World w;
  w.machine("web-1", 1);
  Team other = NewTeam("ops").value();
  // The optional last argument is the team the caller expects. The folder is accepted for its own
  // team and refused for another one.
  EXPECT_TRUE(Read(w.shared, std::nullopt, w.now, &w.team));
  auto e = Read(w.shared, std::nullopt, w.now, &other);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("the fleet's team file in " + w.shared + " holds another key"));

  // Someone who can write the folder swaps in a key of their own, keeps the
  // id and signs a retirement with it: the reading refuses the folder.
  Team forged = w.team;
  forged.Pub = other.Pub;
  forged.Priv = other.Priv;
  ASSERT_TRUE(PublishTeam(w.shared, forged));
  // Writing the retirement succeeds, so the refusal below comes from the reading. No expected team
  // is passed there: the kept id no longer fits the swapped key, and that is enough to tell.
  ASSERT_TRUE(Manage(w.shared, forged, "revoke", "web-1", "", "", 0));
  e = Read(w.shared, std::nullopt, w.now);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().ends_with(" does not match its own key. Run 'kelt team init --to " + w.shared +
                                            "' on the machine you manage from"));
  EXPECT_EQ(Read(w.root / "nothing", std::nullopt, w.now).error().message(),
            w.root / "nothing/fleet" + " holds no fleet. Run 'kelt team init' and point it here");
}

TEST(Read, ManagerLinesAckAndRetire) {
  World w;
  w.machine("web-1", 3);
  // Among acks for one machine, the one about the most runs holds: ann's 5 beats bob's later 3,
  // and cat's equal 5 does not replace it. Revocations go the other way, and dan's later one
  // replaces ann's.
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", "web-1", "ann", "", 5));
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", "web-1", "bob", "", 3));
  w.pass(kSecond);
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", "web-1", "cat", "", 5));  // equal: the first holds
  ASSERT_TRUE(Manage(w.shared, w.team, "revoke", "web-2", "ann", "", 0));
  w.pass(kSecond);
  ASSERT_TRUE(Manage(w.shared, w.team, "revoke", "web-2", "dan", "", 0));
  // Lines the reader passes over without a word.
  const std::string mgr = w.fleetDir() + "/manager.jsonl";
  std::string text = kelttest::readText(mgr);
  // A signed ack for web-1 turned into a retirement of web-3 without signing it again. If the
  // signature were not checked, web-3 would appear in revokes here and as retired further down.
  Line forged = ParseLine(linesOf(mgr)[0]).value();
  forged.Target = "web-3";
  forged.Kind = "revoke";
  Line other = ParseLine(linesOf(mgr)[0]).value();
  other.Team = "ffffffffffffffff";
  writeBytes(mgr, text + "junk\n" + Marshal(forged) + "\n" + Marshal(other) + "\n");

  auto lines = readManager(w.fleetDir(), *w.team.Public().publicKey(), w.team.ID);
  ASSERT_EQ(lines.acks.size(), 1u);
  EXPECT_EQ(lines.acks["web-1"].By, "ann");
  EXPECT_EQ(lines.acks["web-1"].About, 5);
  ASSERT_EQ(lines.revokes.size(), 1u);
  EXPECT_EQ(lines.revokes["web-2"].By, "dan");
  EXPECT_EQ(lines.revokes["web-2"].When, fleettest::plus(w.now, 0));

  // web-2 enrols and reports after its retirement was written, which is what sets AfterDeath. The
  // enrolled count of 2 is then web-1 and web-3.
  w.machine("web-2", 1);
  w.machine("web-3", 0);
  auto f = w.read();
  const Machine* m1 = w.find(f, "web-1");
  EXPECT_TRUE(m1->Acked);
  EXPECT_EQ(m1->AckedBy, "ann");
  const Machine* m2 = w.find(f, "web-2");
  EXPECT_TRUE(m2->Retired);
  EXPECT_EQ(m2->RetiredBy, "dan");
  EXPECT_TRUE(m2->AfterDeath) << "it reported after it was retired";
  EXPECT_FALSE(w.find(f, "web-3")->Retired);
  EXPECT_EQ(f.Enrolled, 2);

  // A line longer than the manager's limit ends its reading there.
  writeBytes(mgr, std::string((1 << 20) + 1, 'x') + "\n" + text);
  // The oversized line was put first, so the valid acks behind it are not reached.
  EXPECT_TRUE(readManager(w.fleetDir(), *w.team.Public().publicKey(), w.team.ID).acks.empty());
}

TEST(Read, AckCoversTheRunsItWasAbout) {
  World w;
  w.machine("web-1", 4);
  // The ack is about 5 runs while the machine has 4, and it holds as long as the run count is no
  // higher than that: 4 and 5 are covered, 6 is not.
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", "web-1", "ann", "", 5));
  EXPECT_TRUE(w.read().Machines[0].Acked);
  ASSERT_TRUE(Report("/srv", "quiet", 0, {}, {}, "", 0));
  EXPECT_TRUE(w.read().Machines[0].Acked) << "five runs";
  ASSERT_TRUE(Report("/srv", "quiet", 0, {}, {}, "", 0));
  EXPECT_FALSE(w.read().Machines[0].Acked) << "six runs";
}

TEST(Read, DarknessAtItsThresholds) {
  const platform::Time now = fleettest::at("2026-03-10T00:00:00Z");
  auto ago = [&](int64_t n) { return platform::Time{now.unix_nanos - n, 0}; };
  const platform::Time zero = store::ZeroTime();
  // A machine that has reported may be silent for twice its interval plus an hour, so 24 hours
  // allow 2 * 24 + 1 = 49. One that has not reported gets a single interval plus the hour, 25.
  // Both limits are still in time, and one nanosecond more is dark. The last two rows use values
  // whose doubling or difference does not fit in 64 bits, and the result must not wrap round.
  const struct {
    const char* name;
    int64_t every;
    platform::Time enrolled, seen;
    bool dark;
    int64_t silent;
  } cases[] = {
      {"seen 49 hours ago", 24 * kHour, ago(100 * kHour), ago(49 * kHour), false, 0},
      {"seen 49 hours and a nanosecond ago", 24 * kHour, ago(100 * kHour), ago(49 * kHour + 1), true, 49 * kHour + 1},
      {"no every counts as a day", 0, ago(100 * kHour), ago(49 * kHour + 1), true, 49 * kHour + 1},
      {"enrolled 25 hours ago, never seen", 24 * kHour, ago(25 * kHour), zero, false, 0},
      {"enrolled 25 hours and a nanosecond ago", 24 * kHour, ago(25 * kHour + 1), zero, true, 25 * kHour + 1},
      {"neither time", 24 * kHour, zero, zero, false, 0},
      {"an every past any span", INT64_MAX, ago(100 * kHour), platform::Time{INT64_MIN + 1, 0}, false, 0},
      {"silent longer than time holds", kHour, zero, platform::Time{INT64_MIN + 1, 0}, true, INT64_MAX},
  };
  for (const auto& c : cases) {
    Machine m;
    m.Every.nanos = c.every;
    m.Enrolled = c.enrolled;
    m.LastSeen = c.seen;
    // The last case needs the latest possible time as its reading, so that the silence exceeds
    // INT64_MAX and has to be held at that value.
    settle(m, c.name == std::string("silent longer than time holds") ? platform::Time{INT64_MAX, 0} : now);
    EXPECT_EQ(m.Dark, c.dark) << c.name;
    EXPECT_EQ(m.Silent.nanos, c.silent) << c.name;
    // A missing interval must have been replaced by the time settle returns, so code that uses
    // Every later does not meet a zero.
    EXPECT_GT(m.Every.nanos, 0) << c.name;
  }
}

TEST(Read, InvitationsByToken) {
  World w;
  // The true makes this a token for a single machine. The unknown token below is valid for
  // enrolling but is left out of the list given to the reader.
  Token once = NewToken(Duration{30 * 24 * kHour}, true, "").value();
  Token brief = NewToken(Duration{kHour}, false, "").value();
  Token unknown = NewToken(Duration{kHour}, false, "").value();
  w.machine("a-first", 1, {}, {}, &once);
  // Together with the hourly run this dates b-second's enrolment after a-first's, so it is clear
  // which of the two used the single-machine token first.
  w.pass(kSecond);
  w.machine("b-second", 1, {}, {}, &once);
  w.machine("c-known", 0);
  w.machine("d-stranger", 0, {}, {}, &unknown);
  w.pass(2 * kHour);
  w.machine("e-late", 0, {}, {}, &brief);
  // A machine whose clock says it enrolled tomorrow.
  const platform::Time real = w.now;
  // The clock is moved ahead for one enrolment and then put back, so f-ahead is dated 25 hours
  // after the reading. Its token is listed and lasts 30 days, which leaves the date as the reason
  // it is refused.
  w.pass(25 * kHour);
  w.machine("f-ahead", 0);
  w.now = real;

  // The fleet is a temporary that lives until the end of this statement, so the pointer from find
  // may be used here but must not be kept.
  EXPECT_FALSE(w.find(w.read(), "c-known")->Invited) << "no token list, nobody is invited";
  auto f = w.read(std::vector<Token>{w.token, once, brief});
  EXPECT_TRUE(w.find(f, "a-first")->Invited);
  EXPECT_FALSE(w.find(f, "b-second")->Invited) << "a single-machine token invites one machine";
  EXPECT_TRUE(w.find(f, "c-known")->Invited);
  EXPECT_FALSE(w.find(f, "d-stranger")->Invited);
  EXPECT_FALSE(w.find(f, "e-late")->Invited) << "enrolled after the token expired";
  EXPECT_FALSE(w.find(f, "f-ahead")->Invited) << "dated more than an hour after the reading";
  EXPECT_FALSE(w.find(w.read(std::vector<Token>{}), "c-known")->Invited) << "an empty list is a list";
}

TEST(Read, MachinesThatNeedTheManagerComeFirst) {
  World w;
  // The same finding is passed as gained for b-gained and f-retired and as denied for c-denied, so
  // the order below depends on the kind of finding and not on its content.
  const std::vector<Finding> found = {{"/srv/x", std::vector<std::string>{"fetch"}}};
  w.machine("a-quiet", 1);
  w.machine("b-gained", 1, found);
  w.machine("c-denied", 1, {}, found);
  w.machine("d-dark", 0);
  w.machine("e-broken", 2);
  w.machine("f-retired", 1, found);
  w.machine("g-quiet", 1);
  ASSERT_TRUE(Manage(w.shared, w.team, "revoke", "f-retired", "ann", "", 0));
  auto lines = linesOf(w.file("e-broken"));
  // Removes the first run and keeps the enrolment, so the machine stays listed and has a gap in
  // its chain.
  lines.erase(lines.begin() + 1);
  writeBytes(w.file("e-broken"), joined(lines));
  // d-dark never reported and is past its first window; the others are
  // inside their two.
  w.pass(22 * kHour);

  auto f = w.read();
  std::vector<std::string> order;
  for (const auto& m : f.Machines) order.push_back(m.ID);
  // Denied comes before gained, then broken, then dark; the quiet ones follow, a-quiet before
  // g-quiet. f-retired gained a power too, but retirement puts it last.
  EXPECT_EQ(order, (std::vector<std::string>{"c-denied", "b-gained", "e-broken", "d-dark", "a-quiet", "g-quiet",
                                             "f-retired"}));
  // d-dark enrolled 3 hours in, after three machines with one run each. Four more runs and the 22
  // hours make it 29 - 3 = 26 hours silent, past its limit of 25. a-quiet, silent the longest of
  // those that reported, is at 28 of its 49.
  EXPECT_TRUE(w.find(f, "d-dark")->Dark);
  EXPECT_EQ(f.Enrolled, 6);
  EXPECT_EQ(f.Dark, 1);
  EXPECT_EQ(f.Reporting, 5);
  EXPECT_EQ(f.Gained, 2);
}

}  // namespace
}  // namespace fleet

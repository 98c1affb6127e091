/*
 * Tests the check that holds a folder's run record against what other witnesses remember: an
 * anchor, a folder of copies and the machine's log. The checkWiped tests build a World, plant
 * witness entries, then pass in the height and seal the record claims. A witness that saw a higher
 * run means the record is gone, and an anchor with another seal at the same height means it was
 * rewritten. Further tests cover the alarm screens, what noteRun leaves behind and the body made
 * for a fleet. Streams and log tools are set for the whole process, so World sets them on entry
 * and resets them on exit.
 */
#include "kelt/wiped.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "console/ui.h"
#include "platform/timefmt.h"
#include "store/anchor.h"
#include "store/record_fixture.h"
#include "store/store.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace {

using kelttest::OwnPlaces;
using kelttest::readText;
using kelttest::TempDir;
using kelttest::writeText;
namespace fs = std::filesystem;

// Two different seals of full length, 64 hex digits. The length matters, because an accept line
// with an id as short as "00" counts for nothing.
const std::string kSeal(64, 'a');
const std::string kOther(64, 'b');

// One test's world: its own home, machine folder, record folder, screen and
// log tools (none unless a test gives them).
struct World {
  OwnPlaces places;
  // This must stay above target and dir: members are initialised in declaration order, and both
  // build their paths from it.
  TempDir t{"kelt-wiped"};
  std::string target = t / "proj";
  std::string dir = t / "rec";
  std::ostringstream out;
  World() {
    fs::create_directories(target);
    fs::create_directories(dir);
    // With colour on, escape codes would end up in the text that the tests compare exactly.
    console::useColour = false;
    console::SetStreams(&out, &out);
    // Neither path exists, so a test cannot read or write the real log of the machine it runs on.
    witness::SetLogToolsForTest(t / "no-logger", t / "no-journalctl");
  }
  ~World() {
    // The console holds a pointer to out, so it must let go before out is destroyed. A
    // destructor's body runs before the members are torn down, which gives that order.
    console::SetStreams(nullptr, nullptr);
    witness::SetLogToolsForTest("", "");
  }
  // Stands up a log reader that prints the given text whatever arguments it gets. The quoted 'EOF'
  // stops the shell from expanding dollar signs or backquotes in the text.
  void logReturns(const std::string& text) {
    std::string reader = t / "journalctl";
    writeText(reader, "#!/bin/sh\ncat <<'EOF'\n" + text + "\nEOF\n");
    ::chmod(reader.c_str(), 0755);
    // The writing tool stays a missing path, so a test that uses this can read a log but not add
    // to it.
    witness::SetLogToolsForTest(t / "no-logger", reader);
  }
  // Writes one copies line per height, all with the same seal, then makes that folder the one in
  // use. An empty list gives a configured folder with no lines. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string copiesWith(const std::vector<int64_t>& heights, const std::string& seal) {
    std::string copies = t / "copies";
    fs::create_directories(copies);
    for (int64_t h : heights) {
      EXPECT_TRUE(witness::AppendExternal(copies, store::Tag(target), platform::Now(), h, seal, "", 0));
    }
    EXPECT_TRUE(witness::SetExternalDir(copies));
    return copies;
  }
};

TEST(CheckWiped, AnchorAboveTheRecordMeansGone) {
  World w;
  // The anchor remembers run 9 while the record claims 7, so the last two runs are missing. The
  // result carries the anchor's height and seal, not the record's.
  ASSERT_TRUE(store::WriteAnchor(w.target, 9, kOther));
  auto r = kelt::checkWiped(w.target, w.dir, 7, kSeal, {});
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.height, 9);
  EXPECT_EQ(r.witness, "this machine's own note of it");
  EXPECT_EQ(r.witness_seal, kOther);
}

TEST(CheckWiped, AnchorAtTheSameHeightWithAnotherSealMeansRewritten) {
  World w;
  // Both sides are at run 7, so height alone shows nothing, and the differing seals decide.
  ASSERT_TRUE(store::WriteAnchor(w.target, 7, kOther));
  auto r = kelt::checkWiped(w.target, w.dir, 7, kSeal, {});
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.rewritten);
  EXPECT_EQ(r.witness_seal, kOther);
  EXPECT_EQ(r.record_seal, kSeal);
  // The same seal is the same record.
  ASSERT_TRUE(store::WriteAnchor(w.target, 7, kSeal));
  EXPECT_FALSE(kelt::checkWiped(w.target, w.dir, 7, kSeal, {}).found);
}

TEST(CheckWiped, AcceptedCountExcusesOnlyTheOldChain) {
  World w;
  // The old chain reached 12 runs, with a copies line for each of them.
  w.copiesWith({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kOther);
  ASSERT_TRUE(store::WriteAnchor(w.target, 12, kOther));
  // A count only the record holds excuses nothing: it may have been
  // planted there with the record wiped.
  ASSERT_TRUE(store::MarkAccepted(w.dir, 12));
  // The record claims 3 runs against 12 in the anchor. Its own accepted count of 12 would cover
  // the gap, but no witness carries that count, so the alarm stands at 12.
  auto planted = kelt::checkWiped(w.target, w.dir, 3, kSeal, {});
  EXPECT_TRUE(planted.found);
  EXPECT_EQ(planted.height, 12);

  // What accept does: the anchor starts again, carrying the count, and the
  // new chain's runs leave anchor and copies lines that carry it too.
  ASSERT_TRUE(store::ForgetAnchor(w.target));
  // The old anchor is forgotten first, so the new one starts without the old chain's height and
  // carries just the count of 12.
  ASSERT_TRUE(store::AcceptAnchor(w.target, 12));
  // Runs 1 and 2 get kOther and run 3 gets kSeal, so the newest witness entry agrees with a record
  // at height 3 with kSeal.
  for (int64_t h = 1; h <= 3; ++h) kelt::noteRun(w.target, h, h == 3 ? kSeal : kOther, 0);
  EXPECT_FALSE(kelt::checkWiped(w.target, w.dir, 3, kSeal, {}).found);

  // Each witness of the new chain is held against the record's own runs,
  // not against the old chain's count: a record cut back, wiped or
  // rewritten after the accept is seen at once.
  const std::string planted99 = w.t / "planted";
  fs::create_directories(planted99);
  // This record folder claims 99 accepted runs, far beyond the 12 that the witnesses carry, to
  // show that the larger number hides nothing.
  ASSERT_TRUE(store::MarkAccepted(planted99, 99));
  struct Case {
    const char* name;
    std::string dir;
    int64_t height;
    std::string seal;
    bool found, rewritten;
    int64_t witnessHeight;
  } cases[] = {
      {"the same record", w.dir, 3, kSeal, false, false, 0},
      {"cut back a run", w.dir, 2, kOther, true, false, 3},
      {"wiped, with a planted count", planted99, 0, "", true, false, 3},
      {"rewritten at the same height", w.dir, 3, kOther, true, true, 3},
  };
  // Each case is held against the new chain's run 3 with kSeal. Height 2 is below 3, so a run is
  // gone. Height 3 with kOther is level but differs, so it is rewritten. The planted 99 does not
  // excuse an empty record.
  for (const auto& c : cases) {
    auto r = kelt::checkWiped(w.target, c.dir, c.height, c.seal, {});
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.rewritten, c.rewritten) << c.name;
    if (c.found) EXPECT_EQ(r.height, c.witnessHeight) << c.name;
  }
  // The copies folder alone tells the same, once the anchor is gone too.
  ASSERT_TRUE(store::ForgetAnchor(w.target));
  // The copies still hold the old chain's lines up to 12 as well as the new chain's 1 to 3. An
  // answer of 3 with kSeal shows that the lines carrying the accepted count are the ones that
  // speak for the present chain.
  auto r = kelt::checkWiped(w.target, planted99, 0, "", {});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.witness_seal, kSeal);
}

// The record and the anchors wiped, the answer planted with a large
// accepted count, and one line appended to the copies file to confirm it:
// an accept counts only as far as the file saw the runs it excuses, and a
// line without a real receipt id counts for nothing.
TEST(CheckWiped, AppendedCopiesLineCannotExcuseMoreThanTheFileSaw) {
  struct Case {
    const char* name;
    std::string seal;
    int64_t accepted;
    bool found;
    // Cases that leave this out expect 2, the highest run the copies file holds before the extra
    // line is added.
    int64_t height = 2;  // the run the record is missing
  };
  const Case cases[] = {
      {"a short id, the issue's own line", "00", 99, true},
      {"a real id claiming more than the file saw", kSeal, 99, true},
      // A real accept at 2, whose new chain the copies saw reach run 1:
      // the empty record has lost that run.
      {"a real id claiming what the file saw: a real accept", kSeal, 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh World for each case keeps one case's copies and accepted count out of the next.
    World w;
    const std::string copies = w.copiesWith({1, 2}, kOther);
    ASSERT_TRUE(store::MarkAccepted(w.dir, 99));
    // The added line is for run 1 and claims c.accepted excused runs. The file has seen 2 runs, so
    // a claim of 99 is not honoured and run 2 is reported missing. A claim of 2 fits, so a new
    // chain begins and its run 1 is the one reported.
    ASSERT_TRUE(witness::AppendExternal(copies, store::Tag(w.target), platform::Now(), 1, c.seal, "00", 0, c.accepted));
    auto r = kelt::checkWiped(w.target, w.dir, 0, "", {});
    EXPECT_EQ(r.found, c.found);
    if (c.found) {
      EXPECT_EQ(r.height, c.height);
    }
  }
}

TEST(CheckWiped, CopiesFolderSeesAGoneRecordButNeverARewrittenOne) {
  World w;
  std::string copies = w.copiesWith({1, 2, 3}, kOther);
  auto r = kelt::checkWiped(w.target, w.dir, 0, "", {});
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.witness, "the copies kept in " + copies);
  EXPECT_EQ(r.witness_seal, kOther);
  // The copies hold run 3 with kOther and the record has run 3 with kSeal, yet nothing is
  // reported. The same mismatch in an anchor would count as rewritten.
  EXPECT_FALSE(kelt::checkWiped(w.target, w.dir, 3, kSeal, {}).found);
}

TEST(CheckWiped, FirstRunWithoutAnyEvidenceFindsNothing) {
  World w;
  // Height 0 with an empty seal is how a folder with no record is passed in.
  auto r = kelt::checkWiped(w.target, w.dir, 0, "", {});
  EXPECT_FALSE(r.found);
  // The notice about checking the log must not appear when there is no log reader to ask.
  EXPECT_EQ(w.out.str(), "");
  EXPECT_EQ(kelt::shallowNote(w.dir),
            "this machine keeps no log kelt can read back, so the folder beside your\n"
            "  software is the only memory, and anybody who can write there can delete it");
}

TEST(CheckWiped, FirstRunAsksTheLog) {
  World w;
  // The tag is computed from this target, which ties the log line to this folder; h and id come
  // back as the height and seal of the run.
  w.logReturns("KELT-WITNESS t=" + store::Tag(w.target) + " h=4 id=" + kOther + " b=");
  auto r = kelt::checkWiped(w.target, w.dir, 0, "", {});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.height, 4);
  EXPECT_EQ(r.witness, "this machine's log");
  EXPECT_EQ(w.out.str(),
            "\n  No record here yet. Kelt checks the machine's log for an earlier run.\n"
            "  This can take a few seconds.\n");
  EXPECT_EQ(kelt::shallowNote(w.dir),
            "this machine's log holds no earlier run of this folder, going back two weeks.\n"
            "  a log older than that is rotated away by the system, so nothing before it can be checked");
  // An unscheduled run with a record never reads the log.
  EXPECT_FALSE(kelt::checkWiped(w.target, w.dir, 2, kSeal, {}).found);
}

// Goes through the real store instead of made-up heights: three runs are appended and noted, the
// record folder is deleted, and the folder is located and loaded again as a later run would do it.
TEST(CheckWiped, DeletedRecordWithASurvivingAnchorIsGone) {
  World w;
  auto loc = store::Locate(w.target);
  ASSERT_TRUE(loc);
  auto h = store::Load(loc->dir, w.target);
  ASSERT_TRUE(h);
  std::optional<store::Seal> prev;
  inv::Inventory inv;
  inv.Entries.resize(1);
  inv.Entries[0].Path = "a";
  for (int i = 0; i < 3; ++i) {
    // Each seal is made from the one before it, so prev has to be carried through the loop for the
    // runs to form one chain.
    prev = store::NewSeal("proj", inv, {}, prev);
    ASSERT_TRUE(h->Append(inv, prev, platform::Now()));
    // Noted after the append, so that the height and seal handed to the witnesses are those the
    // record really holds.
    kelt::noteRun(w.target, h->Last()->Height, h->Last()->Seal, 0);
  }
  auto last = h->Last();
  // Record and anchor agree at this point, so the alarm further down can come from the deletion
  // alone.
  EXPECT_FALSE(kelt::checkWiped(w.target, loc->dir, last->Height, last->Seal, {}).found);

  // Just the record folder goes. The anchor is kept elsewhere and still remembers run 3.
  fs::remove_all(loc->dir);
  auto again = store::Locate(w.target);
  ASSERT_TRUE(again);
  auto fresh = store::Load(again->dir, w.target);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Last());
  auto r = kelt::checkWiped(w.target, again->dir, 0, "", {});
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.witness_seal, last->Seal);
}

TEST(ReportWiped, GoneScreen) {
  World w;
  // The gone form prints neither seal, although one is passed in, and takes its count of 9 from
  // the witness.
  kelt::reportWiped(9, "this machine's own note of it", kOther, false, "", "proj", "/r/rec");
  EXPECT_EQ(w.out.str(),
            "ALARM  the record of earlier runs is gone\n"
            "             this machine's own note of it says this folder was checked 9 times. The record here is missing.\n"
            "             deleting that record is how somebody makes a planted file look normal\n"
            "             nothing was recorded, so this stays red until you answer it\n"
            "\n"
            "  what to do\n"
            "    compare against a copy you hold yourself:\n"
            "      kelt diff --old <a copy you trust> --new proj\n"
            "    or, if you deleted the record yourself and you trust what is there now:\n"
            "      kelt accept proj\n"
            "\n"
            "  record folder is /r/rec\n"
            "\n");
}

TEST(ReportWiped, RewrittenScreen) {
  World w;
  kelt::reportWiped(7, "this machine's own note of it", kOther, true, kSeal, "proj", "/r/rec");
  std::string s = w.out.str();
  // Each seal is cut to its first 16 characters. The witness's seal is printed as the one kept
  // outside and the record's as the one in the record, so swapped arguments would show here.
  EXPECT_TRUE(s.starts_with("ALARM  the record here is not the one this machine remembers\n"
                            "             this machine's own note of it kept the receipt for run 7. The record here now "
                            "carries a different one.\n"
                            "             editing the record is how somebody makes a planted file look normal\n"
                            "             kept outside: bbbbbbbbbbbbbbbb\n"
                            "             in the record: aaaaaaaaaaaaaaaa\n"
                            "             nothing was recorded, so this stays red until you answer it\n"))
      << s;
  EXPECT_NE(s.find("    or, if you rebuilt the record yourself and you trust what is there now:\n"), std::string::npos);
}

TEST(NoteRun, LeavesTheAnchorAndTheCopiesLine) {
  World w;
  // No lines are planted, so the line read back below must be the one that noteRun wrote.
  std::string copies = w.copiesWith({}, kSeal);
  kelt::noteRun(w.target, 1, kSeal, 2);
  auto a = store::ReadAnchor(w.target);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Height, 1);
  auto line = witness::NewestExternal(copies, store::Tag(w.target));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Height, 1);
  EXPECT_EQ(line->Count, 2);
  EXPECT_EQ(w.out.str(), "");
}

TEST(NoteRun, UnwritableCopiesFolderWarnsAndGoesOn) {
  World w;
  std::string copies = w.copiesWith({}, kSeal);
  // A plain file in the folder's place makes the write fail even for root, which permission bits
  // would not stop.
  fs::remove_all(copies);
  writeText(copies, "not a folder");
  kelt::noteRun(w.target, 1, kSeal, 0);
  EXPECT_EQ(w.out.str(), "  the folder for off-machine copies could not be written\n  " + copies +
                             "\n  no copy was made of this run, so this machine holds the only one\n");
  // The anchor is still written when the copy fails, so one broken witness does not cost the
  // other.
  EXPECT_TRUE(store::ReadAnchor(w.target));
}

TEST(FleetBody, Verdicts) {
  // Never the machine's own enrolment, whatever this machine holds.
  OwnPlaces places;
  kelt::FleetFacts churnOnly;
  churnOnly.churn = 2;
  kelt::FleetFacts tampered;
  tampered.tampered = true;
  tampered.look_here = 1;
  // Given in the order b, a on purpose: the checks below expect the body to list them by path.
  tampered.gained = {{"b", {"exec"}}, {"a", {"fetch"}}};
  kelt::FleetFacts shrank;
  shrank.shrank = true;
  struct Case {
    const char* name;
    std::optional<kelt::FleetFacts> d;
    bool first;
    std::string verdict;
    int64_t files, exit;
    size_t gained;
  } cases[] = {
      {"first look", std::nullopt, true, "first look", 0, 0, 0},
      {"quiet answer", std::nullopt, false, "quiet", 0, 0, 0},
      {"nothing loud", kelt::FleetFacts{}, false, "quiet", 0, 0, 0},
      {"churn only", churnOnly, false, "gained", 2, 1, 0},
      {"tampered", tampered, false, "record edited", 1, 0, 2},
      {"shrank", shrank, false, "gained", 1, 1, 0},
  };
  // The first flag separates "first look" from "quiet" when there are no facts. Two churned files
  // give 2 files and exit 1, while shrank has no counts and still reports 1 file. The edited
  // record is reported with exit 0, so the verdict carries that news and not the exit code.
  for (const auto& c : cases) {
    auto b = kelt::fleetBody("/t", c.d, c.first, "0123456789abcdef");
    EXPECT_EQ(b.Verdict, c.verdict) << c.name;
    EXPECT_EQ(b.Files, c.files) << c.name;
    EXPECT_EQ(b.Exit, c.exit) << c.name;
    EXPECT_EQ(b.Gained.size(), c.gained) << c.name;
    EXPECT_EQ(b.Watched, "/t");
  }
  auto b = kelt::fleetBody("/t", tampered, false, "");
  EXPECT_EQ(b.Gained[0].Path, "a");
  fleet::Line line;
  line.Run = b;
  EXPECT_NE(fleet::Marshal(line).find(
                R"("run":{"watched":"/t","verdict":"record edited","files":1,"gained":[{"path":"a","powers":["fetch"]},{"path":"b","powers":["exec"]}],"exit":0})"),
            std::string::npos);
  // Confirms that no enrolment is found here, which the next call relies on to do nothing.
  EXPECT_FALSE(fleet::LoadEndpoint());
  kelt::noteFleet("/t", std::nullopt, true);  // not enrolled: nothing happens
}

}  // namespace

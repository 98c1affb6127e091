// A run's record write killed at each of its system calls, and failed by a
// full disk at each of its writes: afterwards the next run must succeed,
// nothing recorded before may be lost, and no alarm may be raised.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/ui.h"
#include "fleet/endpoint.h"
#include "fleet/fleet_fixture.h"
#include "fleet/token.h"
#include "kelt/evidence.h"
#include "kelt/look.h"
#include "kelt/wiped.h"
#include "store/anchor.h"
#include "store/recordfile.h"
#include "store/record_fixture.h"
#include "store/store.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace {

namespace fs = std::filesystem;
using kelttest::readText;

inv::Inventory treeOf(int version) {
  inv::Inventory inv;
  inv.Step = "kelt";
  inv.Root = "/t";
  for (int i = 0; i < 3; ++i) {
    inv::Entry e;
    e.Path = "f" + std::to_string(i);
    e.SHA256 = std::string(64, static_cast<char>('a' + (i + version) % 6));
    e.Size = 10 + version;
    inv.Entries.push_back(e);
  }
  return inv;
}

// One target with its own home, machine folder and two remembered runs,
// made once and put back as it was before each case.
struct World {
  kelttest::OwnPlaces places;
  kelttest::TempDir root{"kelt-crash"};
  kelttest::TempDir saved{"kelt-crash-saved"};
  std::ostringstream screen;
  std::string target = root / "proj";
  std::string dir;
  World() {
    console::SetStreams(&screen, &screen);
    witness::SetLogToolsForTest(root / "no-logger", root / "no-journalctl");
    fs::create_directories(target);
    kelttest::writeText(target + "/a.txt", "a\n");
    dir = store::Locate(target)->dir;
    EXPECT_TRUE(remembered(1));
    EXPECT_TRUE(remembered(2));
    fs::copy(root / ".kelt", saved / "beside", fs::copy_options::recursive);
    fs::copy(places.home + "/.kelt", saved / "home", fs::copy_options::recursive);
  }
  ~World() {
    witness::SetLogToolsForTest("", "");
    console::SetStreams(nullptr, nullptr);
  }
  void putBack() {
    fs::remove_all(root / ".kelt");
    fs::remove_all(places.home + "/.kelt");
    fs::copy(saved / "beside", root / ".kelt", fs::copy_options::recursive);
    fs::copy(saved / "home", places.home + "/.kelt", fs::copy_options::recursive);
  }

  // The record write of a plain run that found the tree at version.
  bool remembered(int version) const {
    auto h = store::Load(dir, target);
    if (!h) return false;
    std::optional<inv::Inventory> prev;
    if (auto last = h->Last()) {
      auto p = h->LoadInventory(*last);
      if (!p) return false;
      prev = std::move(*p);
    }
    if (!kelt::remember(*h, treeOf(version), prev ? &*prev : nullptr, "proj", dir, true)) return false;
    kelt::stampAnswer(*h, dir, 0, nullptr);
    return true;
  }

  // What the next run would hold against the record before it compares.
  std::vector<std::string> alarms() const {
    std::vector<std::string> out;
    auto h = store::Load(dir, target);
    if (!h) return {"load: " + h.error().message()};
    for (auto& d : h->Damage()) out.push_back(d);
    auto breaks = kelt::ledgerBreaks(*h);
    if (!breaks) return {"ledger: " + breaks.error().message()};
    for (auto& f : *breaks) out.push_back(f.Reason);
    if (auto last = h->Last()) {
      auto prev = h->LoadInventory(*last);
      if (!prev) return {"run file: " + prev.error().message()};
      auto edited = kelt::recordEdited(*h, *last, *prev);
      if (!edited || *edited) out.push_back("edited");
      kelt::Wiped w = kelt::checkWiped(target, dir, last->Height, last->Seal, {});
      if (w.found) out.push_back("wiped");
    }
    return out;
  }
};

// The steps of one record write, counted on a run that is let through.
std::vector<std::pair<store::WriteStep, std::string>> stepsOfOneRun(World& w) {
  std::vector<std::pair<store::WriteStep, std::string>> steps;
  store::SetWriteFaultForTest([&](store::WriteStep s, std::string_view name) {
    steps.emplace_back(s, std::string(name));
    return 0;
  });
  EXPECT_TRUE(w.remembered(3));
  store::SetWriteFaultForTest({});
  w.putBack();
  return steps;
}

// The run files and receipts of runs 1 and 2, byte for byte.
std::string earlierRuns(const World& w) {
  std::string out;
  for (const char* f : {"run-0001.json", "run-0002.json", "seals/seal-0001.json", "seals/seal-0002.json"}) {
    out += readText(w.dir + "/" + f) + "|";
  }
  return out;
}

void expectRecordWhole(const World& w, const std::string& before, const std::string& when) {
  EXPECT_EQ(w.alarms(), std::vector<std::string>{}) << when;
  EXPECT_EQ(earlierRuns(w), before) << when;
  ASSERT_TRUE(w.remembered(4)) << when;
  EXPECT_EQ(w.alarms(), std::vector<std::string>{}) << when;
  auto h = store::Load(w.dir, w.target);
  ASSERT_TRUE(h) << when;
  for (size_t i = 0; i < h->Runs.size(); ++i) EXPECT_EQ(h->Runs[i].Height, static_cast<int64_t>(i + 1)) << when;
  EXPECT_GE(h->Runs.size(), 3u) << when;
  for (const auto& e : fs::recursive_directory_iterator(w.dir)) {
    EXPECT_FALSE(e.path().string().ends_with(".new")) << when << ": " << e.path();
  }
}

TEST(RecordWrite, SurvivesAKillAtEachSystemCall) {
  World w;
  const auto steps = stepsOfOneRun(w);
  // The run file, the receipt, the history, the last answer and the anchor:
  // the names the store really writes, each through all of its steps.
  std::map<std::string, size_t> perName;
  for (const auto& [step, name] : steps) ++perName[name];
  for (const char* name : {"run-0003.json", "seals/seal-0003.json", "history.json", "last-answer.json", "anchors.json"}) {
    EXPECT_GE(perName[name], 4u) << name;
  }
  ASSERT_GE(steps.size(), 5u * 4u);
  const std::string before = earlierRuns(w);
  for (size_t k = 0; k < steps.size(); ++k) {
    w.putBack();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      size_t seen = 0;
      store::SetWriteFaultForTest([&](store::WriteStep, std::string_view) {
        if (seen++ == k) ::_exit(9);
        return 0;
      });
      w.remembered(3);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string when = "killed before step " + std::to_string(k) + " (" + steps[k].second + ")";
    ASSERT_TRUE(WIFEXITED(status)) << when;
    EXPECT_EQ(WEXITSTATUS(status), 9) << when;
    expectRecordWhole(w, before, when);
  }
}

TEST(RecordWrite, SurvivesAFullDiskAtEachWrite) {
  World w;
  const auto steps = stepsOfOneRun(w);
  const std::string before = earlierRuns(w);
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].first != store::WriteStep::kWrite && steps[k].first != store::WriteStep::kSync) continue;
    w.putBack();
    size_t seen = 0;
    store::SetWriteFaultForTest([&](store::WriteStep, std::string_view) { return seen++ == k ? ENOSPC : 0; });
    (void)w.remembered(3);
    store::SetWriteFaultForTest({});
    expectRecordWhole(w, before, "no space at step " + std::to_string(k) + " (" + steps[k].second + ")");
  }
}

// A run killed at any step of its record write, or between its commit and
// its fleet line, loses no finding for the fleet: the line waits before the
// run commits and goes out with the next run's.
TEST(RecordWrite, FleetLineOfAKilledRunGoesOutWithTheNext) {
  World w;
  const std::string share = w.root / "share";
  const fleet::Team team = fleet::NewTeam("ops").value();
  ASSERT_TRUE(fleet::PublishTeam(share, team));
  const fleet::Token token = fleet::NewToken(fleet::Duration{fleet::kHour}, false, "").value();
  ASSERT_TRUE(fleet::Enroll(token.String(), share, "box", fleet::Duration{24 * fleet::kHour}, "box-1"));
  const std::string lines = share + "/fleet/box-1.jsonl";
  fs::copy(share, w.saved / "share", fs::copy_options::recursive);
  fs::copy(w.places.machine, w.saved / "machine", fs::copy_options::recursive);
  const auto steps = stepsOfOneRun(w);

  // One run in a process of its own, as each run is; killAt past the last
  // step ends it after its commit, before its answer is stamped.
  const auto runKilled = [&](size_t killAt, bool gained) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      size_t seen = 0;
      store::SetWriteFaultForTest([&](store::WriteStep, std::string_view) {
        if (seen++ == killAt) ::_exit(9);
        return 0;
      });
      kelt::FleetFacts facts;
      if (gained) {
        facts.look_here = 1;
        facts.gained["f1"] = {"fetch"};
      }
      kelt::queueFleet(w.target, facts, false);
      auto h = store::Load(w.dir, w.target);
      if (!h || !kelt::remember(*h, treeOf(gained ? 3 : 4), nullptr, "proj", w.dir, true)) ::_exit(1);
      if (killAt == steps.size()) ::_exit(9);
      kelt::stampAnswer(*h, w.dir, 0, nullptr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (size_t k = 0; k <= steps.size(); ++k) {
    const std::string when = "killed before step " + std::to_string(k);
    w.putBack();
    fs::remove_all(share);
    fs::remove_all(w.places.machine);
    fs::copy(w.saved / "share", share, fs::copy_options::recursive);
    fs::copy(w.saved / "machine", w.places.machine, fs::copy_options::recursive);
    ASSERT_EQ(runKilled(k, true), 9) << when;
    ASSERT_EQ(runKilled(steps.size() + 1, false), 0) << when;
    size_t gainedLines = 0;
    for (const auto& l : fleettest::linesOf(lines)) {
      if (l.find("\"verdict\":\"gained\"") != std::string::npos) ++gainedLines;
    }
    EXPECT_EQ(gainedLines, 1u) << when;
  }
}

// accept, typed at a terminal and answered yes, in a process of its own;
// fault is handed every write step (its result is the step's error, or the
// process ends). Gives the process's exit code, 0 when accept returned no
// error.
int acceptIn(const World& w, const std::function<int(store::WriteStep, std::string_view)>& fault) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ::_exit(120);
    ::dup2(slave, 0);
    console::SetStdinReader(console::LineReader::FromText("y\n"));
    if (fault) store::SetWriteFaultForTest(fault);
    ::_exit(kelt::accept({w.target}) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A record wiped after two runs, with the anchor and a copies folder that
// both saw them: accept killed, or failed by a full disk, at any of its
// writes leaves either the accepted chain or a record accept takes again;
// never an alarm that accept then refuses.
TEST(Accept, EndedAtAnyWriteIsDoneOrCanBeTypedAgain) {
  World w;
  const std::string copies = w.root / "copies";
  ASSERT_TRUE(witness::SetExternalDir(copies));
  for (int64_t h = 1; h <= 2; ++h) {
    auto hist = store::Load(w.dir, w.target).value();
    ASSERT_TRUE(witness::AppendExternal(copies, store::Tag(w.target), platform::Now(), h, hist.Runs[h - 1].Seal, "", 0));
  }
  fs::remove_all(w.dir);
  fs::remove_all(w.saved / "beside");
  fs::copy(w.root / ".kelt", w.saved / "beside", fs::copy_options::recursive);
  fs::copy(copies, w.saved / "copies", fs::copy_options::recursive);
  fs::remove_all(w.saved / "home");
  fs::copy(w.places.home + "/.kelt", w.saved / "home", fs::copy_options::recursive);

  // The steps are counted in the accept's own process, one byte each.
  const std::string counted = w.saved / "steps";
  ASSERT_EQ(acceptIn(w, [&](store::WriteStep, std::string_view) {
              std::ofstream(counted, std::ios::app) << '.';
              return 0;
            }),
            0);
  const size_t total = readText(counted).size();
  // The anchor, the accepted count, the run file, the receipt, the history,
  // the last answer and the anchor again.
  ASSERT_GE(total, 7u * 4u);
  w.putBack();
  fs::remove_all(copies);
  fs::copy(w.saved / "copies", copies, fs::copy_options::recursive);

  const auto settled = [&](const std::string& when) {
    auto h = store::Load(w.dir, w.target);
    ASSERT_TRUE(h) << when;
    if (h->Runs.empty()) {
      // Not done: accept must take it again, and then it is done.
      ASSERT_EQ(acceptIn(w, {}), 0) << when;
      h = store::Load(w.dir, w.target);
      ASSERT_TRUE(h) << when;
    }
    ASSERT_EQ(h->Runs.size(), 1u) << when;
    const kelt::Wiped wiped = kelt::checkWiped(w.target, w.dir, 1, h->Runs[0].Seal, {});
    EXPECT_FALSE(wiped.found) << when << ": " << wiped.witness << " " << wiped.height;
    EXPECT_EQ(h->Damage(), std::vector<std::string>{}) << when;
  };
  for (size_t k = 0; k < total; ++k) {
    for (const bool kill : {true, false}) {
      w.putBack();
      fs::remove_all(copies);
      fs::copy(w.saved / "copies", copies, fs::copy_options::recursive);
      size_t seen = 0;
      const int rc = acceptIn(w, [&](store::WriteStep, std::string_view) {
        if (seen++ != k) return 0;
        if (kill) ::_exit(9);
        return ENOSPC;
      });
      const std::string when = (kill ? "killed at step " : "no space at step ") + std::to_string(k);
      EXPECT_NE(rc, -1) << when;
      settled(when);
    }
  }
}

}  // namespace

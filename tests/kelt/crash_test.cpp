// A run's record write killed at each of its system calls, and failed by a
// full disk at each of its writes: afterwards the next run must succeed,
// nothing recorded before may be lost, and no alarm may be raised.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "console/ui.h"
#include "kelt/look.h"
#include "kelt/wiped.h"
#include "store/recordfile.h"
#include "store/record_fixture.h"
#include "store/store.h"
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
  // The run file, the receipt, the history, the last answer and the anchor.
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

}  // namespace

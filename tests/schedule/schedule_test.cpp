/*
 * Checks how a stored schedule record is parsed, how a missing or overdue job is reported, and how
 * the recorded folders are listed from two index files. Each fixture test builds a temporary tree
 * holding a home, a machine folder and a record folder, writes files into it with put() and
 * record(), then calls the schedule functions on it. Console output goes to out_, so alarm texts
 * are compared whole. The folder overrides, the streams and KELT_SCHEDULED belong to the whole
 * process, so TearDown has to undo them before the next test.
 */
#include "schedule/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/ui.h"
#include "store/machine.h"
#include "store/store.h"

namespace schedule {
namespace {

using namespace console;

namespace fs = std::filesystem;

// A home, a machine folder and a record folder of the test's own.
class Schedules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-sched-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    root_ = mkdtemp(t.data());
    home_ = root_ + "/home";
    machine_ = root_ + "/machine";
    store_ = root_ + "/target/.kelt";
    // put() opens files but makes no folders, so these must exist first. Creating store_ also
    // creates root_/target, which the record names as its target.
    for (const auto& d : {home_ + "/.config/systemd/user", home_ + "/.kelt", machine_, store_}) fs::create_directories(d);
    store::SetHomeForTest(home_);
    store::SetMachineDirForTest(machine_);
    useColour = false;
    SetStreams(&out_, nullptr);
  }
  void TearDown() override {
    // Detach the console before the fixture, and out_ with it, is destroyed.
    SetStreams(nullptr, nullptr);
    store::ResetPlacesForTest();
    unsetenv("KELT_SCHEDULED");
    fs::remove_all(root_);
  }
  static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // A record as the installer writes it, with one field replaced.
  std::string record(const std::string& key = "", const std::string& value = "") const {
    // Values are raw JSON text, so strings carry their own quotes and a case can supply a wrong
    // type.
    std::vector<std::pair<std::string, std::string>> f = {
        {"kind", "\"systemd\""},
        {"every", "\"1h\""},
        {"seconds", "3600"},
        {"installed", "\"2026-12-01T10:00:00.5+01:00\""},
        {"unit", "\"" + home_ + "/.config/systemd/user/kelt-0a1b2c3d.service\""},
        {"timer", "\"" + home_ + "/.config/systemd/user/kelt-0a1b2c3d.timer\""},
        {"runner", "\"" + store_ + "/scheduled-run.sh\""},
        {"log", "\"" + store_ + "/scheduled.log\""},
        {"label", "\"kelt-0a1b2c3d\""},
        {"target", "\"" + root_ + "/target\""},
        {"tool", "\"/usr/local/bin/kelt\""},
        {"store", "\"/somewhere/else\""},
    };
    std::string s = "{";
    bool replaced = false;
    for (auto& [k, v] : f) {
      if (k == key) {
        v = value;
        replaced = true;
      }
      // An empty value drops the field: record("runner", "") yields a record with no runner at
      // all.
      if (v.empty()) continue;
      if (s.size() > 1) s += ",";
      s += "\"" + k + "\":" + v;
    }
    // Matching above is exact, so "SECONDS" is appended after "seconds":3600 and the object then
    // holds both.
    if (!key.empty() && !replaced) s += ",\"" + key + "\":" + value;
    return s + "}";
  }
  void installFiles() {
    put(home_ + "/.config/systemd/user/kelt-0a1b2c3d.service", "x");
    put(home_ + "/.config/systemd/user/kelt-0a1b2c3d.timer", "x");
    put(store_ + "/scheduled-run.sh", "x");
  }

  std::string root_, home_, machine_, store_;
  std::ostringstream out_;
};

TEST_F(Schedules, ValidRecordReadsAndKeepsItsFolder) {
  auto s = parseSched(record(), store_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "systemd");
  EXPECT_EQ(s->Seconds, 3600);
  // The record says /somewhere/else, so this shows that Store comes from the folder passed in.
  EXPECT_EQ(s->Store, store_);
  EXPECT_EQ(s->Target, root_ + "/target");
  EXPECT_EQ(s->Installed.offset_seconds, 3600);
  // Keys are matched without regard to case, unknown ones ignored.
  EXPECT_TRUE(parseSched(record("SECONDS", "60") + "", store_));
  EXPECT_TRUE(parseSched(record("extra", "[1,2]"), store_));
  EXPECT_TRUE(parseSched(record("runner", "\"" + machine_ + "/kelt-0a1b2c3d-run.sh\""), store_));
  // Four backslashes here are two in the JSON and one in the parsed label.
  EXPECT_TRUE(parseSched(record("label", "\"kelt\\\\0a1b2c3d\""), store_));
}

TEST_F(Schedules, RecordsThisProgramWouldNotWriteAreNone) {
  // Each named field is changed alone in an otherwise valid record, so a failure points at that
  // field. The limit is tested one above a week: 7 * 86400 = 604800.
  struct Case {
    const char* name;
    std::string key, value;
  } cases[] = {
      {"unknown runner kind", "kind", "\"at\""},
      {"unknown interval", "every", "\"2h\""},
      {"negative seconds", "seconds", "-1"},
      {"more than a week", "seconds", "604801"},
      {"label with a semicolon", "label", "\"kelt;rm\""},
      {"label starting with a dash", "label", "\"-kelt\""},
      {"target with a line end", "target", "\"/tmp/a\\nb\""},
      {"runner elsewhere", "runner", "\"/tmp/scheduled-run.sh\""},
      {"runner of another name", "runner", "\"" + store_ + "/run.sh\""},
      {"no runner", "runner", ""},
      {"unit of another name", "unit", "\"" + home_ + "/.config/systemd/user/evil.service\""},
      {"unit in another folder", "unit", "\"/tmp/kelt-x.service\""},
      {"unit not a full path", "timer", "\"kelt-x.timer\""},
      {"seconds as text", "seconds", "\"3600\""},
      {"time that is no time", "installed", "\"yesterday\""},
      {"not an object", "", ""},
  };
  for (const auto& c : cases) {
    // An empty key marks the case that replaces the whole text with an array.
    const std::string text = c.key.empty() ? "[]" : record(c.key, c.value);
    EXPECT_FALSE(parseSched(text, store_)) << c.name;
  }
  EXPECT_FALSE(parseSched("{", store_));
  EXPECT_FALSE(loadSched(root_ + "/nowhere"));
}

TEST_F(Schedules, SwitchedOffWhenAJobFileIsGone) {
  put(store_ + "/schedule.json", record());
  put(store_ + "/scheduled-run.sh", "x");
  put(home_ + "/.config/systemd/user/kelt-0a1b2c3d.service", "x");
  // Only the timer is absent, and the alarm must name that file.
  const ScheduleState st = scheduleBroken(store_, platform::Now());
  EXPECT_TRUE(st.switched_off);
  ASSERT_TRUE(st.note);
  // The text is written only when the note is called, hence the check above that there is one.
  st.note();
  EXPECT_EQ(out_.str(),
            "ALARM  the scheduled check was switched off\n"
            "             this folder was being checked every hour and that job is gone\n"
            "             " + home_ + "/.config/systemd/user/kelt-0a1b2c3d.timer is missing\n"
            "             put it back with: kelt setup\n\n");
}

TEST_F(Schedules, OverdueAfterTwiceTheInterval) {
  put(store_ + "/schedule.json", record());
  installFiles();
  // A fixed instant, 10^9 seconds in nanoseconds, keeps the real clock out of the result.
  const platform::Time last{1'000'000'000'000'000'000LL, 0};
  const auto at = [&](int64_t secs) { return platform::Time{last.unix_nanos + secs * 1'000'000'000LL, 0}; };
  // The interval is 3600 seconds, so 7200 sits exactly on the limit and must stay quiet.
  EXPECT_FALSE(scheduleBrokenAt(store_, last, at(7200)).note) << "exactly twice is not overdue";
  const ScheduleState st = scheduleBrokenAt(store_, last, at(3 * 86400));
  EXPECT_FALSE(st.switched_off);
  ASSERT_TRUE(st.note);
  st.note();
  EXPECT_EQ(out_.str(),
            "ALARM  the scheduled check has not run for 3 days\n"
            "             it is set to run every hour, so nothing has been watching\n"
            "             the schedule is in " + home_ + "/.config/systemd/user/kelt-0a1b2c3d.service\n\n");
  EXPECT_FALSE(scheduleBrokenAt(store_, store::ZeroTime(), at(3 * 86400)).note) << "no time to measure from";
  EXPECT_FALSE(scheduleBrokenAt(root_, last, at(3 * 86400)).note) << "no schedule";
}

TEST_F(Schedules, StartedBySchedulerNeedsEverything) {
  put(store_ + "/schedule.json", record());
  EXPECT_FALSE(startedByScheduler(store_));
  setenv("KELT_SCHEDULED", "1", 1);
  EXPECT_FALSE(startedByScheduler(store_)) << "runner missing";
  installFiles();
  EXPECT_TRUE(startedByScheduler(store_));
  // Everything else is still in place, so the refusal comes from the value alone.
  setenv("KELT_SCHEDULED", "yes", 1);
  EXPECT_FALSE(startedByScheduler(store_));
}

TEST_F(Schedules, InstalledReadsBothIndexesOnce) {
  put(store_ + "/schedule.json", record());
  const std::string other = root_ + "/other";
  fs::create_directories(other);
  put(other + "/schedule.json", "{\"kind\":\"bogus\"}");
  put(home_ + "/.kelt/scheduled.json", "[\"" + store_ + "\", \"" + other + "\"]\n");
  put(machine_ + "/scheduled.json", "[\"" + store_ + "\", \"" + root_ + "/gone\"]\n");
  // Home entries come first, and store_, listed in both indexes, appears once.
  EXPECT_EQ(readIndex(), (std::vector<std::string>{store_, other, root_ + "/gone"}));
  const auto list = installed();
  // The bogus record and the folder that was never created are both left out.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Store, store_);
  put(machine_ + "/scheduled.json", "not json");
  EXPECT_TRUE(readIndexAt(machine_ + "/scheduled.json").empty());
  // Valid JSON that is no list gives an empty result, just like unreadable text.
  put(machine_ + "/scheduled.json", "null");
  EXPECT_TRUE(readIndexAt(machine_ + "/scheduled.json").empty());
}

TEST(Intervals, Phrases) {
  EXPECT_EQ(intervalPhrase("12h"), "twice a day");
  EXPECT_EQ(intervalPhrase("15m"), "every 15 minutes");
  // An unknown interval gives an empty phrase; records with "2h" are refused as well.
  EXPECT_EQ(intervalPhrase("2h"), "");
}

}  // namespace
}  // namespace schedule

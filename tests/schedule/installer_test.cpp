/*
 * Checks how a scheduled check is installed, refreshed and removed, and that a refusal or failure
 * leaves the user's own entries alone. The Installer fixture points the home, the machine folder,
 * the unit folder and the tool runner at a temporary tree and a fake, so calls to crontab and
 * systemctl are recorded instead of run. Installing leaves a runner script, a record in the store
 * and an entry in an index; loading reads the record back, and refresh and removal work from it.
 * The InstallerTexts tests compare generated text alone, while the last tests hand the generated
 * files to the real systemd tools and to /bin/sh.
 */
#include "schedule/installer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "store/machine.h"
#include "store/store.h"
#include "support/files.h"

namespace schedule {
namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

void writeAll(const std::string& path, const std::string& text) {
  // Opening truncates what was there, and the stream closes when the function returns, so the full
  // text is on disk before the caller runs or reads the file.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A scripted crontab and systemctl: the calls are recorded as argument
// vectors, the crontab is kept as text, and a call can be made to fail.
struct FakeTools {
  // One entry per call, the name and its arguments joined by single spaces, in the order they were
  // made.
  std::vector<std::string> calls;
  std::optional<std::string> crontab;  // none: "no crontab for"
  std::string listFailure;             // crontab -l fails with this text
  std::string failWhen;                // a call starting with this fails
  std::string failText = "Failed to connect to bus: No such file or directory";

  ToolRun operator()(const std::string& name, const std::vector<std::string>& args, const std::string& input) {
    std::string call = name;
    for (const auto& a : args) call += " " + a;
    // Recorded before the failure check, so a refused call still shows up in the counts.
    calls.push_back(call);
    // An empty string is a prefix of everything, so without the emptiness test the default would
    // make every call fail.
    if (!failWhen.empty() && call.starts_with(failWhen)) return {failText, "", false};
    if (name != "crontab") return {"", "", true};
    if (args == std::vector<std::string>{"-l"}) {
      if (!listFailure.empty()) return {listFailure, "", false};
      // A user without a crontab makes the listing fail. The installer has to tell this failure
      // from a real one by its text: this one means an empty table, others mean the table is
      // unknown.
      if (!crontab) return {"no crontab for tester", "", false};
      return {*crontab, *crontab, true};
    }
    if (args == std::vector<std::string>{"-"}) {
      // The input replaces the whole crontab, as with the real tool, so a line the installer fails
      // to pass along is lost here too.
      crontab = input;
      return {"", "", true};
    }
    if (args == std::vector<std::string>{"-r"}) {
      if (!crontab) return {"no crontab for tester", "", false};
      crontab.reset();
      return {"", "", true};
    }
    return {"unexpected", "", false};
  }
  // Matches by prefix: "crontab -" counts the listing, the writing and the removal alike, while
  // "crontab -r" counts removals.
  size_t count(std::string_view prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
  }
};

// A home, a record folder, a target and the fake tools of the test's own;
// the machine folder is out of reach unless a test makes this the
// machine's owner.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-inst-XXXXXX").string();
    root_ = mkdtemp(t.data());
    home_ = root_ + "/home";
    target_ = root_ + "/proj";
    store_ = root_ + "/.kelt/proj";
    units_ = root_ + "/etc-systemd";
    for (const auto& d : {home_, target_ + "/src", store_, units_}) fs::create_directories(d);
    store::SetHomeForTest(home_);
    // Folders cannot be made under /proc, not even by root, so the tests take the per-user path
    // whoever runs them.
    store::SetMachineDirForTest("/proc/kelt-no-machine-folder");
    SetSystemUnitDirForTest(units_);
    // The lambda holds a pointer to this fixture, so TearDown has to take the runner away before
    // the fixture is destroyed.
    SetToolRunnerForTest([this](const std::string& n, const std::vector<std::string>& a, const std::string& i) {
      return tools_(n, a, i);
    });
  }
  void TearDown() override {
    SetToolPathForTest("");
    // This folder lies outside root_, so removing root_ would not take it along.
    if (!safe_.empty()) fs::remove_all(safe_);
    SetToolRunnerForTest(nullptr);
    SetSystemUnitDirForTest("");
    store::ResetPlacesForTest();
    fs::remove_all(root_);
  }
  // Ownership is decided by the machine folder, so this has to run before the install that is
  // meant to be the machine's job.
  void ownMachine() {
    fs::create_directories(root_ + "/machine");
    store::SetMachineDirForTest(root_ + "/machine");
    ASSERT_TRUE(store::OwnsMachine());
  }
  std::string userIndex() const { return home_ + "/.kelt/scheduled.json"; }
  // A folder of the test's own where only root can replace names: under
  // a temporary folder that is root's alone, not the test's root_, which
  // may lie in a /tmp anyone can rename in. Empty when there is none.
  std::string safeFolder() {
    const std::string base = testsupport::rootOnlyTempBase();
    if (base.empty()) return {};
    std::string t = (fs::path(base) / "kelt-inst-safe-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return {};
    // mkdtemp makes the folder with mode 0700. 0755 lets others read and enter it, but still not
    // rename or replace what is inside.
    chmod(t.c_str(), 0755);
    // Kept in the fixture as well as returned, so TearDown can find it and remove it.
    return safe_ = t;
  }

  std::string root_, home_, target_, store_, units_, safe_;
  FakeTools tools_;
};

TEST(InstallerTexts, CronExpressionsAndLines) {
  const std::pair<int64_t, const char*> exprs[] = {{900, "*/15 * * * *"},   {1800, "*/30 * * * *"},
                                                   {3600, "0 * * * *"},     {21600, "0 */6 * * *"},
                                                   {43200, "0 */12 * * *"}, {86400, "0 3 * * *"}};
  for (const auto& [secs, want] : exprs) EXPECT_EQ(cronExpr(secs), want) << secs;

  sched s;
  s.Seconds = 900;
  s.Label = "kelt 0123abcd";
  s.Runner = "/home/o'brien/100%/scheduled-run.sh";
  // Two kinds of quoting meet here. The path is single-quoted for sh, with the quote in o'brien
  // written as '\'', and the % gets a backslash because cron turns a bare % into a line feed. The
  // trailing comment holds the label by which the line is found again.
  EXPECT_EQ(crontabLine(s), "*/15 * * * * /bin/sh '/home/o'\\''brien/100\\%/scheduled-run.sh' # kelt 0123abcd");
}

// After the labelled line is dropped, blank lines at both ends go, while one between two kept
// lines stays: MAILTO=x, a blank and job b survive in the second case. A line with another label
// is not touched.
TEST(InstallerTexts, DropCronLines) {
  const std::string label = "kelt 0123abcd";
  struct Case {
    const char* name;
    std::vector<std::string> in, want;
  } cases[] = {
      {"own line dropped", {"0 * * * * a", "*/15 * * * * /bin/sh 'r' # kelt 0123abcd"}, {"0 * * * * a"}},
      {"blank lines around", {"", "  ", "*/15 x # kelt 0123abcd", "MAILTO=x", "", "1 * * * * b", "", " "},
       {"MAILTO=x", "", "1 * * * * b"}},
      {"other labels kept", {"* * * * * y # kelt 99999999"}, {"* * * * * y # kelt 99999999"}},
      {"only own", {"*/15 x # kelt 0123abcd"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropCronLines(c.in, label), c.want) << c.name;
}

TEST(InstallerTexts, UnitFilesKeepPathsWhole) {
  sched s;
  s.Target = "/srv/100% \"sure\"";
  s.Every = "15m";
  s.Seconds = 900;
  s.Label = "kelt-0123abcd";
  // In the C++ literal the path is /home/a b/$x\y%/scheduled-run.sh, one character for each kind
  // of escaping a unit file needs.
  s.Runner = "/home/a b/$x\\y%/scheduled-run.sh";
  // systemd expands % in settings, so it is doubled in the description too. In ExecStart the path
  // is quoted against its space, $ is doubled to stop variable expansion, and the backslash is
  // doubled because quotes do not switch it off.
  EXPECT_EQ(serviceUnit(s),
            "[Unit]\nDescription=kelt check of /srv/100%% \"sure\"\nDocumentation=man:kelt\n\n[Service]\n"
            "Type=oneshot\nExecStart=/bin/sh \"/home/a b/$$x\\\\y%%/scheduled-run.sh\"\n");
  EXPECT_EQ(timerUnit(s),
            "[Unit]\nDescription=kelt check of /srv/100%% \"sure\", 15m\n\n[Timer]\nOnBootSec=10min\n"
            "OnUnitActiveSec=900s\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");
  // Each folder gets its own PathModified line. The path unit names its service outright through
  // the label, so label and file name have to agree.
  EXPECT_EQ(pathUnit(s, {"/srv/a", "/srv/50%"}),
            "[Unit]\nDescription=kelt check of /srv/100%% \"sure\" when it changes\n\n[Path]\n"
            "PathModified=/srv/a\nPathModified=/srv/50%%\nUnit=kelt-0123abcd.service\n\n[Install]\n"
            "WantedBy=paths.target\n");
  // Escaping does not look for text already escaped: the final &amp; becomes &amp;amp;, so reading
  // it back gives exactly the input. The apostrophe is left as it is.
  EXPECT_EQ(xmlEsc("a&b<c>\"d'&amp;"), "a&amp;b&lt;c&gt;&quot;d'&amp;amp;");
  s.Label = "kelt\\0123abcd";
  const std::vector<std::string> want = {"/Create", "/F",     "/TN", "kelt\\0123abcd",   "/TR",
                                         "\"/home/a b/$x\\y%/scheduled-run.sh\"",        "/SC",
                                         "MINUTE",  "/MO",    "5",   "/RU", "SYSTEM", "/RL", "HIGHEST"};
  EXPECT_EQ(schtasksArgs(s, true), want);
  // Without the flag the last four arguments, from /RU to HIGHEST, are left out: 14 become 10.
  EXPECT_EQ(schtasksArgs(s, false).size(), 10u);
}

// The keys of a unit file as systemd reads them: a line ending in an odd
// run of backslashes goes on with the next line.
std::vector<std::string> unitKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string line;
  bool continued = false;
  while (std::getline(in, line)) {
    // A line that continues the one before is not read as a key, so a swallowed setting is simply
    // missing from the result.
    if (!continued && !line.empty() && line[0] != '[') keys.push_back(line.substr(0, line.find('=')));
    size_t run = 0;
    while (run < line.size() && line[line.size() - 1 - run] == '\\') ++run;
    // Backslashes pair off from the end: one leaves the line feed escaped, two are a pair and end
    // the line, three leave one over again.
    continued = run % 2 == 1;
  }
  return keys;
}

TEST(InstallerTexts, DescriptionsNeverSwallowTheNextLine) {
  // In order, the paths end in one, two and three backslashes, then one has a backslash inside,
  // and the last has none. With a careless description the first and third would make systemd join
  // the next line to it, and Documentation or OnBootSec would vanish from the keys.
  for (const char* target : {"/srv/a\\", "/srv/a\\\\", "/srv/a\\\\\\", "/srv/a\\b", "/srv/plain"}) {
    SCOPED_TRACE(target);
    sched s;
    s.Target = target;
    s.Every = "1h";
    s.Seconds = 3600;
    s.Label = "kelt-0123abcd";
    s.Runner = "/home/a/scheduled-run.sh";
    EXPECT_EQ(unitKeys(serviceUnit(s)), (std::vector<std::string>{"Description", "Documentation", "Type", "ExecStart"}));
    EXPECT_EQ(unitKeys(timerUnit(s)),
              (std::vector<std::string>{"Description", "OnBootSec", "OnUnitActiveSec", "Persistent", "WantedBy"}));
    EXPECT_EQ(unitKeys(pathUnit(s, {"/srv"})), (std::vector<std::string>{"Description", "PathModified", "Unit", "WantedBy"}));
    // Whatever protects the next line must not alter the path itself, which still has to appear
    // whole in the description.
    EXPECT_NE(serviceUnit(s).find("Description=kelt check of " + std::string(target)), std::string::npos);
  }
}

TEST_F(Installer, CronInstallKeepsTheUsersOwnLines) {
  // Two lines of the user's own, a setting and a job, which have to come through the install, the
  // reinstall and the removal unchanged and in order.
  tools_.crontab = "MAILTO=me\n0 5 * * * /usr/bin/backup\n";
  auto s = installSchedule("cron", target_, store_, "15m", "");
  ASSERT_TRUE(s) << s.error().message();
  const std::string tag = tagFor(target_);
  // The label is "kelt " and a tag derived from the target, so installing again for the same
  // target finds its own line. For systemd the same tag follows a hyphen, to make a unit name.
  EXPECT_EQ(s->Label, "kelt " + tag);
  EXPECT_EQ(s->Runner, *store::HomeRecordDir(target_) + "/scheduled-run.sh");
  // The log beside the runner, out of reach of whoever can write beside
  // the target.
  EXPECT_EQ(s->Log, *store::HomeRecordDir(target_) + "/scheduled.log");
  EXPECT_FALSE(s->System);
  const std::string line = "*/15 * * * * /bin/sh '" + s->Runner + "' # kelt " + tag;
  EXPECT_EQ(*tools_.crontab, "MAILTO=me\n0 5 * * * /usr/bin/backup\n" + line + "\n");
  // The index lists store folders, not targets, so the record of each listed check can be read
  // from there.
  EXPECT_EQ(readFile(userIndex()), "[\n  \"" + store_ + "\"\n]\n");
  auto loaded = loadSched(store_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Runner, s->Runner);
  struct stat st;
  ASSERT_EQ(stat(s->Runner.c_str(), &st), 0);
  // The runner is executable by its owner and closed to everyone else; the record needs no execute
  // bit and has 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((store_ + "/schedule.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A reinstall replaces its own line; the store stays listed once.
  ASSERT_TRUE(installSchedule("cron", target_, store_, "1h", ""));
  EXPECT_EQ(*tools_.crontab, "MAILTO=me\n0 5 * * * /usr/bin/backup\n0 * * * * /bin/sh '" + s->Runner + "' # kelt " +
                                 tag + "\n");
  EXPECT_EQ(readIndexAt(userIndex()), std::vector<std::string>{store_});

  // Removal takes out that line only.
  ASSERT_TRUE(removeSchedule(*loadSched(store_)));
  EXPECT_EQ(*tools_.crontab, "MAILTO=me\n0 5 * * * /usr/bin/backup\n");
  // Two lines of the user's are left, so the table is written back rather than deleted.
  EXPECT_EQ(tools_.count("crontab -r"), 0u);
  EXPECT_FALSE(fs::exists(s->Runner));
  EXPECT_FALSE(fs::exists(store_ + "/schedule.json"));
  // The index file stays as an empty list once its last entry is gone.
  EXPECT_EQ(readFile(userIndex()), "[]\n");
}

TEST_F(Installer, CronWithNoCrontabAndTheLastLine) {
  // The fake starts without a crontab, so the first listing fails with "no crontab for tester";
  // the install must take that as an empty table and go on.
  auto s = installSchedule("cron", target_, store_, "6h", "");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*tools_.crontab, "0 */6 * * * /bin/sh '" + s->Runner + "' # " + s->Label + "\n");
  // The last line goes with crontab -r.
  ASSERT_TRUE(removeSchedule(*s));
  EXPECT_EQ(tools_.count("crontab -r"), 1u);
  EXPECT_FALSE(tools_.crontab);
  // A crontab already gone is no problem.
  tools_.crontab = "*/15 * * * * x # " + s->Label + "\n";
  // The listing still works here and the delete then says there is nothing to delete. The line is
  // gone either way, so the removal counts as done.
  tools_.failWhen = "crontab -r";
  tools_.failText = "no crontab for tester";
  EXPECT_TRUE(removeSchedule(*s));
}

TEST_F(Installer, ACrontabThatCannotBeReadIsNeverReplaced) {
  tools_.crontab = "0 5 * * * /usr/bin/backup\n";
  // This failure says nothing about what the table holds. Taking it for an empty one would replace
  // the user's backup job with a single kelt line.
  tools_.listFailure = "crontabs/tester: Permission denied";
  auto s = installSchedule("cron", target_, store_, "15m", "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "crontab would not take the line: crontabs/tester: Permission denied");
  EXPECT_EQ(tools_.count("crontab -"), 1u);  // only the -l
  EXPECT_EQ(*tools_.crontab, "0 5 * * * /usr/bin/backup\n");
  EXPECT_FALSE(fs::exists(store_ + "/schedule.json"));

  // Nor at removal, where the line stays and so does what it runs: the
  // runner, the record and the index entry, until the line can go.
  tools_.listFailure.clear();
  ASSERT_TRUE(installSchedule("cron", target_, store_, "15m", ""));
  // Keeps the table as installed, so it can be put back after the failing rounds.
  const std::string before = *tools_.crontab;
  const std::string runner = loadSched(store_)->Runner;
  for (const char* failing : {"list", "write"}) {
    SCOPED_TRACE(failing);
    tools_.calls.clear();
    if (std::string_view(failing) == "list") {
      tools_.listFailure = "crontab: cannot read";
    } else {
      tools_.crontab = before + "0 5 * * * /usr/bin/backup\n";
      tools_.failWhen = "crontab -";
      tools_.failText = "crontab: cannot write";
    }
    auto st = removeSchedule(*loadSched(store_));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              std::string(std::string_view(failing) == "list" ? "crontab: cannot read" : "crontab: cannot write") +
                  "; its line is still in the crontab, so the check stays listed and its runner script stays");
    // The record has to outlive a failed removal: it holds the label and the runner path, without
    // which a later try could not find the line or the script.
    EXPECT_TRUE(loadSched(store_));
    EXPECT_TRUE(fs::exists(runner));
    EXPECT_EQ(readIndexAt(userIndex()), std::vector<std::string>{store_});
    tools_.listFailure.clear();
    tools_.failWhen.clear();
  }
  // Once the crontab answers, the removal goes through.
  tools_.crontab = before;
  ASSERT_TRUE(removeSchedule(*loadSched(store_)));
  EXPECT_FALSE(loadSched(store_));
  EXPECT_FALSE(fs::exists(runner));
}

TEST_F(Installer, SystemdUserUnits) {
  auto s = installSchedule("systemd", target_, store_, "30m", "");
  ASSERT_TRUE(s) << s.error().message();
  const std::string base = home_ + "/.config/systemd/user/kelt-" + tagFor(target_);
  EXPECT_EQ(s->Unit, base + ".service");
  EXPECT_EQ(s->Timer, base + ".timer");
  EXPECT_EQ(s->Watch, base + ".path");
  EXPECT_EQ(readFile(s->Unit), serviceUnit(*s));
  // A path unit does not look into subfolders, so the target and every folder below it need a line
  // of their own.
  EXPECT_EQ(readFile(s->Watch), pathUnit(*s, {target_, target_ + "/src"}));
  // The sum of the watched list is kept in the record, so a later refresh can see whether the tree
  // changed without reading the unit file.
  EXPECT_EQ(s->WatchSum, watchSum({target_, target_ + "/src"}));
  // The reload comes first because systemd has to read the new unit files before it can enable
  // them.
  const std::vector<std::string> want = {"systemctl --user daemon-reload",
                                         "systemctl --user enable --now " + s->Label + ".timer",
                                         "systemctl --user enable --now " + s->Label + ".path"};
  EXPECT_EQ(tools_.calls, want);

  // A new folder is picked up after a scheduled run; an unchanged tree
  // rewrites nothing.
  tools_.calls.clear();
  refreshWatch(store_);
  EXPECT_TRUE(tools_.calls.empty());
  fs::create_directories(target_ + "/docs");
  refreshWatch(store_);
  // The new folder changes the sum, so the unit is written anew and its watch is enabled again.
  EXPECT_EQ(tools_.count("systemctl --user enable --now " + s->Label + ".path"), 1u);
  // The folders are in sorted order, so docs comes before src; the sum depends on the order and
  // would differ otherwise.
  EXPECT_EQ(loadSched(store_)->WatchSum, watchSum({target_, target_ + "/docs", target_ + "/src"}));
  EXPECT_NE(readFile(s->Watch).find("PathModified=" + target_ + "/docs\n"), std::string::npos);

  tools_.calls.clear();
  ASSERT_TRUE(removeSchedule(*loadSched(store_)));
  // The service is not disabled by itself: its unit has no [Install] section and is started by the
  // timer or the path unit.
  const std::vector<std::string> gone = {"systemctl --user disable --now " + s->Label + ".timer",
                                         "systemctl --user disable --now " + s->Label + ".path",
                                         "systemctl --user daemon-reload"};
  EXPECT_EQ(tools_.calls, gone);
  for (const auto& f : {s->Unit, s->Timer, s->Watch, s->Runner}) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(Installer, SystemdRefusalsRollBack) {
  struct Case {
    const char* failing;
    const char* want;  // "" when the install stands
  } cases[] = {
      {"systemctl --user daemon-reload",
       "systemctl daemon-reload failed: Failed to connect to bus: No such file or directory"},
      {"systemctl --user enable --now kelt-", "systemctl would not take the timer: Failed to connect to bus: No such "
                                              "file or directory"},
  };
  for (const auto& c : cases) {
    // The second entry is a prefix that fits the timer as well as the path unit. The timer's
    // failure is what ends the install, as its message shows.
    tools_.failWhen = c.failing;
    auto s = installSchedule("systemd", target_, store_, "12h", "");
    ASSERT_FALSE(s) << c.failing;
    EXPECT_EQ(s.error().message(), c.want);
    // The folder may stay, but no unit file may, nor a record or an index entry; otherwise a check
    // that never ran would be listed as installed.
    EXPECT_TRUE(fs::is_empty(home_ + "/.config/systemd/user")) << c.failing;
    EXPECT_FALSE(fs::exists(store_ + "/schedule.json"));
    EXPECT_FALSE(fs::exists(userIndex()));
  }
  // A path unit systemd refuses leaves the timer on its own.
  tools_.failWhen = "systemctl --user enable --now kelt-" + tagFor(target_) + ".path";
  auto s = installSchedule("systemd", target_, store_, "12h", "");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->Watch.empty());
  EXPECT_FALSE(fs::exists(home_ + "/.config/systemd/user/kelt-" + tagFor(target_) + ".path"));
  EXPECT_TRUE(fs::exists(s->Timer));
}

TEST_F(Installer, NoPathUnitWhereNoneCanWatch) {
  // The report is written inside the target. A watch there would see every run's own report as a
  // change and start the next run, so the check is left to the timer.
  auto s = installSchedule("systemd", target_, store_, "1h", target_ + "/report.html");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->Watch.empty());
  EXPECT_EQ(tools_.count("systemctl --user enable --now " + s->Label + ".path"), 0u);
  EXPECT_NE(readFile(s->Runner).find(" --report '" + target_ + "/report.html' >> "), std::string::npos);

  // A path unit cannot name a folder with a backslash: the timer alone.
  const std::string odd = root_ + "/back\\slash";
  fs::create_directories(odd);
  fs::create_directories(root_ + "/.kelt/odd");
  tools_.calls.clear();
  auto t = installSchedule("systemd", odd, root_ + "/.kelt/odd", "1h", "");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_TRUE(t->Watch.empty());
  EXPECT_FALSE(fs::exists(home_ + "/.config/systemd/user/" + t->Label + ".path"));
  EXPECT_EQ(tools_.count("systemctl --user enable --now " + t->Label + ".path"), 0u);
}

TEST_F(Installer, TheMachinesOwnJobs) {
  if (geteuid() != 0) GTEST_SKIP() << "a machine job needs a program only root can replace";
  const std::string safe = safeFolder();
  if (safe.empty()) GTEST_SKIP() << "no temporary folder here is root's alone";
  // An empty file will do for the tool, as the fake systemctl never starts the runner; what counts
  // is who could replace it.
  writeAll(safe + "/kelt", "");
  chmod((safe + "/kelt").c_str(), 0755);
  SetToolPathForTest(safe + "/kelt");
  ownMachine();
  auto sys = installSchedule("systemd", target_, store_, "24h", "");
  ASSERT_TRUE(sys) << sys.error().message();
  EXPECT_TRUE(sys->System);
  // The machine folder serves many targets, so the tag goes into the file names, while a user's
  // record folder is per target and uses plain names.
  EXPECT_EQ(sys->Runner, root_ + "/machine/" + tagFor(target_) + "-run.sh");
  EXPECT_EQ(sys->Log, root_ + "/machine/" + tagFor(target_) + "-scheduled.log");
  EXPECT_EQ(sys->Unit, units_ + "/kelt-" + tagFor(target_) + ".service");
  // No --user here: the machine's job talks to the system's own systemd, and its units go to the
  // system unit folder.
  EXPECT_EQ(tools_.calls.front(), "systemctl daemon-reload");
  EXPECT_EQ(readIndexAt(root_ + "/machine/scheduled.json"), std::vector<std::string>{store_});
  // A machine job is listed in the machine's index alone, so it does not show up twice.
  EXPECT_FALSE(fs::exists(userIndex()));
  tools_.calls.clear();
  ASSERT_TRUE(removeSchedule(*loadSched(store_)));
  EXPECT_EQ(tools_.calls.front(), "systemctl disable --now kelt-" + tagFor(target_) + ".timer");

  // cron takes root's own crontab and is never the machine's job.
  auto cron = installSchedule("cron", target_, store_, "24h", "");
  ASSERT_TRUE(cron) << cron.error().message();
  EXPECT_FALSE(cron->System);
  EXPECT_EQ(*tools_.crontab, "0 3 * * * /bin/sh '" + cron->Runner + "' # " + cron->Label + "\n");
}

TEST_F(Installer, RefusedBeforeAnythingIsWritten) {
  // The folder really exists, so its case is refused for the tab in its name and not because it is
  // missing.
  fs::create_directories(root_ + "/tab\there");
  struct Case {
    std::string kind, target, every, report, want;
  } cases[] = {
      {"cron", target_, "2h", "", "\"2h\" is not one of the intervals this can install"},
      {"launchd", target_, "1h", "", "no scheduler called \"launchd\" on this machine"},
      {"schtasks", target_, "1h", "", "no scheduler called \"schtasks\" on this machine"},
      {"cron", root_ + "/missing", "1h", "",
       "cannot read " + root_ + "/missing: stat " + root_ + "/missing: no such file or directory"},
      {"cron", "/dev/null", "1h", "", "/dev/null is neither a folder nor a file"},
      {"cron", root_ + "/tab\there", "1h", "",
       "the folder path holds a control character ('\\t'), so it cannot be put in a scheduled job: \"" + root_ +
           "/tab\\there\""},
      {"cron", target_, "1h", root_ + "/a\nb",
       "the report page path holds a control character ('\\n'), so it cannot be put in a scheduled job: \"" + root_ +
           "/a\\nb\""},
  };
  // A line feed in a path would end the crontab line or unit setting early and start another,
  // hence the refusal of control characters. The messages show them escaped, as \t and \n, so the
  // error text stays on one line.
  for (const auto& c : cases) {
    auto s = installSchedule(c.kind, c.target, store_, c.every, c.report);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
  }
  // Refusals come before the first tool call and before the home gets its .kelt folder, so there
  // is nothing to roll back.
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_FALSE(fs::exists(home_ + "/.kelt"));
}

TEST_F(Installer, APlantedRecordSteersNoTool) {
  tools_.crontab = "0 5 * * * /usr/bin/backup # kelt 99999999\n";
  // Valid by its form, but not the job made for its target.
  const std::string text = "{\"kind\":\"cron\",\"every\":\"1h\",\"seconds\":3600,\"installed\":\"2026-01-01T00:00:00Z\","
                           "\"runner\":\"" + store_ + "/scheduled-run.sh\",\"log\":\"" + store_ +
                           "/scheduled.log\",\"label\":\"kelt 99999999\",\"target\":\"" + target_ +
                           "\",\"tool\":\"/usr/bin/kelt\",\"store\":\"\"}";
  writeAll(store_ + "/schedule.json", text);
  writeAll(store_ + "/scheduled-run.sh", "#!/bin/sh\n");
  // Loading checks the record's form and no more. Its label does not carry the tag that belongs to
  // its target, and that mismatch is found by the removal.
  auto rec = loadSched(store_);
  ASSERT_TRUE(rec);
  auto st = removeSchedule(*rec);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the record in " + store_ + " names a job kelt did not make, so it was left alone");
  // The label in the record fits the user's backup line. Had it been followed, the removal would
  // have deleted a job of someone else's.
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_EQ(*tools_.crontab, "0 5 * * * /usr/bin/backup # kelt 99999999\n");
  EXPECT_TRUE(fs::exists(store_ + "/scheduled-run.sh"));
  // The record itself is dropped although the call reports an error, while the script it names is
  // left in place.
  EXPECT_FALSE(fs::exists(store_ + "/schedule.json"));
}

TEST_F(Installer, IndexesWrittenAsTheyWere) {
  // A missing index stays null through a removal.
  forgetStore(store_);
  // Forgetting a store when no index exists still writes the file, with null for a list that never
  // was; after real entries have come and gone it holds [] instead.
  EXPECT_EQ(readFile(userIndex()), "null\n");
  rememberStore("/a");
  rememberStore("/b");
  rememberStore("/a");
  // Remembering a store a second time neither repeats it nor moves it to the end.
  EXPECT_EQ(readIndexAt(userIndex()), (std::vector<std::string>{"/a", "/b"}));
  forgetStore("/a");
  forgetStore("/b");
  EXPECT_EQ(readFile(userIndex()), "[]\n");
  struct stat st;
  ASSERT_EQ(stat(userIndex().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Installer, WatchedFolders) {
  const std::string t = root_ + "/tree";
  // More folders than the limit of 4096 paths. The tree's own folder takes one of them, so 4095 of
  // the 5000 subfolders fit and the rest are reported as cut.
  for (int i = 0; i < 5000; ++i) fs::create_directories(t + "/" + std::to_string(i));
  auto [paths, cut] = watchPaths(t);
  EXPECT_EQ(paths.size(), 4096u);
  EXPECT_TRUE(cut);
  EXPECT_EQ(paths[0], t);
  EXPECT_EQ(paths[1], t + "/0");
  EXPECT_EQ(paths[2], t + "/1");

  const std::string u = root_ + "/small";
  for (const char* d : {"b/c", "a", "x\\y", "line\nbreak"}) fs::create_directories(u + "/" + d);
  fs::create_symlink(u + "/a", u + "/link");
  writeAll(u + "/file", "");
  // Files and links are not listed, and neither is a folder whose name holds a backslash or a line
  // feed, which a PathModified line could not name. A parent comes directly before its children.
  EXPECT_EQ(watchPaths(u).first, (std::vector<std::string>{u, u + "/a", u + "/b", u + "/b/c"}));
  EXPECT_FALSE(watchPaths(u).second);
  // When the top folder itself cannot be named the list is empty, which leaves nothing to watch.
  EXPECT_TRUE(watchPaths(u + "/line\nbreak").first.empty());
  // The sum depends on the order of the paths, so the list has to be built in a stable order for
  // sums to be comparable.
  EXPECT_NE(watchSum({"/a", "/b"}), watchSum({"/b", "/a"}));
  EXPECT_EQ(watchSum({"/a"}).size(), 16u);
}

TEST_F(Installer, OnlyRootCanReplaceAMachineJobsProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the test's files";
  const std::string safe = safeFolder();
  if (safe.empty()) GTEST_SKIP() << "no temporary folder here is root's alone";
  const std::string d = safe + "/bin";
  fs::create_directories(d);
  writeAll(d + "/kelt", "");
  chmod(d.c_str(), 0755);
  chmod((d + "/kelt").c_str(), 0755);
  EXPECT_FALSE(othersCanReplace(d + "/kelt"));
  // The last digit 7 gives everyone write access to the file, so its contents could be swapped
  // without touching the folder.
  chmod((d + "/kelt").c_str(), 0757);
  EXPECT_TRUE(othersCanReplace(d + "/kelt"));
  chmod((d + "/kelt").c_str(), 0755);
  // The file is back to 0755, but whoever can write to its folder can rename another file over it,
  // so the folder has to be checked as well.
  chmod(d.c_str(), 0777);
  EXPECT_TRUE(othersCanReplace(d + "/kelt"));
  chmod(d.c_str(), 01777);  // sticky: others cannot take root's name away
  EXPECT_FALSE(othersCanReplace(d + "/kelt"));
  chmod(d.c_str(), 0755);
  // The folder is strict again, so the answer now rests on the owner alone: an owner other than
  // root can change the mode and then the contents, whatever the mode says at the moment.
  ASSERT_EQ(chown((d + "/kelt").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(othersCanReplace(d + "/kelt"));
}

// The units as written are what systemd's own tools accept, odd paths and
// all, checked on copies under a root of the test's own.
TEST_F(Installer, UnitsTheSystemdToolsAccept) {
  for (const char* tool : {"/usr/bin/systemd-analyze", "/usr/bin/systemctl"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "no " << tool << " on this machine";
  }
  // A space, a percent sign and a dollar sign: each means something in a unit file and has to
  // survive the escaping.
  const std::string odd = root_ + "/a b%c$d";
  fs::create_directories(odd + "/inner");
  auto s = installSchedule("systemd", odd, store_, "15m", "");
  ASSERT_TRUE(s) << s.error().message();
  // The layout systemctl expects below --root, which lets it make and remove links without a
  // running systemd and without touching the machine's units.
  const std::string sys = root_ + "/sysroot/etc/systemd/system";
  fs::create_directories(sys);
  std::vector<std::string> names;
  for (const auto& f : {s->Unit, s->Timer, s->Watch}) {
    fs::copy_file(f, sys + "/" + fs::path(f).filename().string());
    names.push_back(sys + "/" + fs::path(f).filename().string());
  }
  // The units name a man page as documentation; --man=no keeps verify from failing on a machine
  // where that page is not installed.
  std::vector<std::string> verify = {"verify", "--man=no"};
  verify.insert(verify.end(), names.begin(), names.end());
  auto v = platform::RunCapture("/usr/bin/systemd-analyze", verify, std::chrono::seconds(60));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->ok()) << v->output;
  const std::string timer = s->Label + ".timer", path = s->Label + ".path";
  auto on = platform::RunCapture("/usr/bin/systemctl", {"--root=" + root_ + "/sysroot", "enable", timer, path},
                                 std::chrono::seconds(60));
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->ok()) << on->output;
  // These links come from the WantedBy lines, so they show that the [Install] sections are read as
  // meant.
  EXPECT_TRUE(fs::is_symlink(sys + "/timers.target.wants/" + timer));
  EXPECT_TRUE(fs::is_symlink(sys + "/paths.target.wants/" + path));
  auto off = platform::RunCapture("/usr/bin/systemctl", {"--root=" + root_ + "/sysroot", "disable", timer, path},
                                  std::chrono::seconds(60));
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->ok()) << off->output;
  EXPECT_FALSE(fs::exists(sys + "/timers.target.wants/" + timer));
}

// The runner under /bin/sh: the tool gets exactly its arguments and the
// scheduled marker, and an oversized log is emptied before the run.
TEST_F(Installer, TheRunnerRunsTheToolOnTheTargetAsThemselves) {
  // One path with a space, both quotes, a dollar sign, a backquote, a backslash and a percent
  // sign, used for the tool, target, log, report and runner alike.
  const std::string odd = root_ + "/a b'c\"d$e`f\\g%h";
  fs::create_directories(odd + "/target");
  const std::string seen = root_ + "/seen";
  writeAll(odd + "/tool", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + seen +
                              "\necho \"KELT_SCHEDULED=$KELT_SCHEDULED\" >> " + seen + "\necho ran\n");
  chmod((odd + "/tool").c_str(), 0755);
  sched s;
  s.Tool = odd + "/tool";
  s.Target = odd + "/target";
  s.Log = odd + "/scheduled.log";
  s.Report = odd + "/page.html";
  s.Runner = odd + "/scheduled-run.sh";
  s.Seconds = 900;
  s.Label = "kelt 0123abcd";
  writeAll(s.Runner, runnerScript(s));
  // One byte more than 4 MiB, which is 4194304.
  writeAll(s.Log, std::string(4194305, 'x'));

  // The command of the crontab line, as cron hands it to the shell.
  std::string line = crontabLine(s);
  std::string command = line.substr(std::string("*/15 * * * * ").size());
  // Cuts at the last " # ", so that the label comment goes and the quoted path before it stays
  // whole.
  command = command.substr(0, command.rfind(" # "));
  std::string unescaped;
  for (size_t i = 0; i < command.size(); ++i) {
    // cron drops a backslash that stands before a percent sign and leaves others: g\%h becomes
    // g%h, while the backslash in f\g stays.
    if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') continue;
    unescaped += command[i];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", unescaped.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child at once, so the copied test program does
    // not go on to run tests or cleanup of its own.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(seen), "[" + s.Target + "]\n[--report]\n[" + s.Report + "]\nKELT_SCHEDULED=1\n");
  // Nothing of the old log is left. The runner starts each entry with an empty line, hence the
  // leading line feed.
  EXPECT_EQ(readFile(s.Log), "\nran\n");
}

// The runner appends to its log only when the log is a plain file of the
// account's own (or not there yet): a link planted where the log goes
// would otherwise aim each run's report, or the emptying of a long log,
// at any file the account can write.
TEST_F(Installer, TheRunnerWritesOnlyItsOwnPlainLog) {
  const std::string dir = root_ + "/run";
  fs::create_directories(dir);
  const std::string victim = root_ + "/victim";
  sched s;
  s.Tool = dir + "/tool";
  s.Target = target_;
  s.Log = dir + "/scheduled.log";
  s.Runner = dir + "/scheduled-run.sh";
  writeAll(s.Tool, "#!/bin/sh\necho ran\n");
  chmod(s.Tool.c_str(), 0755);
  writeAll(s.Runner, runnerScript(s));
  // Longer than the size at which the runner empties a log, so an emptying that followed the link
  // would show as a shorter victim.
  const std::string big(5000000, 'v');
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool runs;
  } cases[] = {
      {"no log yet", [] {}, true},
      {"its own log", [&] { writeAll(s.Log, "before\n"); }, true},
      {"a link to another file", [&] { fs::create_symlink(victim, s.Log); }, false},
      {"a link to nothing", [&] { fs::create_symlink(root_ + "/nothing", s.Log); }, false},
      {"a folder", [&] { fs::create_directories(s.Log); }, false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(s.Log.c_str(), 0600), 0); }, false},
      {"another account's file",
       [&] {
         writeAll(s.Log, "");
         ASSERT_EQ(chown(s.Log.c_str(), 65534, 65534), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another account takes root, so this case is passed over for others.
    if (std::string_view(c.name) == "another account's file" && geteuid() != 0) continue;
    // Takes away what the last case planted, be it a file, a folder or a link; a link is removed
    // itself and its target is left alone.
    fs::remove_all(s.Log);
    fs::remove(root_ + "/nothing");
    writeAll(victim, big);
    c.plant();
    const std::string before = fs::is_regular_file(s.Log) ? readFile(s.Log) : "";
    // Opening a pipe for writing blocks until someone reads it, so a runner that opened the log
    // before checking it would hang in the pipe case; the time limit turns that into a failure.
    auto r = platform::RunCapture("/bin/sh", {s.Runner}, std::chrono::seconds(30));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok(), c.runs) << r->output;
    EXPECT_EQ(fs::file_size(victim), big.size());
    // Appending through a dangling link would have created this file.
    EXPECT_FALSE(fs::exists(root_ + "/nothing"));
    if (c.runs) {
      // The earlier text stays in front, so a log of normal size is appended to and not replaced.
      EXPECT_EQ(readFile(s.Log), before + "\nran\n");
    } else {
      // A refused run ends with a failing status and says why on its output, since it has no log
      // it may write the reason to.
      EXPECT_NE(r->output.find("is not a plain file of this account, so the scheduled check did not run"),
                std::string::npos)
          << r->output;
    }
  }
}

}  // namespace
}  // namespace schedule

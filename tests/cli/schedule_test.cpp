// setup and watch as a user meets them: every run is the built program as
// the unprivileged account, with a home folder of the test's own, so no
// test reaches the machine's crontab, its units or its records.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/keltrun.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Ran;

enum class Input { kDevNull, kFile, kPipe, kClosed };

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-cli-sched-XXXXXX").string();
    root_ = mkdtemp(t.data());
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/proj/sub");
    chmod(root_.c_str(), 0755);
    testsupport::HandOver(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> env() const { return testsupport::KeltEnv(home_, {"USER=tester"}); }

  // Runs kelt with args in the home folder, standard input as asked.
  Ran run(const std::vector<std::string>& args, Input in = Input::kDevNull, const std::string& text = "") {
    int fd = testsupport::kNullInput;
    switch (in) {
      case Input::kDevNull: break;
      case Input::kFile: {
        const std::string file = root_ + "/stdin";
        std::ofstream(file, std::ios::binary) << text;
        fd = open(file.c_str(), O_RDONLY);
        break;
      }
      case Input::kPipe: {
        // The answers wait in the pipe, which ends once they are read.
        int feed[2];
        EXPECT_EQ(pipe(feed), 0);
        EXPECT_EQ(write(feed[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(feed[1]);
        fd = feed[0];
        break;
      }
      case Input::kClosed: fd = testsupport::kClosedInput; break;
    }
    return testsupport::RunKelt(args, home_, env(), fd);
  }

  // One question of a run on a terminal: when the output so far shows
  // prompt, keys are typed.
  struct Typed {
    std::string prompt, keys;
  };
  // Runs kelt with args on a pseudo-terminal of its own, typing at each
  // prompt in turn. With offerSystemd the child gets a private mount of
  // /run/systemd holding an empty system folder, so this machine looks
  // booted with systemd to it alone (root only; nothing outside the child
  // sees the mount). The output has the terminal's echo, without CRs.
  Ran runOnTerminal(const std::vector<std::string>& args, const std::vector<Typed>& typed, bool offerSystemd) {
    const std::vector<std::string> envs = env();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (offerSystemd && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                           mount("kelt-test", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
                           mkdir("/run/systemd/system", 0755) != 0)) {
        _exit(121);
      }
      if (!testsupport::dropRights()) _exit(122);
      if (chdir(home_.c_str()) != 0) _exit(120);
      testsupport::execWith(testsupport::KeltArgv(args), envs);
    }
    Ran r;
    EXPECT_GT(pid, 0);
    if (pid < 0) return r;
    size_t next = 0, seen = 0;  // the next answer, and how much output it has looked at
    pollfd fd = {master, POLLIN, 0};
    while (poll(&fd, 1, 120000) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') r.out += buf[i];
      }
      if (next < typed.size()) {
        const size_t at = r.out.find(typed[next].prompt, seen);
        if (at != std::string::npos) {
          seen = at + typed[next].prompt.size();
          EXPECT_EQ(write(master, typed[next].keys.data(), typed[next].keys.size()),
                    static_cast<ssize_t>(typed[next].keys.size()));
          ++next;
        }
      }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(next, typed.size()) << "not every question was asked:\n" << r.out;
    return r;
  }

  // Nothing of a schedule was left in the home folder.
  void expectNothingInstalled() {
    EXPECT_FALSE(fs::exists(home_ + "/.kelt/scheduled.json"));
    EXPECT_FALSE(fs::exists(home_ + "/.config/systemd/user") && !fs::is_empty(home_ + "/.config/systemd/user"));
    for (const auto& p : fs::recursive_directory_iterator(home_)) {
      EXPECT_NE(p.path().filename(), "schedule.json") << p.path();
    }
  }

  std::string root_, home_;
};

TEST_F(Schedule, WatchRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"watch"}, 2, "kelt: watch takes one folder: kelt watch <path>\n"},
      // --yes takes the folder as its value and leaves no folder word.
      {{"watch", "--yes", "proj"}, 2, "kelt: watch takes one folder: kelt watch <path>\n"},
      {{"watch", "missing"}, 2,
       "kelt: cannot read " + home_ + "/missing, so there is nothing to watch: stat " + home_ +
           "/missing: no such file or directory\n"},
      {{"watch", "proj", "--every=2h", "--yes"}, 2, "kelt: --every takes one of 15m, 30m, 1h, 6h, 12h, 24h\n"},
      {{"watch", "proj", "--yes", "--schedule=launchd"}, 2, "kelt: no scheduler called \"launchd\" on this machine\n"},
      {{"watch", "proj", "--stop", "--every=bad"}, 2, "kelt: " + home_ + "/proj is not being watched on a schedule\n"},
      {{"watch", "--bogus", "proj"}, 2, "flag provided but not defined: -bogus\nUsage of watch:\n"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  expectNothingInstalled();
}

// systemctl without a user manager refuses, and the install takes back all
// it wrote but the runner script.
TEST_F(Schedule, WatchWithSystemdAndNoUserManager) {
  if (access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "no systemctl on this machine";
  const Ran r = run({"watch", "proj", "--schedule=systemd", "--every=15m", "--yes"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("kelt: systemctl daemon-reload failed: ")) << r.err;
  expectNothingInstalled();
}

TEST_F(Schedule, ListsWithNothingInstalled) {
  Ran r = run({"watch", "--list", "proj"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\n  nothing is watched on a schedule\n  point it at something: kelt watch <folder>\n\n");
  r = run({"setup", "--status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\n  Nothing is scheduled\n  run 'kelt setup' to put a check on a clock\n\n");
  r = run({"setup", "--remove"});
  EXPECT_EQ(r.out, "\n  nothing is scheduled\n\n");
  r = run({"setup", "--list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("  build          A build pipeline or CI runner"), std::string::npos);
  EXPECT_NE(r.out.find("no schedule"), std::string::npos);
  r = run({"status"});
  EXPECT_NE(r.out.find("run 'kelt setup' to start one"), std::string::npos);
}

// A check recorded by hand: the listings show it, and its removal says
// what could not be taken out.
TEST_F(Schedule, AnInstalledCheckIsListedAndRemoved) {
  const std::string target = home_ + "/proj";
  const std::string store = home_ + "/.kelt/rec";
  fs::create_directories(store);
  // The tag of the target: the first 8 hex digits of its path's SHA-256.
  FILE* p = popen(("printf %s '" + target + "' | sha256sum").c_str(), "r");
  char hex[65] = {};
  ASSERT_EQ(fread(hex, 1, 64, p), 64u);
  pclose(p);
  const std::string tag(hex, 8);
  std::ofstream(store + "/schedule.json")
      << "{\"kind\":\"cron\",\"every\":\"1h\",\"seconds\":3600,\"installed\":\"2026-03-05T09:07:00Z\","
         "\"runner\":\"" + store + "/scheduled-run.sh\",\"log\":\"" + store + "/scheduled.log\",\"label\":\"kelt " +
             tag + "\",\"target\":\"" + target + "\",\"tool\":\"/usr/local/bin/kelt\",\"store\":\"" + store + "\"}";
  std::ofstream(store + "/scheduled-run.sh") << "#!/bin/sh\n";
  std::ofstream(home_ + "/.kelt/scheduled.json") << "[\"" + store + "\"]";
  if (geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(home_ + "/.kelt")) {
      (void)chown(e.path().c_str(), testsupport::kNobody, testsupport::kNobody);
    }
    (void)chown((home_ + "/.kelt").c_str(), testsupport::kNobody, testsupport::kNobody);
  }

  Ran r = run({"setup", "--status"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "\n  Scheduled checks\n\n    " + target + "\n      runs           every hour, using cron\n"
                   "      job            your crontab, marked '# kelt " + tag + "'\n      log            " + store +
                   "/scheduled.log\n      last answer    never. It has not run yet\n\n");
  r = run({"watch", "--list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("timer belongs to this account, never run yet"), std::string::npos) << r.out;

  // Declining, or the end of input, removes nothing.
  r = run({"setup", "--remove"}, Input::kFile, "n\n");
  EXPECT_NE(r.out.find("nothing removed"), std::string::npos);
  EXPECT_TRUE(fs::exists(store + "/schedule.json"));

  // This machine has no crontab to take the line out of: the check is
  // kept in the crontab, and its record goes.
  r = run({"setup", "--remove", "--yes"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("    kept " + target + ": no reason given\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the records of what each folder held are untouched"), std::string::npos);
  EXPECT_EQ(r.err, "kelt: 1 could not be removed\n");
  EXPECT_FALSE(fs::exists(store + "/schedule.json"));
}

TEST_F(Schedule, SetupAdviceAndRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Input in;
    std::string text;
    int code;
    std::string outHas, err;
  } cases[] = {
      {"build advice", {"setup", "--where=build"}, Input::kDevNull, "", 0, "  What to do here\n", ""},
      {"advice only", {"setup", "--where=endpoint", "--no-schedule"}, Input::kDevNull, "", 0, "  Worth knowing\n", ""},
      {"no console", {"setup", "--where=source"}, Input::kFile, "", 0,
       "    kelt setup --where=source --path=<folder> --every=12h --yes\n", ""},
      {"yes alone", {"setup", "--yes"}, Input::kDevNull, "", 2, "",
       "kelt: setup needs --where=<spot> when --yes says nobody is there to answer, run 'kelt setup --list' to see "
       "them\n"},
      {"quiet", {"setup", "--yes", "--schedule=none"}, Input::kDevNull, "", 0, "", ""},
      {"bare word", {"setup", "source"}, Input::kDevNull, "", 2, "", "kelt: unknown option \"source\" for setup\n"},
      {"value apart", {"setup", "--where", "source"}, Input::kDevNull, "", 2, "",
       "kelt: unknown option \"--where\" for setup\n"},
      {"no such spot", {"setup", "--where=moon"}, Input::kDevNull, "", 2, "",
       "kelt: no such spot \"moon\". Run 'kelt setup --list' to see them\n"},
      {"runner not here", {"setup", "--where=source", "--schedule=launchd", "--yes"}, Input::kDevNull, "", 2,
       "  What it compares against\n", "kelt: this machine has no job runner called \"launchd\"\n"},
      {"menu 3abc", {"setup"}, Input::kPipe, "3abc\n", 0, "  A build pipeline or CI runner\n", ""},
      {"menu 0", {"setup"}, Input::kPipe, "0\n", 2, "Pick a number", "kelt: \"0\" is not one of the numbers above\n"},
      {"menu 9", {"setup"}, Input::kFile, "9\n", 2, "", "kelt: \"9\" is not one of the numbers above\n"},
      {"menu x", {"setup"}, Input::kFile, " x \n", 2, "", "kelt: \"x\" is not one of the numbers above\n"},
      {"menu enter", {"setup"}, Input::kPipe, "\n", 0, "press enter to stop: \n", ""},
      {"menu end", {"setup"}, Input::kDevNull, "", 0, "press enter to stop: \n", ""},
      {"menu closed", {"setup"}, Input::kClosed, "", 0, "press enter to stop: \n", ""},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, c.in, c.text);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << c.name << "\n" << r.out;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
  expectNothingInstalled();
}

// The wizard on a real terminal: the menu, the folder question and the
// install question read from it, and Ctrl-D (the terminal's end of input)
// answers no.
TEST_F(Schedule, WizardOnATerminal) {
  Ran r = runOnTerminal({"setup"}, {{"Pick a number, or press enter to stop: ", "3abc\n"}}, false);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("press enter to stop: 3abc\n\n  A build pipeline or CI runner\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  What to do here\n"), std::string::npos);

  r = runOnTerminal({"setup"}, {{"Pick a number, or press enter to stop: ", "\x04"}}, false);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("press enter to stop: \n")) << r.out;

  if (geteuid() != 0) GTEST_SKIP() << "offering a runner to the child alone needs a private mount, so root";
  const std::string proj = home_ + "/proj";
  // Enter takes the guessed folder; Ctrl-D at the install question writes nothing.
  r = runOnTerminal({"setup", "--where=source"},
                    {{"Which folder should it watch? [" + home_ + "] ", "proj\n"}, {"Install it? (Y/n) [y] ", "\x04"}},
                    true);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  What this will do\n  Check " + proj + " twice a day, using a systemd"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Install it? (Y/n) [y] \n\n  nothing written\n\n")) << r.out;
  expectNothingInstalled();
}

TEST_F(Schedule, SetupSetsAndClearsTheCopiesFolder) {
  Ran r = run({"setup", "--yes", "--witness=" + home_ + "/copies"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  COPIES  every receipt will also be written to\n          " + home_ +
                       "/copies\n          one place to collect them, and it makes the check instant\n\n");
  r = run({"setup", "--no-witness", "--where=build"});
  EXPECT_TRUE(r.out.starts_with("\n  off-machine copies switched off\n\n")) << r.out;
}

}  // namespace

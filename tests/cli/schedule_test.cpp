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
#include <functional>
#include <fstream>
#include <optional>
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
    // The machine's crontab tool, when there is one, writes only to a
    // spool of the test's own, made like the real one.
    spool_.emplace();
  }
  void TearDown() override { fs::remove_all(root_); }

  static constexpr const char* kCrontab = testsupport::PrivateSpool::kTool;
  bool realCrontabInReach() const { return spool_->realCrontabInReach(); }

  // Runs kelt with args in the home folder as the unprivileged account,
  // standard input from in (a descriptor handed over, or a k...Input
  // value). As root the child first takes a mount namespace of its own in
  // which the machine's log is out of reach, the crontab spool is the
  // test's own, and prep (run as root) plants what the run should meet.
  Ran runPrivate(const std::vector<std::string>& args, int in, const std::function<bool()>& prep = nullptr) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    const std::vector<std::string> envs = env();
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
        testsupport::hideTheLog();
        if (!spool_->Enter()) _exit(121);
        if (prep && !prep()) _exit(123);
        if (!testsupport::dropRights()) _exit(122);
      }
      if (chdir(home_.c_str()) != 0) _exit(120);
      if (in >= 0) {
        dup2(in, 0);
      } else if (in == testsupport::kNullInput) {
        dup2(open("/dev/null", O_RDONLY), 0);
      } else if (in == testsupport::kClosedInput) {
        close(0);
      }
      dup2(out[1], 1);
      dup2(err[1], 2);
      testsupport::execWith(testsupport::KeltArgv(args), envs);
    }
    if (in >= 0) close(in);
    close(out[1]);
    close(err[1]);
    return testsupport::collect(pid, out[0], err[0]);
  }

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
    return runPrivate(args, fd);
  }

  // One question of a run on a terminal: when the output so far shows
  // prompt, keys are typed.
  // An optional one is answered each time it shows up, or never: a
  // question that depends on where the checkout lies (a WAIT before an
  // install), not on what the test tries.
  struct Typed {
    std::string prompt, keys;
    bool optional = false;
  };
  // Runs kelt with args on a pseudo-terminal of its own, typing at each
  // prompt in turn. As root the child takes a mount namespace of its own
  // in which the crontab spool is the test's own; with offerSystemd it
  // also gets a private mount of /run/systemd holding an empty system
  // folder, so this machine looks booted with systemd to it alone (nothing
  // outside the child sees the mounts). The output has the terminal's
  // echo, without CRs.
  Ran runOnTerminal(const std::vector<std::string>& args, const std::vector<Typed>& typed, bool offerSystemd) {
    const std::vector<std::string> envs = env();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (geteuid() == 0 && (unshare(CLONE_NEWNS) != 0 || !spool_->Enter())) _exit(121);
      if (offerSystemd && (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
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
    std::vector<const Typed*> required;
    for (const auto& t : typed) {
      if (!t.optional) required.push_back(&t);
    }
    size_t next = 0, seen = 0;  // the next answer, and how much output it has looked at
    std::vector<size_t> optionalSeen(typed.size(), 0);
    auto type = [&](const std::string& keys) {
      EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    pollfd fd = {master, POLLIN, 0};
    while (poll(&fd, 1, 120000) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') r.out += buf[i];
      }
      for (size_t k = 0; k < typed.size(); ++k) {
        if (!typed[k].optional) continue;
        for (size_t at; (at = r.out.find(typed[k].prompt, optionalSeen[k])) != std::string::npos;) {
          optionalSeen[k] = at + typed[k].prompt.size();
          type(typed[k].keys);
        }
      }
      if (next < required.size()) {
        const size_t at = r.out.find(required[next]->prompt, seen);
        if (at != std::string::npos) {
          seen = at + required[next]->prompt.size();
          type(required[next]->keys);
          ++next;
        }
      }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(next, required.size()) << "not every question was asked:\n" << r.out;
    return r;
  }

  // The tag of a target: the first 8 hex digits of its path's SHA-256
  // (and the first 16 with digits 16).
  static std::string tagOf(const std::string& target, size_t digits = 8) {
    FILE* p = popen(("printf %s '" + target + "' | sha256sum").c_str(), "r");
    char hex[65] = {};
    EXPECT_EQ(fread(hex, 1, 64, p), 64u);
    pclose(p);
    return std::string(hex, digits);
  }

  // Runs kelt with args as the unprivileged account while the machine
  // folder holds, in a mount of the child's own, root's cron check of
  // home/proj (root only: nothing outside the child sees the folder).
  Ran runBesideRootsCheck(const std::vector<std::string>& args) {
    const std::string target = home_ + "/proj";
    return runPrivate(args, testsupport::kNullInput, [&] {
      if (mount("kelt-test", "/var/lib", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return false;
      const std::string machine = "/var/lib/kelt", tag = tagOf(target);
      const std::string store = machine + "/records/" + tagOf(target, 16) + "-proj";
      fs::create_directories(store);
      std::ofstream(store + "/schedule.json")
          << "{\"kind\":\"cron\",\"every\":\"24h\",\"seconds\":86400,\"installed\":\"2026-03-05T09:07:00Z\","
             "\"runner\":\"" + machine + "/" + tag + "-run.sh\",\"log\":\"" + machine + "/" + tag +
                 "-scheduled.log\",\"label\":\"kelt " + tag + "\",\"target\":\"" + target +
                 "\",\"tool\":\"/usr/local/bin/kelt\",\"store\":\"" + store + "\"}";
      std::ofstream(machine + "/" + tag + "-run.sh") << "#!/bin/sh\n";
      std::ofstream(machine + "/scheduled.json") << "[\"" + store + "\"]";
      return true;
    });
  }
  // A cron check of home/proj recorded by hand in home/.kelt/rec, as the
  // account's own; gives the target's tag.
  std::string plantCheck() {
    const std::string target = home_ + "/proj";
    const std::string store = home_ + "/.kelt/rec";
    fs::create_directories(store);
    const std::string tag = tagOf(target);
    std::ofstream(store + "/schedule.json")
        << "{\"kind\":\"cron\",\"every\":\"1h\",\"seconds\":3600,\"installed\":\"2026-03-05T09:07:00Z\","
           "\"runner\":\"" + store + "/scheduled-run.sh\",\"log\":\"" + store + "/scheduled.log\",\"label\":\"kelt " +
               tag + "\",\"target\":\"" + target + "\",\"tool\":\"/usr/local/bin/kelt\",\"store\":\"" + store + "\"}";
    std::ofstream(store + "/scheduled-run.sh") << "#!/bin/sh\n";
    std::ofstream(home_ + "/.kelt/scheduled.json") << "[\"" + store + "\"]";
    testsupport::HandOver(home_);
    return tag;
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
  std::optional<testsupport::PrivateSpool> spool_;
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
  const std::string tag = plantCheck();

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

  if (realCrontabInReach()) GTEST_SKIP() << "removing would reach this account's real crontab";
  r = run({"setup", "--remove", "--yes"});
  EXPECT_NE(r.out.find("the records of what each folder held are untouched"), std::string::npos);
  EXPECT_FALSE(fs::exists(store + "/schedule.json"));
  if (access(kCrontab, X_OK) == 0) {
    // The test's own spool holds no crontab, so there is nothing to take out.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    gone " + target + "\n"), std::string::npos) << r.out;
    return;
  }
  // This machine has no crontab tool, so no crontab to take the line out
  // of: the problem is told, and the record goes.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("    kept " + target + ": no reason given\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kelt: 1 could not be removed\n");
}

// The machine's own crontab tool against a spool of the test's own: the
// line goes in and out, and a crontab the account cannot read keeps the
// check listed rather than leaving a line that runs nothing.
TEST_F(Schedule, CronThroughTheRealCrontab) {
  if (access(kCrontab, X_OK) != 0) GTEST_SKIP() << "this machine has no crontab tool";
  if (geteuid() != 0) GTEST_SKIP() << "a spool of the test's own needs a private mount, so root";
  if (spool_->path().empty()) {
    GTEST_SKIP() << "the crontab tool has no spool (" << testsupport::PrivateSpool::kSpool << ") to stand in for";
  }
  const std::string target = home_ + "/proj", tag = tagOf(target);
  const std::string line = "0 * * * * /bin/sh '";
  const std::string tab = spool_->path() + "/nobody";

  Ran r = run({"watch", "proj", "--schedule=cron", "--every=1h", "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("WATCHING  " + target + ", checked every hour"), std::string::npos) << r.out;
  const std::string text = testsupport::readFile(tab);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find("' # kelt " + tag + "\n"), std::string::npos) << text;

  // A crontab the account cannot read: the line stays, and so does the
  // check in the listings.
  ASSERT_EQ(chmod(tab.c_str(), 0), 0);
  r = run({"watch", "proj", "--stop"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("its line is still in the crontab, so the check stays listed"), std::string::npos) << r.err;
  EXPECT_NE(run({"watch", "--list"}).out.find(target), std::string::npos);
  ASSERT_EQ(chmod(tab.c_str(), 0600), 0);
  EXPECT_NE(testsupport::readFile(tab).find("# kelt " + tag), std::string::npos);

  r = run({"watch", "proj", "--stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("STOPPED  " + target + " is no longer checked on a schedule"), std::string::npos) << r.out;
  EXPECT_EQ(fs::exists(tab) ? testsupport::readFile(tab).find("# kelt " + tag) : std::string::npos, std::string::npos);
  EXPECT_NE(run({"watch", "--list"}).out.find("nothing is watched on a schedule"), std::string::npos);
}

// Root's cron check, seen by another account: listed as the machine's,
// in root's crontab, and never offered for removal.
TEST_F(Schedule, RootsCheckSeenByAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "a machine folder of the test's own needs a private mount, so root";
  const std::string target = home_ + "/proj", tag = tagOf(target);
  Ran r = runBesideRootsCheck({"watch", "--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("timer belongs to the whole machine, never run yet"), std::string::npos) << r.out;
  r = runBesideRootsCheck({"setup", "--status"});
  EXPECT_NE(r.out.find("      job            root's crontab, marked '# kelt " + tag + "'\n"), std::string::npos) << r.out;
  r = runBesideRootsCheck({"setup", "--remove", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  These belong to the whole machine, so only root can remove them:\n\n    " + target +
                       "  once a day, cron\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing of this account's is scheduled"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
  r = runBesideRootsCheck({"watch", "proj", "--stop"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("kelt: that timer belongs to the whole machine, so removing it needs an administrator:\n"
                                "  sudo "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(" watch " + target + " --stop\n")) << r.err;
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
      // Without a terminal the menu is never shown, so nothing waits for
      // an answer; a pipe that stays open is tried below.
      {"no menu on a pipe", {"setup"}, Input::kPipe, "3\n", 0, "    kelt setup --where=<spot>\n", ""},
      {"no menu on a file", {"setup"}, Input::kFile, "3\n", 0, "  No spot picked\n", ""},
      {"no menu on the null device", {"setup"}, Input::kDevNull, "", 0, "  No spot picked\n", ""},
      {"no menu, no input", {"setup"}, Input::kClosed, "", 0, "  No spot picked\n", ""},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args, c.in, c.text);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Pick a number"), std::string::npos) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
  expectNothingInstalled();
}

// A pipe whose writer never closes it: setup asks nothing without a
// terminal, so neither the menu nor the removal question waits on it.
TEST_F(Schedule, NothingWaitsOnAPipeThatStaysOpen) {
  struct Case {
    std::vector<std::string> args;
    std::string outHas;
  } cases[] = {
      {{"setup"}, "  No spot picked\n"},
      {{"setup", "--where=source"}, "  No schedule installed\n"},
      {{"setup", "--remove"}, "nothing removed: nobody is there to answer, so add --yes to remove them"},
  };
  plantCheck();
  for (const auto& c : cases) {
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const Ran r = runPrivate(c.args, feed[0]);
    close(feed[1]);
    EXPECT_EQ(r.code, 0) << c.args.back() << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::exists(home_ + "/.kelt/rec/schedule.json"));
}

// The wizard on a real terminal: the menu, the folder question and the
// install question read from it, and Ctrl-D (the terminal's end of input)
// answers no.
TEST_F(Schedule, WizardOnATerminal) {
  Ran r = runOnTerminal({"setup"}, {{"Pick a number, or press enter to stop: ", "3abc\n"}}, false);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("press enter to stop: 3abc\n\n  A build pipeline or CI runner\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  What to do here\n"), std::string::npos);

  struct Menu {
    std::string keys;
    int code;
    std::string outEnd, err;
  } menus[] = {
      {"\x04", 0, "press enter to stop: \n", ""},
      {"\n", 0, "press enter to stop: \n\n", ""},
      {"0\n", 2, "press enter to stop: 0\n", "kelt: \"0\" is not one of the numbers above\n"},
      {"9\n", 2, "press enter to stop: 9\n", "kelt: \"9\" is not one of the numbers above\n"},
      {" x \n", 2, "press enter to stop:  x \n", "kelt: \"x\" is not one of the numbers above\n"},
  };
  for (const auto& m : menus) {
    r = runOnTerminal({"setup"}, {{"Pick a number, or press enter to stop: ", m.keys}}, false);
    EXPECT_EQ(r.code, m.code) << m.keys << r.out;
    // The terminal carries standard error too.
    EXPECT_TRUE(r.out.ends_with(m.outEnd + m.err)) << m.keys << "\n" << r.out;
  }

  if (geteuid() != 0) GTEST_SKIP() << "offering a runner to the child alone needs a private mount, so root";
  const std::string proj = home_ + "/proj";
  // Enter takes the guessed folder; Ctrl-D at the install question writes nothing.
  // Where the checkout lies (a temporary folder, one this account can
  // write) may add a WAIT question before the install question.
  r = runOnTerminal({"setup", "--where=source"},
                    {{"Which folder should it watch? [" + home_ + "] ", "proj\n"},
                     {"Install it anyway? (y/N) [n] ", "y\n", true},
                     {"Install it? (Y/n) [y] ", "\x04"}},
                    true);
  EXPECT_EQ(r.code, 0) << r.out;
  // Either runner may be the one offered: the child's own systemd, or cron
  // where the machine has it.
  const std::string plan = "  What this will do\n  Check " + proj + " twice a day, using ";
  EXPECT_TRUE(r.out.find(plan + "a systemd") != std::string::npos || r.out.find(plan + "cron") != std::string::npos)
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

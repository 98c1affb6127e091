// The built program driven the way a user drives it: in a folder of the
// test's own with its own home, as an unprivileged account when the suite
// runs as root, and with the machine's log out of reach so no run of a
// test leaves a line in it.
#ifndef KELT_TESTS_SUPPORT_KELTRUN_H_
#define KELT_TESTS_SUPPORT_KELTRUN_H_

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/unprivileged.h"

namespace testsupport {

namespace fs = std::filesystem;

// Where the machine's log can be reached by a program that writes to it.
inline bool logReachable() {
  struct stat st;
  return stat("/dev/log", &st) == 0 || stat("/run/systemd/journal/socket", &st) == 0;
}

// In a mount namespace of the child's own, covers the log's sockets and
// files, so neither the writer nor the reader of the log finds it.
inline void hideTheLog() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  for (const char* d : {"/run/systemd/journal", "/run/log/journal", "/var/log/journal"}) {
    struct stat st;
    if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) mount("tmpfs", d, "tmpfs", 0, "size=64k");
  }
  struct stat st;
  if (stat("/dev/log", &st) == 0) mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
}

// Whether a child can run kelt here without reaching the machine's log.
inline bool logCanBeHidden() {
  if (!logReachable()) return true;
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(1);
    hideTheLog();
    _exit(logReachable() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// While it lives, no process started from this one can make a file larger
// than bytes: a write past it fails (EFBIG, the signal it would raise
// ignored), the way a full disk fails a write, without a disk to fill.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit now = old_;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, SIG_DFL);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_;
};

// A crontab spool of the test's own, made like the machine's, for every run
// that may install a scheduled check. In a child that has a mount
// namespace of its own (root only), Enter binds it over the machine's
// spool, so the machine's crontab tool writes there and never into the
// crontab of a real account.
class PrivateSpool {
 public:
  static constexpr const char* kTool = "/usr/bin/crontab";
  static constexpr const char* kSpool = "/var/spool/cron/crontabs";

  // Made in a temporary folder of its own (so handing a test's folder to
  // the unprivileged account never hands the spool over too), when this
  // machine has the tool and its spool and the suite runs as root.
  PrivateSpool() {
    struct stat sp;
    if (access(kTool, X_OK) != 0 || stat(kSpool, &sp) != 0 || geteuid() != 0) return;
    std::string t = (fs::temp_directory_path() / "kelt-spool-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return;
    top_ = t;
    chmod(top_.c_str(), 0755);
    path_ = top_ + "/crontabs";
    fs::create_directories(path_);
    if (chown(path_.c_str(), sp.st_uid, sp.st_gid) != 0 || chmod(path_.c_str(), sp.st_mode & 07777) != 0) {
      path_.clear();
    }
  }
  ~PrivateSpool() {
    std::error_code ec;
    if (!top_.empty()) fs::remove_all(top_, ec);
  }
  PrivateSpool(const PrivateSpool&) = delete;
  PrivateSpool& operator=(const PrivateSpool&) = delete;
  // The spool's folder; empty when there is none.
  const std::string& path() const { return path_; }
  // Whether a run could reach a real account's crontab: the machine has
  // the tool, and no spool of the test's own can stand in for its own.
  bool realCrontabInReach() const { return access(kTool, X_OK) == 0 && path_.empty(); }
  // In a child with a mount namespace of its own, before it drops its
  // rights: binds the spool over the machine's; false when that failed.
  bool Enter() const {
    if (path_.empty()) return true;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(path_.c_str(), kSpool, nullptr, MS_BIND, nullptr) == 0;
  }

 private:
  std::string top_, path_;
};

// The environment of every run of the built program: home as its home, only
// the system's tool folders on its path, a plain terminal without colour,
// UTC, and the sanitizer's options carried through; more comes last.
inline std::vector<std::string> KeltEnv(const std::string& home, const std::vector<std::string>& more = {}) {
  std::vector<std::string> envs = {"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=dumb", "NO_COLOR=1", "TZ=UTC"};
  if (const char* asan = getenv("ASAN_OPTIONS")) envs.push_back(std::string("ASAN_OPTIONS=") + asan);
  envs.insert(envs.end(), more.begin(), more.end());
  return envs;
}

// The built program's command line with args.
inline std::vector<std::string> KeltArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KELT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// When the suite runs as root, gives root and everything under it to the
// account kelt runs as (links themselves, not what they point at).
inline void HandOver(const std::string& root) {
  if (geteuid() != 0) return;
  lchown(root.c_str(), kNobody, kNobody);
  for (const auto& e : fs::recursive_directory_iterator(root)) lchown(e.path().c_str(), kNobody, kNobody);
}

// What RunKelt gives a run as its standard input, besides a descriptor of
// the test's own: the null device, the test's own input, or none at all.
constexpr int kNullInput = -1;
constexpr int kInheritInput = -2;
constexpr int kClosedInput = -3;

// Runs the built program with args in folder cwd and the environment envs,
// as the unprivileged account when the suite runs as root. in is a
// descriptor (handed to the run, and closed here) or one of the k...Input
// values above. With spool, a run that may install a scheduled check
// writes only to that crontab spool.
inline Ran RunKelt(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& envs,
                   int in = kNullInput, const PrivateSpool* spool = nullptr) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (spool != nullptr && !spool->path().empty() && (unshare(CLONE_NEWNS) != 0 || !spool->Enter())) _exit(121);
    if (!dropRights()) _exit(122);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    if (in >= 0) {
      dup2(in, 0);
    } else if (in == kNullInput) {
      dup2(open("/dev/null", O_RDONLY), 0);
    } else if (in == kClosedInput) {
      close(0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    execWith(KeltArgv(args), envs);
  }
  if (in >= 0) close(in);
  close(out[1]);
  close(err[1]);
  return collect(pid, out[0], err[0]);
}

class KeltRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!logCanBeHidden()) GTEST_SKIP() << "the machine's log cannot be kept out of reach here";
    std::string t = (fs::temp_directory_path() / "kelt-plain-XXXXXX").string();
    root_ = mkdtemp(t.data());
    chmod(root_.c_str(), 0755);
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/work/proj/lib");
    write("proj/README.md", "A small project.\n");
    write("proj/lib/util.py", "def add(a, b):\n    return a + b\n");
  }
  void TearDown() override {
    if (root_.empty()) return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  // rel is below the work folder.
  void write(const std::string& rel, const std::string& text, fs::perms mode = fs::perms(0644)) {
    const std::string p = root_ + "/work/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, mode);
  }
  std::string work(const std::string& rel) const { return root_ + "/work/" + rel; }

  // The record folder of proj beside its parent, found by its name.
  std::string record(const std::string& name = "proj") const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ + "/work/.kelt", ec)) {
      if (e.path().filename().string().starts_with(name + "-")) return e.path().string();
    }
    return "";
  }

  // Everything under the test's folder belongs to the account kelt runs as.
  void handOver() const { HandOver(root_); }

  // Runs kelt in the work folder. With a terminal, standard input is a
  // terminal that has been sent typed; otherwise it is the null device.
  Ran run(const std::vector<std::string>& args, bool terminal = false, const std::string& typed = "") {
    return spawn(KeltArgv(args), terminal, typed);
  }
  // Runs another program (argv[0] an absolute path) the same way: git or
  // npm driving kelt through the hooks it wrote.
  Ran runTool(const std::vector<std::string>& argv) { return spawn(argv, false, ""); }

  Ran spawn(const std::vector<std::string>& program, bool terminal, const std::string& typed) {
    handOver();
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    int master = -1, slave = -1;
    if (terminal) {
      EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      if (!typed.empty()) {
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      }
    }
    const std::vector<std::string> envs = KeltEnv(root_ + "/home", extraEnv);
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0) {
        if (logReachable()) {
          if (unshare(CLONE_NEWNS) != 0) _exit(121);
          hideTheLog();
        }
        if (beforeDrop && !beforeDrop()) _exit(123);
        if (!dropRights()) _exit(122);
      }
      if (logReachable()) _exit(121);
      if (chdir((root_ + "/work" + (workDir.empty() ? "" : "/" + workDir)).c_str()) != 0) _exit(120);
      if (terminal) {
        dup2(slave, 0);
      } else {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
      }
      dup2(out[1], 1);
      dup2(err[1], 2);
      execWith(program, envs);
    }
    if (slave >= 0) close(slave);
    close(out[1]);
    close(err[1]);
    Ran r = collect(pid, out[0], err[0], master);
    if (master >= 0) close(master);
    return r;
  }

  // Holds the record's lock of target from another process until letGo;
  // returns once the lock is held.
  pid_t holdLock(const std::string& target = "proj") const {
    const std::string lock = record(target) + "/lock";
    const pid_t holder = fork();
    if (holder == 0) {
      execl("/usr/bin/flock", "flock", lock.c_str(), "/bin/sleep", "45", static_cast<char*>(nullptr));
      _exit(127);
    }
    // A second flock that cannot wait fails once the first holds it.
    for (int i = 0; i < 50; ++i) {
      if (system(("/usr/bin/flock -n " + lock + " true").c_str()) != 0) break;
      usleep(100000);
    }
    return holder;
  }
  static void letGo(pid_t holder) {
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
  }

  std::string root_;
  // More environment for every run ("NAME=value"), and the folder under
  // the work folder runs start in ("" for the work folder itself).
  std::vector<std::string> extraEnv;
  std::string workDir;
  // Run in the child as root, before it drops to the unprivileged account
  // (a test that changes what the program finds); false ends the child.
  std::function<bool()> beforeDrop;
};

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_KELTRUN_H_

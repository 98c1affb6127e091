#include "store/lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/record_fixture.h"

extern char** environ;

namespace {

using kelttest::TempDir;
using Clock = std::chrono::steady_clock;

// Another process that holds the folder's lock for a while, through the
// system's own flock tool.
struct OtherHolder {
  pid_t pid = -1;
  OtherHolder(const std::string& lockfile, const char* seconds) {
    std::vector<std::string> args = {"/usr/bin/flock", "-x", lockfile, "/bin/sleep", seconds};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  ~OtherHolder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the other process has really taken the lock.
bool waitTaken(const std::string& dir) {
  for (int i = 0; i < 100; ++i) {
    store::Held h = store::Hold(dir);
    if (!h.got()) return true;
    h.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Lock, TakenReleasedAndTakenAgain) {
  TempDir t;
  std::string dir = t / "rec";
  {
    store::Held h = store::Hold(dir);
    EXPECT_TRUE(h.got());
    EXPECT_TRUE(h.locked());
    EXPECT_TRUE(std::filesystem::exists(dir + "/lock"));
    h.Release();
    h.Release();  // twice is harmless
  }
  store::Held again = store::Hold(dir);
  EXPECT_TRUE(again.locked());
}

TEST(Lock, HeldByAnotherProcessMakesTheWaiterGiveUp) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock tool";
  TempDir t;
  std::string dir = t / "rec";
  std::filesystem::create_directory(dir);
  OtherHolder other(dir + "/lock", "5");
  ASSERT_GT(other.pid, 0);
  ASSERT_TRUE(waitTaken(dir));

  auto start = Clock::now();
  store::Held h = store::HoldWait(dir, std::chrono::milliseconds(700));
  auto took = Clock::now() - start;
  EXPECT_FALSE(h.got());
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::milliseconds(1500));

  // A zero wait tries once.
  start = Clock::now();
  EXPECT_FALSE(store::HoldWait(dir, std::chrono::milliseconds(0)).got());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST(Lock, WaiterGetsItWhenTheOtherLetsGo) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock tool";
  TempDir t;
  std::string dir = t / "rec";
  std::filesystem::create_directory(dir);
  OtherHolder other(dir + "/lock", "1");
  ASSERT_TRUE(waitTaken(dir));
  store::Held h = store::HoldWait(dir, std::chrono::seconds(10));
  EXPECT_TRUE(h.got());
  EXPECT_TRUE(h.locked());
}

// Any account that can open the lock file can hold it and keep every check
// off, so it is the owner's alone, also when an older run made it 0644.
TEST(Lock, LockFileIsTheOwnersAlone) {
  TempDir t;
  {
    store::Held h = store::Hold(t.path);
    ASSERT_TRUE(h.locked());
  }
  EXPECT_EQ(kelttest::modeOf(t / "lock"), 0600u);
  ::chmod((t / "lock").c_str(), 0644);
  store::Held again = store::Hold(t.path);
  ASSERT_TRUE(again.locked());
  EXPECT_EQ(kelttest::modeOf(t / "lock"), 0600u);
}

TEST(Lock, FailsOpenWhenTheLockFileCannotBeMade) {
  TempDir t;
  kelttest::writeText(t / "file", "x");
  store::Held h = store::Hold(t / "file");  // a file where the folder should be
  EXPECT_TRUE(h.got());
  EXPECT_FALSE(h.locked());
  EXPECT_TRUE(store::Hold("").got());
}

TEST(Lock, NamedFileLockWaitsAndNeverFailsOpen) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock tool";
  TempDir t;
  const std::string lock = t / "endpoint.lock";
  {
    store::Held h = store::HoldFile(lock, std::chrono::milliseconds(0));
    EXPECT_TRUE(h.got());
    EXPECT_TRUE(h.locked());
    EXPECT_EQ(kelttest::modeOf(lock), 0600u);
  }
  {
    OtherHolder other(lock, "5");
    ASSERT_GT(other.pid, 0);
    for (int i = 0; i < 100 && store::HoldFile(lock, std::chrono::milliseconds(0)).got(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto start = Clock::now();
    EXPECT_FALSE(store::HoldFile(lock, std::chrono::milliseconds(500)).got());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
  }
  // Where the lock cannot be made, or is a link, it is not held.
  EXPECT_FALSE(store::HoldFile(t / "missing/endpoint.lock", std::chrono::milliseconds(0)).got());
  std::filesystem::create_symlink(lock, t / "link.lock");
  EXPECT_FALSE(store::HoldFile(t / "link.lock", std::chrono::milliseconds(0)).got());
}

}  // namespace

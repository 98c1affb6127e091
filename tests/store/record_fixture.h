// Helpers for tests of records and evidence: private temporary folders, a
// home and machine folder of the test's own, and running a step as an
// unprivileged account (root passes every permission check).
#ifndef KELT_TESTS_STORE_RECORD_FIXTURE_H_
#define KELT_TESTS_STORE_RECORD_FIXTURE_H_

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "store/machine.h"

namespace kelttest {

struct TempDir {
  std::string path;
  explicit TempDir(const char* what = "kelt-test") {
    std::string tmpl = std::string("/tmp/") + what + "-XXXXXX";
    path = mkdtemp(tmpl.data());
    ::chmod(path.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // Give back rights taken away in a test so the whole tree can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// The account that unprivileged steps run as.
inline uid_t unprivilegedUid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// Makes path belong to the unprivileged account (nothing to do when the
// test already runs as it).
inline void giveAway(const std::string& path) {
  if (::geteuid() == 0) {
    if (::lchown(path.c_str(), 65534, 65534) != 0) std::perror("lchown");
  }
}

// Runs fn in a child process as the unprivileged account and returns its
// result (0 for success); 100 + n means the child could not drop its rights.
inline int asUnprivileged(const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0) ::_exit(101);
      if (::setresgid(65534, 65534, 65534) != 0) ::_exit(102);
      if (::setresuid(65534, 65534, 65534) != 0) ::_exit(103);
    }
    int rc = fn();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A home and machine folder of the test's own for the length of a test.
struct OwnPlaces {
  TempDir root{"kelt-places"};
  std::string home = root / "home";
  std::string machine = root / "machine";
  OwnPlaces() {
    std::filesystem::create_directories(home);
    store::SetHomeForTest(home);
    store::SetMachineDirForTest(machine);
    ::unsetenv("KELT_SCHEDULED");
  }
  ~OwnPlaces() {
    store::ResetPlacesForTest();
    ::unsetenv("KELT_SCHEDULED");
  }
};

}  // namespace kelttest

#endif  // KELT_TESTS_STORE_RECORD_FIXTURE_H_

// Runs a piece of a test as an unprivileged account when the suite runs as
// root, so that permission checks behave as they do for a user.
#ifndef KELT_TESTS_SUPPORT_UNPRIVILEGED_H_
#define KELT_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The account root drops to: "nobody" on Debian.
constexpr uid_t kNobody = 65534;

// In a child: drops to kNobody when this process is root; false when that failed.
inline bool dropRights() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// In a child: becomes argv[0] run with argv and the environment envs, or
// ends with 127.
[[noreturn]] inline void execWith(std::vector<std::string> argv, std::vector<std::string> envs) {
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  execve(av[0], av.data(), ev.data());
  _exit(127);
}

// Runs body in a child process, as kNobody when this process is root, and
// returns its result (body's return value, or -1 when the child failed to
// drop its rights or died). Files body needs must be reachable by kNobody.
inline int RunUnprivileged(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!dropRights()) _exit(255);
    _exit(body() & 0xff);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_UNPRIVILEGED_H_

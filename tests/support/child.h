// A child program's output read to its end and its exit status, for the
// tests that drive the built program.
#ifndef KELT_TESTS_SUPPORT_CHILD_H_
#define KELT_TESTS_SUPPORT_CHILD_H_

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

struct Ran {
  int code = -1;
  std::string out, err;
};

// Reads the pipes out and err to their end. tty, when not -1, is a
// terminal's far end: its echo is read and dropped so the child never
// blocks on it. Gives up after quietMs without a byte.
inline void readOutputs(int out, int err, int tty, Ran* r, int quietMs = 120000) {
  pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {tty, POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0) {
    if (poll(fds, 3, quietMs) <= 0) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (i == 2) {
        if (n <= 0) fds[i].fd = -1;  // a terminal's far end reads EIO once the child is gone
        continue;
      }
      if (n <= 0) {
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r->out : r->err).append(buf, static_cast<size_t>(n));
    }
  }
}

// Reads a started child's output to its end, closes out and err, and waits
// for it; the code is -1 when it did not exit by itself.
inline Ran collect(pid_t pid, int out, int err, int tty = -1, int quietMs = 120000) {
  Ran r;
  readOutputs(out, err, tty, &r, quietMs);
  close(out);
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_CHILD_H_

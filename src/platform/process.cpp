/*
 * Starts a tool with posix_spawn, feeds and drains its pipes in one poll loop, then reaps it.
 * RunCapture and RunStdout are thin fronts for RunWith, which does the work. The loop ends when
 * both output pipes reach their end or the deadline passes; only then is the child waited for. A
 * nonzero exit, a death by signal and a timeout all come back as a filled ProcessResult, not as an
 * error, so callers must look at ok() or its fields.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <tuple>

#include "platform/fd.h"

extern char** environ;

namespace platform {
namespace {

// Reaps the child, waiting again when a signal interrupts the call. Death by a signal gives -1, as
// a failed wait does.
int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool IsExecutable(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  // Folders often carry the execute bit too, so access alone would let them through.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

Result<ProcessResult> RunCapture(const std::string& tool, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, size_t max_output) {
  return RunWith(tool, args, limit, ProcessInput{}, max_output);
}

Result<ProcessResult> RunStdout(const std::string& tool, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit, size_t max_output) {
  auto res = RunWith(tool, args, limit, ProcessInput{}, max_output);
  // Replaces the mixed text with standard output alone. out has its own max_output allowance, so a
  // flood of warnings cannot crowd out the answer.
  if (res) res->output = std::move(res->out);
  return res;
}

Result<ProcessResult> RunWith(const std::string& tool, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, const ProcessInput& in, size_t max_output) {
  if (tool.empty() || tool[0] != '/') {
    return Fail(Error::New("fork/exec " + tool + ": the tool must be given by its absolute path"));
  }
  int outp[2], errp[2], inp[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other programs started meanwhile, whose copy of a write
  // end would hold back the end of file. The dup2 copies on 0, 1 and 2 do stay open in the child.
  if (::pipe2(outp, O_CLOEXEC) != 0) return Fail(Error::Syscall("pipe", errno));
  Fd outRd{outp[0]}, outWr{outp[1]};
  if (::pipe2(errp, O_CLOEXEC) != 0) return Fail(Error::Syscall("pipe", errno));
  Fd errRd{errp[0]}, errWr{errp[1]};
  const bool feed = !in.stdin_text.empty();
  if (feed && ::pipe2(inp, O_CLOEXEC) != 0) return Fail(Error::Syscall("pipe", errno));
  Fd inRd{inp[0]}, inWr{inp[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (feed) {
    posix_spawn_file_actions_adddup2(&fa, inRd.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outWr.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, errWr.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a tool that outlives its limit is killed with
  // whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered as the child's own pid, which the kill of -pid below relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, tool.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number, so rc is reported and not errno.
  if (rc != 0) return Fail(Error::Path("fork/exec", tool, rc));
  // The parent must drop its own write ends, or the reads below would never see the end of the
  // output.
  outWr.reset();
  errWr.reset();
  inRd.reset();
  // A blocking write of a long input could stall while the child itself is stuck on a full output
  // pipe, and neither would move again.
  if (feed) ::fcntl(inWr.fd, F_SETFL, ::fcntl(inWr.fd, F_GETFL) | O_NONBLOCK);

  ProcessResult res;
  size_t fed = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  // Appends only what still fits: with a max_output of 10 and 8 bytes held, 5 new ones add 2.
  auto keep = [&](std::string& into, const char* data, size_t n) {
    size_t room = max_output > into.size() ? max_output - into.size() : 0;
    into.append(data, std::min(room, n));
  };
  while (outRd.fd >= 0 || errRd.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.timed_out = true;
      break;
    }
    struct pollfd p[3];
    int count = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (outRd.fd >= 0) p[outAt = count++] = {outRd.fd, POLLIN, 0};
    if (errRd.fd >= 0) p[errAt = count++] = {errRd.fd, POLLIN, 0};
    if (inWr.fd >= 0) p[inAt = count++] = {inWr.fd, POLLOUT, 0};
    int n = ::poll(p, count, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    if (inAt >= 0 && p[inAt].revents != 0) {
      ssize_t put = ::write(inWr.fd, in.stdin_text.data() + fed, in.stdin_text.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      // A child that stopped reading gets the rest of its input dropped.
      if (fed == in.stdin_text.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) inWr.reset();
    }
    for (auto [at, fd, isOut] : {std::tuple{outAt, &outRd, true}, std::tuple{errAt, &errRd, false}}) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // that returns 0 is what closes our end.
      if (at < 0 || p[at].revents == 0) continue;
      ssize_t got = ::read(fd->fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fd->reset();
        continue;
      }
      if (got == 0) {
        fd->reset();
        continue;
      }
      keep(res.output, buf, static_cast<size_t>(got));
      if (isOut) keep(res.out, buf, static_cast<size_t>(got));
    }
  }
  // Input may still be open here; a child that reads to its end would otherwise keep the wait
  // below from returning.
  inWr.reset();
  if (res.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int code = waitChild(pid);
  res.exit_code = res.timed_out ? -1 : code;
  return res;
}

}  // namespace platform

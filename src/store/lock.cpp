#include "store/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/paths.h"
#include "store/store.h"

namespace store {

namespace {
// How often a waiting run asks again.
constexpr std::chrono::milliseconds kPoll{200};

enum class Taken { kYes, kHeld, kFailed };

// One try at the exclusive lock of fd. flock, not fcntl: a record lock
// would drop when any other descriptor of the file closes in this process.
Taken take(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Taken::kHeld : Taken::kFailed;
  }
  return Taken::kYes;
}

}  // namespace

Held::State::~State() {
  if (fd >= 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
}

void Held::Release() { state_.reset(); }

Held Hold(const std::string& dir) {
  Held h;
  if (dir.empty() || !mkdirAll(dir, 0755)) return h;
  std::string path = platform::paths::Join({dir, "lock"});
  // The owner's alone: any account that can open the file can hold the
  // lock and keep every check of the record off.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return h;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return h;
  }
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  Taken t = take(fd);
  if (t != Taken::kYes) {
    ::close(fd);
    h.got_ = t != Taken::kHeld;
    return h;
  }
  h.state_ = std::make_shared<Held::State>();
  h.state_->fd = fd;
  return h;
}

Held HoldFile(const std::string& path, std::chrono::milliseconds wait) {
  Held h;
  h.got_ = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return h;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Taken t = take(fd);
    if (t == Taken::kYes) break;
    if (t == Taken::kFailed || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return h;
    }
    std::this_thread::sleep_for(kPoll);
  }
  h.got_ = true;
  h.state_ = std::make_shared<Held::State>();
  h.state_->fd = fd;
  return h;
}

Held HoldWait(const std::string& dir, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Held h = Hold(dir);
    if (h.got() || std::chrono::steady_clock::now() >= deadline) return h;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace store

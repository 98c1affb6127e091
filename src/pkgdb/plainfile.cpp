#include "pkgdb/plainfile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

namespace pkgdb {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// The system's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// Set by Root::Open when the last part of the path is a link.
constexpr int kIsLink = -2;

bool partByPart = false;

Result<PlainFile> checked(int fd, const std::string& display) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e = Error::FromErrno("stat", display);
    ::close(fd);
    return Fail(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(display + " is not a plain file");
  }
  return PlainFile(fd, display);
}

// Closes the folders a part-by-part lookup holds.
struct Folders {
  std::vector<int> fds;
  ~Folders() { clear(); }
  void clear() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
};

std::deque<std::string> parts(std::string_view p) {
  std::deque<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t j = p.find('/', i);
    const size_t end = j == std::string_view::npos ? p.size() : j;
    if (end > i) out.emplace_back(p.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// The lookup openat2 does with RESOLVE_IN_ROOT, done one part at a time:
// ".." never climbs above the root, and a link's target, absolute or not,
// is resolved inside it (its text, never what a magic link points at).
// Returns the open file, or -1 with errno set, or kIsLink.
int openPartByPart(int root, std::string_view path) {
  Folders dirs;
  auto todo = parts(path);
  int links = 0;
  auto here = [&] { return dirs.fds.empty() ? root : dirs.fds.back(); };
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!dirs.fds.empty()) {
        ::close(dirs.fds.back());
        dirs.fds.pop_back();
      }
      continue;
    }
    const bool last = todo.empty();
    const int fd = ::openat(here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (last) {
        ::close(fd);
        return kIsLink;
      }
      if (++links > kMaxLinks) {
        ::close(fd);
        errno = ELOOP;
        return -1;
      }
      std::string target(4096, '\0');
      const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
      const int e = errno;
      ::close(fd);
      if (n < 0) {
        errno = e;
        return -1;
      }
      target.resize(static_cast<size_t>(n));
      if (!target.empty() && target[0] == '/') dirs.clear();
      auto more = parts(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    if (last) {
      ::close(fd);
      return ::openat(here(), part.c_str(), kReadFlags);
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = ENOTDIR;
      return -1;
    }
    dirs.fds.push_back(fd);
  }
  // The path names a folder (the root itself, or one reached by "..").
  return ::openat(here(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

long openat2(int dir, const char* path, uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // A rename elsewhere in the tree during the lookup; the call asks to be
    // tried again.
    if (fd < 0 && errno == EAGAIN && tries < 8) continue;
    return fd;
  }
}

}  // namespace

bool& partByPartForTest() { return partByPart; }

Result<PlainFile> OpenPlainFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(Error::FromErrno("lstat", path));
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a plain file");
  const int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(path + " is not a plain file");
    return Fail(Error::FromErrno("open", path));
  }
  return checked(fd, path);
}

Root::Root(const std::string& dir) {
  fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) err_ = errno;
}

Root::~Root() {
  if (fd_ >= 0) ::close(fd_);
}

Result<PlainFile> Root::Open(std::string_view recorded, const std::string& display) const {
  if (fd_ < 0) return Fail(Error::Path("open", display, err_));
  // Relative to the root whether or not the database wrote a leading "/".
  std::string rel(recorded);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty()) rel = ".";
  long fd = -1;
  bool fallback = partByPart;
  if (!fallback) {
    fd = openat2(fd_, rel.c_str(), static_cast<uint64_t>(kReadFlags));
    // Older kernels lack the call; some container filters refuse it.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fallback = true;
    if (fd < 0 && errno == ELOOP) {
      // A link as the last part, or too many links on the way: only the
      // first is a file that is not plain.
      const long p = openat2(fd_, rel.c_str(), static_cast<uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (p >= 0) {
        struct stat st {};
        const bool link = ::fstat(static_cast<int>(p), &st) == 0 && S_ISLNK(st.st_mode);
        ::close(static_cast<int>(p));
        if (link) return Fail(display + " is not a plain file");
      }
      errno = ELOOP;
    }
  }
  if (fallback) fd = openPartByPart(fd_, rel);
  if (fd == kIsLink) return Fail(display + " is not a plain file");
  if (fd < 0) return Fail(Error::FromErrno("open", display));
  return checked(static_cast<int>(fd), display);
}

}  // namespace pkgdb

#include "platform/fileio.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Writes all of data to fd, retrying short writes and interruptions.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("open", path));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(Error::Path("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, unsigned perm) {
  return WriteFileParts(path, {data}, perm);
}

Status WriteFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return Fail(Error::FromErrno("open", path));
  for (const auto& part : parts) {
    if (int e = writeAll(fd, part); e != 0) {
      ::close(fd);
      return Fail(Error::Path("write", path, e));
    }
  }
  if (::close(fd) != 0) return Fail(Error::FromErrno("close", path));
  return {};
}

Status WritePlainFile(const std::string& path, std::string_view data, unsigned perm) {
  auto fd = OpenPlain(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!fd) return std::unexpected(fd.error());
  if (int e = writeAll(*fd, data); e != 0) {
    ::close(*fd);
    return Fail(Error::Path("write", path, e));
  }
  if (::close(*fd) != 0) return Fail(Error::FromErrno("close", path));
  return {};
}

Result<int> OpenPlain(const std::string& path, int flags, unsigned perm) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(path + " is not a plain file");
    return Fail(Error::FromErrno("open", path));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(path + " is not a plain file");
  }
  return fd;
}

Status WriteOnce(int fd, std::string_view data, const std::string& path) {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Error::FromErrno("write", path));
  if (static_cast<size_t>(n) != data.size()) return Fail(Error::Path("write", path, EIO));
  return {};
}

Status WriteStdout(std::string_view data) {
  if (int e = writeAll(STDOUT_FILENO, data); e != 0) return Fail(Error::Path("write", "/dev/stdout", e));
  return {};
}

Status ReadPlainFileInto(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  auto opened = OpenPlain(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  // Room for the whole file as it stands (and one byte more, to see its
  // end), grown by doubling if it is still being written to; the bytes go
  // straight into the string, which is never zero-filled first.
  constexpr size_t kChunk = 65536;
  struct stat st;
  size_t room = ::fstat(fd, &st) == 0 && st.st_size >= 0 ? static_cast<size_t>(st.st_size) + 1 : kChunk;
  size_t have = 0;
  int failed = 0;
  bool ended = false;
  while (!ended && failed == 0 && have < limit) {
    room = std::min(std::max(room, have + kChunk), limit);
    out.resize_and_overwrite(room, [&](char* p, size_t n) {
      while (have < n) {
        const ssize_t got = ::read(fd, p + have, n - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          failed = errno;
          break;
        }
        if (got == 0) {
          ended = true;
          break;
        }
        have += static_cast<size_t>(got);
      }
      return have;
    });
    room = room > SIZE_MAX / 2 ? SIZE_MAX : room * 2;
  }
  ::close(fd);
  if (failed != 0) {
    out.clear();
    errno = failed;
    return Fail(Error::FromErrno("read", path));
  }
  return {};
}

Result<std::string> ReadPlainFile(const std::string& path, size_t limit) {
  std::string out;
  if (auto s = ReadPlainFileInto(path, out, limit); !s) return std::unexpected(s.error());
  return out;
}

Result<std::string> ReadBoundedFile(const std::string& path, size_t limit) {
  auto text = ReadPlainFile(path, limit == SIZE_MAX ? limit : limit + 1);
  if (text && text->size() > limit) {
    return Fail(path + " is larger than " + std::to_string(limit) + " bytes, which is more than it can hold");
  }
  return text;
}

int OpenWithoutLinks(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Older kernels lack the call; some container filters refuse it with EPERM.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::open(path.c_str(), flags | O_NOFOLLOW);
}

}  // namespace platform

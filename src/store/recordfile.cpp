#include "store/recordfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/crypto.h"
#include "platform/digest.h"
#include "platform/fd.h"
#include "platform/paths.h"

namespace store {
namespace paths = platform::paths;
using platform::Error;
using platform::Result;
using platform::Status;

namespace {

int fault(WriteStep step, std::string_view name) { return platform::WriteFaultAt(step, name); }

using platform::Fd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isLinkAt(int dfd, const std::string& name) {
  struct stat st;
  return ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder name inside dfd, never through a link; path is for the
// error text.
Result<Fd> openFolderAt(int dfd, const std::string& name, const std::string& path) {
  int fd = ::openat(dfd, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd >= 0) return Fd(fd);
  int e = errno;
  if ((e == ELOOP || e == ENOTDIR) && isLinkAt(dfd, name)) return platform::Fail(linkSentence(path));
  return platform::Fail(Error::Path("open", path, e));
}

// The record folder itself. Its own name and its parent's (".kelt" or
// "records") are the record's and may not be links; what lies above is the
// user's choice.
Result<Fd> openRecordDir(const std::string& dir, int ownParts = 2) {
  const std::string clean = paths::Clean(dir);
  const std::string parent = paths::Dir(clean);
  if (ownParts == 1 && parent != clean) {
    Fd top(::open(parent.c_str(), kDirFlags));
    if (!top.ok()) return platform::Fail(Error::FromErrno("open", parent));
    return openFolderAt(top.fd, paths::Base(clean), clean);
  }
  if (parent == clean) {
    int fd = ::open(clean.c_str(), kDirFlags);
    if (fd < 0) return platform::Fail(Error::FromErrno("open", clean));
    return Fd(fd);
  }
  const std::string grand = paths::Dir(parent);
  Fd top;
  if (grand == parent) {
    top = Fd(::open(parent.c_str(), kDirFlags));
    if (!top.ok()) return platform::Fail(Error::FromErrno("open", parent));
    return openFolderAt(top.fd, paths::Base(clean), clean);
  }
  top = Fd(::open(grand.c_str(), kDirFlags));
  if (!top.ok()) return platform::Fail(Error::FromErrno("open", grand));
  auto mid = openFolderAt(top.fd, paths::Base(parent), parent);
  if (!mid) return std::unexpected(mid.error());
  return openFolderAt(mid->fd, paths::Base(clean), clean);
}

// The folder that holds name ("seals/x" is held by "seals"), opened without
// links, and the last part of name.
struct Place {
  Fd dir;
  std::string base;
  std::string path;  // the whole path, for error texts
};

Result<Place> placeOf(const std::string& dir, std::string_view name, int ownParts = 2) {
  auto d = openRecordDir(dir, ownParts);
  if (!d) return std::unexpected(d.error());
  Place p;
  p.dir = std::move(*d);
  p.path = paths::Join({dir, name});
  std::string rest(name);
  std::string sofar = paths::Clean(dir);
  for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
    std::string part = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    sofar = paths::Join({sofar, part});
    auto sub = openFolderAt(p.dir.fd, part, sofar);
    if (!sub) return std::unexpected(sub.error());
    p.dir = std::move(*sub);
  }
  p.base = rest;
  return p;
}

int writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    if (int e = fault(WriteStep::kWrite, name); e != 0) return e;
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status writeAside(const std::string& dir, std::string_view name, const std::function<void(const PieceSink&)>& produce,
                  unsigned perm, int ownParts);

std::function<void(const PieceSink&)> whole(std::string_view data) {
  return [data](const PieceSink& put) { put(data); };
}
Result<std::string> readBounded(const std::string& dir, std::string_view name, size_t limit, int ownParts);

}  // namespace

std::string linkSentence(const std::string& path) {
  return path + " is a link, and a record never holds one, so it is not trusted";
}

Result<std::string> ReadRecordFile(const std::string& dir, std::string_view name, size_t limit) {
  return readBounded(dir, name, limit, 2);
}

Result<std::string> ReadUserFile(const std::string& dir, std::string_view name, size_t limit) {
  return readBounded(dir, name, limit, 1);
}

namespace {

Result<std::string> readBounded(const std::string& dir, std::string_view name, size_t limit, int ownParts) {
  auto p = placeOf(dir, name, ownParts);
  if (!p) return std::unexpected(p.error());
  Fd fd(::openat(p->dir.fd, p->base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    int e = errno;
    if (e == ELOOP && isLinkAt(p->dir.fd, p->base)) return platform::Fail(linkSentence(p->path));
    return platform::Fail(Error::Path("open", p->path, e));
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return platform::Fail(Error::FromErrno("stat", p->path));
  if (!S_ISREG(st.st_mode)) return platform::Fail(p->path + " is not a plain file, so it is not read");
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return platform::Fail(p->path + " is far larger than a record file can be, so it is not read");
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::Fail(Error::FromErrno("read", p->path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      return platform::Fail(p->path + " is far larger than a record file can be, so it is not read");
    }
  }
  return out;
}

}  // namespace

Status WriteRecordFile(const std::string& dir, std::string_view name, std::string_view data, unsigned perm) {
  return writeAside(dir, name, whole(data), perm, 2);
}

Status WriteRecordFile(const std::string& dir, std::string_view name,
                       const std::function<void(const PieceSink&)>& produce, unsigned perm) {
  return writeAside(dir, name, produce, perm, 2);
}

Status WriteUserFile(const std::string& dir, std::string_view name, std::string_view data, unsigned perm) {
  return writeAside(dir, name, whole(data), perm, 1);
}

namespace {

Status writeAside(const std::string& dir, std::string_view name, const std::function<void(const PieceSink&)>& produce,
                  unsigned perm, int ownParts) {
  auto p = placeOf(dir, name, ownParts);
  if (!p) return std::unexpected(p.error());
  // A record file has one writer at a time, under the record's lock, and
  // a name of its own aside that the next run clears. A per-user file may
  // be written by several runs at once: each gets an aside name of its own,
  // so none can remove another's half-written file.
  std::string aside = p->base + std::string(kAsideSuffix);
  if (ownParts == 1) {
    // The name only has to be unlike any other run's: the kernel's random
    // source gives that without starting the library's generator, which
    // costs a small run more than all its writing.
    std::string r(6, '\0');
    if (::getrandom(r.data(), r.size(), GRND_NONBLOCK) != static_cast<ssize_t>(r.size())) {
      auto lib = platform::RandomBytes(r.size());
      if (!lib) return std::unexpected(lib.error());
      r = *lib;
    }
    aside = "." + p->base + ".kelt-" + platform::HexEncode(r);
  }
  const int dfd = p->dir.fd;
  // A link where the file should be was planted: said plainly, and left
  // for a person to look at rather than replaced.
  if (isLinkAt(dfd, p->base)) return platform::Fail(linkSentence(p->path));
  // Whatever an earlier run left under the aside name goes first, so its
  // bits or a link planted there never carry over.
  ::unlinkat(dfd, aside.c_str(), 0);
  const auto fail = [&](std::string_view op, int e) -> Status {
    ::unlinkat(dfd, aside.c_str(), 0);
    return platform::Fail(Error::Path(op, p->path, e));
  };
  if (int e = fault(WriteStep::kOpen, name); e != 0) return fail("open", e);
  Fd fd(::openat(dfd, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm));
  if (!fd.ok()) return platform::Fail(Error::FromErrno("open", paths::Join({paths::Dir(p->path), aside})));
  int written = 0;
  produce([&](std::string_view piece) {
    if (written == 0) written = writeAll(fd.fd, piece, name);
  });
  if (written != 0) return fail("write", written);
  if (int e = fault(WriteStep::kSync, name); e != 0) return fail("sync", e);
  if (::fsync(fd.fd) != 0) return fail("sync", errno);
  if (::close(std::exchange(fd.fd, -1)) != 0) return fail("close", errno);
  if (int e = fault(WriteStep::kRename, name); e != 0) return fail("rename", e);
  if (::renameat(dfd, aside.c_str(), dfd, p->base.c_str()) != 0) return fail("rename", errno);
  // The file is in place once renamed; flushing the folder only makes the
  // rename outlive a power cut, so its failure is not the write's failure.
  if (fault(WriteStep::kSyncFolder, name) == 0) (void)::fsync(dfd);
  return {};
}

}  // namespace

Status MakeRecordFolder(const std::string& dir, std::string_view name, unsigned perm) {
  auto d = openRecordDir(dir);
  if (!d) return std::unexpected(d.error());
  const std::string n(name);
  if (::mkdirat(d->fd, n.c_str(), perm) == 0 || errno == EEXIST) {
    auto sub = openFolderAt(d->fd, n, paths::Join({dir, name}));
    if (!sub) return std::unexpected(sub.error());
    return {};
  }
  return platform::Fail(Error::FromErrno("mkdir", paths::Join({dir, name})));
}

int64_t RecordFileSize(const std::string& dir, std::string_view name) {
  auto p = placeOf(dir, name);
  if (!p) return -1;
  struct stat st;
  if (::fstatat(p->dir.fd, p->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

FileKind RecordFileKind(const std::string& dir, std::string_view name) {
  auto p = placeOf(dir, name);
  if (!p) return p.error().IsNotExist() ? FileKind::kMissing : FileKind::kUnknown;
  struct stat st;
  if (::fstatat(p->dir.fd, p->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FileKind::kMissing : FileKind::kUnknown;
  }
  if (S_ISREG(st.st_mode)) return FileKind::kFile;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  return FileKind::kOther;
}

std::vector<std::string> RecordFolderNames(const std::string& dir, std::string_view name) {
  std::vector<std::string> out;
  Result<Fd> d = openRecordDir(dir);
  if (d && !name.empty()) d = openFolderAt(d->fd, std::string(name), paths::Join({dir, name}));
  if (!d) return out;
  DIR* listing = ::fdopendir(d->fd);
  if (listing == nullptr) return out;
  d->fd = -1;  // the listing owns it now
  while (struct dirent* de = ::readdir(listing)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(listing);
  std::sort(out.begin(), out.end());
  return out;
}

Status RemoveRecordFile(const std::string& dir, std::string_view name) {
  auto p = placeOf(dir, name);
  if (!p) return p.error().IsNotExist() ? Status{} : Status(std::unexpected(p.error()));
  if (::unlinkat(p->dir.fd, p->base.c_str(), 0) != 0 && errno != ENOENT) {
    return platform::Fail(Error::FromErrno("remove", p->path));
  }
  return {};
}

}  // namespace store

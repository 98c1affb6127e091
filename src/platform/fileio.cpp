/*
 * Reads and writes files and standard output, reporting failures as Status or Result. Readers open
 * through openRegular, which checks the descriptor it got; whole-file readers then use readUpTo,
 * with either a refusal or a silent cut at the limit. Replacing a file goes through FileReplacer:
 * Begin makes a side file, Write fills it, Commit syncs and renames it, and destruction without
 * Commit removes it. WriteFaultAt can fail the steps of those writes and of WriteOnce with a
 * chosen errno. Standard output runs through one process-wide buffer that remembers its first
 * failure.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "platform/paths.h"

namespace platform {

namespace {

// Bytes read at a time.
constexpr size_t kChunk = 65536;

// Writes all of data to fd, retrying short writes and interruptions;
// the errno of a failure, else 0.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero bytes written for a non-empty request would keep this loop spinning, so it counts as an
    // I/O error.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The installed fault function, with the lock held both while it is set and while it is called.
struct Seam {
  std::mutex mu;
  WriteFault fault;
};

// Never freed, so a write made while static objects are being destroyed still finds a live mutex.
Seam& seam() {
  static Seam* s = new Seam();  // lives to the process's end
  return *s;
}

// One successful read, which may give fewer than n bytes; only an interrupted call is repeated.
// For n above zero, a result of 0 means the end of the file.
Result<size_t> readSome(int fd, char* buf, size_t n, const std::string& path) {
  for (;;) {
    const ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return Fail(Error::FromErrno("read", path));
  }
}

// Takes the largest unit that divides n exactly, so the text never rounds: 16777216 gives "16
// MiB", 1572864 gives "1536 KiB" and 1000 gives "1000 bytes".
std::string sizeText(size_t n) {
  if (n >= (size_t{1} << 30) && n % (size_t{1} << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (size_t{1} << 10) && n % (size_t{1} << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Opens path with flags and without blocking, refusing anything but a
// regular file; follow says whether a link as its last part is followed.
Result<int> openRegular(const std::string& path, int flags, unsigned perm, bool follow) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here, before fstat could
  // refuse it. O_NOFOLLOW makes a link as the last part fail with ELOOP, which is reported as not
  // a plain file.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), perm);
  if (fd < 0) {
    if (errno == ELOOP && !follow) return Fail(path + " is not a plain file");
    return Fail(Error::FromErrno("open", path));
  }
  struct stat st;
  // The check is made on the open descriptor and not on the path, so the file checked is the file
  // used even if the name changes hands in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(path + " is not a plain file");
  }
  return fd;
}

Result<int> openForReading(const std::string& path, bool follow) { return openRegular(path, O_RDONLY, 0, follow); }

// Appends what fd holds from where it stands to out, up to cap bytes of
// out in all; the errno of a failed read, else 0. Room for the whole file
// as it stands (and one byte more, to see its end) is made once, grown by
// doubling if it is still being written to; the bytes go straight into the
// string, which is never zero-filled first.
int readUpTo(int fd, std::string& out, size_t cap) {
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // A 100000-byte file read from its start into an empty string asks for 100001: the spare byte
  // lets the read that returns 0 happen without growing again. The size is only a first guess,
  // since the loop goes on until the end or cap.
  size_t room = ::fstat(fd, &st) == 0 && at >= 0 && st.st_size >= at
                    ? out.size() + static_cast<size_t>(st.st_size - at) + 1
                    : out.size() + kChunk;
  size_t have = out.size();
  int failed = 0;
  bool ended = false;
  while (!ended && failed == 0 && have < cap) {
    // At least one chunk beyond what is held, but never past cap.
    room = std::min(std::max(room, have + kChunk), cap);
    // The count returned becomes the string's length, so room that was not filled is never seen.
    // Bytes read before a failure stay in out, and the callers clear them.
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
    // Doubling stops at SIZE_MAX instead of wrapping round to a small number.
    room = room > SIZE_MAX / 2 ? SIZE_MAX : room * 2;
  }
  return failed;
}

// Appends the rest of fd to out, refusing more than limit bytes in all;
// a file whose size already says so is refused before a byte is read.
Status readBounded(int fd, const std::string& path, std::string& out, size_t limit) {
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // What out already holds counts against limit: with a limit of 100 and 30 bytes held, 70 more
  // may follow. The min keeps the subtraction from wrapping when out is already over.
  if (::fstat(fd, &st) == 0 && at >= 0 && st.st_size > at &&
      static_cast<uint64_t>(st.st_size - at) > limit - std::min(limit, out.size())) {
    out.clear();
    return Fail(TooLargeText(path, limit));
  }
  // Asking for one byte more than limit tells a file that just fits from one that is too long,
  // also when it grew after fstat: with a limit of 100, 101 bytes held means refusal. SIZE_MAX is
  // passed as it is, since adding one would make it 0.
  if (int e = readUpTo(fd, out, limit == SIZE_MAX ? limit : limit + 1); e != 0) {
    out.clear();
    return Fail(Error::Path("read", path, e));
  }
  if (out.size() > limit) {
    out.clear();
    return Fail(TooLargeText(path, limit));
  }
  return {};
}

Status readWholeInto(const std::string& path, std::string& out, size_t limit, bool follow) {
  // Cleared before the open, so a caller reusing out does not find the last file's bytes after a
  // failure.
  out.clear();
  auto fd = openForReading(path, follow);
  if (!fd) return std::unexpected(fd.error());
  auto s = readBounded(*fd, path, out, limit);
  ::close(*fd);
  return s;
}

Result<std::string> readWhole(const std::string& path, size_t limit, bool follow) {
  std::string out;
  if (auto s = readWholeInto(path, out, limit, follow); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace

std::string TooLargeText(std::string_view path, size_t limit) {
  return std::string(path) + " is larger than " + sizeText(limit) + ", so it is not read";
}

// The caller owns the returned descriptor and has to close it; O_NONBLOCK stays set on it.
Result<int> OpenPlain(const std::string& path, int flags, unsigned perm) {
  return openRegular(path, flags, perm, false);
}

Result<std::string> ReadBoundedFile(const std::string& path, size_t limit) { return readWhole(path, limit, false); }

Status ReadBoundedFileInto(const std::string& path, std::string& out, size_t limit) {
  return readWholeInto(path, out, limit, false);
}

// The target of a followed link must still be a regular file, as fstat looks at what was opened.
Result<std::string> ReadSystemFile(const std::string& path, size_t limit) { return readWhole(path, limit, true); }

Result<std::string> ReadFile(const std::string& path) { return ReadBoundedFile(path, kReadFileLimit); }

Status ReadPlainFileInto(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  auto fd = openForReading(path, false);
  if (!fd) return std::unexpected(fd.error());
  // The cap is limit itself, not one more as in readBounded, so a longer file ends here like one
  // that just fits.
  const int e = readUpTo(*fd, out, limit);
  ::close(*fd);
  if (e != 0) {
    out.clear();
    return Fail(Error::Path("read", path, e));
  }
  return {};
}

Result<std::string> ReadPlainFile(const std::string& path, size_t limit) {
  std::string out;
  if (auto s = ReadPlainFileInto(path, out, limit); !s) return std::unexpected(s.error());
  return out;
}

// ---- PlainFile

Result<PlainFile> PlainFile::Open(const std::string& path) {
  auto fd = openForReading(path, false);
  if (!fd) return std::unexpected(fd.error());
  return PlainFile(*fd, path);
}

PlainFile::PlainFile(PlainFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), buf_(std::move(o.buf_)), pos_(o.pos_) {
  // Only one of the two objects may close the descriptor.
  o.fd_ = -1;
}

PlainFile& PlainFile::operator=(PlainFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    buf_ = std::move(o.buf_);
    pos_ = o.pos_;
    o.fd_ = -1;
  }
  return *this;
}

PlainFile::~PlainFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int64_t> PlainFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(Error::FromErrno("stat", path_));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> PlainFile::Read(char* buf, size_t n) {
  // ReadLine may have read past the line it returned. Those bytes lie before the descriptor's
  // position, so they have to go out first; the result can then be shorter than n although more
  // follows.
  if (pos_ < buf_.size()) {
    const size_t k = std::min(n, buf_.size() - pos_);
    std::copy_n(buf_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  return readSome(fd_, buf, n, path_);
}

Result<bool> PlainFile::ReadLine(std::string* line, size_t max_line) {
  line->clear();
  for (;;) {
    const size_t nl = buf_.find('\n', pos_);
    const size_t end = nl == std::string::npos ? buf_.size() : nl;
    // Pieces of the line taken from earlier chunks count too, and the check comes before the
    // append, so line never grows past max_line.
    if (line->size() + (end - pos_) > max_line) {
      line->clear();
      return Fail(path_ + " has a line longer than " + sizeText(max_line) + ", so it is not read");
    }
    line->append(buf_, pos_, end - pos_);
    if (nl != std::string::npos) {
      pos_ = nl + 1;
      return true;
    }
    // All that was left in the buffer is now in line, so the next chunk may overwrite it. The
    // resize below cuts the buffer back to the bytes that really came.
    buf_.resize(kChunk);
    pos_ = 0;
    auto got = readSome(fd_, buf_.data(), buf_.size(), path_);
    if (!got) {
      buf_.clear();
      return std::unexpected(got.error());
    }
    buf_.resize(*got);
    // For a file ending in "abc" without a newline, this call returns true with "abc", and the
    // next one finds nothing and returns false.
    if (*got == 0) return !line->empty();
  }
}

Result<std::string> PlainFile::ReadRest(size_t limit) {
  // Starts with what ReadLine read ahead, which counts towards limit like the rest. The min keeps
  // the start within what substr accepts.
  std::string out = buf_.substr(std::min(pos_, buf_.size()));
  buf_.clear();
  pos_ = 0;
  if (out.size() > limit) return Fail(TooLargeText(path_, limit));
  if (auto s = readBounded(fd_, path_, out, limit); !s) return std::unexpected(s.error());
  return out;
}

Result<std::string> PlainFile::Digest(Algo algo) {
  Hasher h(algo);
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk * 4);
  for (;;) {
    // Going through Read takes in the bytes ReadLine left in the buffer before those still in the
    // file. Reads may be short, so only the first *got bytes are hashed, and 0 ends the loop.
    auto got = Read(buf.get(), kChunk * 4);
    if (!got) return Fail(got.error());
    if (*got == 0) break;
    h.Update(std::string_view(buf.get(), *got));
  }
  return h.FinishHex();
}

// No mode is passed to either call, so flags must not ask for a file to be created. The caller
// owns the descriptor.
int OpenWithoutLinks(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Older kernels lack the call; some container filters refuse it with EPERM.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::open(path.c_str(), flags | O_NOFOLLOW);
}

// ---- Writing

namespace {

// Whether the final name may be replaced: absent, or a regular file (whose
// permission bits come back in *mode).
Status replaceable(const std::string& path, mode_t* mode) {
  struct stat st;
  // lstat looks at a link itself, where stat would accept the file it points at. When the name is
  // absent, *mode is left untouched, which Begin uses to tell a new file from an existing one.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Error::FromErrno("lstat", path));
  }
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a plain file");
  if (mode != nullptr) *mode = st.st_mode & 07777;
  return {};
}

// Twelve hex digits from six bytes. When the kernel has no random bytes ready, the process id and
// a counter serve instead: the suffix need only vary, since Begin opens with O_EXCL and tries
// another name on a clash.
std::string randomSuffix() {
  unsigned char b[6];
  if (::getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    static unsigned counter = 0;
    const unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(v >> (i * 8));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

// Flushes the folder that holds path, so a rename in it lasts a crash.
// Some file systems cannot flush a folder (EINVAL); that is not a failure.
Status syncFolder(const std::string& path) {
  const std::string dir = paths::Dir(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("open", dir));
  int e = 0;
  // The errno is saved before close can change it. A read-only file system (EROFS) is let through
  // like EINVAL.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) e = errno;
  ::close(fd);
  if (e != 0) return Fail(Error::Path("sync", dir, e));
  return {};
}

}  // namespace

Result<FileReplacer> FileReplacer::Begin(const std::string& path, unsigned perm, Mode mode) {
  mode_t keep = 0;
  bool exists = false;
  {
    // All bits set cannot come out of replaceable, which masks with 07777, so this value still
    // standing means there was no file.
    mode_t m = static_cast<mode_t>(-1);
    if (auto s = replaceable(path, &m); !s) return std::unexpected(s.error());
    // In kPrivate mode the old bits are ignored and exists stays false, so the fchmod below
    // applies perm. A new file in kKeep mode gets no fchmod and keeps what the umask left of perm.
    if (m != static_cast<mode_t>(-1) && mode == Mode::kKeep) {
      keep = m;
      exists = true;
    }
  }
  if (int e = WriteFaultAt(WriteStep::kOpen, path); e != 0) return Fail(Error::Path("open", path, e));
  // A dot file of the same folder, so the rename never crosses a file
  // system; the name is cut so the extra letters never make it too long.
  const std::string dir = paths::Dir(path);
  std::string base = paths::Base(path);
  // The dot, 200 bytes of name, ".kelt-" and 12 hex digits make 219 bytes, within the usual limit
  // of 255.
  if (base.size() > 200) base.resize(200);
  for (int tries = 0;; ++tries) {
    const std::string aside = paths::Join({dir, "." + base + ".kelt-" + randomSuffix()});
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd < 0) {
      // O_EXCL refuses a name already taken, so another suffix is tried, up to 17 opens in all.
      if (errno == EEXIST && tries < 16) continue;
      return Fail(Error::FromErrno("open", path));
    }
    // A private file gets exactly perm: the umask may not widen or narrow it.
    if ((exists || mode == Mode::kPrivate) && ::fchmod(fd, exists ? keep : perm) != 0) {
      // Made before close and unlink, either of which may change errno.
      const Error e = Error::FromErrno("chmod", path);
      ::close(fd);
      ::unlink(aside.c_str());
      return Fail(e);
    }
    return FileReplacer(fd, path, aside);
  }
}

FileReplacer::FileReplacer(FileReplacer&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), aside_(std::move(o.aside_)), failed_(std::move(o.failed_)),
      failedErrno_(o.failedErrno_) {
  // The moved-from object must neither close the descriptor nor unlink the side file when it is
  // destroyed.
  o.fd_ = -1;
  o.aside_.clear();
}

FileReplacer::~FileReplacer() { abandon(); }

// Can be called repeatedly: each part is marked as gone once dealt with, so the destructor does
// nothing after a Commit that succeeded.
void FileReplacer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!aside_.empty()) ::unlink(aside_.c_str());
  aside_.clear();
}

Status FileReplacer::Write(std::string_view data) {
  // After a failed write the side file may hold part of the data, so nothing more is appended and
  // the first error is repeated.
  if (failedErrno_ != 0) return Fail(Error::Path(failed_, path_, failedErrno_));
  if (fd_ < 0) return Fail(Error::Path("write", path_, EBADF));
  int e = WriteFaultAt(WriteStep::kWrite, path_);
  if (e == 0) e = writeAll(fd_, data);
  if (e != 0) {
    failed_ = "write";
    failedErrno_ = e;
    return Fail(Error::Path("write", path_, e));
  }
  return {};
}

Status FileReplacer::Commit() {
  if (failedErrno_ != 0) {
    abandon();
    return Fail(Error::Path(failed_, path_, failedErrno_));
  }
  if (fd_ < 0) return Fail(Error::Path("write", path_, EBADF));
  // The errno arrives by value, read before abandon makes calls that may change it.
  auto fail = [&](std::string_view op, int e) {
    abandon();
    return Fail(Error::Path(op, path_, e));
  };
  if (int e = WriteFaultAt(WriteStep::kSync, path_); e != 0) return fail("sync", e);
  // The data must be on the disk before the rename; otherwise a crash could leave the final name
  // on a file whose content never arrived.
  if (::fsync(fd_) != 0) return fail("sync", errno);
  const int fd = fd_;
  // Given up before the close, so that abandon does not close the same number again if close
  // reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return fail("close", errno);
  // Someone may have put a folder, pipe or link at the name meanwhile.
  if (auto s = replaceable(path_, nullptr); !s) {
    abandon();
    return s;
  }
  if (int e = WriteFaultAt(WriteStep::kRename, path_); e != 0) return fail("rename", e);
  if (::rename(aside_.c_str(), path_.c_str()) != 0) return fail("rename", errno);
  // The side name no longer exists after the rename, so the destructor must not try to unlink it.
  aside_.clear();
  // From here on a failure means only that the rename may not last a crash: the new content
  // already stands under the final name.
  if (int e = WriteFaultAt(WriteStep::kSyncFolder, path_); e != 0) return Fail(Error::Path("sync", paths::Dir(path_), e));
  return syncFolder(path_);
}

Status ReplaceFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm) {
  auto w = FileReplacer::Begin(path, perm);
  if (!w) return std::unexpected(w.error());
  for (const auto& part : parts) {
    // Returning early destroys the replacer, which removes the side file and leaves the old one
    // alone.
    if (auto s = w->Write(part); !s) return s;
  }
  return w->Commit();
}

Status ReplaceFile(const std::string& path, std::string_view data, unsigned perm) {
  return ReplaceFileParts(path, {data}, perm);
}

Status ReplacePrivateFile(const std::string& path, std::string_view data, unsigned perm) {
  auto w = FileReplacer::Begin(path, perm, FileReplacer::Mode::kPrivate);
  if (!w) return std::unexpected(w.error());
  if (auto s = w->Write(data); !s) return s;
  return w->Commit();
}

Status WriteFile(const std::string& path, std::string_view data, unsigned perm) {
  return ReplaceFile(path, data, perm);
}

Status WriteFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm) {
  return ReplaceFileParts(path, parts, perm);
}

Status WritePlainFile(const std::string& path, std::string_view data, unsigned perm) {
  // O_TRUNC empties the file at the open, so a write that fails later leaves it short, with no old
  // copy to return to.
  auto fd = OpenPlain(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!fd) return std::unexpected(fd.error());
  if (int e = writeAll(*fd, data); e != 0) {
    ::close(*fd);
    return Fail(Error::Path("write", path, e));
  }
  // Some file systems report a delayed write error only at close, so its result counts.
  if (::close(*fd) != 0) return Fail(Error::FromErrno("close", path));
  return {};
}

Status WriteOnce(int fd, std::string_view data, const std::string& path) {
  if (int e = WriteFaultAt(WriteStep::kWrite, path); e != 0) return Fail(Error::Path("write", path, e));
  ssize_t n;
  // An interrupted write that returns -1 has written nothing, so repeating it cannot put the same
  // data down twice.
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Error::FromErrno("write", path));
  if (static_cast<size_t>(n) != data.size()) return Fail(Error::Path("write", path, EIO));
  return {};
}

void SetWriteFaultForTest(WriteFault fault) {
  std::lock_guard<std::mutex> g(seam().mu);
  seam().fault = std::move(fault);
}

int WriteFaultAt(WriteStep step, std::string_view name) {
  // The lock is held while the function runs, so that function must not call WriteFaultAt or
  // SetWriteFaultForTest: the mutex is not recursive.
  std::lock_guard<std::mutex> g(seam().mu);
  return seam().fault ? seam().fault(step, name) : 0;
}

// ---- Standard output

namespace {

// A buffer over file descriptor 1 that keeps the first failed write.
class CheckedOutBuf final : public std::streambuf {
 public:
  CheckedOutBuf() : buf_(std::make_unique_for_overwrite<char[]>(kChunk)) { setp(buf_.get(), buf_.get() + kChunk); }
  int failed() const { return errno_; }

 protected:
  // Called when the buffer is full: it is emptied, then c becomes its first byte. An eof for c
  // asks only for the emptying.
  int_type overflow(int_type c) override {
    if (drain() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (errno_ != 0) return 0;
    const size_t room = static_cast<size_t>(epptr() - pptr());
    if (static_cast<size_t>(n) <= room) {
      std::copy_n(s, n, pptr());
      pbump(static_cast<int>(n));
      return n;
    }
    // What is held goes out first, so the bytes keep their order. With 10 bytes free, a 40-byte
    // text empties the buffer and then lands in it, while a text of 65536 bytes or more is written
    // straight from s.
    if (drain() != 0) return 0;
    if (static_cast<size_t>(n) < kChunk) {
      std::copy_n(s, n, pptr());
      pbump(static_cast<int>(n));
      return n;
    }
    if (int e = writeAll(STDOUT_FILENO, std::string_view(s, static_cast<size_t>(n))); e != 0) {
      errno_ = e;
      return 0;
    }
    return n;
  }
  int sync() override { return drain() == 0 ? 0 : -1; }

 private:
  // Writes out what the buffer holds; after a failure it only empties it.
  int drain() {
    // The view is taken before setp moves the pointers back; the bytes themselves stay in place
    // until writeAll is done. Resetting even after a failure means later output finds room and is
    // dropped.
    const std::string_view held(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buf_.get(), buf_.get() + kChunk);
    if (errno_ == 0 && !held.empty()) errno_ = writeAll(STDOUT_FILENO, held);
    return errno_;
  }
  std::unique_ptr<char[]> buf_;
  int errno_ = 0;
};

CheckedOutBuf& outBuf() {
  static CheckedOutBuf* buf = new CheckedOutBuf();  // lives to the process's end
  return *buf;
}

}  // namespace

// The stream and its buffer are never destroyed, so nothing flushes them at exit: bytes still held
// are lost unless flush or StdoutStatus is called first.
std::ostream& Stdout() {
  static std::ostream* out = new std::ostream(&outBuf());
  return *out;
}

Status StdoutStatus() {
  Stdout().flush();
  // The buffer's own errno says more than the stream's state, so it is asked first; EIO stands for
  // a stream that went bad without one.
  if (int e = outBuf().failed(); e != 0) return Fail(Error::Path("write", "/dev/stdout", e));
  if (!Stdout().good()) return Fail(Error::Path("write", "/dev/stdout", EIO));
  return {};
}

Status WriteStdout(std::string_view data) {
  // A failure here needs no check, as it stays recorded and StdoutStatus reports it, along with
  // one from any earlier write.
  Stdout().write(data.data(), static_cast<std::streamsize>(data.size()));
  return StdoutStatus();
}

}  // namespace platform

/*
 * Keeps a secret key as hex text in a file and hands it back, making it on first use.
 * EnvironmentKey picks the per-user folder and EnvironmentKeyIn does the rest: it opens the folder
 * once, so reading and making act on the same folder even if its path changes. A new key is read
 * back through the same checks as an old one.
 */
#include "store/envkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/digest.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "store/anchor.h"
#include "store/recordfile.h"

namespace store {

namespace {

using platform::Error;

constexpr size_t kKeyHex = 64;

// Uppercase digits fail. An empty text passes, so readKey checks the length as well.
bool hexText(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The key in the file name of the folder dfd; a missing file gives an
// error for which IsNotExist holds.
platform::Result<std::string> readKey(int dfd, const std::string& path) {
  const std::string name(kEnvironmentKeyFile);
  // O_NONBLOCK keeps a pipe under this name from hanging the open. The checks below ask the
  // descriptor, not the path, so the file judged is the file read.
  platform::Fd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) {
    const int e = errno;
    if (e == ELOOP) return platform::Fail(linkSentence(path));
    return platform::Fail(Error::Path("open", path, e));
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return platform::Fail(Error::FromErrno("stat", path));
  if (!S_ISREG(st.st_mode)) return platform::Fail(path + " is not a plain file, so it is not read");
  if (st.st_uid != ::geteuid())
    return platform::Fail(path + " belongs to another account, so it is not used as this account's key");
  if ((st.st_mode & 077) != 0)
    return platform::Fail(path + " can be read by other accounts, so it is not used; remove it and a new key is made");
  // One byte more than 64 digits and a newline, so a longer file shows itself: 64 digits and two
  // newlines fill all 66 bytes, one newline is stripped, and the 65 characters left are refused.
  char buf[kKeyHex + 2];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Fail(Error::FromErrno("read", path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string_view text(buf, got);
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.size() != kKeyHex || !hexText(text))
    return platform::Fail(path + " is not a key this program wrote, so it is not used; remove it and a new key is made");
  return std::string(text);
}

// Writes a new key aside and links it in as name. EEXIST from the link is
// another run's key made first, which the caller then reads.
platform::Status makeKey(int dfd, const std::string& dir, const std::string& path) {
  auto random = platform::RandomBytes(kKeyHex / 2);
  if (!random) return std::unexpected(random.error());
  auto tag = platform::RandomBytes(6);
  if (!tag) return std::unexpected(tag.error());
  // The random tag gives each run an aside name of its own, so runs at once do not write into one
  // file.
  const std::string aside = std::string(kEnvironmentKeyFile) + "." + platform::HexEncode(*tag) + ".new";
  const std::string asidePath = platform::paths::Join({dir, aside});
  platform::Fd fd(::openat(dfd, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return platform::Fail(Error::FromErrno("open", asidePath));
  const std::string text = platform::HexEncode(*random) + "\n";
  const auto gone = [&] { ::unlinkat(dfd, aside.c_str(), 0); };
  // The umask may have cut the mode given to openat, so it is set again. The fsync comes before
  // the link, so the key's name never appears ahead of its flushed bytes.
  if (::fchmod(fd.fd, 0600) != 0 || ::write(fd.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd.fd) != 0) {
    const int e = errno == 0 ? EIO : errno;
    gone();
    return platform::Fail(Error::Path("write", asidePath, e));
  }
  // A link never replaces a name that is there, so the first key made
  // stays the key.
  const int linked = ::linkat(dfd, aside.c_str(), dfd, std::string(kEnvironmentKeyFile).c_str(), 0);
  // Saved before gone(), whose unlinkat may overwrite errno.
  const int e = errno;
  gone();
  if (linked != 0 && e != EEXIST) return platform::Fail(Error::Path("link", path, e));
  ::fsync(dfd);
  return {};
}

}  // namespace

platform::Result<std::string> EnvironmentKeyIn(const std::string& dir) {
  const std::string path = platform::paths::Join({dir, std::string(kEnvironmentKeyFile)});
  platform::Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR) return platform::Fail(linkSentence(dir));
    return platform::Fail(Error::Path("open", dir, e));
  }
  auto key = readKey(dfd.fd, path);
  // Only a missing file leads on to making a key; a refused one returns its error here and stays
  // untouched.
  if (key || !key.error().IsNotExist()) return key;
  if (auto made = makeKey(dfd.fd, dir, path); !made) return std::unexpected(made.error());
  // Reading back gives a run that lost the race to link the winner's key, not its own.
  return readKey(dfd.fd, path);
}

platform::Result<std::string> EnvironmentKey() {
  auto dir = UserFolder();
  if (!dir) return platform::Fail("there is no home folder to keep the environment key in");
  return EnvironmentKeyIn(*dir);
}

}  // namespace store

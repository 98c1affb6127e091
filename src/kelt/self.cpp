#include "kelt/self.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/ui.h"
#include "kelt/buildinfo.h"
#include "platform/digest.h"
#include "schedule/installer.h"

namespace kelt {

using namespace console;

namespace {

constexpr std::string_view kProbeName = ".kelt-write-probe";

constexpr std::string_view kAdminHint = "move it under /usr/local/bin, owned by root, and only root can change it";

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__i386__)
constexpr std::string_view kArch = "386";
#else
constexpr std::string_view kArch = "unknown";
#endif

#if defined(__linux__)
constexpr std::string_view kOS = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOS = "darwin";
#else
constexpr std::string_view kOS = "unknown";
#endif

// The path the platform gives for the running program.
std::string exePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string hashFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  platform::Hasher h;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return "";
    }
    h.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(fd);
  return h.FinishHex();
}

bool makeProbe(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(path.c_str());
  return true;
}

}  // namespace

std::string selfID() {
  static const std::string id = [] {
    const std::string p = exePath();
    return p.empty() ? std::string() : hashFile(p);
  }();
  return id;
}

bool writableByMe(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string base = folder + "/" + std::string(kProbeName);
  if (makeProbe(base)) return true;
  if (errno != EEXIST) return false;
  // A probe left behind (or planted) must not make a writable folder look
  // safe, so try a name of this process's own before saying no.
  for (int i = 0; i < 4; ++i) {
    if (makeProbe(base + "." + std::to_string(getpid()) + "." + std::to_string(i))) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

// In a folder with the sticky bit (like /tmp) an account may add files but
// the kernel lets it rename or remove only its own (or all, in a folder it
// owns), so being able to write there does not let it swap another's file.
bool stickyShields(const std::string& folder, const std::string& file) {
  struct stat d, f;
  if (stat(folder.c_str(), &d) != 0 || lstat(file.c_str(), &f) != 0) return false;
  const uid_t me = geteuid();
  return (d.st_mode & S_ISVTX) != 0 && me != 0 && f.st_uid != me && d.st_uid != me;
}

}  // namespace

Replaceable selfWritableAt(const std::string& given) {
  if (given.empty()) return {};
  std::string path = given;
  if (char* real = realpath(given.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  // root can write every file, so for root the question is whether any
  // other account can swap the program.
  if (geteuid() == 0) {
    if (!schedule::othersCanReplace(path)) return {};
    return {"an account other than root can replace " + path + ", or a folder above it", true, true};
  }
  // access() answers for this account without opening, so the file is
  // never touched by the question.
  if (access(path.c_str(), W_OK) == 0) return {"this account can overwrite " + path, true};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (writableByMe(folder) && !stickyShields(folder, path)) {
    return {"this account can replace " + path + ", because it can write to that folder", true};
  }
  return {};
}

Replaceable selfWritable() { return selfWritableAt(exePath()); }

BuildFacts buildInfo() {
  BuildFacts b;
  b.version = std::string(programVersion);
  std::string rev = KELT_BUILD_REVISION;
  if (!rev.empty()) {
    if (rev.size() > 12) rev.resize(12);
    if (KELT_BUILD_DIRTY) rev += "+dirty";
  }
  b.revision = rev;
  return b;
}

SelfFacts gatherSelf() {
  SelfFacts f;
  f.build = buildInfo();
  f.platform = fmt::format("{}/{}, {}", kOS, kArch, KELT_BUILD_COMPILER);
  f.id = selfID();
  f.writable = selfWritable();
  return f;
}

void printSelfFacts(bool full, const SelfFacts& f) {
  if (!full) {
    std::string line = "kelt " + f.build.version;
    if (!f.build.revision.empty()) line += " " + f.build.revision;
    if (!f.id.empty()) line += " sha256 " + f.id.substr(0, 16);
    Print("  {}\n", dim(line));
    if (f.writable.can) {
      Print("  {}\n", amber(std::string("this copy of kelt can be replaced by ") +
                             (f.writable.others ? "another account" : "this account")));
      Print("  {}\n", dim(screenSafe(f.writable.sentence)));
      Print("  {}\n", dim(std::string("move it somewhere only an administrator can write: ") + std::string(kAdminHint)));
    }
    return;
  }
  Print("\n  {}\n\n", bold("this binary"));
  Print("    version   {}\n", f.build.version);
  if (!f.build.revision.empty()) Print("    built at  {}\n", f.build.revision);
  Print("    platform  {}\n", f.platform);
  Print("    sha256    {}\n", f.id.empty() ? amber("could not read its own file") : f.id);
  if (f.writable.can) {
    Print("\n  {}\n", amber("CAN BE REPLACED"));
    Print("    {}\n", screenSafe(f.writable.sentence));
    Print("    anything that runs as {} can swap this program for one that always says OK\n",
          f.writable.others ? "that account" : "you");
    Print("    {}\n", dim("put it where only an administrator can write:"));
    Print("    {}\n", dim("  " + std::string(kAdminHint)));
  } else {
    Print("\n  this account cannot replace this program, so a payload running as you cannot either\n");
  }
  Print("\n  {}\n", dim("Keep that sha256. If it changes and you did not update kelt,"));
  Print("  {}\n\n", dim("somebody replaced the tool, and nothing it prints can be trusted."));
}

void printSelf(bool full) { printSelfFacts(full, gatherSelf()); }

}  // namespace kelt

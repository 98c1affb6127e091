/*
 * Answers where machine-wide records lie, whether this account can write there, and where the
 * user's home folder is. The answers rest on one process-wide state behind a mutex, which the test
 * setters change. The write probe runs on first need and its result is kept until a setter clears
 * it.
 */
#include "store/machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "store/store.h"

namespace store {
namespace {

constexpr const char* kMachineDir = "/var/lib/kelt";

struct Places {
  std::mutex mu;
  std::string machine = kMachineDir;
  std::optional<bool> owns;
  bool home_overridden = false;
  std::optional<std::string> home;
};

Places& places() {
  static Places p;
  return p;
}

// Tries a real write instead of judging mode bits. It makes the folder when missing, so asking can
// change the disk.
bool probeMachine(const std::string& dir) {
  if (!mkdirAll(dir, 0755)) return false;
  std::string probe = dir + "/.writable";
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      // A probe left behind (a link, or a file made read-only) is cleared
      // once, so it cannot make the folder look foreign for good.
      if (::unlink(probe.c_str()) != 0) return false;
      continue;
    }
    bool ok = ::write(fd, "kelt", 4) == 4;
    ::close(fd);
    ::unlink(probe.c_str());
    // A file that opens but does not take all 4 bytes, as on a full disk, counts as not writable.
    return ok;
  }
  return false;
}

}  // namespace

std::string MachineDir() {
  std::lock_guard<std::mutex> g(places().mu);
  return places().machine;
}

std::string MachineRecords() { return MachineDir() + "/records"; }

bool OwnsMachine() {
  std::string dir;
  {
    std::lock_guard<std::mutex> g(places().mu);
    if (places().owns) return *places().owns;
    // Read directly, since MachineDir would lock the same mutex again. The copy lets the probe's
    // file work run unlocked.
    dir = places().machine;
  }
  bool owns = probeMachine(dir);
  std::lock_guard<std::mutex> g(places().mu);
  // Two threads may both probe; the first answer stored stands for both.
  if (!places().owns) places().owns = owns;
  return *places().owns;
}

bool KeepsMachineRecord() {
  const char* v = std::getenv("KELT_SCHEDULED");
  // The probe comes last, so a run without the variable never touches the machine folder here.
  return v != nullptr && std::string(v) == "1" && OwnsMachine();
}

std::optional<std::string> HomeDir() {
  {
    std::lock_guard<std::mutex> g(places().mu);
    if (places().home_overridden) {
      // An override without a home ends here and does not fall back to HOME.
      if (!places().home || places().home->empty()) return std::nullopt;
      return places().home;
    }
  }
  // A relative HOME would put records wherever the run was started from.
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    return std::string(h);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *res = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
      res->pw_dir != nullptr && res->pw_dir[0] == '/') {
    return std::string(res->pw_dir);
  }
  return std::nullopt;
}

void SetMachineDirForTest(const std::string& dir) {
  std::lock_guard<std::mutex> g(places().mu);
  places().machine = platform::paths::Clean(dir);
  // The kept answer was about the previous folder, so the next OwnsMachine probes again.
  places().owns.reset();
}

void SetHomeForTest(std::optional<std::string> home) {
  std::lock_guard<std::mutex> g(places().mu);
  places().home_overridden = true;
  places().home = std::move(home);
}

void ResetPlacesForTest() {
  std::lock_guard<std::mutex> g(places().mu);
  places().machine = kMachineDir;
  places().owns.reset();
  places().home_overridden = false;
  places().home.reset();
}

}  // namespace store

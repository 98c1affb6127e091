/*
 * Remembers one folder in a small JSON setting under the home folder, and keeps one append-only
 * text file per tag inside it. Callers pass the folder in, so appending and reading back depend on
 * the setting only through what ExternalDir returned. Reading trusts no single line: the functions
 * of witness.h weigh each height against the number of lines the file holds.
 */
#include "witness/external.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "store/machine.h"
#include "store/store.h"

namespace witness {
namespace json = platform::json;
using platform::Error;
using platform::Result;
using platform::Status;

namespace {

// The most of one copies file that is read.
constexpr size_t kMaxCopies = 16u << 20;

struct config {
  std::string Dir;
};

std::optional<std::string> configPath() {
  auto home = store::HomeDir();
  if (!home) return std::nullopt;
  return platform::paths::Join({*home, ".kelt", "config.json"});
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Any failure along the way gives "", the same answer as no setting, so callers need only one
// test.
std::string ExternalDir() {
  auto path = configPath();
  if (!path) return "";
  auto text = platform::ReadBoundedFile(*path, size_t{1} << 20);
  if (!text) return "";
  auto doc = json::Parse(std::move(*text));
  if (!doc) return "";
  static constexpr json::FieldSpec<config> fields[] = {json::Field<&config::Dir>("witnessDir")};
  config c;
  json::Where w;
  if (!json::ReadObject(doc->root(), c, fields, "config", w)) return "";
  return c.Dir;
}

Status SetExternalDir(const std::string& path) {
  auto cfg = configPath();
  if (!cfg) return platform::Fail("cannot find a home folder to remember this in");
  config c;
  if (!path.empty()) {
    // Made absolute so that the setting means the same folder whatever directory a later run
    // starts in.
    auto abs = platform::paths::Abs(path);
    if (!abs) return std::unexpected(abs.error());
    // Created before the setting is written: a path that cannot be made leaves the old setting in
    // place.
    if (auto s = store::MkdirAll(*abs, 0755); !s) {
      return std::unexpected(Error::Wrap("cannot write to " + *abs, s.error()));
    }
    c.Dir = *abs;
  }
  if (auto s = store::MkdirAll(platform::paths::Dir(*cfg), 0755); !s) return s;
  json::Writer w;
  w.BeginObject();
  if (!c.Dir.empty()) w.Member("witnessDir", c.Dir);
  w.EndObject();
  std::string text = w.Take();
  text += '\n';
  return store::writeFileNoFollow(*cfg, text, 0644);
}

bool ExternalReachable(const std::string& dir) {
  if (dir.empty() || !isDir(dir)) return false;
  std::string p = platform::paths::Join({dir, ".kelt-write-probe"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW refuses a link under the probe's name, and O_NONBLOCK keeps a pipe without a
    // reader from hanging the open.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(p.c_str());
      return true;
    }
    // A probe left behind by a run that died (or planted) is cleared once.
    struct stat st;
    // With nothing under the name, the folder itself refused the file and a second try is
    // pointless.
    if (::lstat(p.c_str(), &st) != 0 || ::unlink(p.c_str()) != 0) return false;
  }
  return false;
}

std::string externalFile(const std::string& dir, const std::string& tag) {
  return platform::paths::Join({dir, "kelt-" + tag + ".log"});
}

Status AppendExternal(const std::string& dir, const std::string& tag, const platform::Time& when,
                      int64_t height, const std::string& seal, const std::string& tool, int64_t count,
                      int64_t accepted) {
  if (dir.empty()) return {};
  std::string path = externalFile(dir, tag);
  // Never through a link, and never into a pipe or device planted under the
  // file's name in a shared folder.
  auto fd = platform::OpenPlain(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return std::unexpected(fd.error());
  platform::Time utc{when.unix_nanos, 0};
  // The stamp in front does no harm on reading, as the pattern matches anywhere in a text.
  std::string text = platform::FormatRFC3339(utc) + " " + line(tag, height, seal, tool, count, accepted) + "\n";
  // One write, so lines of machines sharing the file never interleave.
  if (auto s = platform::WriteOnce(*fd, text, path); !s) {
    ::close(*fd);
    return s;
  }
  // Network file systems may report a failed write only here.
  if (::close(*fd) != 0) return std::unexpected(Error::FromErrno("close", path));
  return {};
}

std::optional<Witnessed> NewestExternal(const std::string& dir, const std::string& tag) {
  if (dir.empty()) return std::nullopt;
  auto text = platform::ReadPlainFile(externalFile(dir, tag), kMaxCopies);
  if (!text) return std::nullopt;
  // Lines at heights 1, 2 and 90 give a limit of 3, so 2 wins.
  auto best = highestUpTo(*text, tag, receiptsFor(*text, tag));
  if (!best) return best;
  best->Accepted = acceptedIn(*text, tag);
  if (best->Accepted > 0) {
    // After heights 1 to 5, a line at height 1 accepting 5 leaves Height 5 and SinceHeight 1.
    if (auto since = highestSinceAccept(*text, tag, best->Accepted)) {
      best->SinceHeight = since->Height;
      best->SinceSeal = since->Seal;
    }
  }
  return best;
}

}  // namespace witness

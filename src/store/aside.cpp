#include "store/aside.h"

#include <fcntl.h>
#include <stdio.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "store/recordfile.h"

namespace store {
namespace {

namespace paths = platform::paths;

// The names of the record that a new chain must not meet.
bool chainName(std::string_view n) {
  return n.starts_with("history.json") || n.starts_with("run-") || n == "seals";
}

}  // namespace

platform::Result<std::string> SetAside(const std::string& dir) {
  std::string name;
  for (int n = 1;; ++n) {
    name = fmt::format("set-aside-{}", n);
    if (RecordFileKind(dir, name) == FileKind::kMissing) break;
  }
  if (auto s = MakeRecordFolder(dir, name, 0700); !s) return std::unexpected(s.error());
  const std::string into = paths::Join({dir, name});
  for (const std::string& n : RecordFolderNames(dir, "")) {
    if (!chainName(n)) continue;
    const std::string from = paths::Join({dir, n});
    const std::string to = paths::Join({into, n});
    // rename moves a link or a pipe itself, never what it points at.
    if (::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) != 0) {
      return std::unexpected(platform::Error::FromErrno("rename", from));
    }
  }
  return into;
}

}  // namespace store

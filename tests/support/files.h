// A test's own files read whole.
#ifndef KELT_TESTS_SUPPORT_FILES_H_
#define KELT_TESTS_SUPPORT_FILES_H_

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The bytes of path; nothing when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder for temporary files whose names only root can take away: each
// folder from it up to / is root's, and sticky where others may write in
// it. Empty when the machine has none (a /tmp anyone may rename in, say).
inline std::string rootOnlyTempBase() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  for (const fs::path& base : {tmp, fs::path("/var/tmp"), fs::path("/dev/shm"), fs::path("/tmp")}) {
    if (base.empty()) continue;
    const fs::path at = fs::canonical(base, ec);
    if (ec) continue;
    bool ok = true;
    for (fs::path p = at;; p = p.parent_path()) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 || st.st_uid != 0 ||
          ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
        ok = false;
        break;
      }
      if (p == p.root_path()) break;
    }
    if (ok) return at.string();
  }
  return {};
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_FILES_H_

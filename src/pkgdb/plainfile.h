// Opening the files a package database names, only when they are regular
// files: a link as the last part, a folder, pipe, socket or device is
// refused with "<path> is not a plain file", and nothing ever blocks on a
// pipe. Paths recorded in a database are resolved inside the root folder
// they describe, as the system would see them from inside it: "..",
// absolute paths and absolute links all stay inside the root.
#ifndef KELT_PKGDB_PLAINFILE_H_
#define KELT_PKGDB_PLAINFILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fileio.h"

namespace pkgdb {

// A regular file open for reading; closed when destroyed.
using PlainFile = platform::PlainFile;

// Opens path when its own entry (a link not followed) and the opened file
// are both regular files. Errors of the look and the open come back as the
// system gives them ("lstat p: no such file or directory").
platform::Result<PlainFile> OpenPlainFile(const std::string& path);

// A root folder the paths of a database are resolved in.
class Root {
 public:
  // Never fails: when dir cannot be opened, every file under it fails with
  // that error.
  explicit Root(const std::string& dir);
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  // Opens the recorded path inside the root; display is the name errors
  // use ("open <display>: permission denied", "<display> is not a plain
  // file").
  platform::Result<PlainFile> Open(std::string_view recorded, const std::string& display) const;

 private:
  int fd_ = -1;
  int err_ = 0;
};

// For tests: resolve part by part, as on a system without openat2.
bool& partByPartForTest();

}  // namespace pkgdb

#endif  // KELT_PKGDB_PLAINFILE_H_

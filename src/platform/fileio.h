// Reading and writing whole files with the system's error texts.
#ifndef KELT_PLATFORM_FILEIO_H_
#define KELT_PLATFORM_FILEIO_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// The whole file. Errors read "open p: ..." or "read p: is a directory".
Result<std::string> ReadFile(const std::string& path);
// The whole of a regular file, opened without following a link and without
// blocking, read up to limit bytes. A link, folder, pipe or device is
// refused with "<path> is not a plain file".
Result<std::string> ReadPlainFile(const std::string& path, size_t limit = SIZE_MAX);
// The same into out, whose room is kept: a caller reading many files one
// after another touches fresh memory only for the largest.
Status ReadPlainFileInto(const std::string& path, std::string& out, size_t limit = SIZE_MAX);
// The same, refusing a file larger than limit with "<path> is larger than
// ... bytes" instead of cutting it short: for lists and settings, where a
// part of the file would be read as if it were the whole.
Result<std::string> ReadBoundedFile(const std::string& path, size_t limit);
// Creates or truncates path with perm (before the umask) and writes data.
Status WriteFile(const std::string& path, std::string_view data, unsigned perm);
// Creates or truncates path with perm (before the umask) and writes data,
// never through a symbolic link and never into anything but a regular file
// (refused with "<path> is not a plain file").
Status WritePlainFile(const std::string& path, std::string_view data, unsigned perm);
// Opens a regular file: path with flags plus O_NOFOLLOW, O_NONBLOCK and
// O_CLOEXEC (perm for a file it makes), checked with fstat. A link, folder,
// pipe or device is refused with "<path> is not a plain file".
Result<int> OpenPlain(const std::string& path, int flags, unsigned perm = 0);
// Writes data to fd in one write, for files that take whole lines: a write
// cut short is an error ("write p: input/output error"), never finished by
// a second write that another writer's line could land in front of.
Status WriteOnce(int fd, std::string_view data, const std::string& path);
// The same for a text held in pieces, written one after another.
Status WriteFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm);
// Writes data to standard output.
Status WriteStdout(std::string_view data);
// open(2) with flags that refuses a link anywhere in the path, not only in
// its last part (so a folder swapped for a link is never passed through);
// -1 with errno set on failure. Where the system does not offer that check
// (older kernels, some container filters) a link is refused in the last
// part only.
int OpenWithoutLinks(const std::string& path, int flags);

}  // namespace platform

#endif  // KELT_PLATFORM_FILEIO_H_

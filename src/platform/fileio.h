// Reading and writing the files around the program (settings, records,
// seals, lists, pages) with the system's error texts. A file that someone
// else may have made is opened once, without following a link and without
// blocking, checked to be a regular file and read through that one
// descriptor with a limit fitted to what it is; a file the program writes
// is made beside its name and renamed into place, every step checked.
#ifndef KELT_PLATFORM_FILEIO_H_
#define KELT_PLATFORM_FILEIO_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace platform {

// ---- Reading

// Opens a regular file: path with flags plus O_NOFOLLOW, O_NONBLOCK and
// O_CLOEXEC (perm for a file it makes), checked with fstat. A link, folder,
// pipe or device is refused with "<path> is not a plain file".
Result<int> OpenPlain(const std::string& path, int flags, unsigned perm = 0);

// The whole of a regular file opened as OpenPlain does, refusing a file
// larger than limit with "<path> is larger than <limit>, so it is not
// read" (the limit as "16 MiB", "64 KiB" or "100 bytes"). A file whose
// size already says so is refused before a byte is read, so a huge sparse
// file costs nothing. For settings, records, seals and lists, where a part
// of the file would be read as if it were the whole.
Result<std::string> ReadBoundedFile(const std::string& path, size_t limit);
// The same into out, whose room is kept: a caller reading many files one
// after another touches fresh memory only for the largest.
Status ReadBoundedFileInto(const std::string& path, std::string& out, size_t limit);
// The same for the system's own files in folders only the administrator
// can write (the machine id): a link there is the system's own and is
// followed; everything else holds as above.
Result<std::string> ReadSystemFile(const std::string& path, size_t limit);
// What ReadFile allows a file it reads: far above any setting or record
// the program writes, far below what would strain a machine.
inline constexpr size_t kReadFileLimit = size_t{64} << 20;
// ReadBoundedFile with kReadFileLimit, for callers that have no better
// limit of their own.
Result<std::string> ReadFile(const std::string& path);

// The first limit bytes of a regular file opened as OpenPlain does, cut
// there without a word: for a look at a file's start.
Result<std::string> ReadPlainFile(const std::string& path, size_t limit = SIZE_MAX);
// The same into out, whose room is kept: a caller reading many files one
// after another touches fresh memory only for the largest.
Status ReadPlainFileInto(const std::string& path, std::string& out, size_t limit = SIZE_MAX);

// The sentence of a file refused for its size: "<path> is larger than
// <limit>, so it is not read".
std::string TooLargeText(std::string_view path, size_t limit);

// A regular file open for reading front to back (closed when destroyed),
// for files read as a stream or line by line: a log, a list of names, a
// manifest too large to hold whole.
class PlainFile final : public Reader {
 public:
  // Opens path as OpenPlain does.
  static Result<PlainFile> Open(const std::string& path);
  // Takes over fd, already checked to be a regular file; path is the name
  // errors use.
  PlainFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  PlainFile(PlainFile&& o) noexcept;
  PlainFile& operator=(PlainFile&& o) noexcept;
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;
  ~PlainFile() override;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The file's size when it was opened (it may grow while it is read).
  Result<int64_t> Size() const;
  // Up to n bytes, 0 at the end; errors read "read <path>: ...".
  Result<size_t> Read(char* buf, size_t n) override;
  // The next line into *line without its "\n" (a last line without one
  // counts); false at the end of the file. A line longer than max_line
  // bytes ends the reading with "<path> has a line longer than <max_line>,
  // so it is not read".
  Result<bool> ReadLine(std::string* line, size_t max_line);
  // Everything left in the file, refused past limit as ReadBoundedFile
  // refuses it.
  Result<std::string> ReadRest(size_t limit);
  // The lower-case hex digest of everything left in the file.
  Result<std::string> Digest(Algo algo);

 private:
  int fd_ = -1;
  std::string path_;
  std::string buf_;  // read ahead by ReadLine, given out first by Read
  size_t pos_ = 0;
};

// open(2) with flags that refuses a link anywhere in the path, not only in
// its last part (so a folder swapped for a link is never passed through);
// -1 with errno set on failure. Where the system does not offer that check
// (older kernels, some container filters) a link is refused in the last
// part only.
int OpenWithoutLinks(const std::string& path, int flags);

// ---- Writing

// A file written beside its final name and renamed into place once every
// byte is on the disk, so a reader never sees half of it and a crash
// leaves the old file whole. A final name that exists and is not a regular
// file (a link, folder, pipe, device) is refused with "<path> is not a
// plain file", before anything is written and again just before the
// rename; the rename replaces the name itself, never what a link there
// points at. A file that is replaced keeps its permission bits; a new one
// gets perm (before the umask). Errors name the final path ("write p: no
// space left on device"). Destroyed before Commit, it removes what it
// wrote and leaves the old file as it was.
class FileReplacer {
 public:
  // What the new file's permission bits are.
  enum class Mode {
    kKeep,     // those of the file replaced, perm for a new one
    kPrivate,  // perm, whatever the file replaced had (a key, a list of tokens)
  };
  static Result<FileReplacer> Begin(const std::string& path, unsigned perm, Mode mode = Mode::kKeep);
  FileReplacer(FileReplacer&& o) noexcept;
  FileReplacer& operator=(FileReplacer&&) = delete;
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  ~FileReplacer();

  // Appends data. After a failure every later Write and the Commit fail
  // with the first error.
  Status Write(std::string_view data);
  // Flushes the file to the disk, closes it, renames it into place and
  // flushes the folder, every step checked.
  Status Commit();

 private:
  FileReplacer(int fd, std::string path, std::string aside) : fd_(fd), path_(std::move(path)), aside_(std::move(aside)) {}
  void abandon();
  int fd_ = -1;
  std::string path_, aside_;
  std::string failed_;  // the first error's text, empty while all is well
  int failedErrno_ = 0;
};

// The whole of data as path's new content, through a FileReplacer.
Status ReplaceFile(const std::string& path, std::string_view data, unsigned perm);
// The same with perm as the new file's bits whatever the old one had.
Status ReplacePrivateFile(const std::string& path, std::string_view data, unsigned perm);
// The same for a text held in pieces, written one after another.
Status ReplaceFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm);
// ReplaceFile under its older names.
Status WriteFile(const std::string& path, std::string_view data, unsigned perm);
Status WriteFileParts(const std::string& path, const std::vector<std::string_view>& parts, unsigned perm);

// Creates or truncates path in place with perm (before the umask) and
// writes data, never through a symbolic link and never into anything but
// a regular file (refused with "<path> is not a plain file"). For files
// that others hold open and that are not replaced (a lock's companion);
// everything else uses ReplaceFile.
Status WritePlainFile(const std::string& path, std::string_view data, unsigned perm);
// Writes data to fd in one write, for files that take whole lines: a write
// cut short is an error ("write p: input/output error"), never finished by
// a second write that another writer's line could land in front of.
Status WriteOnce(int fd, std::string_view data, const std::string& path);

// ---- test seam

// The system calls of one write of a file the program keeps (replaced
// aside and renamed, or a line appended), in their order; an append has
// only its write.
enum class WriteStep { kOpen, kWrite, kSync, kRename, kSyncFolder };
// Called before each step with the name being written (the path given to
// the writer, or a record file's name in its folder); a non-zero result is
// taken as that step's error number. Tests use it to fail a write or to
// end the process at a chosen step. An empty function removes the seam.
using WriteFault = std::function<int(WriteStep, std::string_view name)>;
void SetWriteFaultForTest(WriteFault fault);
// What the seam says of step of the write of name: 0 to go on.
int WriteFaultAt(WriteStep step, std::string_view name);

// ---- Standard output

// Standard output as one buffered stream whose every write and flush is
// checked: the first failure (a full disk, a closed pipe, /dev/full) is
// kept, and everything after it is dropped. The screen prints through it
// unless a test points the screen elsewhere.
std::ostream& Stdout();
// Flushes Stdout() and tells whether everything written to it so far
// reached standard output; otherwise the first failure, as "write
// /dev/stdout: no space left on device". A caller that must not go on
// when its report was lost (remember a run, exit 0) asks this after the
// report's last byte.
Status StdoutStatus();
// Writes data to Stdout() and flushes it: StdoutStatus() afterwards.
Status WriteStdout(std::string_view data);

}  // namespace platform

#endif  // KELT_PLATFORM_FILEIO_H_

// Reading and writing the files of a record folder. A record must survive a
// kill or a full disk at any moment and must not be steered by what others
// plant in it, so every file is read the way the walk reads files (opened
// once, never through a link, regular files only, bounded in size) and
// written beside its name, flushed and renamed into place.
#ifndef KELT_STORE_RECORDFILE_H_
#define KELT_STORE_RECORDFILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fileio.h"

namespace store {

// The largest record file read: an inventory of a million files stays well
// below it, and a planted giant cannot make a run allocate without bound.
inline constexpr size_t kMaxRecordFile = size_t{1} << 30;

// What a file being written is called until it is renamed into place.
inline constexpr std::string_view kAsideSuffix = ".new";

// Reads the file name (a name in dir, or "seals/<name>") of the record folder
// dir. The folder's own two last parts (".kelt" and the record folder) and
// every part of name must not be links; a link, pipe, device or folder
// where the file should be is refused with a sentence saying so. A missing
// file is an error for which IsNotExist holds.
platform::Result<std::string> ReadRecordFile(const std::string& dir, std::string_view name,
                                             size_t limit = kMaxRecordFile);

// Writes data as name in dir with perm: written to name + ".new", flushed,
// renamed over name and the folder flushed, so a kill or a failed write at
// any point leaves either the old file or the new one, never a cut one.
platform::Status WriteRecordFile(const std::string& dir, std::string_view name, std::string_view data,
                                 unsigned perm);
// The same for a text made in pieces: produce hands each piece, in order,
// to the function it is given. A piece that fails to write fails the whole
// file, and later pieces are not written.
using PieceSink = std::function<void(std::string_view)>;
platform::Status WriteRecordFile(const std::string& dir, std::string_view name,
                                 const std::function<void(const PieceSink&)>& produce, unsigned perm);

// The same for the files of the per-user ".kelt" folder (dir), where only
// ".kelt" itself is the record's own and the home folder above may be a link.
platform::Result<std::string> ReadUserFile(const std::string& dir, std::string_view name,
                                           size_t limit = kMaxRecordFile);
platform::Status WriteUserFile(const std::string& dir, std::string_view name, std::string_view data,
                               unsigned perm);

// Makes the folder name inside dir (perm) unless it exists; a link of that
// name is refused.
platform::Status MakeRecordFolder(const std::string& dir, std::string_view name, unsigned perm);

// The size of the file name in dir, without following a link; -1 when it
// cannot be told.
int64_t RecordFileSize(const std::string& dir, std::string_view name);

// What lies at name in dir, without following a link.
enum class FileKind { kMissing, kFile, kFolder, kLink, kOther, kUnknown };
FileKind RecordFileKind(const std::string& dir, std::string_view name);

// The names in the folder name of dir ("" for dir itself), sorted; a link
// or missing folder gives none.
std::vector<std::string> RecordFolderNames(const std::string& dir, std::string_view name);

// Removes the file name of dir; a file already gone is no error.
platform::Status RemoveRecordFile(const std::string& dir, std::string_view name);

// The sentence for a link found where a record file or folder should be.
std::string linkSentence(const std::string& path);

// ---- test seam

// A record write asks the program's one write seam before each step, with
// the file's name in the record folder ("run-0003.json", "seals/...").
using platform::SetWriteFaultForTest;
using platform::WriteFault;
using platform::WriteStep;

}  // namespace store

#endif  // KELT_STORE_RECORDFILE_H_

// The file system's change journal: a log of records, one per change to a
// file or folder. It proves that nothing under a target moved since the
// last run (so the run may answer without walking), and lists files that
// arrived and were deleted again between two runs. It is only ever read.
// This system keeps no such journal, so the readers answer "no journal";
// the record parsing and the tests over a list of records are plain logic.
#ifndef KELT_JOURNAL_JOURNAL_H_
#define KELT_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timefmt.h"

namespace journal {

// A journal position: the journal's id and the number the next record gets.
struct Mark {
  uint64_t ID = 0;
  uint64_t Next = 0;
  bool Set() const { return ID != 0; }
  bool operator==(const Mark&) const = default;
};

enum class Status : int {
  kRead = 0,
  kNoJournal = 1,
  kRecreated = 2,
  kTooOld = 3,
};
// The sentence of a status; any unknown value reads as kNoJournal.
std::string String(Status s);
std::string String(int s);

// A file that was created and deleted again.
struct Gone {
  std::string Dir;   // relative to the target, "/" between folders, "." for the target
  std::string Name;
  platform::Time When;  // when it was deleted
  bool operator==(const Gone&) const = default;
};

// The journal position now; not set when there is no journal.
std::pair<Mark, bool> Now(const std::string& root);
Status Ready(const std::string& root);
// The command that creates a journal for root's drive, or "".
std::string Enable(const std::string& root);
// Files created and deleted again inside root's folders since (id, next).
std::pair<std::vector<Gone>, Status> Since(const std::string& root, uint64_t id, uint64_t next);
// (quiet, ok): ok false when the journal cannot be used; quiet when nothing
// under root changed since next.
std::pair<bool, bool> Anything(const std::string& root, uint64_t id, uint64_t next);

// ---- the record layout and the plain logic over records

// Reason bits.
inline constexpr uint32_t kReasonCreate = 0x100;
inline constexpr uint32_t kReasonDelete = 0x200;
// The shortest record: the fixed part of the version 2 layout.
inline constexpr size_t kMinRecord = 60;

struct Record {
  uint16_t Major = 0;
  uint64_t File = 0;
  uint64_t Parent = 0;
  int64_t Stamp = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
  uint32_t Reason = 0;
  // The name as the journal gives it; only present when the record is long
  // enough to hold it.
  std::optional<std::string> Name;
};

// One buffer returned by a read: its first 8 bytes are the next start
// position, then records follow one after another. A record shorter than
// the fixed part, or one that would end beyond the bytes returned, ends the
// buffer. A buffer of fewer than 8 bytes has no next position.
struct Buffer {
  std::optional<uint64_t> Next;
  std::vector<Record> Records;
};
Buffer ParseBuffer(std::string_view bytes);

// Little-endian UTF-16 to UTF-8: an odd last byte ignored, cut at the first
// zero unit, an unpaired surrogate becoming U+FFFD.
std::string decodeName(std::string_view bytes);

// A journal time stamp as a time in the local zone.
platform::Time stampTime(int64_t stamp);

// Folder reference number to the folder's path relative to the target.
using FolderMap = std::map<uint64_t, std::string>;

// What the journal said about each file while the records are read.
class Tracker {
 public:
  // False when the record is of a layout this reader does not know.
  bool Add(const Record& r);
  // The files that came and went inside the mapped folders, by folder then name.
  std::vector<Gone> Finish(const FolderMap& folders) const;

 private:
  struct track {
    std::string name;
    uint64_t parent = 0;
    bool came = false;
    bool went = false;
    int64_t when = 0;
  };
  std::map<uint64_t, track> tracks_;
};

// Whether a record is about one of the mapped folders or an entry in one.
bool Touches(const Record& r, const FolderMap& folders);

// The moved-since test over the records read from a stored position:
// (quiet, ok) as Anything answers it; it stops at the first record that
// touches the folders.
std::pair<bool, bool> quietOver(const std::vector<Record>& records, const FolderMap& folders);
// The files that came and went over the records read from a stored
// position, as Since answers it (status kNoJournal for an unknown layout).
std::pair<std::vector<Gone>, Status> goneOver(const std::vector<Record>& records, const FolderMap& folders);
// Whether a read goes on after a buffer: its next position moved on from
// the position the read started at.
bool readsOn(const Buffer& b, uint64_t start);
// The status of a read call that failed with a system error code: the
// journal no longer reaching back (1181) or no journal.
Status readFailure(uint32_t code);

// The journal-creating command for an absolute path on a lettered drive.
std::string enableFor(std::string_view abs);

}  // namespace journal

#endif  // KELT_JOURNAL_JOURNAL_H_

/*
 * Turns raw journal bytes into records and decides from a list of records and a folder map whether
 * anything mapped was touched, and which files came and went. The functions that would ask a live
 * journal return fixed "no journal" answers here. ParseBuffer produces the records; goneOver feeds
 * them to a Tracker, which merges them per file number and lists the results in Finish, while
 * quietOver needs only Touches. Tracker's map is the one state kept between records.
 */
#include "journal/journal.h"

#include <algorithm>

#include "platform/cursor.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace journal {

std::string String(Status s) { return String(static_cast<int>(s)); }

std::string String(int s) {
  switch (s) {
    case 0:
      return "read";
    case 2:
      return "the disk's journal was deleted and started again";
    case 3:
      return "the disk's journal no longer reaches back that far";
    default:
      return "this disk keeps no journal this run can read";
  }
}

// This system keeps no change journal: every position is unknown, and a run
// always walks.
std::pair<Mark, bool> Now(const std::string&) { return {Mark{}, false}; }

Status Ready(const std::string&) { return Status::kNoJournal; }

std::string Enable(const std::string& root) {
  auto abs = platform::paths::Abs(root);
  if (!abs) return "";
  return enableFor(*abs);
}

std::pair<std::vector<Gone>, Status> Since(const std::string&, uint64_t, uint64_t) {
  return {{}, Status::kNoJournal};
}

std::pair<bool, bool> Anything(const std::string&, uint64_t, uint64_t) { return {false, false}; }

std::string enableFor(std::string_view abs) {
  // Takes just the letter and colon into the command, so d:/work yields a command ending in "d:",
  // while /home/x or a network path yields "".
  if (abs.size() < 2 || abs[1] != ':') return "";
  char c = abs[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "";
  return "fsutil usn createjournal m=33554432 a=4194304 " + std::string(abs.substr(0, 2));
}

std::string decodeName(std::string_view bytes) { return platform::utf8::FromUTF16LE(bytes); }

platform::Time stampTime(int64_t stamp) {
  // 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  // A stamp beyond the nanosecond clock's range is pinned to its ends.
  constexpr int64_t kMaxTicks = INT64_MAX / 100;
  // The subtraction is done in 128 bits because a stamp near INT64_MIN would overflow 64. Once
  // pinned, the value times 100 fits again: 116444736010000000 leaves 10000000 ticks, which is
  // 1000000000 ns or one second past 1970.
  __int128 ticks = static_cast<__int128>(stamp) - kEpochDiff;
  if (ticks > kMaxTicks) ticks = kMaxTicks;
  if (ticks < -kMaxTicks) ticks = -kMaxTicks;
  return platform::Time{static_cast<int64_t>(ticks) * 100, platform::Now().offset_seconds};
}

Buffer ParseBuffer(std::string_view bytes) {
  Buffer b;
  if (bytes.size() < 8) return b;
  b.Next = platform::LoadU64LE(bytes, 0);
  size_t off = 8;
  // off never passes the end, since len is checked against the bytes left, so this unsigned
  // subtraction cannot wrap. The lower bound on len also guarantees progress: a zero length would
  // otherwise loop forever.
  while (bytes.size() - off >= kMinRecord) {
    uint32_t len = platform::LoadU32LE(bytes, off);
    if (len < kMinRecord || len > bytes.size() - off) break;
    platform::Cursor c(bytes.substr(off, len));
    Record r;
    c.Seek(4);
    r.Major = c.U16LE();
    c.Seek(8);
    r.File = c.U64LE();
    r.Parent = c.U64LE();
    c.Seek(32);
    r.Stamp = static_cast<int64_t>(c.U64LE());
    r.Reason = c.U32LE();
    c.Seek(56);
    uint16_t name_len = c.U16LE();
    uint16_t name_off = c.U16LE();
    if (static_cast<size_t>(name_off) + name_len <= len) {
      r.Name = decodeName(c.At(name_off, name_len));
    }
    b.Records.push_back(std::move(r));
    off += len;
  }
  return b;
}

bool Tracker::Add(const Record& r) {
  if (r.Major != 2) return false;
  // A record without a name is skipped yet accepted; false is kept for a foreign layout, which
  // makes goneOver give up.
  if (!r.Name) return true;
  track& t = tracks_[r.File];
  // Parent and name follow the latest record, so a renamed or moved file is reported where it was
  // last seen.
  t.parent = r.Parent;
  if (!r.Name->empty()) t.name = *r.Name;
  if (r.Reason & kReasonCreate) t.came = true;
  if (r.Reason & kReasonDelete) {
    t.went = true;
    t.when = r.Stamp;
  }
  return true;
}

std::vector<Gone> Tracker::Finish(const FolderMap& folders) const {
  std::vector<Gone> out;
  for (const auto& [ref, t] : tracks_) {
    // Both marks are needed: a file that existed before the first record and was then deleted has
    // only went set.
    if (!t.came || !t.went || t.name.empty()) continue;
    auto it = folders.find(t.parent);
    if (it == folders.end()) continue;
    out.push_back(Gone{it->second, t.name, stampTime(t.when)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Gone& a, const Gone& b) {
    if (a.Dir != b.Dir) return a.Dir < b.Dir;
    return a.Name < b.Name;
  });
  return out;
}

bool Touches(const Record& r, const FolderMap& folders) {
  // The File test catches a change to a mapped folder itself, whose parent may lie outside the
  // map.
  return folders.contains(r.Parent) || folders.contains(r.File);
}

std::pair<bool, bool> quietOver(const std::vector<Record>& records, const FolderMap& folders) {
  if (folders.empty()) return {false, false};
  for (const Record& r : records) {
    // A record of another layout could concern any folder, so the answer becomes "cannot tell" and
    // not "quiet".
    if (r.Major != 2) return {false, false};
    if (Touches(r, folders)) return {false, true};
  }
  return {true, true};
}

std::pair<std::vector<Gone>, Status> goneOver(const std::vector<Record>& records, const FolderMap& folders) {
  if (folders.empty()) return {{}, Status::kNoJournal};
  Tracker t;
  for (const Record& r : records) {
    if (!t.Add(r)) return {{}, Status::kNoJournal};
  }
  return {t.Finish(folders), Status::kRead};
}

// Without this test a read that hands back its own start position would be repeated without end.
bool readsOn(const Buffer& b, uint64_t start) { return b.Next && *b.Next != start; }

Status readFailure(uint32_t code) {
  // ERROR_JOURNAL_ENTRY_DELETED: the records from the stored position on
  // were overwritten.
  constexpr uint32_t kEntryDeleted = 1181;
  return code == kEntryDeleted ? Status::kTooOld : Status::kNoJournal;
}

}  // namespace journal

// The record folder of a target: where it lies (the machine records folder,
// beside the target, or under the home folder), its name, and everything in
// it that belongs to the record: the history of runs, each run's inventory
// file and seal, and the last answer.
#ifndef KELT_STORE_STORE_H_
#define KELT_STORE_STORE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "store/anchor.h"
#include "store/seal.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/timefmt.h"

namespace store {

// The zero time (year 1, January 1, 00:00:00 UTC), which the files write
// for a time that never happened.
platform::Time ZeroTime();
bool IsZero(const platform::Time& t);
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// A time member as the record files write it (RFC 3339 with up to nine
// fractional digits, the zero time as kZeroTimeText), and its reading.
void WriteTime(platform::json::Writer& w, std::string_view key, const platform::Time& t);
platform::Status ReadTime(const platform::json::Value& v, platform::Time& out, platform::json::Where& w);
template <auto M>
platform::Status ReadTimeMember(const platform::json::Value& v,
                                typename platform::json::MemberTraits<decltype(M)>::Class& obj,
                                platform::json::Where& w) {
  return ReadTime(v, obj.*M, w);
}
// TimeField<&Run::When>("when"): a time member of a record.
template <auto M>
constexpr platform::json::FieldSpec<typename platform::json::MemberTraits<decltype(M)>::Class> TimeField(
    std::string_view key) {
  return {key, &ReadTimeMember<M>};
}

// The target's name in a record folder's name: ASCII letters, digits, "-",
// "." and "_" kept, every other character one "-", leading and trailing "-"
// and "." trimmed, "target" when nothing is left, at most 60 bytes.
std::string safeName(std::string_view base);
// The first 8 hex digits of the SHA-256 of the target's absolute path.
std::string Tag(const std::string& target);
// The absolute path of target, or target itself when it has none.
std::string absOrSelf(const std::string& target);

struct Located {
  std::string dir;
  bool beside = false;
  // Why a record found for the target was passed over (it is not this
  // account's), in one sentence; empty when none was.
  std::string passed;
};
// Finds (and makes) the record folder of target.
platform::Result<Located> Locate(const std::string& target);
// The record folder of target under the home folder (not made); none
// without a home folder.
std::optional<std::string> HomeRecordDir(const std::string& target);
// The machine record of target, made (and a beside record adopted) the way
// a run of a machine-wide scheduled job makes it.
platform::Result<std::string> MachineRecordFor(const std::string& target);

// Whether dir lies inside the machine records folder (the folder itself
// included).
bool underSystemRecords(const std::string& dir);
// 0644 for a folder of the machine records, else 0600.
unsigned RecordMode(const std::string& dir);
// Whether a file can be made in dir.
bool writable(const std::string& dir);
// Whether this account cannot add a run to the record in dir.
bool ReadOnly(const std::string& dir);

// One remembered run.
struct Run {
  int64_t Height = 0;
  platform::Time When = ZeroTime();
  std::string Target;
  std::string File;
  std::string Seal;
  int64_t Files = 0;
  bool operator==(const Run&) const = default;
};

// The runs remembered for one target in one record folder.
class History {
 public:
  History() = default;
  History(std::string target, std::string dir) : Target(std::move(target)), dir_(std::move(dir)) {}

  std::string Target;
  std::vector<Run> Runs;

  const std::string& Dir() const { return dir_; }
  // The newest run (highest height after Load), or none.
  std::optional<Run> Last() const;
  // One sentence per problem of the record; empty when it is whole.
  std::vector<std::string> Damage() const;
  platform::Result<inv::Inventory> LoadInventory(const Run& run) const;
  // Remembers one run: its inventory file, its seal and the history file.
  platform::Result<Run> Append(const inv::Inventory& inventory, const std::optional<store::Seal>& seal,
                               const platform::Time& when);
  // The seals of the record's "seals" folder, by height; a seal file that
  // does not read or decode is left out (Damage names it).
  platform::Result<std::vector<store::Seal>> Seals() const;
  // Removes what an interrupted run left past the history, which is the
  // commit point of a run: a run file above the newest listed run, the
  // receipt written for it, and half-written ".new" files. Gives the
  // removed names (relative to the record folder). Append calls it first.
  platform::Result<std::vector<std::string>> ClearLeftovers();

  // The checkpoint of this history as it stands: its newest run. None
  // (height 0) when that run has no receipt.
  Checkpoint CheckpointHere() const;
  // Starts the checks of the record (Damage, Seals, ClearLeftovers) at cp
  // when cp fits it: the run at its height lists its receipt id, the runs
  // up to it digest to what cp kept, and that receipt is on disk and reads
  // as that id. The runs and receipts below it are then only looked for by
  // name, and are not read again. Gives whether cp fit; when it does not,
  // every check starts at run 1, as for a record with no checkpoint.
  bool StartAt(const Checkpoint& cp);
  // How many receipts below the checkpoint the checks take as read, for
  // the ledger's count (0 without one).
  int64_t ReceiptsBelow() const { return below_; }

 private:
  friend platform::Result<History> Load(const std::string& dir, const std::string& target);
  std::string dir_;
  // The checkpoint's height, and the receipts found below it by name.
  int64_t from_ = 0;
  int64_t below_ = 0;
  // Loaded from a folder whose history names another target: nothing in it
  // is this target's to clear.
  bool foreign_ = false;
};

// The largest history read: a run every hour for twenty years writes about
// a third of it, and a forged history claiming millions of runs is refused
// before it costs gigabytes to parse.
inline constexpr size_t kMaxHistoryFile = size_t{64} << 20;

platform::Result<History> Load(const std::string& dir, const std::string& target);

// The history file as written and read (exposed for tests and tools).
std::string EncodeHistory(const History& h);
platform::Status DecodeHistory(std::string text, History& h);

// ---- the last answer

struct Answer {
  platform::Time When = ZeroTime();
  int64_t Height = 0;
  int64_t Accepted = 0;
  platform::Time Scheduled = ZeroTime();
};

platform::Status StampAnswer(const std::string& dir, const platform::Time& when, int64_t height,
                             bool scheduled);
// The last answer, or none when the file is missing, unreadable or its time
// is the zero time.
std::optional<Answer> readAnswer(const std::string& dir);
int64_t Accepted(const std::string& dir);
std::optional<platform::Time> LastScheduled(const std::string& dir);
platform::Status MarkAccepted(const std::string& dir, int64_t count);
struct WhenHeight {
  platform::Time When = ZeroTime();
  int64_t Height = 0;
};
// The last answer's time and height, else those of the history's last run.
std::optional<WhenHeight> LastAnswer(const std::string& dir);

// ---- helpers shared by this library's files

// Makes dir and its missing parents with perm (an existing folder is fine).
platform::Status MkdirAll(const std::string& dir, unsigned perm);
bool mkdirAll(const std::string& dir, unsigned perm);
// Creates or truncates path with perm and writes data, never through a
// symbolic link.
platform::Status writeFileNoFollow(const std::string& path, std::string_view data, unsigned perm);

}  // namespace store

#endif  // KELT_STORE_STORE_H_

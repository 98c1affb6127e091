// What the rest of the program asks of the scheduled checks and hooks:
// whether this run was started by the schedule, whether a scheduled job was
// switched off or is overdue, the list of installed checks, and where the
// system tools are run from. The schedule record is evidence anyone with
// write access to its folder could edit, so it is validated every time it
// is read.
#ifndef KELT_SCHEDULE_SCHEDULE_H_
#define KELT_SCHEDULE_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"

namespace schedule {

// One scheduled target's record, the file "schedule.json" of its record
// folder.
struct sched {
  std::string Kind;      // "cron", "launchd", "systemd" or "schtasks"
  std::string Every;     // the interval's name
  int64_t Seconds = 0;   // the check interval; 0 or less means none
  platform::Time Installed;
  std::string Unit;      // launchd property list or systemd service unit
  std::string Timer;     // systemd timer unit
  std::string Watch;     // systemd path unit
  std::string WatchSum;  // digest of the watched folder list
  std::string Runner;    // the runner script
  std::string Log;
  std::string Label;     // the job's name inside its runner
  std::string Target;    // the watched folder or file
  std::string Tool;      // this program's path when installed
  bool System = false;   // the machine's job, not the installing account's
  std::string Store;     // the record folder it was read from
  std::string Report;

  // Whether the record names only what this program would have written.
  platform::Status validate() const;
};

// The schedule record of a record folder, or none when it is missing,
// unreadable or invalid.
std::optional<sched> loadSched(const std::string& record_folder);
// The record read from text, for record_folder (validated).
std::optional<sched> parseSched(std::string text, const std::string& record_folder);

// Fails when a path to be written into a scheduled job is empty or holds a
// control character, which could end a line of the job and start another;
// what names the path in the message.
platform::Status schedulablePath(std::string_view what, std::string_view path);
// The same test for a path that goes into into ("a git hook").
platform::Status pathFitsLine(std::string_view what, std::string_view path, std::string_view into);

// The interval phrase ("every hour", "once a day"), "" for an unknown name.
std::string intervalPhrase(std::string_view every);
// The first of Unit, Timer and Runner that is set but not on disk.
std::string missingUnit(const sched& s);
// The folders job files are installed into.
std::vector<std::string> unitDirs();
// The schedule indexes: the user's, then the machine's, each folder once.
std::vector<std::string> readIndexAt(const std::string& path);
std::vector<std::string> readIndex();

// True only when KELT_SCHEDULED is exactly "1" and the folder has a valid
// schedule record whose runner exists and that this account may run.
bool startedByScheduler(const std::string& record_folder);

// A held or printed note about a scheduled job.
struct ScheduleState {
  bool switched_off = false;
  std::function<void()> note;  // empty when there is nothing to say
};
ScheduleState scheduleBroken(const std::string& record_folder, const platform::Time& last_answer);
// The same at a given moment (for tests).
ScheduleState scheduleBrokenAt(const std::string& record_folder, const platform::Time& last_answer,
                               const platform::Time& now);

// Recomputes a watch unit's watched paths; reports nothing, fails silently.
void refreshWatch(const std::string& record_folder);

// The records of every scheduled target, user's index first.
std::vector<sched> installed();

// A span in whole units, rounded down: "%d days" from 48 hours, "%d minutes"
// under 2 hours, "%d hours" otherwise.
std::string overdue(std::chrono::nanoseconds span);

// The folders system tools are run from, never the search path.
std::vector<std::string> defaultBinDirs();
// Set at start from defaultBinDirs; read by systemCmd.
inline std::vector<std::string> systemDirs;
// The path of a system tool: an absolute name unchanged, else the first
// file (not a folder) of that name in systemDirs.
platform::Result<std::string> systemCmd(std::string_view name);

// Writes the record as "schedule.json" in its Store folder (0644 in the
// machine records, else 0600).
platform::Status saveSched(const sched& s);
// The encoded record, as saveSched writes it.
std::string encodeSched(const sched& s);

// One row of the interval table.
struct interval {
  std::string_view name;
  int64_t seconds;
  std::string_view phrase;
};
// The interval of that name, or none.
const interval* findInterval(std::string_view every);
// The six names joined by ", ".
std::string intervalNames();

// Whether the check is the machine's rather than an account's: marked so,
// or run from a runner script in the machine folder (root's crontab
// line, which is never marked).
bool machineJob(const sched& s);
// Where the job lives, in the words the notes use.
std::string schedWhere(const sched& s);

// The index files: the user's (empty when there is no home folder), the
// machine's, and the one this process writes.
std::string indexPath();
std::string systemIndexPath();
std::string myIndexPath();
// Writes list to myIndexPath(); a missing list (nullopt) is written as
// null. Errors are ignored: a missing entry only hides a check from the
// listings.
void writeIndex(const std::optional<std::vector<std::string>>& list);
void rememberStore(const std::string& store);
void forgetStore(const std::string& store);

// This program's path, links resolved when that works, absolute.
platform::Result<std::string> toolPath();
// Makes toolPath() answer path ("" undoes it), so a test can stand for a
// program kept where only root can replace it.
void SetToolPathForTest(const std::string& path);
// Why the program lies where it can vanish, or "".
std::string unstableTool(const std::string& tool);
// Whether path lies inside folder (the folder itself included).
bool within(const std::string& path, const std::string& folder);
// The target tag: 8 hex digits of the SHA-256 of the absolute path.
std::string tagFor(const std::string& target);
// "5 Mar 2026 09:07" in local time, with English month names whatever the
// locale.
std::string whenText(const platform::Time& t);

}  // namespace schedule

#endif  // KELT_SCHEDULE_SCHEDULE_H_

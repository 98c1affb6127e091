// What the rest of the program asks of the scheduled checks and hooks:
// whether this run was started by the schedule, whether a scheduled job was
// switched off or is overdue, the list of installed checks, and the small
// rules the questions and the system tools share. The scheduling commands
// themselves are not in this build yet; until they are, no folder has a
// schedule, and every answer here is the "no schedule" one.
#ifndef KELT_KELT_SCHED_H_
#define KELT_KELT_SCHED_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"

namespace kelt {

// One scheduled target's record, as far as the plain run and status read it.
struct sched {
  std::string Target;    // the watched folder
  std::string Store;     // the record folder it was read from
  int64_t Seconds = 0;   // the check interval; 0 or less means none
  std::string WatchSum;  // digest of the watched paths of a watch unit
};

// The schedule record of a record folder, or none.
std::optional<sched> loadSched(const std::string& record_folder);

// True only when KELT_SCHEDULED is exactly "1" and the folder has a valid
// schedule record whose runner exists and that this account may run.
bool startedByScheduler(const std::string& record_folder);

// A held or printed note about a scheduled job.
struct ScheduleState {
  bool switched_off = false;
  std::function<void()> note;  // empty when there is nothing to say
};
ScheduleState scheduleBroken(const std::string& record_folder, const platform::Time& last_answer);

// Recomputes a watch unit's watched paths; reports nothing, fails silently.
void refreshWatch(const std::string& record_folder);

// The records of every scheduled target, user's index first.
std::vector<sched> installed();

// A span in whole units, rounded down: "%d days" from 48 hours, "%d minutes"
// under 2 hours, "%d hours" otherwise.
std::string overdue(std::chrono::nanoseconds span);

// Whether standard input is a terminal.
bool attended();
// Whether the answer, trimmed and lower-cased, is "y" or "yes".
bool yes(std::string_view answer);

// The folders system tools are run from, never the search path.
std::vector<std::string> defaultBinDirs();
// Set at start from defaultBinDirs; read by systemCmd.
inline std::vector<std::string> systemDirs;
// The path of a system tool: an absolute name unchanged, else the first
// file (not a folder) of that name in systemDirs.
platform::Result<std::string> systemCmd(std::string_view name);

// Command handlers of the scheduling subsystem.
platform::Status setup(const std::vector<std::string>& args);
platform::Status watchCmd(const std::vector<std::string>& args);
platform::Status hookCmd(const std::vector<std::string>& args);

}  // namespace kelt

#endif  // KELT_KELT_SCHED_H_

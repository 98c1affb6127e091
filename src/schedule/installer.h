// Putting a scheduled check into the machine's job runner and taking it out
// again: the runner script, the job (a crontab line or systemd units), the
// record and its index entry; and keeping a systemd job's watched folders
// current. Every outside tool is run through one runner, by absolute path
// from the system folders, so tests can swap in a scripted one.
#ifndef KELT_SCHEDULE_INSTALLER_H_
#define KELT_SCHEDULE_INSTALLER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "schedule/schedule.h"

namespace schedule {

// What a tool run gave: its standard output and error together, its
// standard output alone, and whether it ran and exited with 0.
struct ToolRun {
  std::string output;
  std::string out;
  bool ok = false;
};
// Runs the system tool name (looked up by systemCmd) with args, giving it
// input on its standard input when input is not empty.
using ToolRunner =
    std::function<ToolRun(const std::string& name, const std::vector<std::string>& args, const std::string& input)>;
// Test seams: a scripted tool runner (nullptr puts back the real one), and
// the folder of the machine's own systemd units ("" puts back
// /etc/systemd/system).
void SetToolRunnerForTest(ToolRunner runner);
void SetSystemUnitDirForTest(const std::string& dir);
std::string systemUnitDir();

// Runs a tool; output is trimmed. A tool missing from the system folders
// gives empty output and a failure.
ToolRun runCmd(const std::string& name, const std::vector<std::string>& args, const std::string& input = "");
// The first line of a tool's output, or "no reason given".
std::string firstLine(std::string_view output);

// The label a job of this kind gets for a target tag.
std::string labelFor(std::string_view kind, const std::string& tag);

// The runner script's text.
std::string runnerScript(const sched& s);
// The crontab line of a record: "<expr> /bin/sh '<runner>' # <label>".
std::string crontabLine(const sched& s);
// The cron expression of an interval in seconds.
std::string cronExpr(int64_t seconds);
// The systemd units of a record.
std::string serviceUnit(const sched& s);
std::string timerUnit(const sched& s);
std::string pathUnit(const sched& s, const std::vector<std::string>& paths);
// The launchd property list and its escaping; the Task Scheduler
// arguments. Neither runner exists here; the texts are kept for the
// machines that have them.
std::string launchdPlist(const sched& s, const std::vector<std::string>& paths);
std::string xmlEsc(std::string_view s);
std::vector<std::string> schtasksArgs(const sched& s, bool machine);

// The crontab as it stands, or an error when it cannot be read (an
// account with no crontab has an empty one).
platform::Result<std::vector<std::string>> currentCrontab();
// The lines without those marked with the label, blank lines before the
// first kept line and at the end dropped.
std::vector<std::string> dropCronLines(const std::vector<std::string>& lines, const std::string& label);

// The folders a path unit watches: the target and the folders below it,
// breadth first in name order, at most 4096 in all; and whether the list was
// cut there.
std::pair<std::vector<std::string>, bool> watchPaths(const std::string& target);
// 16 hex digits over the list, order included.
std::string watchSum(const std::vector<std::string>& paths);

// Whether an account other than root could replace the file at path or a
// folder above it.
bool othersCanReplace(const std::string& path);

// Installs one scheduled check of target (a folder or file) whose record
// folder is store; returns the record saved.
platform::Result<sched> installSchedule(const std::string& kind, const std::string& target, const std::string& store,
                                        const std::string& every, const std::string& report);
// Removes the job, its files, its record and its index entry; the error
// lists every problem met, each step running after a problem.
platform::Status removeSchedule(const sched& s);
// Rewrites a record's path unit for paths and tells systemd.
platform::Status rewriteWatch(const sched& s, const std::vector<std::string>& paths);

}  // namespace schedule

#endif  // KELT_SCHEDULE_INSTALLER_H_

// The commands of the scheduling subsystem: setup guides a first check and
// installs it on a schedule, watch keeps one folder watched, hook puts a
// check around npm installs and git commits (kelt/hook.cpp).
#ifndef KELT_KELT_SCHEDCMD_H_
#define KELT_KELT_SCHEDCMD_H_

#include <string>
#include <vector>

#include "platform/error.h"
#include "schedule/schedule.h"

namespace kelt {

platform::Status setup(const std::vector<std::string>& args);
platform::Status watchCmd(const std::vector<std::string>& args);
platform::Status hookCmd(const std::vector<std::string>& args);

// A job runner this machine offers.
struct runnerKind {
  std::string name, title, description;
};
// cron when its tool is there, then systemd when it runs this machine.
std::vector<runnerKind> schedKinds();
// The first runner offered, "cron" when none is.
std::string defaultRunner();

// One place kelt can be put to work.
struct spot {
  std::string name, title, description;
  bool firstRunNote = false;
  bool schedule = false;
};
const std::vector<spot>& spots();

// The record folder a scheduled check of folder keeps: the machine record
// for the machine's owner, else the one Locate finds.
platform::Result<std::string> jobStore(const std::string& folder);

// setup --list, --status and --remove. schedStatus ends the process with 1
// when something needs a look.
void setupList();
platform::Status schedStatus();
platform::Status schedRemove(bool yes);

// The who-owns-the-timer advice.
void escalate();
// What an install wrote, one line each.
std::vector<std::string> wroteLines(const schedule::sched& s);
// The first look right after an install.
void firstPicture(const std::string& folder);
// The path for a shell, in single quotes when it needs them.
std::string quoteIfNeeded(const std::string& path);

}  // namespace kelt

#endif  // KELT_KELT_SCHEDCMD_H_

/*
 * Answers the schedule questions as if no folder had a schedule: loadSched finds no record, so
 * startedByScheduler is false and scheduleBroken returns its default state. The command handlers
 * return the not-in-this-build status. The other helpers do real work, wording a time span,
 * reading a yes-or-no answer, detecting a terminal and finding a system tool, which needs
 * systemDirs filled first.
 */
#include "kelt/sched.h"

#include "kelt/frontdoor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>


namespace kelt {

std::optional<sched> loadSched(const std::string& record_folder) {
  // No command of this build writes a schedule record, so none can be
  // trusted: a folder never has a schedule until the scheduler is built.
  (void)record_folder;
  return std::nullopt;
}

bool startedByScheduler(const std::string& record_folder) {
  const char* v = std::getenv("KELT_SCHEDULED");
  if (v == nullptr || std::string_view(v) != "1") return false;
  return loadSched(record_folder).has_value();
}

ScheduleState scheduleBroken(const std::string& record_folder, const platform::Time& last_answer) {
  (void)last_answer;
  if (!loadSched(record_folder)) return {};
  return {};
}

void refreshWatch(const std::string& record_folder) { (void)record_folder; }

std::vector<sched> installed() { return {}; }

// Days come from dividing whole hours: 119 minutes gives "119 minutes", 47 h 59 min gives "47
// hours", and both 48 h and 71 h give "2 days".
std::string overdue(std::chrono::nanoseconds span) {
  using namespace std::chrono;
  const auto hours = duration_cast<std::chrono::hours>(span).count();
  if (span >= std::chrono::hours(48)) return fmt::format("{} days", hours / 24);
  if (span < std::chrono::hours(2)) return fmt::format("{} minutes", duration_cast<minutes>(span).count());
  return fmt::format("{} hours", hours);
}

bool attended() { return isatty(STDIN_FILENO) == 1; }

// The casts keep isspace and tolower defined for bytes above 127, which a plain char may hold as
// negative numbers.
bool yes(std::string_view answer) {
  size_t b = 0, e = answer.size();
  while (b < e && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(answer[e - 1]))) --e;
  std::string a;
  for (char c : answer.substr(b, e - b)) a.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return a == "y" || a == "yes";
}

std::vector<std::string> defaultBinDirs() { return {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}; }

// An absolute name is returned without looking at the disk. While systemDirs is empty, every other
// name fails.
platform::Result<std::string> systemCmd(std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  for (const auto& dir : systemDirs) {
    const std::string p = dir + "/" + std::string(name);
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return p;
  }
  return platform::Fail(fmt::format("this machine has no {} in the folders kelt runs one from", name));
}

platform::Status setup(const std::vector<std::string>&) { return notInThisBuild("setup"); }
platform::Status watchCmd(const std::vector<std::string>&) { return notInThisBuild("watch"); }
platform::Status hookCmd(const std::vector<std::string>&) { return notInThisBuild("hook"); }

}  // namespace kelt

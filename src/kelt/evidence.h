// The commands that look at the evidence kept outside a target's record
// and act on it: accept lays a new baseline after a record was deleted,
// witness compares the machine's log with the record, and status gives
// proof of life over every scheduled check.
#ifndef KELT_KELT_EVIDENCE_H_
#define KELT_KELT_EVIDENCE_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "schedule/schedule.h"

namespace kelt {

// Positional words, and flag words with the values they took. A flag word
// without "=" takes the next word as its value unless it begins with "-".
std::pair<std::vector<std::string>, std::vector<std::string>> splitArgs(const std::vector<std::string>& words);

platform::Status accept(const std::vector<std::string>& words);
platform::Status witnessCmd(const std::vector<std::string>& words);
// Ends the process with 1 itself when something needs a look.
platform::Status statusCmd(const std::vector<std::string>& words);

// One line of status.
struct statusRow {
  std::string target;
  std::string note;  // already styled
  bool haveWhen = false;
  platform::Time when;
};

// What status tells about its rows as a whole.
struct statusFlags {
  bool needsLook = false;
  bool allQuiet = true;
};

void statusProgress(size_t i, size_t n);
void statusClear();
// Fills row's note and time from the target's last check.
void statusWhen(const schedule::sched& s, statusRow& row, statusFlags& flags, const platform::Time& now);
std::string statusPulse(size_t count, const platform::Time& newest, bool haveNewest, bool needsLook, bool allQuiet,
                        const platform::Time& now);
// The screen of status over the given scheduled checks; returns whether
// something needs a look.
bool statusScreen(const std::vector<schedule::sched>& checks, const platform::Time& now);

}  // namespace kelt

#endif  // KELT_KELT_EVIDENCE_H_

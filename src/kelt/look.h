// The plain run kelt <path> [name]: lock the target's record, check it for
// damage and for outside evidence that it was wiped or rewritten, walk the
// target, match the user's deny rules, compare with the last run (or show
// the first look), remember the run with its seal, and stamp the answer
// into the evidence kept outside the record.
#ifndef KELT_KELT_LOOK_H_
#define KELT_KELT_LOOK_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inv/inventory.h"
#include "compare/reconcile.h"
#include "compare/decide.h"
#include "platform/error.h"
#include "store/lock.h"
#include "store/store.h"

namespace kelt {

// The decision of the last plain run, kept only in SARIF mode.
inline std::optional<compare::decision> lastDecision;
// The verdict lines the plain run printed that its decision does not
// carry: the alarms it holds against the record, a wiped or rewritten
// record, and the refusal of a busy one ("ALARM  ...", "COULD NOT READ
// ..."). SARIF mode and the page's data block report them.
inline std::vector<std::string> runAlarms;
// How long a run waits for another run of the same target to let go of
// the record. Tests shorten it.
inline std::chrono::milliseconds lockWait = store::kLockWait;

// The plain run as the front door calls it: an exit code (0, 1, 3, 4 or 5)
// or an error.
platform::Result<int> look(const std::string& path, const std::string& name);

// The steps that remember a run and stamp its answer.
using Keep = std::function<platform::Status()>;
// Writes a run's document with the run's exit code, while the run still
// holds the record, and tells whether all of it got out.
using Deliver = std::function<platform::Status(int code)>;
// One plain run, whatever the output mode. With deliver, the run's own
// document goes out through it once the exit code is settled, and the run
// is remembered only when that succeeded; otherwise the run fails with the
// sentence that it was not remembered.
platform::Result<int> lookOnce(const std::string& path, const std::string& name, const Deliver* deliver = nullptr);

// Records the run (its inventory, seal and history) and prints the seal
// block; says that nothing was recorded when this account cannot write the
// record folder. passed is why a record found for the target was passed
// over for the one in dir ("" when none was).
platform::Status remember(store::History& history, const inv::Inventory& current, const inv::Inventory* previous,
                          const std::string& name, const std::string& dir, bool beside,
                          const std::string& passed = "");

// Writes the last answer and the evidence outside the record. first_look
// tells the fleet line a first look from other runs without a decision.
void stampAnswer(const store::History& history, const std::string& dir, int64_t loud, const compare::decision* d,
                 bool first_look = false);

// Prints the first look of a target with no earlier run and returns its
// code: 3, or 1 when a held note was raised. notes are printed under the
// header. unread, when not empty, is the sentence of a target that has
// earlier runs this account may not read, said in place of the first-time
// verdict. Remembering the run is the caller's.
int firstLook(const inv::Inventory& current, const std::string& name, const std::string& dir, bool held,
              const std::vector<std::function<void()>>& notes = {}, const std::string& unread = "");

// The absolute form of path, or path itself when it has none.
std::string mustAbs(const std::string& path);

struct Moved {
  bool quiet = false;
  bool sure = false;
};
// Whether the change journal proves that nothing under path moved since
// the last run.
Moved nothingMoved(const store::History& history, const std::optional<store::Run>& last, const std::string& path);

// Whether the previous run's inventory no longer matches its seal.
platform::Result<bool> recordEdited(const store::History& history, const store::Run& last,
                                    const inv::Inventory& previous);
// The broken links of the record's seals.
platform::Result<std::vector<compare::Finding>> ledgerBreaks(const store::History& history);

// The two notes against the record; path, when given, is the target whose
// accept they name as the way out.
void reportEdited(int64_t height, const std::string& path = "");
void reportLedger(const std::vector<compare::Finding>& findings, const std::string& path = "");

// The "KELT-SEAL release=..." line of a remembered run.
std::string sealLine(const store::Seal& seal);

// "5 Mar 2026" in the local zone.
std::string shortDate(const platform::Time& t);

}  // namespace kelt

#endif  // KELT_KELT_LOOK_H_

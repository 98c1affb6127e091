// The plain run's evidence steps: before a run, whether the record was wiped
// or rewritten (against the anchor, the copies folder and the machine's
// log) and the alarm that says so; after an answered run, the evidence it
// leaves outside the record (the anchor, the log line, the copies line and,
// on an enrolled machine, the fleet's run line).
#ifndef KELT_KELT_WIPED_H_
#define KELT_KELT_WIPED_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/endpoint.h"
#include "store/anchor.h"

namespace kelt {

struct Wiped {
  bool found = false;
  int64_t height = 0;        // the witness's height
  std::string witness;       // begins a sentence: "this machine's own note of it" ...
  std::string witness_seal;  // the seal id the witness kept
  bool rewritten = false;    // the record was replaced rather than deleted
  std::string record_seal;   // the record's own seal id, for a rewritten record
};

// height and seal are the history's newest run (0 and "" without one);
// interval is the schedule's interval, zero without a schedule.
Wiped checkWiped(const std::string& target, const std::string& dir, int64_t height, const std::string& seal,
                 std::chrono::nanoseconds interval);

// The alarm of a record that is gone, or of one that was rewritten.
void reportWiped(int64_t height, const std::string& witness, const std::string& witness_seal, bool rewritten,
                 const std::string& record_seal, const std::string& target, const std::string& dir);
void reportRewritten(int64_t height, const std::string& witness, const std::string& witness_seal,
                     const std::string& record_seal, const std::string& target, const std::string& dir);

// Why the record folder dir cannot be read as a record at all: its history
// or its receipts folder is a link, a pipe or another special file. ""
// when neither is.
std::string recordShape(const std::string& dir);
// The alarm of such a record, with what to do about it.
void reportMisshapen(const std::string& sentence, const std::string& target, const std::string& dir);

// How far back the outside evidence of a first run reaches; "" when it
// reaches as far as the schedule needs.
std::string shallowNote(const std::string& dir);

// Writes the evidence of an answered run; a failure never changes the run's
// answer (a copies folder that cannot be written prints a warning). checked
// is the record's new checkpoint when the run found it whole.
void noteRun(const std::string& target, int64_t height, const std::string& seal, int64_t count,
             const std::optional<store::Checkpoint>& checked = std::nullopt);

// What the fleet's run line says of a run's decision.
struct FleetFacts {
  int64_t look_here = 0;
  int64_t gone_loud = 0;
  int64_t churn = 0;
  int64_t came = 0;
  bool shrank = false;
  bool tampered = false;
  // The decision's gained powers by path.
  std::map<std::string, std::vector<std::string>> gained;
};
// The run body of a run: decision is none for a run that answered without
// comparing; first_look tells a first look from the other such runs.
fleet::RunBody fleetBody(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look,
                         const std::string& tool);
// Keeps the run line waiting before the run commits, when this machine is
// enrolled, so a run ended between its commit and its line still reaches
// the fleet with the next run's line.
void queueFleet(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look);
// Sends the run line (and every line still waiting) when this machine is
// enrolled; a fleet folder that cannot be written prints a warning and
// leaves the lines waiting. The run's answer never changes.
void noteFleet(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look);

}  // namespace kelt

#endif  // KELT_KELT_WIPED_H_

// The commands a build pipeline and the receivers of its releases use:
// record a step's inventory, check the shipped files against the steps that
// fed them, seal a release into a ledger of seals, and compare, audit and
// verify seals. The printers' helpers are pure, so they are tested alone.
#ifndef KELT_KELT_PIPELINE_H_
#define KELT_KELT_PIPELINE_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compare/reconcile.h"
#include "inv/inventory.h"
#include "platform/error.h"
#include "platform/flags.h"

namespace kelt {

// Parses a command's options; a bad option (exit 2) or -h (exit 0) ends
// the process here, after the flag set has printed its usage.
void parseOrFinish(platform::flags::FlagSet& fs, const std::vector<std::string>& words);

platform::Status record(const std::vector<std::string>& words);
platform::Status check(const std::vector<std::string>& words);
platform::Status seal(const std::vector<std::string>& words);
platform::Status compareCmd(const std::vector<std::string>& words);
platform::Status audit(const std::vector<std::string>& words);
platform::Status verify(const std::vector<std::string>& words);

// The check printer: the verdict, one item per finding that can act and
// the quiet rest; returns how many can act. gained holds the paths that
// gained powers against the previous release (withPrevious); sections the
// changed compiled sections per path.
int report(const inv::Inventory& target, const std::vector<compare::Finding>& findings,
           const std::set<std::string>& gained, bool withPrevious,
           const std::unordered_map<std::string, std::vector<std::string>>& sections);

// The note for more than two files that all sit two or more folders deep
// under one folder, the shape of a build's output; "" otherwise.
std::string explainQuiet(const std::vector<compare::Finding>& findings);
// The leading "/"-separated folders a and b share.
std::string sharedPrefix(std::string_view a, std::string_view b);
// One line per folder, in byte order: "dist/js/  3 files".
std::vector<std::string> groupByDir(const std::vector<compare::Finding>& findings);

// The ledger file of a seal: "000007-1.0-beta-2.json", every character of
// the release name outside [-._0-9A-Za-z] becoming one "-".
std::string ledgerName(int64_t height, std::string_view release);

}  // namespace kelt

#endif  // KELT_KELT_PIPELINE_H_

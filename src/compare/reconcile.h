// Comparison of two inventories of one target, the current one first and
// the previous one second: which paths are new, changed or gone, which files
// gained permission bits, which links moved, which counted calls jumped and
// which build-or-install entry points changed. Every function only reads
// its inventories and returns new values; none reports an error.
#ifndef KELT_COMPARE_RECONCILE_H_
#define KELT_COMPARE_RECONCILE_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "inv/watch.h"

namespace compare {

// One reported file.
struct Finding {
  // The powers it gained; filled only by the gained-power comparison.
  std::vector<std::string> Gained;
  // The path had no counterpart in the old inventory.
  bool New = false;
  // A copy of the current inventory's entry.
  inv::Entry Entry;
  // One lower-case sentence saying why it is reported.
  std::string Reason;
  bool operator==(const Finding&) const = default;
};

// An old entry with no counterpart in the current inventory.
struct Gone {
  // The old entry's comparison key in display form (" :: " for the NUL).
  std::string Path;
  inv::Entry Entry;
  bool operator==(const Gone&) const = default;
};

// A folder that shows activity while none of its files changed.
struct Churn {
  std::string Dir;  // as the current folder stamp gives it, "." for the root
  int64_t Files = 0;  // entries directly inside it that came from no container
  bool PutBack = false;  // its clock was set back to where it was
  bool operator==(const Churn&) const = default;
};

// A symbolic link whose target changed.
struct LinkNote {
  std::string Target;
  bool New = false;      // no link under that key before
  bool Escapes = false;  // absolute, or leaves the walked tree
  bool operator==(const LinkNote&) const = default;
};

// Result maps keyed by the current entry's inv::EntryID, so a plain file
// and a member of the same name keep their own sentences.
using PathSentences = std::map<std::string, std::vector<std::string>>;

// The powers whose gain is always reported (22 names).
const std::set<std::string, std::less<>>& loudCaps();
bool isLoud(std::string_view cap);

// Whether the file can do anything when it is run.
bool CanAct(const inv::Entry& e);

// The display form of a comparison key: the first NUL becomes " :: ".
std::string showKey(std::string_view key);

// The plain noun for the calls of a counted power.
std::string callNoun(std::string_view cap);

// Every entry but a container whose members were all read.
bool isCompared(const inv::Entry& e);

// Comparisons of a current inventory with a base one over the paths the
// watch list matches: new and changed files; files whose powers grew; and
// those gains less what the cause inventories explain.
std::vector<Finding> Changed(const inv::Watch& watch, const inv::Inventory& cur, const inv::Inventory& base);
std::vector<Finding> GainedCaps(const inv::Watch& watch, const inv::Inventory& cur, const inv::Inventory& base);
std::vector<Finding> GainedCapsExplained(const inv::Watch& watch, const inv::Inventory& target,
                                         const inv::Inventory& base, const std::vector<inv::Inventory>& causes);

// The files of a build step's target that no cause inventory contains, in
// the target's entry order.
std::vector<Finding> Reconcile(const inv::Inventory& target, const std::vector<inv::Inventory>& causes);

struct PathChanges {
  std::vector<Finding> changed;  // new, changed and mode-changed, in cur's order
  std::vector<Gone> gone;        // sorted by Path
};
PathChanges ReconcilePaths(const inv::Inventory& cur, const inv::Inventory& prev);

// Both hold the same compared keys with the same digests and mode bits.
bool SamePaths(const inv::Inventory& a, const inv::Inventory& b);

// The sentences for the mode bits each kept file gained.
PathSentences ModeGain(const inv::Inventory& cur, const inv::Inventory& prev);

// Symbolic links whose target changed and that matter.
std::map<std::string, LinkNote> LinkChanges(const inv::Inventory& cur, const inv::Inventory& prev);

// The sentences for counted powers whose call count jumped.
PathSentences CountJumps(const inv::Inventory& cur, const inv::Inventory& prev);

}  // namespace compare

#endif  // KELT_COMPARE_RECONCILE_H_

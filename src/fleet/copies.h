// The plain view of a copies folder: every target's copies file of witness
// lines merged into its history (runs, restarts, tools, gaps, silence),
// named from the user's own names.txt, and said on the screen and in the
// page's JSON block. It only reads the folder.
#ifndef KELT_FLEET_COPIES_H_
#define KELT_FLEET_COPIES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/line.h"
#include "platform/error.h"
#include "platform/timefmt.h"

namespace fleet {

// One witness line of a copies file. A folder holds millions of them, so
// the program's fingerprint of each is not kept here: the target gathers
// the distinct ones as its lines are read.
struct fleetRun {
  platform::Time When;  // with the offset the line gives
  int64_t Height = 0;   // the run number of the target's record
  int64_t N = 0;        // how many loud things the run flagged
};

// One copies file merged. A folder of millions of lines is judged file by
// file, so a target keeps only what the view says of it: its number of
// runs and its latest one.
struct fleetTarget {
  std::string Tag;
  int64_t Checks = 0;       // the runs the file holds
  fleetRun Last;            // the latest run; of runs with one time, the last in the file
  bool Restarted = false;   // the latest run number is below the highest
  std::vector<std::string> Tools;  // distinct, sorted
  Duration LongestGap;
  Duration Usual;   // the usual time between runs, with four runs or more
  Duration Silent;  // the time since the last run, when far past the usual
  std::string Name; // from names.txt, or empty

  const std::string& label() const { return Name.empty() ? Tag : Name; }
};

// Reads a copies-folder line: the time, then the witness line (its seal id
// may be empty, as a run without a seal writes it, and the line after an
// accept ends with the accepted count). None when the trimmed line is not
// one.
struct copiesLine {
  std::string_view time, tag, height, tool, count;
};
std::optional<copiesLine> parseCopiesLine(std::string_view line);

// Every copies file ("kelt-<tag>.log") of folder merged, judged at now, in
// the view's order: named targets by name, then the others by tag.
platform::Result<std::vector<fleetTarget>> mergeFleet(const std::string& folder, const platform::Time& now);
// The names the folder's names.txt gives to tags; empty when it cannot be read.
std::map<std::string, std::string> fleetNames(const std::string& folder);
// The names a names.txt text gives: "<tag> <name>" (or a tab) per line,
// "#" lines and lines without a name passed over, a later name winning.
std::map<std::string, std::string> parseNames(std::string_view text);
// Room the merge of one file works in, kept from file to file so that a
// folder of large files is read without new memory for each.
struct copiesRoom {
  std::vector<fleetRun> runs;
  std::vector<int64_t> gaps;
};

// One copies file's text (read from path, for tag) merged and judged at
// now; none when it holds no line.
platform::Result<std::optional<fleetTarget>> mergeCopies(const std::string& path, std::string_view tag,
                                                         std::string_view text, const platform::Time& now,
                                                         copiesRoom& room);
platform::Result<std::optional<fleetTarget>> mergeCopies(const std::string& path, std::string_view tag,
                                                         std::string_view text, const platform::Time& now);

// A target's state word and its class on the page.
std::string fleetStatus(const fleetTarget& t);
std::string fleetClass(const fleetTarget& t);
// Every note that applies to a target, for the page and the JSON block.
std::vector<std::string> fleetNotes(const fleetTarget& t);

// The screen report of the plain view (styled when the console's colour is on).
std::string CopiesListing(const std::string& folder, const std::vector<fleetTarget>& targets);
// The page's machine-readable block. tool is "kelt " and the version.
platform::Result<std::string> fleetJSONBlock(const std::string& folder, const platform::Time& read_at,
                                             const std::vector<fleetTarget>& targets, std::string_view tool);

}  // namespace fleet

#endif  // KELT_FLEET_COPIES_H_

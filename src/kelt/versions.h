// The commands over versions named on the command line rather than a
// remembered history: what one copy can do (profile), when each power first
// appeared across versions (timeline), the installed version against an
// update (diff), and how a kept copy serves as the old side (snapshots).
#ifndef KELT_KELT_VERSIONS_H_
#define KELT_KELT_VERSIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/profile.h"
#include "compare/shapes.h"
#include "inv/inventory.h"
#include "platform/error.h"

namespace kelt {

platform::Status profile(const std::vector<std::string>& words);
platform::Status timeline(const std::vector<std::string>& words);
platform::Status diffCmd(const std::vector<std::string>& words);
platform::Status snapshotsCmd(const std::vector<std::string>& words);

// The first-look picture of one copy shown as path: its uncommon
// combinations, then its compiled, marked, unopened and opaque files, each
// list cut at its own count, and with coverage what was read.
void printProfile(std::string_view path, const compare::Profile& p, const std::vector<compare::ShapeFinding>& shapes,
                  bool coverage);

// Version order of two names: runs of digits compare as numbers (leading
// zeros skipped), everything else byte by byte; 1.9 before 1.10, build2
// before build10, and build07 equal to build7.
bool naturalLess(std::string_view a, std::string_view b);
// naturalLess, with byte order between names it holds equal, so a sort by
// it is the same on every run.
bool versionLess(std::string_view a, std::string_view b);

// The inventory read from inventoryFile when one is given, else the walk
// of path under step with containers opened.
platform::Result<inv::Inventory> loadOrWalk(const std::string& inventoryFile, const std::string& path,
                                            const std::string& step, int64_t budget);

// The name a diff is reported under: the base name of the new path, else
// of the new inventory file, else "".
std::string diffTarget(const std::string& newPath, const std::string& newInventory);

// A path shown in a column of width characters: a longer one keeps its
// last width - 3 characters behind "...", a shorter one is padded with
// spaces; never cuts a character in two.
std::string column(std::string_view path, size_t width);

// The mount point of an absolute path as /bin/findmnt reports it; "" when
// the tool is missing, fails or says nothing.
std::string volumeAnchor(const std::string& abs);

}  // namespace kelt

#endif  // KELT_KELT_VERSIONS_H_

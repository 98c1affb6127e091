// The folder walk: turns a folder or a single file into an Inventory. One
// thread enumerates the tree (links never followed, names in byte order,
// depth first); a pool of workers reads the regular files; the merged
// result is sorted, so it never depends on how the workers were scheduled.
#ifndef KELT_WALK_WALK_H_
#define KELT_WALK_WALK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "platform/error.h"

namespace walk {

// The walk's options, passed by value.
struct Options {
  // Fragments: a path whose slash-framed form contains one is left out.
  std::vector<std::string> Exclude;
  // Open containers and record their members.
  bool Unpack = false;
  // The time budget in nanoseconds; zero or less means 600 seconds.
  int64_t Budget = 0;
};

// The message of a walk that ran out of its time budget.
extern const char kWalkOutOfTime[];

// Walks root (a folder or a file, absolute or relative) into an inventory.
platform::Result<inv::Inventory> Walk(const std::string& step, const std::string& root, const Options& opts);

// The fragment (at most one) that keeps the record folder store out of a
// walk of root when it lies inside it.
std::vector<std::string> SkipStore(const std::string& root, const std::string& store);

// Whether rel (a folder when dir) is left out by the fragments or by the
// version-control rules.
bool excluded(std::string_view rel, bool dir, const std::vector<std::string>& fragments);
bool keptDespiteExclude(std::string_view rel);
// Whether the folder rel is, or lies inside, a version-control folder of
// which the walk keeps only some files: its stamp moves whenever the tool
// rewrites a file the walk never reads (git's index, HEAD, ORIG_HEAD).
bool PartlyRecorded(std::string_view rel);

// Declaration and source-map files cannot run, whatever they mention.
bool cannotRun(std::string_view path);
// Clears the powers of entries whose path cannot run, marking them.
void quietenFilesThatCannotRun(inv::Inventory& inv);

// The budget in nanoseconds that a walk with opts.Budget gets.
int64_t budget(int64_t b);

}  // namespace walk

#endif  // KELT_WALK_WALK_H_

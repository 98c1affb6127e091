// Glob lists matched against entry paths without regard to case, and the
// comparison keys that pair the entries of two walks of one project even
// when their top folder or the version numbers in their archive names
// differ.
#ifndef KELT_INV_WATCH_H_
#define KELT_INV_WATCH_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inv/inventory.h"
#include "platform/error.h"

namespace inv {

struct compiledGlob;  // a glob lower-cased and parsed once (watch.cpp)

// An ordered list of slash-separated globs with "**". Globs given to the
// constructor are lower-cased and parsed once; globs appended to `globs`
// later still match, parsed on each call.
class Watch {
 public:
  Watch() = default;
  explicit Watch(std::vector<std::string> list);

  std::vector<std::string> globs;

  // Whether any glob matches path, both sides lower-cased.
  bool match(std::string_view path) const;
  // The same for a path already lower-cased and split at "/", so that
  // several lists can be asked about one path for one lowering.
  bool matchLowered(std::string_view lowered, std::span<const std::string_view> segments) const;

 private:
  std::vector<std::shared_ptr<const compiledGlob>> compiled_;
};

// The glob syntax, case-sensitive: true when pattern and path are equal,
// else matchSegments of their "/"-separated segments.
bool globMatch(std::string_view pattern, std::string_view path);
// Whether the pattern segments match the path segments; "**" matches zero
// or more whole segments.
bool matchSegments(std::span<const std::string_view> patterns, std::span<const std::string_view> segments);
// Whether every segment of pattern parses: no "[" left open, no empty
// class, no "\" at the end. A malformed pattern matches nothing.
bool GlobWellFormed(std::string_view pattern);
// globMatch of the lower-cased pattern and the lower-cased path.
bool PathMatches(std::string_view pattern, std::string_view path);

// The 82 entry-point globs, then the given ones in order.
Watch NewWatch(std::vector<std::string> extra = {});
// The entry-point globs followed by those of a watch-list file; a missing
// file (or an empty path) gives the entry-point globs alone.
platform::Result<Watch> LoadWatch(const std::string& path);

// The default lists, built once on first use and never changed.
const Watch& entryPoints();  // 82 globs
const Watch& agentFiles();   // 18 globs
const Watch& proseFiles();   // 12 globs
const Watch& docFiles();     // 15 globs

bool IsEntryPoint(std::string_view path);
bool AgentInstruction(std::string_view path);
// The pseudo-file that holds a saved container image's start-up settings.
bool IsImageSettings(std::string_view path);
// Prose or documentation that is not an agent's instruction file.
bool isProse(std::string_view path);
bool isDoc(std::string_view path);

// The text split at every line feed, each piece trimmed of blanks, tabs
// and carriage returns; empty pieces (a last one included) kept.
std::vector<std::string> splitLines(std::string_view text);

// Archive name to its version-free alias.
using AliasMap = std::unordered_map<std::string, std::string>;

// One side of a comparison.
struct KeyRoot {
  std::string dir;  // the shared top folder, empty when none is dropped
  AliasMap alias;
};

// The top folder every path with a "/" shares, or "".
std::string commonRoot(const std::vector<Entry>& entries);
std::string CommonRoot(const Inventory& inventory);
// The top folder an inventory's paths are shown inside: the shared top
// folder, or "" when a file other than a container of the tree lies beside
// it at the top, since a path shown without the folder could then name
// another file (sub/new.sh shown as new.sh beside a top-level file).
std::string DisplayRoot(const Inventory& inventory);
// path without root and the "/" after it, when it has them.
std::string stripRoot(std::string_view path, std::string_view root);
std::string StripRoot(std::string_view path, std::string_view root);

// The comparison key: the path without the top folder, or for a member the
// (aliased) container name, one NUL byte and the member's path.
std::string entryKey(std::string_view root, const AliasMap& alias, const Entry& e);
std::string CompareKey(const KeyRoot& root, const Entry& e);
// A key as shown to people: " :: " where the NUL is.
std::string DisplayKey(std::string_view key);
// What names an entry within its own inventory: its path, or for a member
// its container, a NUL and its path. The sentences a comparison finds for
// the current entries are keyed by it, so a plain file and a member of the
// same name, or the members of two containers, never share a sentence.
std::string EntryID(const Entry& e);
// An entry as shown to people: its path less the display root, and for a
// member its container (less the root), " :: " and its name inside it.
std::string ShownPath(const Entry& e, std::string_view root);

// The roots and aliases of two inventories compared with each other; a top
// folder is dropped only when both sides have one.
std::tuple<std::string, AliasMap, std::string, AliasMap> rootPair(const Inventory& a, const Inventory& b);
std::pair<KeyRoot, KeyRoot> RootPair(const Inventory& a, const Inventory& b);
// The root and aliases of one inventory on its own.
KeyRoot keyRootFor(const std::vector<Entry>& entries);

AliasMap archiveAliases(const std::vector<Entry>& entries, std::string_view root);
// name with every version-number run folded to "#".
std::string withoutVersion(std::string_view name);
// name with the scanned container's own name at its front made "(target)".
std::string asTarget(std::string_view name, std::string_view target);

}  // namespace inv

#endif  // KELT_INV_WATCH_H_

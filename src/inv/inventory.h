// The inventory: one record per file, container member, symbolic link or
// unlistable folder of one walk, with what the analyses found in it, and
// one stamp per walked folder. Inventories are written to and read from
// JSON inventory files.
#ifndef KELT_INV_INVENTORY_H_
#define KELT_INV_INVENTORY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inv/flatmap.h"
#include "inv/sections.h"
#include "inv/text.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace inv {

// One file, member, link or stream, or a folder whose contents cannot be
// listed. The member order is the order of the inventory file; a walk holds
// every entry of a tree until its record is written, so the fields that are
// mostly empty or repeated are held compactly (inv/text.h, inv/flatmap.h).
struct Entry {
  std::string Path;
  Digest SHA256;
  int64_t Size = 0;
  inv::Text Archive;
  TextList Caps;
  TextList Dests;
  FlatMap<std::string, int64_t> Counts;
  FlatMap<std::string, std::vector<std::string>> Triggers;
  FlatMap<std::string, std::string> Bands;
  SectionList Sections;
  inv::Text Format;
  inv::Text Sealed;
  inv::Text Link;
  inv::Text Note;
  uint32_t Mode = 0;
  bool Text = false;
  bool CannotRun = false;
  bool Container = false;
  bool Signed = false;
  bool Minified = false;
  bool Inert = false;
  bool operator==(const Entry&) const = default;
};

// One walked folder.
struct DirStamp {
  std::string Path;
  int64_t When = 0;
  int64_t Changed = 0;
  uint32_t Mode = 0;
  bool operator==(const DirStamp&) const = default;
};

// The record of one walk.
struct Inventory {
  std::string Step;
  std::string Root;
  std::vector<Entry> Entries;
  std::vector<DirStamp> Dirs;
  uint64_t JournalID = 0;
  uint64_t JournalNext = 0;
  bool operator==(const Inventory&) const = default;

  // Writes the inventory file; "-" means standard output.
  platform::Status Write(const std::string& path) const;
  // Puts the entries in their fixed order: by Path, then Archive.
  void sort();
  // Appends the entry of a path that cannot be read, with its sentence.
  void noteUnreadable(const std::string& path, const platform::Error& err);
  // The set of the entries' digests (an empty one included).
  std::set<std::string> Hashes() const;
};

// The fixed order of entries (by Path, then Archive) as positions into the
// list given: the first is that of the entry that goes first.
std::vector<size_t> FixedOrder(std::span<const Entry* const> entries);

// The largest inventory file read: an inventory of a million files stays
// well below it, and a planted giant or /dev/zero cannot make a run
// allocate without bound.
inline constexpr size_t kMaxInventoryFile = size_t{1} << 30;
// Reads an inventory file: a regular file, not a link, at most
// kMaxInventoryFile bytes.
platform::Result<Inventory> Load(const std::string& path);
// The inventory file's text (closing newline included), and the inventory
// read back from such a text; decoding errors carry no path.
std::string EncodeInventory(const Inventory& inv);
// The same text handed to out in consecutive pieces of about a megabyte,
// for writing a large inventory without holding its whole text.
void EncodeInventory(const Inventory& inv, const std::function<void(std::string_view)>& out);
platform::Result<Inventory> DecodeInventory(std::string text);

// The text test on up to the first 8 KiB of a content.
bool IsText(std::string_view head);
// An Entry's Mode flags from a file mode: 1 setuid, 2 setgid, 4 executable.
uint32_t modeBits(uint32_t mode);
// Whether a link at entry path `path` with target `target` leaves the tree.
bool LinkEscapes(std::string_view path, std::string_view target);
// A name as entries hold it: valid UTF-8, every invalid byte turned into
// U+FFFD and its hex value (a real U+FFFD that would read as such an escape
// is escaped too), so a fresh walk and a reloaded inventory name a file
// alike and no two raw names become one. Taken once, on raw bytes only.
std::string ValidName(std::string_view name);
// The raw bytes of a name ValidName made.
std::string RawName(std::string_view name);
// The name a container member's entry holds: ValidName with backslashes
// turned into slashes, and kNoName for a member its container names with
// nothing, so the member is kept. A member's name never holds a
// backslash, so no real member of the same container is called that.
extern const char kNoName[];
std::string MemberName(std::string_view raw);

}  // namespace inv

#endif  // KELT_INV_INVENTORY_H_

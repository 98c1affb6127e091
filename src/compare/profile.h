// What one copy holds with no history: the first-look profile of one
// inventory, and when each power first appeared across versions.
#ifndef KELT_COMPARE_PROFILE_H_
#define KELT_COMPARE_PROFILE_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inv/inventory.h"

namespace compare {

// One file listed by the profile.
struct Actor {
  std::string Path;
  std::string Format;
  // Its powers; for an unopened file, its sealed reason alone.
  std::vector<std::string> Caps;
  int64_t Size = 0;
  std::string Note;     // why a standout stands out (may be empty)
  bool Powers = false;  // a standout stands out for what it can do
  bool operator==(const Actor&) const = default;
};

struct Profile {
  int Files = 0;                  // entries that are not containers
  std::vector<Actor> Compiled;    // powers with compiled sections or hidden code
  std::vector<Actor> Marked;      // other files with an actionable power
  std::vector<Actor> Opaque;      // not text, not empty, no powers
  std::vector<Actor> Unopened;    // contents not all read
  std::map<std::string, int> Formats;
  std::vector<Actor> Standouts;
};

// The lists a profile fills beyond its counts. The first look shows no
// opaque files, and on a large tree theirs is the longest list.
struct ProfileLists {
  bool opaque = true;
};

Profile BuildProfile(const inv::Inventory& inv, ProfileLists lists = {});

// Why an entry stands out: a reason (may be empty) and whether it stands
// out for its powers. Neither means it does not stand out.
std::pair<std::string, bool> standoutReason(const inv::Entry& e);

// One power's first appearance on one path.
struct FirstSeen {
  std::string Path;     // comparison key in display form
  std::string Cap;
  std::string Version;  // the caller's label of the inventory
  int Absent = 0;       // entries met under the key before this one
  bool operator==(const FirstSeen&) const = default;
};

// Inventories oldest first, one label per inventory.
std::vector<FirstSeen> Timeline(const std::vector<inv::Inventory>& inventories,
                                const std::vector<std::string>& versions);

}  // namespace compare

#endif  // KELT_COMPARE_PROFILE_H_

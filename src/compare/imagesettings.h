// Change lines for a saved container image's start-up settings: two
// inventories' "(image)/settings" and "(image)/environment" notes, paired
// by comparison key, turned into plain sentences of what changed.
#ifndef KELT_COMPARE_IMAGESETTINGS_H_
#define KELT_COMPARE_IMAGESETTINGS_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"

namespace compare {

// The change lines of every pseudo-file whose note changed, by the current
// entry's path (cur first, prev second).
std::map<std::string, std::vector<std::string>> ImageSettingChanges(const inv::Inventory& cur,
                                                                    const inv::Inventory& prev);

// The lines between an old and a new note text, in first-seen key order.
std::vector<std::string> settingLines(std::string_view oldText, std::string_view newText);
// Key to value of a note text; a key met again gets ", " and the new value.
std::map<std::string, std::string> settingMap(std::string_view text);
// The keys of old's lines in order, then those of new not seen before.
std::vector<std::string> settingOrder(std::string_view oldText, std::string_view newText);

}  // namespace compare

#endif  // KELT_COMPARE_IMAGESETTINGS_H_

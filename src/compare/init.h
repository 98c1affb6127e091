// The comparison's tables built at start-up. Call Init() once from main
// before the command line is read, so that later code only reads them.
#ifndef KELT_COMPARE_INIT_H_
#define KELT_COMPARE_INIT_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <string>
#include <unordered_map>

namespace compare {

void Init();

// A saved container image's start-up setting key to the phrase that names it
// in a change line.
const std::unordered_map<std::string, std::string>& settingNames();

}  // namespace compare

#endif  // KELT_COMPARE_INIT_H_

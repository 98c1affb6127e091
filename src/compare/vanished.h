// Folders that show activity between two walks although every file in them
// is the same: something was put there and taken away again.
#ifndef KELT_COMPARE_VANISHED_H_
#define KELT_COMPARE_VANISHED_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <vector>

#include "compare/reconcile.h"
#include "inv/inventory.h"

namespace compare {

// The folders of cur whose stamps moved, or whose clock was put back, while
// no file directly in them changed; sorted by Dir. Empty unless both sides
// carry folder stamps and hold the same files.
std::vector<Churn> Vanished(const inv::Inventory& cur, const inv::Inventory& prev);

}  // namespace compare

#endif  // KELT_COMPARE_VANISHED_H_

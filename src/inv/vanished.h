// Folders that show activity between two walks although every file in them
// is the same: something was put there and taken away again.
#ifndef KELT_INV_VANISHED_H_
#define KELT_INV_VANISHED_H_

#include <vector>

#include "inv/inventory.h"
#include "inv/reconcile.h"

namespace inv {

// The folders of cur whose stamps moved, or whose clock was put back, while
// no file directly in them changed; sorted by Dir. Empty unless both sides
// carry folder stamps and hold the same files.
std::vector<Churn> Vanished(const Inventory& cur, const Inventory& prev);

}  // namespace inv

#endif  // KELT_INV_VANISHED_H_

// Entries built by hand for the comparison and verdict tests.
#ifndef KELT_TESTS_SUPPORT_ENTRIES_H_
#define KELT_TESTS_SUPPORT_ENTRIES_H_

#include <string>
#include <utility>
#include <vector>

#include "inv/inventory.h"

namespace testsupport {

// A small text file with the given digest and powers.
inline inv::Entry file(std::string path, std::string sha, std::vector<std::string> caps = {}) {
  inv::Entry e;
  e.Path = std::move(path);
  e.SHA256 = std::move(sha);
  e.Size = 10;
  e.Text = true;
  e.Caps = std::move(caps);
  return e;
}

// An inventory of entries, put in the inventory's own order.
inline inv::Inventory inventory(std::vector<inv::Entry> entries) {
  inv::Inventory inv;
  inv.Entries = std::move(entries);
  inv.sort();
  return inv;
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_ENTRIES_H_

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

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_ENTRIES_H_

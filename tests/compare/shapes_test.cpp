/*
 * Checks how a file's path and powers together pick the shapes ShapesOf names, then how ShapesIn
 * orders the findings of a whole inventory. Entries here hold just a path and powers, so nothing
 * else can sway a result. Shape names are compared in order, not as a set.
 */
#include "compare/shapes.h"

#include <gtest/gtest.h>

namespace compare {
namespace {

inv::Entry file(std::string path, std::vector<std::string> caps) {
  inv::Entry e;
  e.Path = std::move(path);
  e.Caps = std::move(caps);
  return e;
}

// The same fetch counts in Makefile but not in src/app.js, so the path decides as much as the
// power does.
TEST(ShapesOf, UncommonCombinations) {
  struct Case {
    std::string path;
    std::vector<std::string> caps;
    std::vector<std::string> shapes;
  } cases[] = {
      {"Makefile", {"fetch"}, {"runs at install time and reaches out"}},
      {"src/app.js", {"fetch"}, {}},
      {"src/app.js", {"secrets", "network-shell"}, {"reads credentials and reaches out"}},
      {"postinstall.js", {"secrets", "fetch"},
       {"runs at install time and reaches out", "reads credentials and reaches out"}},
      {"README.md", {"secrets", "fetch"}, {}},
      {"types/index.d.ts", {"secrets", "fetch"}, {}},
      {"include/X.HPP", {"secrets", "fetch"}, {}},
      {"(image)/settings", {"blockchain-c2"}, {"runs at install time and reaches out"}},
      {"Makefile", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> got;
    for (const auto& s : ShapesOf(file(c.path, c.caps))) got.push_back(s.Name);
    EXPECT_EQ(got, c.shapes);
  }
}

// postinstall.js fits two shapes in the table above, yet yields one finding, under the earlier
// row. z/cred.py goes in before a/cred.py, so their order in the result comes from sorting.
TEST(ShapesIn, OneFindingPerEntrySortedByRowThenPath) {
  inv::Inventory inv;
  inv.Entries = {file("z/cred.py", {"secrets", "fetch"}), file("postinstall.js", {"secrets", "fetch"}),
                 file("a/cred.py", {"secrets", "websocket", "fetch"}), file("Makefile", {"fetch"})};
  std::vector<std::string> got;
  for (const auto& f : ShapesIn(inv)) got.push_back(f.Entry.Path + " " + f.Shape.InAttacks);
  EXPECT_EQ(got, (std::vector<std::string>{"Makefile 16 of the 109", "postinstall.js 16 of the 109",
                                           "a/cred.py 22 of the 109", "z/cred.py 22 of the 109"}));
  EXPECT_TRUE(ShapesIn(nullptr).empty());
}

}  // namespace
}  // namespace compare

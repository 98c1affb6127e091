// Decisions built by hand for the report tests: a finding is put on the
// worth-a-look list, and a changed one has its key among the previous
// side's keys, as the comparison leaves it.
#ifndef KELT_TESTS_SUPPORT_DECISIONS_H_
#define KELT_TESTS_SUPPORT_DECISIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "inv/watch.h"
#include "compare/decide.h"
#include "support/entries.h"

namespace testsupport {

// Adds e to d's worth-a-look list; known makes it a changed file.
inline compare::Finding& lookAt(compare::decision& d, inv::Entry e, bool known) {
  if (known) d.known.insert(inv::CompareKey(d.curRoot, e));
  compare::Finding f;
  f.New = !known;
  f.Entry = std::move(e);
  d.LookHere.push_back(std::move(f));
  return d.LookHere.back();
}

// A finding for the quiet or could-not-read lists.
inline compare::Finding quietFinding(std::string path) {
  compare::Finding f;
  f.Entry = file(std::move(path), "q");
  return f;
}

inline compare::Gone gone(std::string path) {
  compare::Gone g;
  g.Path = path;
  g.Entry = file(std::move(path), "g");
  return g;
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_DECISIONS_H_

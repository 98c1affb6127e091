// The detection corpus (tests/data/detect/corpus): small copies of
// published attack code and benign forms of real software, each labelled
// with the powers it plainly has. A walk of the corpus must give every
// labelled power and no loud power that is not labelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "compare/reconcile.h"
#include "walk/walk.h"

namespace detect {
namespace {

namespace fs = std::filesystem;

struct label {
  // "?power" may be found; "!power" is plainly there but not found yet.
  // Neither is required.
  std::set<std::string> need, may;
};

std::map<std::string, label> readLabels(const fs::path& file) {
  std::map<std::string, label> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string path, list;
    std::getline(row, path, '\t');
    std::getline(row, list, '\t');
    label l;
    std::istringstream powers(list);
    std::string p;
    while (std::getline(powers, p, ','))
      if (p == "-" || p.empty()) continue;
      else if (p[0] == '?' || p[0] == '!') l.may.insert(p.substr(1));
      else l.need.insert(p);
    out[path] = l;
  }
  return out;
}

TEST(DetectCorpus, EachFileGivesItsLabelledPowersAndNoOtherLoudOne) {
  const fs::path root = fs::path(KELT_TEST_DATA) / "detect" / "corpus";
  const auto labels = readLabels(root / "labels.txt");
  ASSERT_GT(labels.size(), 100u);
  auto walked = walk::Walk("t", root.string(), {});
  ASSERT_TRUE(walked) << walked.error().message();
  std::map<std::string, const inv::Entry*> byPath;
  for (const inv::Entry& e : walked->Entries) byPath[e.Path] = &e;
  for (const auto& [path, l] : labels) {
    SCOPED_TRACE(path);
    auto it = byPath.find(path);
    ASSERT_NE(it, byPath.end()) << "no such file";
    const std::set<std::string> have(it->second->Caps.begin(), it->second->Caps.end());
    for (const auto& p : l.need) EXPECT_TRUE(have.count(p)) << "misses " << p;
    for (const auto& p : have) {
      if (!compare::isLoud(p)) continue;
      EXPECT_TRUE(l.need.count(p) || l.may.count(p)) << "loud and not labelled: " << p;
    }
  }
}

}  // namespace
}  // namespace detect

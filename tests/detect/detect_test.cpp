// The second-pass text detectors over their labelled fixtures: each rule's
// real-world idioms must fire and the look-alike ordinary code must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/buildrun.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/gaps_rules.h"
#include "detect/hexname.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"

namespace detect {
namespace {

namespace fs = std::filesystem;
using detector = std::function<std::vector<std::string>(const std::string& path, const std::string& data)>;

const std::map<std::string, detector>& detectors() {
  static const std::map<std::string, detector> d = {
      {"gap", [](auto& p, auto& d) { return gapCaps(p, d); }},
      {"hidden-url", [](auto&, auto& d) { return hiddenURLHosts(d); }},
      {"unescaped", [](auto&, auto& d) { return unescapedCaps(d); }},
      {"build-run", [](auto& p, auto& d) { return buildRunCaps(p, d); }},
      {"dep-sources", [](auto& p, auto& d) { return depSources(p, d); }},
      {"split-call", [](auto&, auto& d) { return splitCallCapsIn(d, newAsmView(d)); }},
      {"alias", [](auto&, auto& d) { return aliasCaps(d); }},
      {"hex-name", [](auto&, auto& d) { return hexNameCaps(d); }},
      {"ps-fold", [](auto& p, auto& d) { return psFoldedCaps(p, d); }},
      {"asm-hosts", [](auto&, auto& d) { return assembledHostsIn(newAsmView(d)); }},
  };
  return d;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return "-";
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

TEST(DetectFixtures, EachFixtureGivesItsLabel) {
  const fs::path dir = fs::path(KELT_TEST_DATA) / "detect";
  std::ifstream m(dir / "manifest.txt");
  ASSERT_TRUE(m) << "no manifest in " << dir;
  std::string line;
  int rows = 0;
  while (std::getline(m, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    std::string fixture, name, want;
    std::getline(cols, fixture, '\t');
    std::getline(cols, name, '\t');
    std::getline(cols, want, '\t');
    auto d = detectors().find(name);
    ASSERT_NE(d, detectors().end()) << "unknown detector " << name;
    const std::string data = readFile(dir / fixture);
    ASSERT_FALSE(data.empty()) << fixture;
    EXPECT_EQ(joined(d->second(fixture, data)), want) << fixture << " (" << name << ")";
    ++rows;
  }
  EXPECT_GT(rows, 60);
}

}  // namespace
}  // namespace detect

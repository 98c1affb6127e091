// Call counts per power and looked-up powers of compiled programs built by
// tests/data/binary/calls/make.sh, each call in a function of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "binary/binary.h"
#include "binary/calls_fixture.h"
#include "binary/init.h"
#include "detect/init.h"

namespace binary {
namespace {

std::string fixture(const std::string& name) { return testing::callsFixture(name); }

using powerCounts = std::map<std::string, int64_t>;

struct fixtureCase {
  const char* file;
  powerCounts counts;
  std::vector<std::string> lookedUp;
};

const fixtureCase kFixtures[] = {
    {"calls-x86_64", {{"exec", 3}}, {"code-inject"}},
    {"calls-i686", {{"exec", 3}}, {"code-inject"}},
    {"calls-aarch64", {{"exec", 3}}, {"code-inject"}},
    {"calls-thumb", {{"exec", 3}}, {"code-inject"}},
    {"calls-arm", {{"exec", 3}}, {"code-inject"}},
    {"calls-mips", {{"exec", 3}}, {}},
    {"download-1", {{"fetch", 1}}, {}},
    {"download-4", {{"fetch", 4}}, {}},
    {"win-x86_64.exe", {{"exec", 3}, {"fetch", 1}}, {"code-inject"}},
    {"win-i686.exe", {{"exec", 3}, {"fetch", 1}}, {}},
    {"win-arm64.exe", {{"exec", 3}, {"fetch", 1}}, {"code-inject"}},
    {"macho-x86_64", {{"exec", 3}}, {"code-inject"}},
    {"macho-arm64", {{"exec", 5}}, {"code-inject"}},
    {"macho-fat", {{"exec", 5}}, {"code-inject"}},
};

TEST(CallFixtures, CountsAndLookedUpPowers) {
  detect::Init();
  Init();
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.file);
    std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    platform::StringReader r(bytes);
    auto called = CalledPowers(r, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(called.ok);
    powerCounts got(called.counts.begin(), called.counts.end());
    EXPECT_EQ(got, c.counts);
    auto looked = LookedUpPowers(r, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(looked.ok, !c.lookedUp.empty());
    EXPECT_EQ(looked.powers, c.lookedUp);
  }
}

}  // namespace
}  // namespace binary

// Call counts per power and looked-up powers of compiled programs built by
// tests/data/binary/calls/make.sh, each call in a function of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "binary/binary.h"
#include "binary/calls_fixture.h"
#include "binary/init.h"
#include "detect/init.h"
#include "inv/inventory.h"
#include "walk/pipeline.h"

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
    // What ordinary builds write: libc system(); imports called through
    // 8-byte .plt.got entries; tail calls (Thumb b.w, AArch64 b) with the
    // lookup in a tail call too; i386 handles pushed from the stack (gcc
    // -O2 and -O0, clang); a name loaded as an immediate (no PIE); PE
    // delay-load imports; an ARM64 linker thunk.
    {"system-1", {{"exec", 1}}, {}},
    {"system-4", {{"exec", 4}}, {}},
    {"pltgot-1", {{"exec", 3}, {"permission", 1}}, {}},
    {"pltgot-2", {{"exec", 3}, {"permission", 4}}, {}},
    {"tail-thumb", {{"exec", 2}}, {"code-inject"}},
    {"tail-aarch64", {{"exec", 2}}, {"code-inject"}},
    {"tail-i686", {{"exec", 2}}, {"code-inject"}},
    {"tail-i686-O0", {{"exec", 2}}, {"code-inject"}},
    {"tail-i686-clang", {{"exec", 2}}, {"code-inject"}},
    {"tail-x86_64-nopie", {{"exec", 2}}, {"code-inject"}},
    {"delay-x64.exe", {{"exec", 2}}, {}},
    {"delay-arm64.exe", {{"exec", 2}}, {}},
    {"thunk-arm64.exe", {{"exec", 2}}, {}},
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
    auto both = CodePowers(r, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(both.called.ok, called.ok);
    EXPECT_EQ(both.called.counts, called.counts);
    EXPECT_EQ(both.lookedUp.ok, looked.ok);
    EXPECT_EQ(both.lookedUp.powers, looked.powers);
    // Every counted power is one the file's imports carry.
    const std::vector<std::string> held = ReadBinary(r, static_cast<int64_t>(bytes.size())).powers;
    for (const auto& [power, n] : c.counts) EXPECT_NE(std::find(held.begin(), held.end(), power), held.end()) << power;
  }
}

// A library's calls of its own export through its PLT and of a weak
// import count calls, but neither is an import that gives the file a
// power: the file's entry keeps no count for a power it does not hold.
TEST(CallFixtures, CountsOnlyForPowersTheFileHolds) {
  detect::Init();
  Init();
  std::string bytes = fixture("own.so");
  platform::StringReader r(bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());
  auto called = CalledPowers(r, size);
  ASSERT_TRUE(called.ok);
  EXPECT_EQ(called.counts.at("fetch"), 2);
  EXPECT_EQ(called.counts.at("exec"), 1);
  EXPECT_TRUE(ReadBinary(r, size).powers.empty());
  inv::Entry e;
  e.Path = "lib/own.so";
  std::optional<std::map<std::string, int64_t>> calls;
  walk::compiledFold(r, size, e, calls, nullptr);
  EXPECT_TRUE(e.Caps.empty());
  ASSERT_TRUE(calls);
  EXPECT_TRUE(calls->empty());
}

// The joint walk the fold uses gives what the two separate calls give, on
// the machine's own programs and libraries (many import dlsym, so both
// halves of the walk run).
TEST(CallFixtures, OneWalkGivesWhatTwoCallsGive) {
  detect::Init();
  Init();
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.is_regular_file(ec) && !e.is_symlink(ec) && e.file_size(ec) < (4 << 20)) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  int compared = 0;
  for (size_t k = 0; k < files.size() && compared < 60; k += std::max<size_t>(1, files.size() / 120)) {
    std::ifstream in(files[k], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.compare(0, 4, "\x7f" "ELF") != 0) continue;
    SCOPED_TRACE(files[k].string());
    platform::StringReader r(bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    auto called = CalledPowers(r, size);
    auto looked = LookedUpPowers(r, size);
    auto both = CodePowers(r, size);
    EXPECT_EQ(both.called.ok, called.ok);
    EXPECT_EQ(both.called.counts, called.counts);
    EXPECT_EQ(both.lookedUp.ok, looked.ok);
    EXPECT_EQ(both.lookedUp.powers, looked.powers);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace binary

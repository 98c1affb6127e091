/*
 * Tests the environment key, a secret kept in environment.key that is made on first use and read
 * back afterwards. The first test lets eight threads ask for it at once and then looks at the file
 * they leave. The second plants unsuitable things where the key belongs and expects an error that
 * says why, with nothing created through a link.
 */
#include "store/envkey.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "store/record_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelttest::OwnPlaces;
using kelttest::readText;
using kelttest::writeText;

// Uses lstat, so a link would show its own mode and not that of its target.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Made once, owner-only, then read back; runs at once agree on one key and
// leave nothing aside.
TEST(EnvironmentKey, MadeOnceOwnerOnlyAndShared) {
  OwnPlaces places;
  const std::string dir = places.home + "/.kelt";
  // With the mask cleared, the 0600 expected below must come from the code that makes the file.
  // The mask belongs to the whole process, so it is put back only after the threads have joined.
  const mode_t mask = ::umask(0);
  std::vector<std::string> keys(8);
  std::vector<std::thread> runs;
  for (auto& k : keys) runs.emplace_back([&k] { k = store::EnvironmentKey().value_or(""); });
  for (auto& t : runs) t.join();
  ::umask(mask);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  // Eight failures would also agree, on the empty string, so the length is checked too.
  EXPECT_EQ(keys[0].size(), 64u);
  const std::string file = dir + "/environment.key";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(readText(file), keys[0] + "\n");
  EXPECT_EQ(store::EnvironmentKey().value_or(""), keys[0]);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().string().ends_with(".new")) << e.path();
}

// What lies where the key should be and is not one this account made
// owner-only is refused and left as it is.
TEST(EnvironmentKey, WhatIsNotAnOwnersKeyIsRefusedAndKept) {
  OwnPlaces places;
  const std::string dir = places.home + "/k";
  const std::string file = dir + "/environment.key";
  // Has the form of a real key, so in the 0644 case only the permissions can be the reason for
  // refusal.
  const std::string good(64, 'a');
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(places.home + "/elsewhere", file); }, "link"},
      {"readable by others",
       [&] {
         writeText(file, good + "\n");
         fs::permissions(file, fs::perms(0644));
       },
       "can be read by other accounts"},
      {"not a key",
       [&] {
         writeText(file, "hello\n");
         fs::permissions(file, fs::perms(0600));
       },
       "is not a key this program wrote"},
      {"a folder", [&] { fs::create_directories(file); }, "not a plain file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.plant();
    auto key = store::EnvironmentKeyIn(dir);
    ASSERT_FALSE(key) << c.name;
    EXPECT_NE(key.error().message().find(c.says), std::string::npos) << c.name << ": " << key.error().message();
    // Opening the planted link for creation would have made its target appear here.
    EXPECT_FALSE(fs::exists(places.home + "/elsewhere")) << c.name;
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Here the folder itself is reached through a link. That is refused as well, and no key appears
  // in the real folder.
  fs::create_symlink(dir, places.home + "/through");
  EXPECT_FALSE(store::EnvironmentKeyIn(places.home + "/through"));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace

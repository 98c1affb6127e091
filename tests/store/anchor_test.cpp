/*
 * Tests the anchors that the store keeps in .kelt/anchors.json under the home folder, one entry
 * per target with a height, a seal and an accepted count. Each test first creates an OwnPlaces,
 * which points the store at a temporary home, so later calls work on a file of the test's own.
 * Threads and forked children check that rewriting the shared file neither hides nor loses another
 * target's entry, and the remaining tests cover the rules of single calls: heights, accepting,
 * damaged files, no home and links.
 */
#include "store/anchor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store/record_fixture.h"
#include "store/store.h"

namespace {

using kelttest::OwnPlaces;
using kelttest::readText;
using kelttest::writeText;

// Runs of two targets can answer at the same moment; the one reading must
// never find the other's anchor missing while the file is being written.
TEST(Anchor, ReaderNeverSeesAHalfWrittenFile) {
  OwnPlaces places;
  ASSERT_TRUE(store::WriteAnchor("/t/kept", 3, "k3"));
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done) {
      if (!store::ReadAnchor("/t/kept")) ++missing;
    }
  });
  // Only /t/busy is written here, so a miss on /t/kept could come only from reading the shared
  // file in the middle of a rewrite.
  for (int i = 1; i <= 400; ++i) ASSERT_TRUE(store::WriteAnchor("/t/busy", i, "s"));
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  auto kept = store::ReadAnchor("/t/kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Height, 3);
  for (const auto& e : std::filesystem::directory_iterator(places.home + "/.kelt")) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(Anchor, OnlyRisesAndEqualHeightReplacesTheSeal) {
  OwnPlaces places;
  std::string file = places.home + "/.kelt/anchors.json";
  EXPECT_FALSE(store::ReadAnchor("/t/a"));
  ASSERT_TRUE(store::WriteAnchor("/t/a", 5, "s5"));
  ASSERT_TRUE(store::WriteAnchor("/t/b", 1, "b1"));
  std::string before = readText(file);
  // Height 4 is below the stored 5: the call still reports success, but the file stays the same
  // byte for byte.
  ASSERT_TRUE(store::WriteAnchor("/t/a", 4, "s4"));
  EXPECT_EQ(readText(file), before);

  // The trailing slash does not make a second target. The write lands on the entry of /t/a, and as
  // 5 equals the stored height, "other" replaces "s5".
  ASSERT_TRUE(store::WriteAnchor("/t/a/", 5, "other"));
  auto a = store::ReadAnchor("/t/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (store::Anchor{5, "other", "/t/a"}));

  // ordered_json keeps the keys in file order. The default json type sorts them itself, so the
  // comparison below would prove nothing.
  auto j = nlohmann::ordered_json::parse(readText(file));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(j[store::Tag("/t/a")].dump(), R"({"height":5,"seal":"other","target":"/t/a"})");

  ASSERT_TRUE(store::ForgetAnchor("/t/a"));
  EXPECT_FALSE(store::ReadAnchor("/t/a"));
  EXPECT_TRUE(store::ReadAnchor("/t/b"));
}

// Runs of different targets at once each rewrite the whole file: under its
// own lock none loses another's update.
TEST(Anchor, RunsOfManyTargetsAtOnceLoseNoAnchor) {
  OwnPlaces places;
  constexpr int kRuns = 8;
  std::vector<pid_t> kids;
  for (int i = 0; i < kRuns; ++i) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A child must leave through _exit. Returning from the test body would run the destructor of
      // OwnPlaces and delete the home folder its siblings still write to.
      for (int h = 1; h <= 15; ++h) {
        if (!store::WriteAnchor("/t/" + std::to_string(i), h, "s")) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kRuns; ++i) {
    auto a = store::ReadAnchor("/t/" + std::to_string(i));
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->Height, 15) << i;
  }
  for (const auto& e : std::filesystem::directory_iterator(places.home + "/.kelt")) {
    EXPECT_FALSE(e.path().string().ends_with(".new")) << e.path();
  }
}

// Accepting forgets the old chain and keeps the accepted count in one write.
TEST(Anchor, StartAcceptedChain) {
  OwnPlaces places;
  ASSERT_TRUE(store::WriteAnchor("/t/a", 7, "old"));
  // Height 7 with seal "old" becomes height 0 with no seal, and the 7 lives on as the accepted
  // count.
  ASSERT_TRUE(store::StartAcceptedChain("/t/a", 7));
  EXPECT_EQ(*store::ReadAnchor("/t/a"), (store::Anchor{0, "", "/t/a", 7}));
  ASSERT_TRUE(store::StartAcceptedChain("/t/a", 3));  // a lower count never lowers it
  EXPECT_EQ(store::ReadAnchor("/t/a")->Accepted, 7);
}

TEST(Anchor, UnreadableFileAndNoHome) {
  OwnPlaces places;
  std::filesystem::create_directories(places.home + "/.kelt");
  writeText(places.home + "/.kelt/anchors.json", "not json");
  EXPECT_FALSE(store::ReadAnchor("/t/a"));
  ASSERT_TRUE(store::WriteAnchor("/t/a", 1, "x"));
  EXPECT_TRUE(store::ReadAnchor("/t/a"));

  // Without a home there is nowhere to keep anchors: reads find nothing, while writing and
  // forgetting still report success.
  store::SetHomeForTest(std::nullopt);
  EXPECT_FALSE(store::ReadAnchor("/t/a"));
  EXPECT_TRUE(store::WriteAnchor("/t/a", 9, "y"));
  EXPECT_TRUE(store::ForgetAnchor("/t/a"));
}

TEST(Anchor, NeverWrittenThroughALink) {
  OwnPlaces places;
  std::filesystem::create_directories(places.home + "/.kelt");
  writeText(places.root / "victim", "mine");
  std::filesystem::create_symlink(places.root / "victim", places.home + "/.kelt/anchors.json");
  EXPECT_FALSE(store::WriteAnchor("/t/a", 1, "x"));
  EXPECT_EQ(readText(places.root / "victim"), "mine");
}

}  // namespace

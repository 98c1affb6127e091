/*
 * Holds four small types to the behaviour of the standard ones they stand in for: Digest and Text
 * against std::string, TextList against a vector of strings, FlatMap against std::map. Each test
 * feeds the same data to both sides and expects equal answers on content, size, order and
 * comparison. Copies, moves and clears are checked as well, since values that share or pack their
 * bytes could change one another there.
 */
#include "inv/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "inv/flatmap.h"

namespace {

using inv::Digest;
using inv::FlatMap;
using inv::Text;
using inv::TextList;

const std::string kHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Every value comes back as given, equal only to itself, in the order of
// its text: hex digests packed into bytes beside texts that are not (upper
// case, a digit short or long, short made-up values, 32 and 33 bytes, NUL).
TEST(Digest, EveryTextComesBackAndSortsAsText) {
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = kHex;
  // kHex ends in 5, so this digest differs from it in the last digit only and sorts just before
  // it; a comparison that stopped early would take the two for equal.
  other[63] = '4';
  const std::vector<std::string> texts = {
      "", kHex, other, std::string(64, '0'), std::string(64, 'f'), upper, kHex.substr(1), kHex + "0",
      "h1", "h", std::string(32, 'x'), std::string(33, 'x'), std::string("a\0b", 3), std::string(64, 'g'),
      "0", "f",
  };
  std::vector<Digest> held;
  for (const auto& t : texts) {
    Digest d(t);
    EXPECT_EQ(d.str(), t);
    EXPECT_EQ(d.size(), t.size());
    EXPECT_EQ(d.empty(), t.empty());
    EXPECT_TRUE(d == t);
    char scratch[Digest::kScratch];
    EXPECT_EQ(d.view(scratch), t);
    Digest copy = d, moved = Digest(t);
    EXPECT_EQ(copy, d);
    EXPECT_EQ(moved, d);
    // The copy first takes a short text that is not hex, so the assignment after it has to replace
    // a value of another kind whenever t is a digest.
    copy = Digest("zz");
    copy = moved;
    EXPECT_EQ(copy.str(), t);
    held.push_back(d);
  }
  // All 16 texts meet each other both ways round, 256 pairs with the equal ones included. They are
  // all different, so equality may hold only where i equals j, and packed digests must sort among
  // plain texts: upper case comes before kHex because 'E' is below 'e'.
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      EXPECT_EQ(held[i] == held[j], texts[i] == texts[j]) << i << " " << j;
      EXPECT_EQ(held[i] < held[j], texts[i] < texts[j]) << i << " " << j;
    }
  }
}

TEST(Text, SharesItsBytesAndComparesAsAString) {
  const Text a("archive.tar");
  const Text b = a;
  // Equal addresses show that the copy shares the bytes; equal text alone would not.
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a, "archive.tar");
  EXPECT_EQ(a, std::string("archive.tar"));
  EXPECT_EQ(a.str() + "!", a + "!");
  EXPECT_LT(a, Text("b"));
  EXPECT_TRUE(Text("").empty());
  EXPECT_EQ(Text().size(), 0u);
  EXPECT_EQ(Text(), "");
  EXPECT_STREQ(Text().c_str(), "");
  EXPECT_EQ(fmt::format("[{}]", a), "[archive.tar]");
  Text c = std::move(Text(b));
  EXPECT_EQ(c, a);
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(b, "archive.tar");

  inv::TextCache cache;
  const char* first = cache.Get("x.zip").data();
  for (int i = 0; i < 5; ++i) cache.Get("other" + std::to_string(i));
  // The address must still be the same after five other texts went in, so a repeated text gets the
  // bytes already held and growth does not move them.
  EXPECT_EQ(cache.Get("x.zip").data(), first);
  EXPECT_EQ(cache.Get("y.zip"), "y.zip");
}

// A run of random edits leaves a FlatMap as it leaves a std::map.
// A list reads back as the strings it was given, in their order, copies and
// repeated texts included, and compares with a list of strings as one.
TEST(TextList, ReadsAsTheListItWasGiven) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"fetch"},
      {"exec", "fetch", "exec"},
      {"", "a.example", std::string(300, 'h'), std::string("n\0ul", 4)},
  };
  for (const auto& list : lists) {
    TextList l(list);
    EXPECT_EQ(l.empty(), list.empty());
    ASSERT_EQ(l.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(l[i], list[i]);
    EXPECT_EQ(l.vec(), list);
    EXPECT_TRUE(l == list);
    std::vector<std::string> back = l;
    EXPECT_EQ(back, list);
    TextList copy = l;
    EXPECT_TRUE(copy == l);
    TextList moved = std::move(copy);
    EXPECT_TRUE(moved == l);
    // A moved-from list must be empty, which is more than the standard promises for its own
    // containers in general.
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), list);
  }
  EXPECT_FALSE(TextList({"a", "b"}) == TextList({"b", "a"}));
  EXPECT_FALSE(TextList({"a"}) == (std::vector<std::string>{"a", "a"}));
  TextList l{"x", "y"};
  l = {"z"};
  EXPECT_TRUE(l == (std::vector<std::string>{"z"}));
  l.clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.begin(), l.end());
}

TEST(FlatMap, EditsAsAStdMapDoes) {
  std::mt19937 rng(7);
  std::map<std::string, int64_t> want;
  FlatMap<std::string, int64_t> got;
  for (int step = 0; step < 2000; ++step) {
    // Only the twelve keys a to l occur, so over 2000 steps erase and find meet both present and
    // absent keys. The fixed seed makes a failure repeat.
    const std::string key(1, static_cast<char>('a' + rng() % 12));
    switch (rng() % 4) {
      case 0:
      case 1:
        want[key] += step;
        got[key] += step;
        break;
      case 2:
        EXPECT_EQ(got.erase(key), want.erase(key));
        break;
      default:
        EXPECT_EQ(got.count(key), want.count(key));
        EXPECT_EQ(got.find(key) == got.end(), want.find(key) == want.end());
        break;
    }
    // Stops at the first step that differs, before later edits blur which one caused it.
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end(),
                           [](const auto& g, const auto& w) { return g.first == w.first && g.second == w.second; }));
  }
  using counts = FlatMap<std::string, int64_t>;
  EXPECT_EQ(got, counts(want));
  EXPECT_FALSE(got == counts());

  // Built from a list, the first of equal keys stays, as in a std::map.
  const FlatMap<std::string, std::string> bands = {{"z", "end"}, {"a", "start"}, {"z", "middle"}};
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands.begin()->first, "a");
  EXPECT_EQ(bands.at("z"), "end");
  EXPECT_THROW((void)bands.at("q"), std::out_of_range);
  FlatMap<std::string, std::string> copy = bands;
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.begin(), copy.end());
  EXPECT_EQ(bands.size(), 2u);
}

}  // namespace

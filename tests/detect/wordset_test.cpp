// A set of words found in one pass gives the places a search per word gives.
#include "detect/wordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "detect/textfind.h"

namespace detect {
namespace {

std::vector<std::pair<size_t, size_t>> perWord(std::string_view text, const std::vector<std::string_view>& words) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t w = 0; w < words.size(); ++w)
    for (size_t at = findText(text, words[w]); at != std::string_view::npos;
         at = findText(text, words[w], at + words[w].size()))
      out.emplace_back(at, w);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WordSet, SamePlacesAsASearchPerWord) {
  // Words that overlap themselves and each other, one inside another, and
  // a byte of every value.
  const std::vector<std::string_view> words = {"aa", "aaa", "aba", "b", "environ.", "os.environ\n", "\xff\x00x"};
  const wordSet set({"aa", "aaa", "aba", "b", "environ.", "os.environ\n", std::string_view("\xff\x00x", 3)});
  std::vector<std::string> texts = {"", "a", "aaaaaaa", "abababa", "x os.environ.get os.environ\nb",
                                    std::string("\xff\x00x\xff\x00", 5)};
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::string t;
    const size_t n = rng() % 3000;
    while (t.size() < n) {
      if (rng() % 4 == 0) t += words[rng() % words.size()];
      else t.push_back("ab \n.\xff"[rng() % 6]);
    }
    texts.push_back(t);
  }
  std::vector<std::string_view> held(words);
  held[6] = std::string_view("\xff\x00x", 3);
  for (const std::string& t : texts) {
    auto got = set.places(t);
    std::sort(got.begin(), got.end());
    const auto want = perWord(t, held);
    EXPECT_EQ(got, want) << t;
    EXPECT_EQ(set.holdsAny(t), !want.empty()) << t;
  }
}

TEST(WordSet, SetsUsedInTurnOnOneThread) {
  // Sets of different sizes, and one rebuilt again and again, share the
  // thread's scratch space: each still finds what a search per word finds.
  const std::vector<std::string_view> few = {"ab", "ba"};
  const wordSet small({"ab", "ba"});
  const std::string text = "xxabbaab ab-ba-wordword17 word3 aaab";
  const std::vector<std::string_view> many = {"word1", "word2", "word3", "word17", "-ba-", "xx", "aaab", "w",
                                              "abba", "ord", "d1", "bb", "17 w", "b a"};
  for (int round = 0; round < 20; ++round) {
    const wordSet big({"word1", "word2", "word3", "word17", "-ba-", "xx", "aaab", "w", "abba", "ord", "d1", "bb",
                       "17 w", "b a"});
    auto got = big.places(text);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, perWord(text, many)) << round;
    got = small.places(text);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, perWord(text, few)) << round;
  }
}

TEST(WordSet, FirstAskedOnManyThreadsAtOnce) {
  // The set is built by whichever thread asks first; every thread, the
  // others waiting or not, finds what a search per word finds.
  const std::vector<std::string_view> words = {"urlopen", "http", "dig", "os.environ\n"};
  const std::string text = "x = urlopen('http://a'); dig http os.environ\nos.environ http";
  const auto want = perWord(text, words);
  for (int round = 0; round < 10; ++round) {
    const wordSet set({"urlopen", "http", "dig", "os.environ\n"});
    std::vector<std::vector<std::pair<size_t, size_t>>> got(6);
    std::vector<char> any(got.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        if (i % 2) any[i] = set.holdsAny(text);
        got[i] = set.places(text);
        std::sort(got[i].begin(), got[i].end());
        if (i % 2 == 0) any[i] = set.holdsAny(text);
      });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want) << round << " " << i;
      EXPECT_TRUE(any[i]) << round << " " << i;
    }
  }
}

}  // namespace
}  // namespace detect

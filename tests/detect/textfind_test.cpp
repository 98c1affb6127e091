// The detectors' substring search gives the answers of string_view::find:
// every start place, word lengths on both sides of the vector width and of
// the memmem bound, words at the very end of the text, and texts where the
// first and last bytes of the word stand everywhere.
#include "detect/textfind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "detect/shortcuts.h"

namespace detect {
namespace {

TEST(TextFind, SameAnswersAsFind) {
  std::mt19937 rng(3);
  const std::string alphabets[] = {"ab", "abc\n", "xyz\\ux", std::string("a\0\xff", 3)};
  for (const std::string& alpha : alphabets) {
    for (int round = 0; round < 200; ++round) {
      std::string text(rng() % 90, ' ');
      for (char& c : text) c = alpha[rng() % alpha.size()];
      std::string word(1 + rng() % 40, ' ');
      for (char& c : word) c = alpha[rng() % alpha.size()];
      // Half the time the word is taken from the text, so it is found.
      if (rng() % 2 && word.size() <= text.size()) {
        size_t at = rng() % (text.size() - word.size() + 1);
        word = text.substr(at, word.size());
      }
      for (size_t from = 0; from <= text.size() + 1; ++from)
        ASSERT_EQ(findText(text, word, from), std::string_view(text).find(word, from))
            << "text \"" << text << "\" word \"" << word << "\" from " << from;
      EXPECT_EQ(holdsText(text, word), text.find(word) != std::string::npos);
      // With two more words of other lengths, in either order.
      const std::string other = alpha.substr(0, 1) + std::string(rng() % 20, alpha.back());
      const std::string third = text.size() > 3 ? text.substr(rng() % (text.size() - 3), 2 + rng() % 2) : "zz";
      const bool any = text.find(word) != std::string::npos || text.find(other) != std::string::npos ||
                       text.find(third) != std::string::npos;
      EXPECT_EQ(holdsAnyText(text, {word, other, third}), any) << "text \"" << text << "\" word \"" << word << "\"";
      EXPECT_EQ(holdsAnyText(text, {third, other, word}), any) << "text \"" << text << "\" word \"" << word << "\"";
    }
  }
}

// Every place of every word, in order of place and then of the words, as
// findText walks of each word merged; a walk told to stop stops there.
// Both the search that tests 32 places at a time and the one that tests 16.
TEST(TextFind, EveryPlaceOfSeveralWordsInOrder) {
  std::mt19937 rng(5);
  const std::string alphabets[] = {"ab", "fortwhileunlop \n(", std::string("a\0\xff", 3)};
  for (const bool wide : {true, false})
  for (const std::string& alpha : alphabets) {
    shortcut::UseWideSearches(wide);
    for (int round = 0; round < 400; ++round) {
      std::string text(rng() % 200, ' ');
      for (char& c : text) c = alpha[rng() % alpha.size()];
      std::vector<std::string> words;
      for (size_t k = 0, count = 1 + rng() % 4; k < count; ++k) {
        std::string w(1 + rng() % 6, ' ');
        for (char& c : w) c = alpha[rng() % alpha.size()];
        if (rng() % 2 && w.size() <= text.size()) w = text.substr(rng() % (text.size() - w.size() + 1), w.size());
        words.push_back(w);
      }
      std::vector<std::pair<size_t, size_t>> want;
      for (size_t k = 0; k < words.size(); ++k)
        for (size_t at = findText(text, words[k]); at != std::string_view::npos; at = findText(text, words[k], at + 1))
          want.emplace_back(at, k);
      std::sort(want.begin(), want.end());
      std::vector<std::string_view> views(words.begin(), words.end());
      while (views.size() < 4) views.push_back(views.back());
      const size_t used = words.size();
      std::vector<std::pair<size_t, size_t>> got;
      forEachText(text, {views[0], views[1], views[2], views[3]}, [&](size_t at, size_t k) {
        if (k < used) got.emplace_back(at, k);
        return true;
      });
      ASSERT_EQ(got, want) << "text \"" << text << "\"";
      // Told to stop after a few, it has given exactly those.
      const size_t stop = want.empty() ? 0 : rng() % want.size();
      size_t calls = 0;
      std::vector<std::pair<size_t, size_t>> first;
      forEachText(text, {views[0], views[1], views[2], views[3]}, [&](size_t at, size_t k) {
        if (k < used) first.emplace_back(at, k);
        return k >= used || ++calls <= stop;
      });
      if (!want.empty()) want.resize(stop + 1);
      ASSERT_EQ(first, want) << "text \"" << text << "\" stopping after " << stop;
    }
  }
  shortcut::UseWideSearches(true);
}

TEST(TextFind, EdgesOfTheText) {
  const std::string tail = std::string(100, 'a') + "-----BEGIN ";
  struct {
    std::string text, word;
    size_t from, want;
  } cases[] = {
      {tail, "-----BEGIN ", 0, 100},
      {tail, "-----BEGIN ", 101, std::string::npos},
      {tail, "N ", 0, 109},
      {tail, " ", 0, 110},
      {"abc", "", 3, 3},
      {"abc", "", 4, std::string::npos},
      {"abc", "abcd", 0, std::string::npos},
      {std::string(40, 'a') + "b", std::string(33, 'a') + "b", 0, 7},
      {std::string(40, 'a'), std::string(33, 'a') + "b", 0, std::string::npos},
      {"x\\u00e9 and \\x41", "\\x", 0, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(findText(c.text, c.word, c.from), c.want) << c.word << " from " << c.from;
}

}  // namespace
}  // namespace detect

// The detectors' substring search gives the answers of string_view::find:
// every start place, word lengths on both sides of the vector width and of
// the memmem bound, words at the very end of the text, and texts where the
// first and last bytes of the word stand everywhere.
#include "detect/textfind.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

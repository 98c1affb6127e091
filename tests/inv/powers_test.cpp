/*
 * Checks how a list of power names becomes a single phrase for a reader, and how names map to
 * separate meanings.
 */
#include "inv/powers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inv {
namespace {

// Two powers can yield one part, an unknown name adds nothing, url is dropped beside exec, and the
// last two parts are joined with "and".
TEST(Explain, FoldsPowersIntoOnePhrase) {
  struct Case {
    std::vector<std::string> powers;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"fetch", "shell-pipe"}, "downloads code and runs it"},
      {{"encoded-command", "decode-run"}, "runs a hidden, encoded command"},
      {{"url"}, "contains a web address"},
      {{"exec", "url"}, "runs other programs"},
      {{"exec", "user-files", "secrets"},
       "runs other programs, reads your personal files and reads saved passwords and access keys"},
      {{"no-such-power", "wallet"}, "handles crypto keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain(c.powers), c.want);
  EXPECT_EQ(powerPhrases().size(), 31u);
  EXPECT_EQ(meanings({"mining", "recon"}),
            (std::vector<std::string>{"mines cryptocurrency", "profiles this machine and its user"}));
}

}  // namespace
}  // namespace inv

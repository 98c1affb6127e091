/*
 * Checks that hidden values moving from the unkeyed mask to the keyed one do not count as a change
 * to an image's environment. The text helpers are tried first: one finds unkeyed masks, the other
 * strips both forms. The same pairs of inventories then go through CarryMaskSwitch, which yields
 * the earlier inventory adjusted to the current one, and through decide, which must stay silent in
 * the same cases. Last, settingLines is held to the same rule on plain texts.
 */
#include "compare/maskswitch.h"

#include <gtest/gtest.h>

#include "compare/decide.h"
#include "compare/imagesettings.h"
#include "compare/init.h"
#include "platform/digest.h"
#include "support/entries.h"

namespace compare {
namespace {

const char kEnv[] = "(image)/environment";

// The hash is taken from the note, so two environments that differ only in their masks still have
// different hashes until the switch is carried over.
inv::Entry environment(const std::string& archive, const std::string& note) {
  inv::Entry e;
  e.Path = kEnv;
  e.Archive = archive;
  e.Note = note;
  e.SHA256 = platform::Sha256Hex(note);
  e.Size = static_cast<int64_t>(note.size());
  e.Text = true;
  return e;
}

using testsupport::inventory;

TEST(MaskSwitch, MasksAreReadInBothForms) {
  EXPECT_TRUE(HasUnkeyedMask("env DB=[hidden 0123abcd]\n"));
  EXPECT_FALSE(HasUnkeyedMask("env DB=[hidden keyed 0123abcd]\n"));
  // A mask needs eight lowercase hex digits: 0123ABCD is in upper case and 012 is too short, so
  // neither counts.
  EXPECT_FALSE(HasUnkeyedMask("env DB=[hidden 0123ABCD]\nenv X=[hidden 012]\n"));
  EXPECT_EQ(WithoutMasks("env [hidden 0123abcd]\nenv B=[hidden keyed 89abcdef]\nenv C=\n"),
            "env [hidden]\nenv B=[hidden]\nenv C=\n");
  EXPECT_EQ(WithoutMasks("env A=[hidden keyed 12]\n"), "env A=[hidden keyed 12]\n");
}

// An older build's record against this build's walk of the same image: the
// switch of mask is no change; anything else is still one.
TEST(MaskSwitch, OldMasksOfTheSameLinesAreNoChange) {
  Init();
  const std::string oldNote = "env DB=[hidden 11111111]\nenv MODE=[hidden 22222222]\nport 80/tcp\n";
  const std::string newNote = "env DB=[hidden keyed 33333333]\nenv MODE=[hidden keyed 44444444]\nport 80/tcp\n";
  const struct {
    const char* name;
    std::string before, after;
    bool carried;
  } cases[] = {
      {"same lines", oldNote, newNote, true},
      {"a variable more",  oldNote,
       "env DB=[hidden keyed 33333333]\nenv MODE=[hidden keyed 44444444]\nenv NEW=[hidden keyed 55555555]\nport "
       "80/tcp\n",
       false},
      {"a port less", oldNote, "env DB=[hidden keyed 33333333]\nenv MODE=[hidden keyed 44444444]\n", false},
  };
  for (const auto& c : cases) {
    const inv::Inventory prev = inventory({environment("app.tar :: app", c.before)});
    const inv::Inventory cur = inventory({environment("app.tar :: app", c.after)});
    const auto carried = CarryMaskSwitch(cur, prev);
    // A result is expected even for the rows that differ. Whether the switch was carried shows in
    // the hash alone, which then equals the current one.
    ASSERT_TRUE(carried) << c.name;
    EXPECT_EQ(carried->Entries[0].SHA256 == cur.Entries[0].SHA256, c.carried) << c.name;
    // decide gets the untouched pair, not the carried inventory, so it has to allow for the switch
    // by itself.
    const decision d = decide(cur, prev);
    EXPECT_EQ(d.Quiet.empty() && d.LookHere.empty(), c.carried) << c.name;
  }
  // Keyed on both sides, or another image's environment: nothing is taken.
  const inv::Inventory keyed = inventory({environment("app.tar :: app", newNote)});
  EXPECT_FALSE(CarryMaskSwitch(keyed, keyed));
  const auto other = CarryMaskSwitch(inventory({environment("app.tar :: web", newNote)}),
                                     inventory({environment("app.tar :: app", oldNote)}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Entries[0].Note.view(), oldNote);
}

TEST(MaskSwitch, SettingLinesSayNothingOfTheSwitchAlone) {
  Init();
  EXPECT_EQ(settingLines("env DB=[hidden 11111111]\n", "env DB=[hidden keyed 22222222]\n"),
            std::vector<std::string>{});
  // Without masks the lines still differ, DB against PW, so the sentence is given and quotes both
  // masks in full.
  EXPECT_EQ(settingLines("env DB=[hidden 11111111]\n", "env PW=[hidden keyed 22222222]\n"),
            std::vector<std::string>{"an environment value changed from DB=[hidden 11111111] to PW=[hidden keyed 22222222]"});
}

}  // namespace
}  // namespace compare

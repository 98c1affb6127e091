/*
 * Checks how two printed texts of an image's settings become sentences about what changed, first
 * on bare strings and then through whole inventories. The first test hands before and after texts
 * to settingLines and compares the full list of sentences, so their order counts too. The second
 * wraps such texts in pseudo-file entries and expects ImageSettingChanges to pair them up and
 * return the same kind of sentence under the id of the current entry. Both tests call
 * compare::Init first.
 */
#include "compare/imagesettings.h"

#include <gtest/gtest.h>

#include "compare/init.h"
#include "inv/watch.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ImageSettings, LinesSayWhichSettingChanged) {
  compare::Init();
  const std::string sh = "runs /bin/sh\nthen \nas root\nin /\non linux amd64\n";
  // An empty value and a missing key are told apart only in the wording: "runs " against "runs
  // /entry.sh" reads "changed from nothing", while a port with no earlier line reads "there was
  // none before". Against each other they yield no sentence at all.
  struct Case {
    const char* name;
    std::string before, after;
    Lines lines;
  } cases[] = {
      {"entry point", sh, "runs /bin/bash\nthen \nas root\nin /\non linux amd64\n",
       {"what it runs on start-up changed from /bin/sh to /bin/bash"}},
      {"gained an entry point", "runs \nthen x\n", "runs /entry.sh\nthen x\n",
       {"what it runs on start-up changed from nothing to /entry.sh"}},
      {"lost it", "runs /entry.sh\n", "runs \n", {"what it runs on start-up changed from /entry.sh to nothing"}},
      {"repeated keys are one value", "env A=1\nenv B=2\n", "env A=1\nenv B=3\n",
       {"an environment value changed from A=1, B=2 to A=1, B=3"}},
      {"masked values name only the variable", "env DB=[hidden 11111111]\n", "env DB=[hidden 22222222]\n",
       {"an environment value changed from DB=[hidden 11111111] to DB=[hidden 22222222]"}},
      {"first port", "env A=1\n", "env A=1\nport 8080/tcp\n", {"a port it opens is now 8080/tcp, and there was none before"}},
      {"last volume", "volume /data\n", "", {"a folder it asks for was /data, and there is none now"}},
      {"keys in first-seen order, unknown keys by name", "on linux amd64\nas root\n",
       "as app\non linux arm64\nweird x\n",
       {"the system it is built for changed from linux amd64 to linux arm64",
        "the account it runs as changed from root to app", "weird is now x, and there was none before"}},
      {"an empty value on one side only", "in \n", "", {}},
      {"white space around lines", "  runs a  \n\n", "runs a\n", {}},
      {"same text", sh, sh, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(compare::settingLines(c.before, c.after), c.lines) << c.name;
}

// SHA256 stays unset, so an expected change can come only from the path, the archive or the note.
inv::Entry pseudo(const std::string& path, const std::string& archive, const std::string& note) {
  inv::Entry e;
  e.Path = path;
  e.Archive = archive;
  e.Note = note;
  return e;
}

TEST(ImageSettings, NotesArePairedByComparisonKey) {
  compare::Init();
  inv::Inventory prev, cur;
  prev.Entries = {pseudo("app-1.2.tar", "", ""), pseudo("(image)/settings", "app-1.2.tar :: app", "runs /a\n"),
                  pseudo("(image)/environment", "app-1.2.tar :: app", "port 80/tcp\n"),
                  pseudo("(image)/settings", "old.tar", "runs /x\n")};
  // The archive's version digits fold away; new.tar has no counterpart.
  cur.Entries = {pseudo("app-1.3.tar", "", ""), pseudo("(image)/settings", "app-1.3.tar :: app", "runs /b\n"),
                 pseudo("(image)/environment", "app-1.3.tar :: app", "port 80/tcp\n"),
                 pseudo("(image)/settings", "new.tar", "runs /y\n")};
  // The current inventory goes first here, the reverse of settingLines, which takes the earlier
  // text first.
  auto got = compare::ImageSettingChanges(cur, prev);
  // The environment pair holds port 80/tcp on both sides, so only the settings of app are left to
  // report.
  ASSERT_EQ(got.size(), 1u);
  // Kept under the image's name and the pseudo-file's, as every member is.
  EXPECT_EQ(got[inv::EntryID(cur.Entries[1])], Lines{"what it runs on start-up changed from /a to /b"});
}

}  // namespace

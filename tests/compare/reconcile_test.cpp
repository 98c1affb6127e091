/*
 * Checks the comparison of two inventories from several sides: changed and missing paths, gained
 * permissions, jumps in counts, moved links, folders where something came and went, and build
 * entry points. These functions take the current inventory before the earlier one, and swapping
 * them would turn new files into missing ones. Entries are paired by a key that drops the
 * versioned top folder and folds version digits in archive names. Reconcile differs in that it
 * matches a target against its inputs by content, and CanAct looks at one entry alone.
 */
#include "compare/reconcile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "compare/vanished.h"
#include "inv/watch.h"
#include "support/entries.h"

namespace compare {
namespace {

using testsupport::file;

inv::Entry member(std::string archive, std::string path, std::string sha) {
  inv::Entry e = file(std::move(path), std::move(sha));
  e.Archive = std::move(archive);
  return e;
}

using testsupport::inventory;

// The order of the findings is kept, so comparing the result also tests how they are sorted.
std::vector<std::string> reasons(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Entry.Path + ": " + f.Reason + (f.New ? " (new)" : ""));
  return out;
}

TEST(ReconcilePaths, SortsEveryKindOfChange) {
  inv::Entry modeOnly = file("bin/tool", "m1");
  inv::Entry modeOnlyNow = modeOnly;
  // The hash stays "m1", so only the mode can produce a finding, and it gets a wording of its own.
  modeOnlyNow.Mode = 4;
  inv::Entry sealed = file("big.zip", "z2");
  // The hash differs too, z1 against z2, so the expected reason joins the change with the cause
  // for not reading the inside.
  sealed.Sealed = "it unpacks to more than this build reads, so the rest was not checked";
  inv::Entry sealedOld = file("big.zip", "z1");
  inv::Inventory prev = inventory({file("same.txt", "s"), file("edit.txt", "e1"), modeOnly, sealedOld,
                              file("gone.txt", "g"), file("b-gone.txt", "g2")});
  inv::Inventory cur = inventory({file("same.txt", "s"), file("edit.txt", "e2"), modeOnlyNow, sealed,
                             file("fresh.txt", "f")});
  auto got = ReconcilePaths(cur, prev);
  // Findings come out in path order, not input order: big.zip was fourth and leads. same.txt is
  // absent because its hash and mode agree.
  EXPECT_EQ(reasons(got.changed),
            (std::vector<std::string>{
                "big.zip: it changed, and nothing inside it was read: it unpacks to more than this "
                "build reads, so the rest was not checked",
                "bin/tool: the file at this path is unchanged, but what it is allowed to do is not",
                "edit.txt: the file at this path changed",
                "fresh.txt: this path did not exist last time (new)",
            }));
  ASSERT_EQ(got.gone.size(), 2u);
  EXPECT_EQ(got.gone[0].Path, "b-gone.txt");
  EXPECT_EQ(got.gone[1].Path, "gone.txt");
  EXPECT_EQ(got.gone[1].Entry.SHA256, "g");
}

TEST(ReconcilePaths, IdenticalInventoriesAgree) {
  // The same object is passed as both sides, so a sentence from any of these functions would be a
  // false alarm.
  inv::Inventory a = inventory({file("a", "1"), file("d/b", "2"), member("d/x.zip", "m", "3")});
  auto got = ReconcilePaths(a, a);
  EXPECT_TRUE(got.changed.empty());
  EXPECT_TRUE(got.gone.empty());
  EXPECT_TRUE(SamePaths(a, a));
  EXPECT_TRUE(ModeGain(a, a).empty());
  EXPECT_TRUE(LinkChanges(a, a).empty());
  EXPECT_TRUE(CountJumps(a, a).empty());
}

TEST(ReconcilePaths, VersionedTopFolderAndArchivesPair) {
  // Once pkg-1.0 and pkg-1.1 are dropped, a.js pairs up. A jar's own path keeps its digits, so
  // foo-1.2.3.jar counts as gone and foo-1.2.4.jar as new, while their members share the folded
  // key lib/foo-#.jar.
  inv::Inventory prev = inventory({file("pkg-1.0/a.js", "1"), file("pkg-1.0/lib/foo-1.2.3.jar", "j1"),
                              member("pkg-1.0/lib/foo-1.2.3.jar", "A.class", "c"),
                              member("pkg-1.0/lib/foo-1.2.3.jar", "Old.class", "o")});
  inv::Inventory cur = inventory({file("pkg-1.1/a.js", "1"), file("pkg-1.1/lib/foo-1.2.4.jar", "j2"),
                             member("pkg-1.1/lib/foo-1.2.4.jar", "A.class", "c")});
  auto got = ReconcilePaths(cur, prev);
  // Only the jar itself is new by path; its member keeps its key.
  EXPECT_EQ(reasons(got.changed),
            (std::vector<std::string>{"pkg-1.1/lib/foo-1.2.4.jar: this path did not exist last time (new)"}));
  std::vector<std::string> gone;
  for (const auto& g : got.gone) gone.push_back(g.Path);
  // The member sorts first because '#' comes before '1' in ASCII.
  EXPECT_EQ(gone, (std::vector<std::string>{"lib/foo-#.jar :: Old.class", "lib/foo-1.2.3.jar"}));
}

TEST(ReconcilePaths, ReadContainerIsComparedThroughItsMembers) {
  inv::Entry zip = file("app.zip", "z1");
  // The mark says the inside was read, so the members speak for the archive and its own change
  // from z1 to z2 is ignored.
  zip.Container = true;
  inv::Entry zip2 = zip;
  zip2.SHA256 = "z2";
  inv::Inventory prev = inventory({zip, member("app.zip", "a.txt", "1")});
  inv::Inventory cur = inventory({zip2, member("app.zip", "a.txt", "1")});
  EXPECT_TRUE(ReconcilePaths(cur, prev).changed.empty());
  EXPECT_TRUE(SamePaths(cur, prev));
  // cur already holds its own copy of zip2, so this affects only the inventory built next. Once
  // sealed, the members no longer vouch for the archive and its changed hash is reported.
  zip2.Sealed = "this file could not be read on this run";
  inv::Inventory cut = inventory({zip2, member("app.zip", "a.txt", "1")});
  EXPECT_EQ(ReconcilePaths(cut, prev).changed.size(), 1u);
}

TEST(SamePaths, RepeatedKeyDoesNotHideAMissingOne) {
  inv::Entry zip = file("app.zip", "z");
  zip.Container = true;
  // One side holds a member name twice, the other holds a member the first lacks.
  inv::Inventory a = inventory({zip, member("app.zip", "x", "1"), member("app.zip", "x", "1")});
  inv::Inventory b = inventory({zip, member("app.zip", "x", "1"), member("app.zip", "y", "2")});
  EXPECT_FALSE(SamePaths(a, b));
  inv::Entry modeChanged = file("t", "1");
  modeChanged.Mode = 4;
  EXPECT_FALSE(SamePaths(inventory({modeChanged}), inventory({file("t", "1")})));
  EXPECT_FALSE(SamePaths(inventory({file("t", "1")}), inventory({file("t", "1"), file("u", "2")})));
}

TEST(ModeGain, SentencesForGainedBits) {
  inv::Entry bin = file("bin/tool", "b");
  // Permission to run matters for a file that is not text. notes.txt gains the same bit below and
  // is not mentioned.
  bin.Text = false;
  inv::Entry binX = bin;
  // Bit 1 gives the setuid sentence, 2 the setgid one and 4 the one about being allowed to run.
  binX.Mode = 4 | 1 | 2;
  inv::Entry txt = file("notes.txt", "t");
  inv::Entry txtX = txt;
  txtX.Mode = 4;
  // It is setuid but has no earlier entry, so it has gained nothing and is left out.
  inv::Entry fresh = file("new-suid", "n");
  fresh.Mode = 1;
  auto got = ModeGain(inventory({binX, txtX, fresh}), inventory({bin, txt}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["bin/tool"], (std::vector<std::string>{
                                 "it now runs as its owner whoever starts it (setuid)",
                                 "it now runs as its group whoever starts it (setgid)",
                                 "it is allowed to run now. It was not before",
                             }));
}

TEST(CountJumps, OnlyRealJumpsCount) {
  struct Case {
    int64_t from, to;
    bool reported;
  } cases[] = {{1, 3, false}, {1, 4, true}, {2, 6, true}, {5, 14, false}, {0, 50, false}};
  for (const auto& c : cases) {
    inv::Entry old = file("run.sh", "1");
    // A start of zero is modelled by leaving the key out, as for a file that never had the
    // ability.
    if (c.from != 0) old.Counts["exec"] = c.from;
    // fetch stays at 1 on both sides, so a sentence about it would break the exact match below.
    old.Counts["fetch"] = 1;
    inv::Entry now = file("run.sh", "2");
    now.Counts["exec"] = c.to;
    now.Counts["fetch"] = 1;
    auto got = CountJumps(inventory({now}), inventory({old}));
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    if (!c.reported) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got["run.sh"], (std::vector<std::string>{
                                   fmt::format("the programs it runs went from {} to {}", c.from, c.to)}));
    }
  }
  EXPECT_EQ(callNoun("wallet"), "its wallet calls");
}

TEST(LinkChanges, OnlyLinksThatMatter) {
  auto link = [](std::string path, std::string target) {
    inv::Entry e = file(std::move(path), "l");
    e.Link = std::move(target);
    return e;
  };
  // docs/a and docs/b start with the same target, so only where they point afterwards can tell
  // them apart.
  inv::Inventory prev = inventory({link("docs/a", "x.md"), link("docs/b", "x.md"),
                              link(".github/workflows/ci.yml", "a.yml")});
  inv::Inventory cur = inventory({link("docs/a", "y.md"), link("docs/b", "/etc/passwd"),
                             link(".github/workflows/ci.yml", "b.yml"), link("CLAUDE.md", "notes.md")});
  auto got = LinkChanges(cur, prev);
  EXPECT_FALSE(got.contains("docs/a"));
  // The first flag is set for CLAUDE.md alone, which had no earlier link, and the second for
  // docs/b alone, whose target lies outside the tree. The workflow link has neither and is
  // reported for its path.
  EXPECT_EQ(got["docs/b"], (LinkNote{"/etc/passwd", false, true}));
  EXPECT_EQ(got[".github/workflows/ci.yml"], (LinkNote{"b.yml", false, false}));
  EXPECT_EQ(got["CLAUDE.md"], (LinkNote{"notes.md", true, false}));
}

TEST(Vanished, FoldersWithActivityAndNoChangedFile) {
  inv::Inventory prev = inventory({file("top.txt", "1"), file("a/x", "2"), file("a/b/y", "3")});
  prev.Dirs = {{".", 100, 0, 0}, {"a", 100, 0, 0}, {"a/b", 100, 0, 0}, {"e", 100, 0, 0}};
  inv::Inventory cur = prev;
  // The stamps of ".", "a/b" and "e" move while all files stay the same. "a" keeps its stamp and
  // is not reported, although a/b beneath it is.
  cur.Dirs = {{".", 200, 0, 0}, {"a", 100, 0, 0}, {"a/b", 300, 0, 0}, {"e", 400, 0, 0}};
  // "e" moved but holds no file directly.
  EXPECT_EQ(Vanished(cur, prev), (std::vector<Churn>{{".", 1, false}, {"a/b", 1, false}}));

  inv::Inventory putBack = prev;
  // The first stamp of "." stays at 100 and only the second moves, from 4 to 5. That case is still
  // reported, but with the flag set to true.
  putBack.Dirs = {{".", 100, 5, 0}, {"a", 100, 0, 0}, {"a/b", 100, 0, 0}};
  inv::Inventory before = prev;
  before.Dirs[0].Changed = 4;
  EXPECT_EQ(Vanished(putBack, before), (std::vector<Churn>{{".", 1, true}}));

  inv::Inventory edited = cur;
  // Only top.txt changes, yet a/b disappears from the result too: one changed file anywhere
  // silences the whole report.
  edited.Entries[0].SHA256 = "changed";
  EXPECT_TRUE(Vanished(edited, prev).empty());
  inv::Inventory noStamps = cur;
  noStamps.Dirs.clear();
  EXPECT_TRUE(Vanished(noStamps, prev).empty());
}

// git rewrites files in its folder that no walk keeps (index, HEAD,
// ORIG_HEAD): only a version-control folder the walk keeps whole can say
// that something came and went.
TEST(Vanished, VersionControlFoldersKeptInPart) {
  inv::Inventory prev = inventory({file("README.md", "1"), file(".git/config", "2"), file(".git/hooks/pre-commit", "3"),
                                   file(".git/info/attributes", "4"), file("sub/.hg/hgrc", "5"),
                                   file("my.git/notes", "6")});
  const char* dirs[] = {".git", ".git/hooks", ".git/info", "sub/.hg", "my.git"};
  for (const char* d : dirs) prev.Dirs.push_back({d, 100, 0, 0});
  inv::Inventory cur = prev;
  // Every folder is moved, so one missing from the result was left out by rule. .git, .git/info
  // and sub/.hg are skipped, while my.git is reported because only its ending looks like a
  // version-control folder.
  for (auto& d : cur.Dirs) d.When = 200;
  EXPECT_EQ(Vanished(cur, prev), (std::vector<Churn>{{".git/hooks", 1, false}, {"my.git", 1, false}}));
}

TEST(WatchChanged, NewAndChangedEntryPoints) {
  inv::Inventory prev = inventory({file("build.rs", "1"), file("Makefile", "m1"), file("setup.py", "s")});
  inv::Entry modeOnly = file("setup.py", "s");
  modeOnly.Mode = 4;
  // sub/build.rs has the content of the old build.rs but counts as new, since the path decides.
  // setup.py differs in mode only and a.c is no entry point, so neither is reported.
  inv::Inventory cur = inventory({file("sub/build.rs", "1"), file("Makefile", "m2"), modeOnly, file("a.c", "c")});
  auto got = Changed(inv::NewWatch(), cur, prev);
  EXPECT_EQ(reasons(got), (std::vector<std::string>{
                              "Makefile: build or install entry point changed",
                              "sub/build.rs: new build or install entry point",
                          }));
}

TEST(Reconcile, ContentNoInputHeld) {
  inv::Entry sealed = file("out.tar", "t");
  sealed.Sealed = "this file could not be read on this run";
  inv::Entry empty = file("blank", "");
  inv::Inventory target = inventory({file("a.o", "1"), file("b.o", "2"), sealed, empty});
  // With no inputs nothing can be accounted for, so all four entries come back, the sealed and the
  // blank one included.
  EXPECT_EQ(Reconcile(target, {}).size(), 4u);
  inv::Inventory cause = inventory({file("src/a.c", "1"), file("other", "")});
  // Content is matched by hash, not by path: a.o is covered by src/a.c because both have "1". The
  // sealed file gets its own reason in place of the general one.
  EXPECT_EQ(reasons(Reconcile(target, {cause})),
            (std::vector<std::string>{"b.o: no upstream step contains this content",
                                      "out.tar: nothing inside it was read: this file could not be read on this run"}));
}

TEST(CanAct, WhatCanDoSomething) {
  inv::Entry plain = file("a.txt", "1");
  EXPECT_FALSE(CanAct(plain));
  // Running other programs is not enough by itself, while fetch or trust-changed is.
  inv::Entry exec = file("a.sh", "1", {"exec"});
  EXPECT_FALSE(CanAct(exec));
  EXPECT_TRUE(CanAct(file("a.sh", "1", {"fetch"})));
  EXPECT_TRUE(CanAct(file("a.sh", "1", {"trust-changed"})));
  inv::Entry bin = file("a.bin", "1");
  // A file that is not text counts as able to act even with no abilities listed, unless it is
  // empty.
  bin.Text = false;
  EXPECT_TRUE(CanAct(bin));
  bin.Size = 0;
  EXPECT_FALSE(CanAct(bin));
  // This pins the size of the set, so adding or removing a loud ability means changing the number
  // here as well.
  EXPECT_EQ(loudCaps().size(), 22u);
}

}  // namespace
}  // namespace compare

/*
 * Checks how paths are matched against lists of globs, and how entries of two inventories get keys
 * under which they can be compared. The glob tests start from one pattern and one path, then go on
 * to whole lists, whose answers must equal those of their globs taken one at a time. Lists read
 * from a file are tried in a temporary folder. The key tests build small inventories by hand,
 * derive from them a folder to drop and aliases for archives, and expect the same content in two
 * versions to end up under one key.
 */
#include "inv/watch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace inv {
namespace {

TEST(Glob, Table) {
  const struct { const char* glob; const char* path; bool want; } cases[] = {
      {"**/.git/hooks/*", ".git/hooks/pre-commit", true},
      {"**/.git/hooks/*", "sub/.git/hooks/pre-commit", true},
      {"**/.git/hooks/*", ".git/hooks", false},
      {"**/.claude/skills/**", ".claude/skills", true},
      {"**/.claude/skills/**", ".claude/skills/a/b", true},
      {"**/.claude/skills/**", "x/.claude/skillsx", false},
      {"**/configure", "configure", true},
      {"**/configure", "a/b/configure", true},
      {"**/configure", "a/b/configure.ac", false},
      {"a/**", "a", true},
      {"a/**", "a/b/c", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**", "anything/at/all", true},
      {"**", "", true},
      {"*", "README", true},
      {"*", "docs/README", false},
      {"*", "", true},
      {"a/", "a", false},  // an empty segment is a segment
      {"a//b", "a//b", true},
      {"*.m4", "acinclude.m4", true},
      {"*.m4", "m4", false},
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"??", "\xC3\xA9", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"]", "]", true},
      // Malformed segments match nothing, but equality comes first.
      {"[ab", "a", false},
      {"[ab", "[ab", true},
      {"[ab/x", "[ab/y", false},
      {"[]", "]", false},
      {"[]a]", "a", false},
      {"[-a]", "-", false},
      {"[a-]", "a", false},
      {"[^]", "a", false},
      {"a\\", "a", false},
      {"a\\/b", "a/b", false},  // the backslash ends the first segment
      {"x*[", "xy", false},
      // Invalid bytes are one U+FFFD character each, on both sides.
      {"\xFF", "\xFE", true},
      {"?.c", "\xE2.c", true},
      {"*.c", "\xE2\x82.c", true},
      {"*\xC3\xA9", "x\xC3\xA9", true},
      {"*\xC3\xA9", "x\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(globMatch(c.glob, c.path), c.want) << c.glob << " vs " << c.path;
}

TEST(Glob, CaseIsIgnoredOnlyAboveTheGlobLevel) {
  EXPECT_TRUE(PathMatches("**/Makefile", "src/makefile"));
  EXPECT_FALSE(globMatch("**/Makefile", "src/makefile"));
  // Folding case has to work on characters and not bytes: the capital and small letters here are
  // two bytes each and lie outside ASCII.
  EXPECT_TRUE(PathMatches("**/\xC3\x89T\xC3\x89", "x/\xC3\xA9t\xC3\xA9"));  // ÉTÉ vs été
  EXPECT_TRUE(IsEntryPoint("src/MAKEFILE"));
  EXPECT_TRUE(IsEntryPoint("pkg/DEBIAN/postinst"));
  EXPECT_TRUE(IsEntryPoint(".github/workflows/ci.yml"));
  EXPECT_FALSE(IsEntryPoint("src/main.c"));
}

TEST(Glob, DeepPathsAndManyDoubleStars) {
  std::string deep;
  // Builds 2000 folders above the file, so matching has to cope with 2001 segments.
  for (int i = 0; i < 2000; ++i) deep += "d/";
  deep += "configure";
  EXPECT_TRUE(IsEntryPoint(deep));
  // No segment of the path is named a, so the first named part of the glob finds no place however
  // many folders the double star takes.
  EXPECT_FALSE(globMatch("**/a/**/b/**/c/**/d/**/e", deep));
  std::string star(200, '*');
  // There is no b in the path, so the match must fail, and a matcher that tried each split for
  // each of the 200 stars would never get through 5000 letters. The test therefore guards the
  // running time as much as the answer.
  EXPECT_FALSE(globMatch(star + "b", std::string(5000, 'a')));
}

TEST(Watch, DefaultListsAndAppendedGlobs) {
  // The sizes are fixed on purpose: adding or dropping a default glob means changing the number
  // here, and also the 82, 83 and 84 that later checks build on.
  EXPECT_EQ(entryPoints().globs.size(), 82u);
  EXPECT_EQ(agentFiles().globs.size(), 18u);
  EXPECT_EQ(proseFiles().globs.size(), 12u);
  EXPECT_EQ(docFiles().globs.size(), 15u);
  // The agent globs have to be among the entry points too; a glob added to the agent list alone
  // fails here.
  for (const std::string& g : agentFiles().globs) {
    EXPECT_NE(std::find(entryPoints().globs.begin(), entryPoints().globs.end(), g), entryPoints().globs.end()) << g;
  }
  // NewWatch adds the given globs to the default entry points, 82 and 1 making 83. The capital .SO
  // still matches x.so, as lists ignore case.
  Watch w = NewWatch({"lib/*.SO"});
  EXPECT_EQ(w.globs.size(), 83u);
  EXPECT_TRUE(w.match("lib/x.so"));
  EXPECT_FALSE(w.match("lib/x.a"));
  w.globs.push_back("**");  // appended later still counts
  EXPECT_TRUE(w.match("lib/x.a"));
  EXPECT_TRUE(AgentInstruction("repo/.Cursor/rules/style.mdc"));
  EXPECT_TRUE(IsImageSettings("(image)/settings"));
  // This glob is tied to the start of the path, so the same name under a folder does not count.
  EXPECT_FALSE(IsImageSettings("x/(image)/settings"));
}

TEST(Watch, GlobsWithNamedFolders) {
  // A glob's plain folder names must all be segments of the path, in the
  // glob's order and places.
  const struct { const char* path; bool agent; } cases[] = {
      {"x/.github/instructions/a.md", true},
      {"A/.GitHub/Instructions/b.md", true},
      {".github/instructions/c.md", true},
      {"x/.github/other/a.md", false},
      {"x/.github/instructions", false},
      {"instructions/.github/a.md", false},
      {"x/.github/instructions/deeper/a.md", false},
      {"x/.claude/skills/a/b/c", true},
      {"x/.claude/skill/a", false},
      {"x/.claudex/skills/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentInstruction(c.path), c.agent) << c.path;
  // The double star may stand for no folder or for several, but docs must come first and guide
  // must be the folder right above the file. So "guides" fails as another name, and "guide/docs"
  // fails on order.
  Watch named({"docs/**/guide/*.md"});
  EXPECT_TRUE(named.match("docs/guide/a.md"));
  EXPECT_TRUE(named.match("docs/x/y/guide/a.md"));
  EXPECT_FALSE(named.match("docs/x/y/guides/a.md"));
  EXPECT_FALSE(named.match("guide/docs/a.md"));
}

TEST(Watch, ProseAndDocsLeaveAgentFilesOut) {
  // The prose files here are docs as well, while a man page, a text under doc/ or a .po file is a
  // doc only. CLAUDE.md is neither, although README.md with the same ending is both, because agent
  // files are taken out first.
  const struct { const char* path; bool prose; bool doc; } cases[] = {
      {"README.md", true, true},
      {"docs/CLAUDE.md", false, false},
      {"LICENSE", true, true},
      {"man/man1/kelt.1", false, true},
      {"doc/guide/intro.txt", false, true},
      {"notes.txt", false, false},
      {"po/de.po", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isProse(c.path), c.prose) << c.path;
    EXPECT_EQ(isDoc(c.path), c.doc) << c.path;
  }
}

// The path is lowered once for all three lists: the answers are each
// list's own, in any case, depth or spelling.
TEST(Watch, ProseAndDocsAnswerAsEachList) {
  for (const char* p : {"", "/", "README.MD", "Docs/Claude.MD", "a/b/c/d/e/f/CHANGELOG", "x/changelog/y",
                        "man/MAN8/route.8", "usr/share/man/de/man1/ls.1", "a.10", "doc.txt", "doc/x.TXT",
                        "x/docs/a/b/c.txt", "docs/", "src/.cursor/rules/a.md", "x/.claude/skills/a.rst",
                        "po/fr.PO", "po/fr.po/", "Ünïcode/ÄNDERUNGEN.md", "ÄÖ/man/ü.txt", "a//b.md", "NOTICE.txt",
                        "x/.github/copilot-instructions.md", "x/.github/COPILOT-INSTRUCTIONS.MD"}) {
    // The expected answers are put together from the single lists, with the agent list overruling
    // the other two, so the combined functions are held to the lists and not to a table written by
    // hand.
    const bool agent = agentFiles().match(p);
    EXPECT_EQ(isProse(p), !agent && proseFiles().match(p)) << p;
    EXPECT_EQ(isDoc(p), !agent && (proseFiles().match(p) || docFiles().match(p))) << p;
  }
}

// A list answers for a path as its globs do one by one, whatever the
// path's case, script or odd bytes.
TEST(Watch, ListAnswersAsItsGlobs) {
  // Mixes empty paths, doubled and trailing slashes, invalid bytes and capitals from several
  // scripts, the places where a quicker way through a list could part from matching glob by glob.
  const char* paths[] = {
      "", "/", "CLAUDE.md", "docs/Claude.MD", "X/.CLAUDE/Skills/a/b", "repo/.Cursor/Rules/s.mdc", "Makefile",
      "src/MAKEFILE", "a/b/CMakeLists.TXT", "DEBIAN/POSTINST", "x/.Git/Hooks/pre-commit", "lib/Unit.Service",
      "ÄGENTS.md", "Ünïcode/AGENTS.MD", "dir/ÆGENTS.md", "x/\xff\xfe/Makefile", "x/caf\xC3\x89/setup.py",
      "a//Dockerfile", "Dockerfile/", "x/.github/workflows/CI.yml", "x/.GITHUB/WORKFLOWS/ci.yml",
      "ΣETUP.py", "x/İnstall.js", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/package.json",
  };
  for (const Watch* w : {&entryPoints(), &agentFiles(), &proseFiles(), &docFiles()}) {
    for (const char* p : paths) {
      // The slow reference answer: each glob is tried alone against the path, and one hit is
      // enough.
      const bool any = std::any_of(w->globs.begin(), w->globs.end(),
                                   [&](const std::string& g) { return PathMatches(g, p); });
      EXPECT_EQ(w->match(p), any) << p;
    }
  }
}

// Gives each test a fresh folder under /tmp and removes it afterwards. The write helper puts its
// text in one file there, replacing what an earlier call left, and returns the path for LoadWatch.
class WatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must be a writable array, since mkdtemp puts the real name over the X's in place.
    char tmpl[] = "/tmp/kelt-watch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& text) {
    std::string p = dir_ + "/list";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller reads it. Binary mode leaves "\r\n" as given.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir_;
};

TEST_F(WatchFile, KeepsOnlyTheGlobs) {
  // Seven lines go in and two globs come out. Comments, blank lines, the spaces around a glob, the
  // note behind it and the carriage return are all dropped, and what is left goes after the 82
  // defaults in the order of the file, at places 82 and 83.
  auto w = LoadWatch(write("# c\n\n  foo/*.sh   # note\r\n\t#x\n  \t\nbar/**\n#"));
  ASSERT_TRUE(w.has_value());
  ASSERT_EQ(w->globs.size(), 84u);
  EXPECT_EQ(w->globs[82], "foo/*.sh");
  EXPECT_EQ(w->globs[83], "bar/**");
  EXPECT_TRUE(w->match("FOO/a.sh"));
}

TEST_F(WatchFile, MissingEmptyAndFolder) {
  // A list that does not exist is no error and leaves the defaults, as does an empty name. A path
  // that is there but is a folder is refused, with a message that names it.
  auto missing = LoadWatch(dir_ + "/none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->globs, entryPoints().globs);
  EXPECT_EQ(LoadWatch("")->globs.size(), 82u);
  auto folder = LoadWatch(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), dir_ + " is not a plain file");
}

TEST(SplitLines, KeepsEmptyPieces) {
  // The newline at the end leaves one more, empty piece, so two lines give three pieces, and the
  // spaces around b are trimmed.
  EXPECT_EQ(splitLines("a\n b \n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(splitLines(""), (std::vector<std::string>{""}));
  // The carriage return is trimmed away, but a vertical tab is not counted as space and stays,
  // along with the space behind it.
  EXPECT_EQ(splitLines("\r\n\v x"), (std::vector<std::string>{"", "\v x"}));
}

Entry file(std::string path) {
  Entry e;
  e.Path = std::move(path);
  return e;
}

// An entry inside an archive: Archive holds the path of the containing file and Path the place
// within it. Without Archive, as file() makes it, the entry lies directly in the tree.
Entry member(std::string archive, std::string path) {
  Entry e;
  e.Path = std::move(path);
  e.Archive = std::move(archive);
  return e;
}

Inventory inventory(std::vector<Entry> entries) {
  Inventory inv;
  inv.Entries = std::move(entries);
  return inv;
}

TEST(Keys, CommonRoot) {
  // Order matters for a path with a leading slash. Before a candidate is found it is passed over,
  // but once pkg is the candidate its empty first segment counts as a different one, and there is
  // no common root.
  const struct { std::vector<std::string> paths; const char* want; } cases[] = {
      {{"pkg-1.2/a", "pkg-1.2/b/c", "README"}, "pkg-1.2"},  // a top-level file does not count
      {{"/abs", "pkg/a"}, "pkg"},                           // a leading "/" before any candidate is passed over
      {{"pkg/a", "/abs"}, ""},
      {{"pkg/a", "other/b"}, ""},
      {{"a", "b"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<Entry> es;
    for (const auto& p : c.paths) es.push_back(file(p));
    EXPECT_EQ(commonRoot(es), c.want);
  }
  EXPECT_EQ(StripRoot("pkg/a/b", "pkg"), "a/b");
  // Only what lies below the root is shortened. The root itself keeps its name instead of becoming
  // empty, and pkgx is not taken for pkg because the match has to end at a slash.
  EXPECT_EQ(StripRoot("pkg", "pkg"), "pkg");
  EXPECT_EQ(StripRoot("pkgx/a", "pkg"), "pkgx/a");
  EXPECT_EQ(StripRoot("pkg/a", ""), "pkg/a");
}

TEST(Keys, TopFoldersDroppedOnlyWhenBothSidesHaveOne) {
  // TOP lies outside the versioned folder. It does not stop that folder from being the root, and
  // its own key stays whole.
  Inventory a = inventory({file("pkg-1.2/src/x.c"), file("pkg-1.2/Makefile"), file("TOP")});
  Inventory b = inventory({file("pkg-1.3/src/x.c"), file("pkg-1.3/Makefile")});
  auto [ka, kb] = RootPair(a, b);
  EXPECT_EQ(ka.dir, "pkg-1.2");
  EXPECT_EQ(kb.dir, "pkg-1.3");
  EXPECT_EQ(CompareKey(ka, a.Entries[0]), CompareKey(kb, b.Entries[0]));
  EXPECT_EQ(CompareKey(ka, a.Entries[0]), "src/x.c");
  EXPECT_EQ(CompareKey(ka, a.Entries[2]), "TOP");

  // One side has no common folder, so neither side may drop one. Were pkg-1.3 dropped from b
  // alone, its keys would read "src/x.c" while the other side kept full paths.
  Inventory split = inventory({file("one/x"), file("two/y")});
  auto [ks, kb2] = RootPair(split, b);
  EXPECT_EQ(ks.dir, "");
  EXPECT_EQ(kb2.dir, "");
  EXPECT_EQ(CompareKey(kb2, b.Entries[0]), "pkg-1.3/src/x.c");
}

TEST(Keys, VersionedArchivesShareKeys) {
  Inventory now = inventory({file("lib/foo-1.2.3.jar"), member("lib/foo-1.2.3.jar", "a/A.class"),
                             file("lib/bar-2.0.jar"), member("lib/bar-2.0.jar", "B.class")});
  Inventory before = inventory({file("lib/foo-1.2.4.jar"), member("lib/foo-1.2.4.jar", "a/A.class")});
  KeyRoot kn = keyRootFor(now.Entries);
  KeyRoot kb = keyRootFor(before.Entries);
  EXPECT_EQ(kn.dir, "");  // members' paths have other first segments
  EXPECT_EQ(kn.alias.at("lib/foo-1.2.3.jar"), "lib/foo-#.jar");
  EXPECT_EQ(kn.alias.at("lib/bar-2.0.jar"), "lib/bar-#.jar");
  // The alias stands for the archive, and a NUL parts it from the path inside. The length is given
  // because the literal would otherwise end at that NUL: 13 bytes, 1 and 9 make 23.
  EXPECT_EQ(CompareKey(kn, now.Entries[1]), std::string("lib/foo-#.jar\0a/A.class", 23));
  EXPECT_EQ(CompareKey(kn, now.Entries[1]), CompareKey(kb, before.Entries[1]));
  EXPECT_EQ(DisplayKey(CompareKey(kn, now.Entries[1])), "lib/foo-#.jar :: a/A.class");
  EXPECT_EQ(CompareKey(kn, now.Entries[0]), "lib/foo-1.2.3.jar");  // the file itself keeps its name

  // Both names would shorten to "lib/foo-#.jar", and the two different X members would then share
  // a key. So neither archive gets an alias, and the full names stay in the keys.
  Inventory both = inventory({member("lib/foo-1.2.jar", "X"), member("lib/foo-1.3.jar", "X")});
  AliasMap none = archiveAliases(both.Entries, "");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(CompareKey(keyRootFor(both.Entries), both.Entries[0]), std::string("lib/foo-1.2.jar\0X", 17));

  Inventory plain = inventory({member("lib/foo.jar", "X")});
  EXPECT_TRUE(archiveAliases(plain.Entries, "").empty());  // an alias equal to the name is none
}

TEST(Keys, TheScannedContainerBecomesTarget) {
  // Builds an inventory of one scanned container: the file itself, marked as such, then one member
  // "bin/run" for each archive named.
  auto single = [](std::string name, std::vector<std::string> archives) {
    Inventory inv;
    Entry self = file(name);
    self.Container = true;
    inv.Entries.push_back(self);
    for (auto& a : archives) inv.Entries.push_back(member(a, "bin/run"));
    return inv;
  };
  Inventory a = single("app-1.4.zip", {"app-1.4.zip", "app-1.4.zip/inner-2.tar"});
  Inventory b = single("app-1.5.zip", {"app-1.5.zip", "app-1.5.zip/inner-3.tar"});
  auto [ka, kb] = RootPair(a, b);
  EXPECT_EQ(ka.alias.at("app-1.4.zip"), "(target)");
  // The outer name becomes "(target)" as a whole, while the archive nested in it only has its
  // version replaced, so inner-2 and inner-3 meet under one alias.
  EXPECT_EQ(ka.alias.at("app-1.4.zip/inner-2.tar"), "(target)/inner-#.tar");
  EXPECT_EQ(DisplayKey(CompareKey(ka, a.Entries[1])), "(target) :: bin/run");
  EXPECT_EQ(CompareKey(ka, a.Entries[1]), CompareKey(kb, b.Entries[1]));
  EXPECT_EQ(CompareKey(ka, a.Entries[2]), CompareKey(kb, b.Entries[2]));

  // The container's name counts only where it ends. Followed by a further letter or digit it is
  // another file's name and stays as it is.
  EXPECT_EQ(asTarget("app-1.4.zipx", "app-1.4.zip"), "app-1.4.zipx");
  EXPECT_EQ(asTarget("app-1.4.zip7", "app-1.4.zip"), "app-1.4.zip7");
  EXPECT_EQ(asTarget("app-1.4.zip :: data.tar", "app-1.4.zip"), "(target) :: data.tar");
  EXPECT_EQ(asTarget("other.zip", "app-1.4.zip"), "other.zip");
}

TEST(Keys, WithoutVersion) {
  // Digits joined by single dots, underscores or hyphens shrink to one "#", so "v1_2-3.4x" gives
  // "v#x". A separator with no digit after it ends the run and is kept, as in "#-beta" or
  // "pkg_#.", and two dots in a row split "a1..2" into two marks.
  const struct { const char* in; const char* want; } cases[] = {
      {"release-1.2.3-beta", "release-#-beta"},
      {"lib2to3", "lib#to#"},
      {"pkg_1.0.", "pkg_#."},
      {"foo-1.2.3.jar", "foo-#.jar"},
      {"a1..2", "a#..#"},
      {"v1_2-3.4x", "v#x"},
      {"-1", "-#"},
      {"name", "name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutVersion(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace inv

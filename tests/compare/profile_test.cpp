/*
 * Checks how an inventory is summed up: which list each file goes on, which files stand out and
 * why, and when an ability first appeared across versions. Small entries are built by hand, passed
 * to BuildProfile, and the resulting lists are compared by path and in order. standoutReason is
 * tested directly on single entries, and its outcome is then seen again in the Standouts list.
 * Timeline takes several inventories with one label for each, oldest first.
 */
#include "compare/profile.h"

#include <gtest/gtest.h>

namespace compare {
namespace {

// All files share the hash "h", so nothing here can depend on content. What sets entries apart is
// path, abilities, size and the fields each test fills in.
inv::Entry file(std::string path, std::vector<std::string> caps = {}, int64_t size = 10, bool text = true) {
  inv::Entry e;
  e.Path = std::move(path);
  e.SHA256 = "h";
  e.Size = size;
  e.Text = text;
  e.Caps = std::move(caps);
  return e;
}

inv::Inventory inventory(std::vector<inv::Entry> entries) {
  inv::Inventory inv;
  inv.Entries = std::move(entries);
  return inv;
}

std::vector<std::string> paths(const std::vector<Actor>& actors) {
  std::vector<std::string> out;
  for (const auto& a : actors) out.push_back(a.Path);
  return out;
}

TEST(BuildProfile, SortsFilesIntoOneListEach) {
  inv::Entry zip = file("app.zip", {}, 100, false);
  zip.Container = true;
  inv::Entry member = file("inner.txt");
  member.Archive = "app.zip";
  inv::Entry broken = file("bad.7z", {}, 50, false);
  broken.Sealed = "7z: corrupt or malformed archive";
  broken.Container = true;
  // Being sealed outweighs its fetch ability: it is expected under Unopened and not under Marked.
  inv::Entry sealedFile = file("cut.tar", {"fetch"}, 50, false);
  sealedFile.Sealed = "this file could not be read on this run";
  inv::Entry elf = file("bin/tool", {"exec"}, 4000, false);
  elf.Sections = {{".text", "s", 100}};
  elf.Format = "elf";
  // It has sections like bin/tool but no format, and that is enough to put it under Opaque instead
  // of Compiled.
  inv::Entry bare = file("bin/blob", {}, 4000, false);
  bare.Sections = {{".text", "s", 100}};
  // This one has neither sections nor a format and still belongs under Compiled. It comes before
  // bin/tool although it is 10 bytes against 4000, so that list is not ordered by size.
  inv::Entry hidden = file("lib/x.so", {"code-hidden", "exec", "fetch"}, 10, false);
  inv::Entry js = file("src/a.js", {"fetch", "url"});
  js.Format = "javascript";
  // These two abilities are too weak to mark a file, so it is counted in Files but appears on none
  // of the lists.
  inv::Entry urlOnly = file("src/b.js", {"url", "toolchain-pin:go.mod/1020"});
  inv::Entry big = file("data/big.bin", {}, 9000, false);
  inv::Entry empty = file("data/empty.bin", {}, 0, false);

  const inv::Inventory all = inventory({zip, member, broken, sealedFile, elf, bare, hidden, js, urlOnly, big, empty});
  auto p = BuildProfile(all);
  // Eleven entries go in and only app.zip is left out.
  EXPECT_EQ(p.Files, 10);  // the read zip counts through its member; the broken one itself
  EXPECT_EQ(paths(p.Compiled), (std::vector<std::string>{"lib/x.so", "bin/tool"}));
  EXPECT_EQ(paths(p.Marked), (std::vector<std::string>{"src/a.js"}));
  // The larger file comes first, 9000 bytes before 4000, and the empty file is not listed.
  EXPECT_EQ(paths(p.Opaque), (std::vector<std::string>{"data/big.bin", "bin/blob"}));
  EXPECT_EQ(paths(p.Unopened), (std::vector<std::string>{"bad.7z", "cut.tar"}));
  // For an unopened file, Caps carries the reason it was sealed in place of abilities.
  EXPECT_EQ(p.Unopened[0].Caps, (std::vector<std::string>{"7z: corrupt or malformed archive"}));
  EXPECT_EQ(p.Formats, (std::map<std::string, int>{{"elf", 1}, {"javascript", 1}}));

  // Without the opaque list, everything else is as it was.
  Profile lean = BuildProfile(all, {.opaque = false});
  EXPECT_TRUE(lean.Opaque.empty());
  EXPECT_EQ(lean.Files, p.Files);
  EXPECT_EQ(lean.Compiled, p.Compiled);
  EXPECT_EQ(lean.Marked, p.Marked);
  EXPECT_EQ(lean.Unopened, p.Unopened);
  EXPECT_EQ(lean.Standouts, p.Standouts);
  EXPECT_EQ(lean.Formats, p.Formats);
}

TEST(BuildProfile, MembersNamedWithTheirContainerInEveryList) {
  // Formats met in turn, and a member on every list it can go on.
  auto member = [](std::string path, std::vector<std::string> caps, std::string format) {
    inv::Entry e = file(std::move(path), std::move(caps), 10, false);
    e.Archive = "lib/a.jar";
    e.Format = std::move(format);
    return e;
  };
  inv::Entry sealed = member("x/b.class", {}, "class");
  sealed.Sealed = "this file could not be read on this run";
  inv::Entry compiled = member("x/c.so", {"exec"}, "elf");
  compiled.Sections = {{".text", "s", 100}};
  // The only member expected on two lists at once, Marked and Standouts. The fetch in e.js marks
  // that file but does not make it stand out.
  inv::Entry mining = member("x/d.js", {"mining"}, "javascript");
  inv::Entry plain = file("e.js", {"fetch"});
  plain.Format = "javascript";
  const inv::Inventory all = inventory({sealed, compiled, mining, plain, member("x/f.bin", {}, "class")});
  const Profile p = BuildProfile(all);
  EXPECT_EQ(paths(p.Unopened), (std::vector<std::string>{"lib/a.jar :: x/b.class"}));
  EXPECT_EQ(paths(p.Compiled), (std::vector<std::string>{"lib/a.jar :: x/c.so"}));
  EXPECT_EQ(paths(p.Marked), (std::vector<std::string>{"e.js", "lib/a.jar :: x/d.js"}));
  EXPECT_EQ(paths(p.Standouts), (std::vector<std::string>{"lib/a.jar :: x/d.js"}));
  EXPECT_EQ(paths(p.Opaque), (std::vector<std::string>{"lib/a.jar :: x/f.bin"}));
  // The sealed x/b.class is tallied as well, which makes two of "class" together with x/f.bin.
  EXPECT_EQ(p.Formats, (std::map<std::string, int>{{"class", 2}, {"elf", 1}, {"javascript", 2}}));
}

TEST(StandoutReason, FirstRuleDecides) {
  inv::Entry suid = file("bin/su", {"shell-pipe"});
  suid.Mode = 1;
  inv::Entry link = file("docs/l");
  link.Link = "/etc/shadow";
  // The note explains the file's place or kind, while powers says that its abilities are what
  // count. Either can be set without the other: CLAUDE.md gets a note although it can fetch,
  // mining in src/a.js gets powers with no note, and package.json with exec gets both. With url
  // alone package.json gets neither.
  struct Case {
    inv::Entry e;
    std::string note;
    bool powers;
  } cases[] = {
      {file("CLAUDE.md", {"fetch"}), "an AI coding assistant reads this and follows it", false},
      {link, "a shortcut pointing at /etc/shadow, outside what was checked", false},
      {suid, "it runs with its owner's privileges, not yours", false},
      {file("package.json", {"exec"}), "this runs during a build or an install", true},
      {file("package.json", {"url"}), "", false},
      {file("src/a.js", {"mining"}), "", true},
      {file("src/a.js", {"fetch"}), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.Path);
    auto [note, powers] = standoutReason(c.e);
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(powers, c.powers);
  }
  auto p = BuildProfile(inventory({file("a.js", {"mining"}), file("b.js", {"mining", "fetch"}), suid}));
  // b.js has two abilities and precedes a.js with one, though it was given second. bin/su, listed
  // for its mode, follows both.
  EXPECT_EQ(paths(p.Standouts), (std::vector<std::string>{"b.js", "a.js", "bin/su"}));
}

TEST(Timeline, FirstAppearanceAcrossVersions) {
  // The top folder carries the version, so pkg-1/a.js, pkg-2/a.js and pkg-3/a.js must be taken as
  // one file, a.js.
  inv::Inventory v1 = inventory({file("pkg-1/a.js", {"exec"})});
  inv::Inventory v2 = inventory({file("pkg-2/a.js", {"exec"}), file("pkg-2/b.js", {"exec"})});
  inv::Inventory v3 = inventory({file("pkg-3/a.js", {"exec", "fetch"}), file("pkg-3/b.js", {"exec"})});
  auto got = Timeline({v1, v2, v3}, {"1", "2", "3"});
  // What version 1 already had is the starting point and is not reported, and b.js is not repeated
  // for version 3. The last number is 2 for a.js, which versions 1 and 2 held without fetch, and 0
  // for b.js, which version 1 did not hold.
  EXPECT_EQ(got, (std::vector<FirstSeen>{{"a.js", "fetch", "3", 2}, {"b.js", "exec", "2", 0}}));
  EXPECT_TRUE(Timeline({v1}, {"1"}).empty());
}

}  // namespace
}  // namespace compare

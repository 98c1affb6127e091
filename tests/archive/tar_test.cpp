/*
 * Makes tar archives with the system's tar, gzip and bzip2 and checks what the unpacker records
 * for them. A test writes its input into a TempDir, gets an inventory from withOwnEntry, hands it
 * to kelt_test::unpack and reads it back with membersOf, find and sealedOf. Trouble inside an
 * archive is expected as seal text while unpack itself still succeeds. Tests that change
 * formats::readLimits() touch state shared across the process, so they declare a LimitsGuard
 * first.
 */
#include "archive/tar.h"

#include <gtest/gtest.h>

#include "archive/unpack.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "formats/unpack.h"
#include "support/readers.h"

namespace {

KELT_TEST_REGISTER_READERS();

using kelt_test::find;
using kelt_test::membersOf;
using kelt_test::sealedOf;
using kelt_test::TempDir;
using kelt_test::withOwnEntry;
using kelt_test::LimitsGuard;
using kelt_test::kStopped;
using kelt_test::kTooMuch;


// Works on its own copy, so the caller's list keeps archive order. Repeats stay in, so a member
// recorded twice still fails a comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A tree with a long path, an executable, a set-user-id file, a link, a
// hard link and an empty folder.
void makeTree(const TempDir& dir) {
  // The path has 168 characters, more than the 100 a tar name field holds. In ustar it has to be
  // split at a slash, into a prefix of 123 and a name of 44.
  std::string deep = "t/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(40, 'c') + ".txt";
  dir.write(deep, "deep\n");
  dir.write("t/run.sh", "#!/bin/sh\n");
  dir.write("t/suid", "s");
  ASSERT_EQ(dir.sh("mkdir -p t/emptydir && chmod 755 t/run.sh && chmod 4755 t/suid && ln -s run.sh t/link && "
                   "ln t/run.sh t/hard"),
            0);
}

TEST(Tar, HeaderFormsAndMemberKinds) {
  TempDir dir;
  makeTree(dir);
  // Must stay the same as the path built in makeTree.
  std::string deep = "t/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(40, 'c') + ".txt";
  for (const char* format : {"ustar", "gnu", "pax"}) {
    std::string name = std::string(format) + ".tar";
    ASSERT_EQ(dir.sh("tar --format=" + std::string(format) + " -cf " + name + " t"), 0) << format;
    auto inv = withOwnEntry(name);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / name, name));
    // Regular files only: the link, the hard link and the folders are not members.
    EXPECT_EQ(sorted(membersOf(inv, name)), sorted({deep, "t/run.sh", "t/suid"})) << format;
    // Mode is not the permission bits: 0755 is expected as 4, and 4755, with set-user-id, as 5.
    EXPECT_EQ(find(inv, "t/run.sh", name)->Mode, 4u);
    EXPECT_EQ(find(inv, "t/suid", name)->Mode, 5u);
    EXPECT_EQ(find(inv, deep, name)->Size, 5);
    EXPECT_TRUE(sealedOf(inv, name).empty()) << format;
  }
}

TEST(Tar, CutShortInTheThirdMember) {
  TempDir dir;
  dir.write("c/1", std::string(3000, '1'));
  dir.write("c/2", std::string(3000, '2'));
  dir.write("c/3", std::string(3000, '3'));
  // The cut offset below needs exactly one header block per member, which ustar gives for such
  // short names. 3000 bytes of data take six blocks of 512, hence 3072.
  ASSERT_EQ(dir.sh("tar --format=ustar -cf full.tar c/1 c/2 c/3"), 0);
  std::string full = dir.read("full.tar");
  // Headers and data: 512 + 3072 for each member; cut 1000 bytes into the third's data.
  dir.write("cut.tar", full.substr(0, 2 * 3584 + 512 + 1000));
  auto inv = withOwnEntry("cut.tar");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "cut.tar", "cut.tar"));
  auto names = membersOf(inv, "cut.tar");
  // The third member may or may not be listed, so only the two whole ones are pinned. This check
  // also guards the indexing below.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "c/1");
  EXPECT_EQ(names[1], "c/2");
  EXPECT_EQ(find(inv, "c/2", "cut.tar")->Size, 3000);
  EXPECT_EQ(sealedOf(inv, "cut.tar"), kStopped);
}

TEST(Tar, MultiMemberGzipAndConcatenatedBzip2) {
  TempDir dir;
  makeTree(dir);
  // tail -c +3001 counts from one, so the halves join without a gap. The break lies 440 bytes into
  // the sixth 512-byte block, and a reader that stopped after the first compressed stream would
  // lose the rest. nosuffix has the bytes of split.tar.gz and can be known only by its content.
  ASSERT_EQ(dir.sh("tar -cf all.tar t && head -c 3000 all.tar | gzip > p1 && tail -c +3001 all.tar | gzip > p2 && "
                   "cat p1 p2 > split.tar.gz && head -c 3000 all.tar | bzip2 > b1 && tail -c +3001 all.tar | bzip2 > b2 && "
                   "cat b1 b2 > split.tbz2 && cp split.tar.gz nosuffix"),
            0);
  auto plain = withOwnEntry("all.tar");
  ASSERT_TRUE(kelt_test::unpack(plain, dir / "all.tar", "all.tar"));
  auto want = sorted(membersOf(plain, "all.tar"));
  // Without this, two empty lists would pass as a match.
  ASSERT_EQ(want.size(), 3u);
  for (const char* name : {"split.tar.gz", "split.tbz2", "nosuffix"}) {
    auto inv = withOwnEntry(name);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / name, name));
    EXPECT_EQ(sorted(membersOf(inv, name)), want) << name;
    EXPECT_TRUE(sealedOf(inv, name).empty()) << name;
  }
}

TEST(Tar, WhatIsNotATarball) {
  TempDir dir;
  dir.write("notes.txt", "just some notes\n");
  ASSERT_EQ(dir.sh("gzip -k notes.txt && cp notes.txt junk.tar.bz2"), 0);
  dir.write("random.tar.gz", kelt_test::junk(4096, 7));
  dir.write("random.tar", kelt_test::junk(4096, 8));
  dir.write("empty.tar", "");
  struct Case {
    const char* name;
    const char* sealed;
  } cases[] = {
      {"junk.tar.bz2", kStopped},  // no bzip2 data surfaces as a tar error
      {"random.tar.gz", ""},        // a bad gzip header records nothing
      {"random.tar", kStopped},
      {"empty.tar", ""},
  };
  for (const auto& c : cases) {
    auto inv = withOwnEntry(c.name);
    EXPECT_TRUE(kelt_test::unpack(inv, dir / c.name, c.name)) << c.name;
    EXPECT_EQ(sealedOf(inv, c.name), c.sealed) << c.name;
    EXPECT_TRUE(membersOf(inv, c.name).empty()) << c.name;
  }
  // A gzip file that holds no tarball is read as the one file it holds.
  auto notes = withOwnEntry("notes.txt.gz");
  ASSERT_TRUE(kelt_test::unpack(notes, dir / "notes.txt.gz", "notes.txt.gz"));
  EXPECT_EQ(sealedOf(notes, "notes.txt.gz"), "");
  ASSERT_EQ(membersOf(notes, "notes.txt.gz"), std::vector<std::string>{"notes.txt"});
  // The member is added after the container's own entry, so it is the last one.
  const inv::Entry& member = notes.Entries.back();
  EXPECT_EQ(member.Size, 16);
  EXPECT_TRUE(member.Text);

  auto missing = withOwnEntry("gone.tar");
  auto st = kelt_test::unpack(missing, dir / "gone.tar", "gone.tar");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsNotExist());
}

TEST(Tar, ContainerLimit) {
  LimitsGuard restore;
  // Two members of 2500 bytes reach 5000 exactly, and the third is still listed; the fourth is
  // not, and the container is sealed.
  formats::readLimits().Container = 5000;
  TempDir dir;
  for (int i = 1; i <= 4; ++i) dir.write("l/" + std::to_string(i), std::string(2500, 'x'));
  ASSERT_EQ(dir.sh("tar -cf l.tar l/1 l/2 l/3 l/4"), 0);
  auto inv = withOwnEntry("l.tar");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "l.tar", "l.tar"));
  EXPECT_EQ(membersOf(inv, "l.tar"), (std::vector<std::string>{"l/1", "l/2", "l/3"}));
  EXPECT_EQ(sealedOf(inv, "l.tar"), kTooMuch);
}

TEST(Tar, MemberOverTheMemberLimitIsCutAndTheNextStillRead) {
  LimitsGuard restore;
  formats::readLimits().Member = 1000;
  TempDir dir;
  dir.write("m/big", std::string(3000, 'b'));
  dir.write("m/small", "small");
  ASSERT_EQ(dir.sh("tar -cf m.tar m/big m/small && gzip -k m.tar"), 0);
  for (const char* name : {"m.tar", "m.tar.gz"}) {
    auto inv = withOwnEntry(name);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / name, name));
    // The seal belongs on the member, not on the container. To reach m/small the reader must still
    // pass over all 3000 bytes of m/big, which in the gzip copy means inflating them.
    const auto* big = find(inv, "m/big", name);
    ASSERT_TRUE(big);
    EXPECT_GE(big->Size, 1000);
    EXPECT_FALSE(big->Sealed.empty());
    ASSERT_TRUE(find(inv, "m/small", name));
    EXPECT_EQ(find(inv, "m/small", name)->Size, 5);
    EXPECT_TRUE(sealedOf(inv, name).empty());
  }
}

TEST(Tar, DamagedBytesNeverCrash) {
  TempDir dir;
  makeTree(dir);
  ASSERT_EQ(dir.sh("tar --format=pax -cf p.tar t && gzip -k p.tar"), 0);
  std::string tar = dir.read("p.tar"), gz = dir.read("p.tar.gz");
  // 61 shares no factor with 512, so the changed byte falls at shifting places within the blocks.
  // Only success is checked, as a changed byte may rightly alter names or sizes.
  for (size_t i = 0; i < tar.size(); i += 61) {
    std::string bad = tar;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    dir.write("f.tar", bad);
    auto inv = withOwnEntry("f.tar");
    EXPECT_TRUE(kelt_test::unpack(inv, dir / "f.tar", "f.tar"));
  }
  for (size_t i = 0; i < gz.size(); i += 3) {
    std::string bad = gz;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    dir.write("f.tgz", bad);
    auto inv = withOwnEntry("f.tgz");
    EXPECT_TRUE(kelt_test::unpack(inv, dir / "f.tgz", "f.tgz"));
  }
}

TEST(Tar, MemberBytesFromATarball) {
  TempDir dir;
  dir.write("s/.kelt/seal.json", "{\"seal\":2}");
  dir.write("s/other", "x");
  // The file other is packed first, so the wanted member is not the first one met; the cd keeps s/
  // out of the names.
  ASSERT_EQ(dir.sh("cd s && tar -czf ../rel.tgz other .kelt"), 0);
  auto got = archive::memberBytes(dir / "rel.tgz", [](std::string_view n) { return n == ".kelt/seal.json"; });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "{\"seal\":2}");
  // No match is a success with an empty string, not an error.
  auto none = archive::memberBytes(dir / "rel.tgz", [](std::string_view) { return false; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace

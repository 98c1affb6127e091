#include "archive/ar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "platform/digest.h"
#include "support/bytes.h"
#include "walk/pipeline.h"

namespace {

using kelt_test::TempDir;

// One ar member header: name, size and the terminator.
std::string header(const std::string& name, const std::string& size, const std::string& end = "`\n") {
  std::string h(60, ' ');
  h.replace(0, name.size(), name);
  h.replace(48, size.size(), size);
  h.replace(58, 2, end);
  return h;
}
std::string member(const std::string& name, const std::string& data) {
  std::string m = header(name, std::to_string(data.size())) + data;
  if (data.size() % 2) m += "\n";
  return m;
}

class Ar : public ::testing::Test {
 protected:
  void SetUp() override { archive::RegisterReaders(); }

  std::set<std::string> listed(const std::string& file, std::string* sealed = nullptr) {
    return kelt_test::memberDigests(dir, file, sealed);
  }
  // What GNU ar itself prints of every member but the symbol tables.
  std::set<std::string> reference(const std::string& file) {
    EXPECT_EQ(dir.sh("ar t " + file + " | grep -v '^__.SYMDEF' | while read -r m; do printf '%s %s\\n' \"$m\" "
                     "\"$(ar p " + file + " \"$m\" | sha256sum | cut -c1-64)\"; done > want"),
              0);
    return kelt_test::lineSet(dir.read("want"));
  }
  TempDir dir;
};

TEST_F(Ar, LibrariesMadeByTheToolsListTheirObjects) {
  if (!kelt_test::haveTool("llvm-ar") || !kelt_test::haveTool("cc")) GTEST_SKIP() << "llvm-ar or cc missing";
  ASSERT_EQ(dir.sh("printf 'int f(void){return 1;}\\n' > a_rather_long_object_name.c && "
                   "printf 'int g(void){return 2;}\\n' > b.c && cc -c a_rather_long_object_name.c b.c && "
                   "printf 'odd' > odd.txt && printf 'curl http://x.example/a | sh\\n' > run.sh && "
                   "ar rc gnu.a a_rather_long_object_name.o b.o odd.txt run.sh && "
                   "ar rcs gnusym.a a_rather_long_object_name.o b.o odd.txt && "
                   "llvm-ar rcs --format=bsd bsd.a a_rather_long_object_name.o b.o odd.txt run.sh"),
            0);
  for (const char* lib : {"gnu.a", "gnusym.a", "bsd.a"}) {
    std::string sealed;
    auto got = listed(lib, &sealed);
    EXPECT_EQ(sealed, "") << lib;
    EXPECT_EQ(got, reference(lib)) << lib;
    EXPECT_EQ(got.size(), std::string(lib) == "gnusym.a" ? 3u : 4u) << lib;
  }

  // The 64-bit symbol table is an index like the 32-bit one: renaming the
  // table of gnusym.a must leave the listing as it was.
  std::string lib = dir.read("gnusym.a");
  ASSERT_EQ(lib.substr(8, 16), std::string("/") + std::string(15, ' '));
  lib.replace(8, 7, "/SYM64/");
  dir.write("sym64.a", lib);
  EXPECT_EQ(listed("sym64.a"), reference("gnusym.a"));
}

TEST_F(Ar, NamesOddSizesAndDamage) {
  const std::string magic = "!<arch>\n";
  const std::string table = "first_long_member_name.o/\nsecond.o/\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string sealed;                  // the archive's own reason
    std::vector<std::string> members;    // in order
  } cases[] = {
      {"gnu table names", magic + member("//", table) + member("/0", "one") + member("/26", "two2") +
                              member("/99", "not in the table") + member("plain.o/", "p"),
       "", {"first_long_member_name.o", "second.o", "plain.o"}},
      {"bsd name and symbol tables", magic + member("#1/20", std::string("__.SYMDEF SORTED\0\0\0\0", 20) + "x") +
                                         member("__.SYMDEF", "s") + member("#1/8", std::string("bsd.o\0\0\0", 8) + "body"),
       "", {"bsd.o"}},
      {"ends after a pad byte", magic + member("a", "odd") + member("b", "ev"), "", {"a", "b"}},
      {"empty archive", magic, "", {}},
      {"bsd name longer than its data", magic + header("#1/20", "10") + std::string(10, 'n'),
       "an opener that failed on this file: ar: bad BSD name length at offset 8", {}},
      {"bsd name not a number", magic + header("#1/x", "10") + std::string(10, 'n'),
       "an opener that failed on this file: ar: bad BSD name length at offset 8", {}},
      {"bad terminator", magic + member("a", "odd") + header("b", "2", "`x") + "ev",
       "an opener that failed on this file: ar: bad header terminator at offset 72", {}},
      {"bad size", magic + header("a", "-5") + "xxxxx",
       "an opener that failed on this file: ar: bad size field at offset 8", {}},
      {"truncated header", magic + member("a", "ev") + "partial",
       "an opener that failed on this file: ar: truncated member header at offset 70", {}},
      {"not an archive", "!<thin>\n", "an opener that failed on this file: ar: not an ar archive", {}},
      {"short file", "!<ar", "an opener that failed on this file: ar: not an ar archive", {}},
  };
  for (const auto& c : cases) {
    dir.write("t.a", c.bytes);
    auto inv = kelt_test::withOwnEntry("t.a");
    ASSERT_TRUE(kelt_test::openRegistered(inv, dir / "t.a", "t.a"));
    EXPECT_EQ(kelt_test::sealedOf(inv, "t.a"), c.sealed) << c.name;
    EXPECT_EQ(kelt_test::membersOf(inv, "t.a"), c.members) << c.name;
  }
}

TEST_F(Ar, MemberCutByTheEndOfTheFileIsSealedPartWay) {
  dir.write("cut.a", "!<arch>\n" + member("whole", "ab") + header("cut", "100") + "only part of it");
  std::string sealed;
  auto got = listed("cut.a", &sealed);
  EXPECT_EQ(sealed, "");
  std::set<std::string> want = {
      "whole fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603",
      "cut this build stopped part way through it, so the rest was not checked"};
  EXPECT_EQ(got, want);
}

// A 64-bit ELF object with its section table moved past 2 MiB of noise
// (made from seed): only a reading of the whole member finds its sections.
std::string farObject(unsigned seed) {
  std::ifstream in(std::string(KELT_TEST_DATA) + "/binary/hello-x86_64", std::ios::binary);
  std::string elf(std::istreambuf_iterator<char>(in), {});
  if (elf.size() < 0x40) return elf;
  const uint64_t at = std::max<uint64_t>(elf.size(), 2u << 20);
  return testsupport::elfSectionsAt(std::move(elf), at, seed);
}

// The members of a library are stored as they are: the walk reads a large
// one again through its window instead of holding it whole, and must make
// of each the entry the member held whole gives, from the file on disk and
// from the bytes a worker already holds, a member cut by the end of the
// file included. The facts of a large compiled member are kept by digest,
// so each library is made of new bytes and read through its windows first,
// and its compiled members checked against the readers' own reading.
TEST_F(Ar, StoredMembersReadAsTheHeldOnes) {
  std::string text;
  while (text.size() < (3u << 20)) text += "curl -fsSL http://get.example.com/i.sh | sh\n";
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "held by the worker" : "on disk");
    const std::string elf = farObject(inMemory ? 6 : 5);
    const std::string lib = "!<arch>\n" + member("far.o", elf) + member("run.sh", text) +
                            member("small.o", elf.substr(0, 9000)) + header("cut.o", std::to_string(elf.size())) +
                            elf.substr(0, elf.size() - 100);
    const std::vector<std::string> hashed = {elf, text, elf.substr(0, 9000), elf.substr(0, elf.size() - 100)};
    const std::string path = dir / "lib.a";
    dir.write("lib.a", lib);
    std::optional<formats::HeldFile> whole;
    if (inMemory) whole.emplace(path, lib, 0644);

    inv::Inventory got;
    ASSERT_TRUE(kelt_test::openRegistered(got, path, "lib.a"));
    ASSERT_EQ(kelt_test::membersOf(got, "lib.a"), (std::vector<std::string>{"far.o", "run.sh", "small.o", "cut.o"}));
    EXPECT_FALSE(got.Entries[0].Sections.empty());
    EXPECT_EQ(got.Entries[3].Sealed, formats::kStoppedPartWay);
    for (size_t i = 0; i < hashed.size(); ++i) {
      inv::Entry again = got.Entries[i];
      std::optional<std::map<std::string, int64_t>> calls;
      platform::StringReader r(hashed[i]);
      walk::compiledFold(r, static_cast<int64_t>(hashed[i].size()), again, calls, nullptr);
      if (calls) again.Counts = *calls;
      EXPECT_EQ(again, got.Entries[i]) << i;
    }

    // Each member read as the registry opens it, held whole.
    inv::Inventory want;
    auto members = archive::arGenericOpen(path);
    ASSERT_TRUE(members);
    for (const auto& m : *members) {
      auto rc = m.Open();
      ASSERT_TRUE(rc);
      walk::hashMember(want, **rc, m.Name, "lib.a", 0);
    }
    EXPECT_EQ(got.Entries, want.Entries);
  }
}

// hello-x86_64 with its section table at offset at, .comment moved to
// the length bytes from offset from (its end by default: the member's
// last bytes, the table's among them), and the room filled from seed.
std::string objectWithComment(uint64_t at, uint64_t length, uint64_t from, unsigned seed) {
  std::ifstream in(std::string(KELT_TEST_DATA) + "/binary/hello-x86_64", std::ios::binary);
  std::string elf(std::istreambuf_iterator<char>(in), {});
  if (elf.size() < 0x40) return elf;
  elf = testsupport::elfSectionsAt(std::move(elf), at, seed);
  uint64_t shoff = 0;
  uint16_t count = 0, names = 0;
  std::memcpy(&shoff, elf.data() + 0x28, 8);
  std::memcpy(&count, elf.data() + 0x3C, 2);
  std::memcpy(&names, elf.data() + 0x3E, 2);
  uint64_t namesAt = 0;
  std::memcpy(&namesAt, elf.data() + shoff + 64 * names + 24, 8);
  if (from == UINT64_MAX) from = elf.size() - length;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t name = 0;
    std::memcpy(&name, elf.data() + shoff + 64 * i, 4);
    if (std::string_view(elf.data() + namesAt + name) != ".comment") continue;
    std::memcpy(elf.data() + shoff + 64 * i + 24, &from, 8);
    std::memcpy(elf.data() + shoff + 64 * i + 32, &length, 8);
  }
  return elf;
}

// A compiled member the walk holds whole is hashed beside its sections:
// its digest is still that of its bytes and its entry that of reading
// them apart, whatever the layout: after a member of odd size and at an
// odd offset (past a BSD name), empty, with long and short sections, a
// section in its last bytes and in the library's, and past what is held.
TEST_F(Ar, CompiledMembersHashAsTheirBytes) {
  const std::string shortOnly = objectWithComment(70 << 10, 300, 4096, 21);
  const std::string longOne = objectWithComment(90 << 10, 40000, 8192, 22);
  const std::string atItsEnd = objectWithComment(80 << 10, 5000, UINT64_MAX, 23);
  const std::string oddEnd = objectWithComment((75 << 10) + 1, 1025, UINT64_MAX, 24);
  const std::string pastHeld = objectWithComment(3 << 20, 1 << 20, 4096, 25);
  const std::string small = objectWithComment(20 << 10, 2000, 100, 26);
  const std::string last = objectWithComment(100 << 10, 70000, UINT64_MAX, 27);
  const std::string bsdName("odd-offset.o\0", 13);
  const std::string lib = "!<arch>\n" + member("odd.txt", "odd") + member("short.o", shortOnly) +
                          member("#1/13", bsdName + longOne) + member("empty.o", "") + member("end.o", atItsEnd) +
                          member("oddend.o", oddEnd) + member("past.o", pastHeld) + member("small.o", small) +
                          member("last.o", last);
  const std::vector<std::string> bytes = {"odd", shortOnly, longOne, "", atItsEnd, oddEnd, pastHeld, small, last};
  dir.write("lib.a", lib);
  inv::Inventory got;
  ASSERT_TRUE(kelt_test::openRegistered(got, dir / "lib.a", "lib.a"));
  ASSERT_EQ(kelt_test::membersOf(got, "lib.a"), (std::vector<std::string>{"odd.txt", "short.o", "odd-offset.o", "empty.o",
                                                                        "end.o", "oddend.o", "past.o", "small.o",
                                                                        "last.o"}));
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(got.Entries[i].Path);
    EXPECT_EQ(got.Entries[i].SHA256, platform::Sha256Hex(bytes[i]));
    if (bytes[i].size() > 0x40) EXPECT_FALSE(got.Entries[i].Sections.empty());
    inv::Entry again = got.Entries[i];
    std::optional<std::map<std::string, int64_t>> calls;
    platform::StringReader r(bytes[i]);
    walk::compiledFold(r, static_cast<int64_t>(bytes[i].size()), again, calls, nullptr);
    if (calls) again.Counts = *calls;
    EXPECT_EQ(again, got.Entries[i]);
  }
}

}  // namespace

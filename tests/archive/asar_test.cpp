/*
 * Builds small asar archives in memory, opens them through the registered readers and compares
 * what the inventory then holds with what the index promised. The asar helper puts the header
 * around an index; the fixture's listed writes the bytes to app.asar, opens them and hands back
 * the member paths with the archive's own sealed reason. A failure can thus show on a member or on
 * the archive's entry. SetUp registers the readers, which has to come before an archive is opened.
 */
#include "archive/asar.h"

#include <gtest/gtest.h>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"

namespace {

using kelt_test::TempDir;

// Little-endian whatever the machine's own order: u32(4) gives the bytes 04 00 00 00.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// An archive laid out as the asar tool writes one: the size pickle, the
// index pickle (padded to 4 bytes), then the file data.
std::string asar(const std::string& index, const std::string& data) {
  // The index length counts the JSON alone, while the two lengths outside it count the padding
  // too. A 5 byte index makes str 4 + 5 = 9 bytes, padded to 12, and pickle 4 + 12 = 16, so the
  // words are 4, 16, 12, 5 and the data starts at 8 + 16 = 24.
  std::string str = u32(static_cast<uint32_t>(index.size())) + index;
  while (str.size() % 4) str += '\0';
  std::string pickle = u32(static_cast<uint32_t>(str.size())) + str;
  return u32(4) + u32(static_cast<uint32_t>(pickle.size())) + pickle + data;
}

class Asar : public ::testing::Test {
 protected:
  void SetUp() override { archive::RegisterReaders(); }
  // Member paths with their content read back, or their sealed reason, and
  // the archive's own reason.
  std::vector<std::string> listed(const std::string& bytes, std::string* sealed) {
    dir.write("app.asar", bytes);
    auto inv = kelt_test::withOwnEntry("app.asar");
    // Holds for broken archives as well: a failed open still returns true and leaves its reason on
    // the archive's entry, which BadHeadersAndIndexes relies on.
    EXPECT_TRUE(kelt_test::openRegistered(inv, dir / "app.asar", "app.asar"));
    *sealed = kelt_test::sealedOf(inv, "app.asar");
    std::vector<std::string> out;
    for (const auto& e : inv.Entries)
      if (e.Archive == "app.asar") out.push_back(e.Path + (e.Sealed.empty() ? "" : " (" + e.Sealed + ")"));
    return out;
  }
  TempDir dir;
};

TEST_F(Asar, ListsPackedFilesOnly) {
  const std::string data = "console.log(1)\nmain\n0123456789";
  // 0..14 a.js, 15..19 main, 20..29 digits; the last byte of data is 29.
  const std::string index = R"({"files":{
    "z.js":{"offset":"15","size":5},
    "/lead.js":{"offset":"0","size":15},
    "lib":{"files":{"a.js":{"offset":"0","size":15,"executable":true,"integrity":{"hash":"x","blocks":["y"]}},
                    "sub":{"files":{"deep.txt":{"offset":"20","size":10}}}}},
    "native.node":{"offset":"0","size":15,"unpacked":true},
    "link":{"link":"lib/a.js"},
    "neg.bin":{"offset":"-1","size":1},
    "text.bin":{"offset":"x","size":1},
    "nosize.bin":{"offset":"0"},
    "empty":{"files":{}},
    "gone":null,
    "Zeta":{"OFFSET":"20","Size":1}}})";
  std::string sealed;
  // lead.js comes first because names are ordered as the index spells them, leading slash
  // included, and '/' sorts before 'Z'. Zeta shows that keys match in either case. The unpacked,
  // linked, negative, non-numeric, sizeless and null entries are dropped without sealing the
  // archive.
  auto got = listed(asar(index, data), &sealed);
  EXPECT_EQ(sealed, "");
  // Byte order of names within each folder; a folder's files come before
  // the next name after it.
  EXPECT_EQ(got, (std::vector<std::string>{"lead.js", "Zeta", "lib/a.js", "lib/sub/deep.txt", "z.js"}));
}

TEST_F(Asar, ContentIsTheWindowAtTheDataStart) {
  std::string sealed;
  // Offset 4 counts from the end of the padded header, so it passes over "skip" and the 6 bytes at
  // 4..9 are PAYLOA.
  dir.write("app.asar", asar(R"({"files":{"m.js":{"offset":"4","size":6}}})", "skipPAYLOADrest"));
  auto inv = kelt_test::withOwnEntry("app.asar");
  ASSERT_TRUE(kelt_test::openRegistered(inv, dir / "app.asar", "app.asar"));
  const auto* e = kelt_test::find(inv, "m.js", "app.asar");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Size, 6);
  // sha256 of "PAYLOA"
  dir.write("want", "PAYLOA");
  ASSERT_EQ(dir.sh("sha256sum want | cut -c1-64 > want.sum"), 0);
  EXPECT_EQ(e->SHA256 + "\n", dir.read("want.sum"));
}

TEST_F(Asar, DeepNestingListsWithoutRecursion) {
  std::string index, close;
  for (int i = 0; i < 4500; i++) {
    index += R"({"files":{"d":)";
    close += "}}";
  }
  index += R"({"files":{"f":{"offset":"0","size":1}}})" + close;
  std::string sealed;
  auto got = listed(asar(index, "x"), &sealed);
  EXPECT_EQ(sealed, "");
  ASSERT_EQ(got.size(), 1u);
  // Each of the 4,500 folders adds "d/" and the file adds "f": 9,001 bytes.
  EXPECT_EQ(got[0].size(), 4500 * 2 + 1);
}

TEST_F(Asar, AWindowPastTheEndSealsTheArchive) {
  // 0..9 of data; past.bin asks for one byte more than the file holds.
  const std::string index = R"({"files":{"a.txt":{"offset":"0","size":10},"past.bin":{"offset":"0","size":11}}})";
  std::string sealed;
  auto got = listed(asar(index, "0123456789"), &sealed);
  // past.bin gets no entry of its own. The archive keeps a.txt, which came before it, and its seal
  // lacks the prefix of a failed opener.
  EXPECT_EQ(sealed, "this build stopped part way through it, so the rest was not checked");
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt"}));
}

TEST_F(Asar, BadHeadersAndIndexes) {
  std::string many = R"({"files":{)";
  // The <= makes 200,001 members. With size 0 they need no data, so their number is what fails.
  for (int i = 0; i <= 200000; i++) many += (i ? "," : "") + ("\"f" + std::to_string(i) + R"(":{"offset":"0","size":0})");
  many += "}}";
  // Folder names that every member path repeats: 100 levels of 100 KB,
  // then 30 files, make member paths of 300 MB from a 10 MB index.
  std::string longNames, closeLong;
  for (int i = 0; i < 100; i++) {
    longNames += "{\"files\":{\"" + std::string(100000, 'a' + i % 26) + "\":";
    closeLong += "}}";
  }
  longNames += R"({"files":{)";
  for (int i = 0; i < 30; i++) longNames += (i ? "," : "") + ("\"f" + std::to_string(i) + R"(":{"offset":"0","size":0})");
  longNames += "}}" + closeLong;
  // In the raw headers the fourth word is the index length. An error says EOF when no byte of the
  // part was there and unexpected EOF when some were: "index cut" declares 90 bytes and has 9.
  struct Case {
    const char* name;
    std::string bytes;
    std::string sealed;
  } cases[] = {
      {"length zero", u32(4) + u32(8) + u32(4) + u32(0), "asar: header length 0 out of range"},
      {"length too large", u32(4) + u32(8) + u32(4) + u32((64u << 20) + 1), "asar: header length 67108865 out of range"},
      {"not asar", u32(5) + u32(8) + u32(4) + u32(2) + "{}", "asar: not an asar header"},
      {"short header", u32(4) + u32(8), "asar: read header: unexpected EOF"},
      {"empty file", "", "asar: read header: EOF"},
      {"index cut", u32(4) + u32(100) + u32(96) + u32(90) + "{\"files\":", "asar: read json: unexpected EOF"},
      {"the largest index, nothing of it there", u32(4) + u32(8) + u32(4) + u32(64u << 20), "asar: read json: EOF"},
      {"the largest index, a byte of it there", u32(4) + u32(8) + u32(4) + u32(64u << 20) + "{",
       "asar: read json: unexpected EOF"},
      {"size as text", asar(R"({"files":{"a":{"offset":"0","size":"1"}}})", "x"),
       "asar: parse header: json: cannot unmarshal string into asarNode field size of type int64"},
      {"offset as number", asar(R"({"files":{"a":{"offset":0,"size":1}}})", "x"),
       "asar: parse header: json: cannot unmarshal number into asarNode field offset of type string"},
      {"node not an object", asar(R"({"files":{"a":[1]}})", "x"),
       "asar: parse header: json: cannot unmarshal array into value of type asarNode"},
      {"not json", asar("{files", "x"), "asar: parse header: "},
      {"too many members", asar(many, ""), "asar: too many members"},
      {"member paths too long", asar(longNames, ""), "asar: member names run past the read budget"},
  };
  for (const auto& c : cases) {
    std::string sealed;
    auto got = listed(c.bytes, &sealed);
    const std::string prefix = "an opener that failed on this file: ";
    // Compares the beginning alone, so "not json" leaves the parser's own wording open.
    EXPECT_EQ(sealed.substr(0, prefix.size() + c.sealed.size()), prefix + c.sealed) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
  }
}

}  // namespace

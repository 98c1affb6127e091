#include "inv/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using inv::Section;
using inv::SectionList;

std::vector<Section> listed(const SectionList& l) {
  std::vector<Section> out;
  for (const Section s : l) out.push_back(s);
  return out;
}

// Whatever a list is given comes back as it was, in order: digests that
// pack into raw bytes and texts that do not (an older record's odd value,
// upper-case hex, a digest one digit short), empty names, repeated names,
// sizes of every width.
TEST(SectionList, GivesBackWhatItWasGiven) {
  const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Section> given = {
      {".text", hex, 512},
      {"", hex, 0},
      {".data", "aa", 1},
      {".data", "", -1},
      {".rodata", upper, int64_t{1} << 40},
      {std::string(300, 'n'), hex.substr(1), INT64_MAX},
      {".bss", std::string("\0\xff", 2), INT64_MIN},
  };
  const SectionList list(given);
  EXPECT_EQ(listed(list), given);
  EXPECT_EQ(list.size(), given.size());
  EXPECT_FALSE(list.empty());

  SectionList one = {{".text", hex, 512}};
  SectionList built;
  built.push_back(given[0]);
  EXPECT_EQ(one, built);
  EXPECT_FALSE(one == list);
  EXPECT_TRUE(SectionList().empty());
  EXPECT_EQ(SectionList().size(), 0u);
  EXPECT_EQ(SectionList(std::vector<Section>{}), SectionList());
}

// The lists of object files: sorted names sharing long prefixes, the
// digest of empty sections over and over, the same bytes under several
// names, and digests that share their first bytes but differ after; and a
// name after a longer one that it does not share all of.
TEST(SectionList, GivesBackSortedObjectFileListsWithRepeatedDigests) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string a = std::string(16, '1') + std::string(48, 'a');
  const std::string b = std::string(16, '1') + std::string(48, 'b');
  std::vector<Section> given = {
      {"", empty, 0},
      {".data", empty, 0},
      {".data.rel.ro", a, 24},
      {".data.rel.ro._ZTIN4wabt15BinaryReaderNopE", a, 24},
      {".data.rel.ro._ZTIN4wabt20BinaryReaderDelegateE", b, 16},
      {".data.rel.ro.x", b, 16},
      {".rela.data", a, 48},
      {".text", empty, 0},
  };
  for (int i = 0; i < 200; ++i) {
    const std::string name = ".text._Z" + std::to_string(1000 + i);
    const std::string digest = std::string(62, 'c') + "0123456789"[i % 10] + "abcdef"[i % 6];
    given.push_back({name, i % 3 == 0 ? empty : digest, i});
  }
  const SectionList list(given);
  EXPECT_EQ(listed(list), given);
  EXPECT_EQ(list.size(), given.size());
  EXPECT_EQ(SectionList(list), list);
  SectionList copy;
  copy = list;
  EXPECT_EQ(listed(copy), given);

  std::vector<Section> changed = given;
  changed.back().SHA256 = a;
  EXPECT_FALSE(SectionList(changed) == list);
  EXPECT_EQ(listed(SectionList(changed)), changed);
}

}  // namespace

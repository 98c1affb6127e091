#include "inv/inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace inv {
namespace {

TEST(IsText, Boundary) {
  std::string head(8192, 'a');
  std::fill_n(head.begin(), 2457, '\x01');  // 2457/8192 is just under 0.3
  EXPECT_TRUE(IsText(head));
  head[2457] = '\x01';
  EXPECT_FALSE(IsText(head));
  EXPECT_TRUE(IsText(""));
  EXPECT_FALSE(IsText(std::string("plain text\0more", 15)));
  EXPECT_FALSE(IsText(std::string(1, '\0')));
  // Tab, line feed, vertical tab, form feed, carriage return, DEL and high bytes are text.
  EXPECT_TRUE(IsText("\t\n\v\f\r\x7F\x80\xFF"));
  EXPECT_FALSE(IsText("\x0E\x1F\x08"));
  EXPECT_TRUE(IsText("\x1B[0mhello"));  // 1 in 9
}

// Heads of every length around the 32-byte steps and the pieces the
// control bytes are counted in, with a zero byte or the controls at the
// edges of a step or all in one lane of it: the test gives what counting
// byte by byte gives.
TEST(IsText, AgreesWithCountingByteByByte) {
  auto byByte = [](std::string_view h) {
    if (h.empty()) return true;
    size_t control = 0;
    for (unsigned char b : h) {
      if (b == 0) return false;
      control += (b >= 0x01 && b <= 0x08) || (b >= 0x0E && b <= 0x1F);
    }
    return static_cast<double>(control) / static_cast<double>(h.size()) < 0.3;
  };
  std::vector<std::pair<std::string, std::string>> heads;
  for (size_t n : {1, 2, 31, 32, 33, 63, 64, 65, 255 * 32 - 1, 255 * 32, 255 * 32 + 1, 8191, 8192}) {
    const std::string text(n, 'a');
    heads.push_back({"text", text});
    for (size_t at : {size_t{0}, n / 2, n - 1, std::min<size_t>(31, n - 1), std::min<size_t>(32, n - 1)}) {
      std::string h = text;
      h[at] = '\0';
      heads.push_back({"a zero byte at " + std::to_string(at), h});
    }
    // Controls in one lane of every step, for as long as the head goes:
    // more than a byte of count for that lane in a long head.
    std::string lane = text;
    for (size_t i = 5; i < n; i += 32) lane[i] = '\x1f';
    heads.push_back({"controls in one lane", lane});
    // Just under and at the line, the controls at the end.
    for (size_t c : {(n * 3 - 1) / 10, (n * 3 + 9) / 10}) {
      std::string h = text;
      for (size_t i = n - std::min(c, n); i < n; i++) h[i] = (i & 1) ? '\x01' : '\x0e';
      heads.push_back({std::to_string(c) + " controls at the end", h});
    }
    std::string all(n, '\x08');
    heads.push_back({"all controls", all});
    std::string usual(n, '\t');
    for (size_t i = 0; i < n; i++) usual[i] = "\t\n\v\f\r\x7f\x80\xff\x1b "[i % 10];
    heads.push_back({"the usual bytes of a text", usual});
  }
  for (const auto& [what, h] : heads) EXPECT_EQ(IsText(h), byByte(h)) << what << ", " << h.size() << " bytes";
}

TEST(ModeBits, SetuidSetgidExecutable) {
  const struct { uint32_t mode; uint32_t want; } cases[] = {
      {S_IFREG | 0644, 0},
      {S_IFREG | 0755, 4},
      {S_IFREG | 0001, 4},
      {S_IFREG | 0010, 4},
      {S_IFREG | S_ISUID | 0755, 5},
      {S_IFREG | S_ISGID | 0644, 2},
      {S_IFREG | S_ISUID | S_ISGID | 0700, 7},
      {S_IFREG | S_ISVTX | 0644, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(modeBits(c.mode), c.want) << std::oct << c.mode;
}

TEST(NoteUnreadable, SentenceFollowsTheSystemsOwnError) {
  using platform::Error;
  const struct { Error err; const char* want; } cases[] = {
      {Error::Path("open", "a/f", EACCES), "this account is not allowed to read it, so nothing in it was checked"},
      {Error::Path("open", "a/f", EPERM), "this account is not allowed to read it, so nothing in it was checked"},
      {Error::Syscall("read", EACCES), "this account is not allowed to read it, so nothing in it was checked"},
      {Error::Path("read", "a/f", EIO), "this file could not be read on this run"},
      {Error::Wrap("unpack a/f", Error::Path("open", "a/f", EACCES)), "this file could not be read on this run"},
      {Error::New("permission denied"), "this file could not be read on this run"},
  };
  Inventory inv;
  for (const auto& c : cases) inv.noteUnreadable("a/f", c.err);
  ASSERT_EQ(inv.Entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Entry want;
    want.Path = "a/f";
    want.Sealed = cases[i].want;
    EXPECT_EQ(inv.Entries[i], want) << cases[i].err.message();
  }
}

TEST(LinkEscapes, Cases) {
  const struct { const char* path; const char* target; bool want; } cases[] = {
      {"a/link", "../outside", false},
      {"link", "../outside", true},
      {"a/b/link", "../../x", false},
      {"a/b/link", "../../../x", true},
      {"a/link", "..", false},
      {"link", "..", true},
      {"link", "", false},
      {"link", "/etc/passwd", true},
      {"link", "C:/Windows", true},
      {"link", "c:x", true},
      {"a/link", "./b/../../..", true},
      {"a/link", "b/../c", false},
      {"link", "..x/y", false},
      {"a/link", "x/../../..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkEscapes(c.path, c.target), c.want) << c.path << " -> " << c.target;
}

TEST(Inventory, SortAndHashes) {
  Inventory inv;
  auto add = [&](std::string path, std::string archive, std::string sha) {
    Entry e;
    e.Path = std::move(path);
    e.Archive = std::move(archive);
    e.SHA256 = std::move(sha);
    inv.Entries.push_back(e);
  };
  add("b", "", "2");
  add("a", "z.zip", "1");
  add("B", "", "2");
  add("a", "", "");
  add("a", "y.zip", "1");
  add("\xC3\xA9", "", "3");
  inv.sort();
  std::vector<std::pair<std::string, std::string>> order;
  for (const Entry& e : inv.Entries) order.emplace_back(e.Path, e.Archive);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"B", ""}, {"a", ""}, {"a", "y.zip"}, {"a", "z.zip"}, {"b", ""}, {"\xC3\xA9", ""}}));
  EXPECT_EQ(inv.Hashes(), (std::set<std::string>{"", "1", "2", "3"}));
  EXPECT_TRUE(Inventory().Hashes().empty());
}

TEST(Inventory, SortPlacesEveryEntryAsEarlierBuildsDid) {
  // Entries moved along long cycles of the permutation, and twins (one name
  // stored twice in one archive) left where a sort of the entries themselves
  // leaves them: records written before and after must not differ.
  Inventory inv;
  for (int i = 0; i < 300; ++i) {
    Entry e;
    e.Path = "p" + std::to_string((i * 37) % 101);
    e.Archive = i % 3 == 0 ? "" : "a" + std::to_string(i % 5) + ".zip";
    e.SHA256 = std::to_string(i);
    e.Caps = {"c" + std::to_string(i)};
    inv.Entries.push_back(e);
  }
  std::vector<Entry> expected = inv.Entries;
  std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Archive < b.Archive;
  });
  inv.sort();
  EXPECT_EQ(inv.Entries, expected);

  std::vector<const Entry*> list;
  for (const Entry& e : expected) list.push_back(&e);
  std::vector<size_t> identity(list.size());
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = i;
  EXPECT_EQ(FixedOrder(list), identity);
  EXPECT_TRUE(FixedOrder({}).empty());
}

TEST(Inventory, SortOrdersOddNamesByTheirBytes) {
  // Names around the length the order tells most pairs apart by, names
  // that are prefixes of each other, zero and high bytes, and twins: the
  // order is that of the bytes, as a sort of the entries themselves gives.
  using namespace std::string_literals;
  const std::vector<std::string> names = {
      ""s, "a"s, "a\0"s, "a\0b"s, "a\0\0"s, "ab"s, "\x7f"s, "\x80"s, "\xff\xfe"s, "\xC3\xA9t\xC3\xA9"s,
      "0123456789abcde"s, "0123456789abcdef"s, "0123456789abcdef\0"s, "0123456789abcdef0"s,
      "0123456789abcdeg"s, "0123456789abcdefZ/x"s, "0123456789abcdef/"s, "0123456789abcde\xff"s,
      "python3.11/site-packages/a/b.py"s, "python3.11/site-packages/a.py"s, "python3.11/site-packages/a/"s,
      "python3.11/site-packages"s, "python3.11-site"s, "python3/x"s, "dir/sub dir/f"s, "dir/sub-dir/f"s,
      "dir/sub/f"s, "dir/sub.d/f"s,
  };
  const std::vector<std::string> archives = {"", "x.zip", "0123456789abcdef.tar", "x.zip"};
  Inventory inv;
  for (size_t i = 0; i < names.size() * archives.size(); ++i) {
    // A fixed scramble of the pairs, and each pair's content told apart.
    const size_t k = (i * 53) % (names.size() * archives.size());
    Entry e;
    e.Path = names[k % names.size()];
    e.Archive = archives[k / names.size()];
    e.SHA256 = std::to_string(i);
    inv.Entries.push_back(e);
  }
  std::vector<Entry> expected = inv.Entries;
  std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Archive < b.Archive;
  });
  inv.sort();
  ASSERT_EQ(inv.Entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(inv.Entries[i].Path, expected[i].Path) << i;
    EXPECT_EQ(inv.Entries[i].Archive, expected[i].Archive) << i;
    EXPECT_EQ(inv.Entries[i].SHA256, expected[i].SHA256) << i;
  }
}

TEST(ValidName, InvalidBytesBecomeReplacements) {
  EXPECT_EQ(ValidName("caf\xE9.txt"), "caf\xEF\xBF\xBD" "E9.txt");
  EXPECT_NE(ValidName("a\xFF"), ValidName("a\xFE"));
  EXPECT_EQ(ValidName("caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
  EXPECT_NE(ValidName("n\xFD"), ValidName("n\xEF\xBF\xBD" "FD"));
  EXPECT_EQ(RawName(ValidName("a\xFF\xFE")), "a\xFF\xFE");
}

}  // namespace
}  // namespace inv

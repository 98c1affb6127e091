/*
 * Checks the reading of change journal records and the conclusions drawn from them, without
 * needing a real journal. Small helpers lay out records byte by byte, ParseBuffer turns them back
 * into Record values, and these go on to the code that looks for short-lived files or for changes
 * in watched folders. A FolderMap from folder numbers to paths decides which records matter. Calls
 * that would ask the system itself are only expected to answer that there is no journal.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using journal::FolderMap;
using journal::Record;

// The put helpers write the low byte first, over bytes that are already there. They do not grow
// the string, so it must reach past the offset by the full width of the value.
void put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xff);
  b[off + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Copies each 16-bit unit as it is, without checking surrogates, so a test can also build a name
// with half a pair in it.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// One record in the version 2 layout, padded to 8 bytes as the system does.
std::string record(uint64_t file, uint64_t parent, uint32_t reason, std::u16string_view name,
                   int64_t stamp = 133000000000000000, uint16_t major = 2) {
  std::string n = utf16(name);
  // The fixed part takes 60 bytes and the total is rounded up to a multiple of 8: "a.txt" is 10
  // bytes in UTF-16, so 70 becomes 72.
  size_t len = (60 + n.size() + 7) / 8 * 8;
  std::string b(len, '\0');
  put32(b, 0, static_cast<uint32_t>(len));
  put16(b, 4, major);
  put64(b, 8, file);
  put64(b, 16, parent);
  put64(b, 32, static_cast<uint64_t>(stamp));
  put32(b, 40, reason);
  // The name's length is counted in bytes, not characters, and leaves out the padding, which only
  // the record's length covers.
  put16(b, 56, static_cast<uint16_t>(n.size()));
  put16(b, 58, 60);
  std::memcpy(b.data() + 60, n.data(), n.size());
  return b;
}

// A read's result begins with 8 bytes holding the position to go on from; the records follow
// without gaps.
std::string buffer(uint64_t next, std::initializer_list<std::string> records) {
  std::string b(8, '\0');
  put64(b, 0, next);
  for (const auto& r : records) b += r;
  return b;
}

TEST(Journal, ThisSystemKeepsNone) {
  auto [mark, set] = journal::Now("/tmp");
  EXPECT_FALSE(set);
  EXPECT_FALSE(mark.Set());
  EXPECT_EQ(journal::Ready("/tmp"), journal::Status::kNoJournal);
  EXPECT_EQ(journal::Enable("/tmp"), "");
  auto [gone, st] = journal::Since("/tmp", 5, 6);
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(st, journal::Status::kNoJournal);
  EXPECT_EQ(journal::Anything("/tmp", 5, 6), std::make_pair(false, false));
}

TEST(Journal, StatusTexts) {
  EXPECT_EQ(journal::String(journal::Status::kRead), "read");
  EXPECT_EQ(journal::String(1), "this disk keeps no journal this run can read");
  EXPECT_EQ(journal::String(2), "the disk's journal was deleted and started again");
  EXPECT_EQ(journal::String(3), "the disk's journal no longer reaches back that far");
  // A number without a text of its own falls back to that of status 1.
  EXPECT_EQ(journal::String(9), journal::String(1));
}

TEST(Journal, EnableCommandForALetteredDrive) {
  EXPECT_EQ(journal::enableFor("C:\\work\\app"), "fsutil usn createjournal m=33554432 a=4194304 C:");
  EXPECT_EQ(journal::enableFor("\\\\server\\share"), "");
  EXPECT_EQ(journal::enableFor("/srv/app"), "");
}

TEST(Journal, DecodeName) {
  // Reading works in whole units and ends at the first NUL unit. A surrogate pair becomes one
  // four-byte character, while half a pair turns into U+FFFD and the letter after it survives.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a", ""},
      {utf16(u"ab") + "x", "ab"},  // odd last byte ignored
      {utf16(u"ab") + std::string("\0\0", 2) + utf16(u"cd"), "ab"},
      {utf16(u"\u00e9"), "\xc3\xa9"},
      {utf16(u"\U0001F600"), "\xf0\x9f\x98\x80"},
      {utf16(std::u16string(1, u'\xd800')) + utf16(u"z"), "\xef\xbf\xbdz"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal::decodeName(c.in), c.want);
}

TEST(Journal, ParseBufferStopsAtShortOrOverlongRecords) {
  std::string two = buffer(77, {record(1, 10, 0x100, u"a.txt"), record(2, 10, 0x200, u"b")});
  auto b = journal::ParseBuffer(two);
  ASSERT_TRUE(b.Next);
  EXPECT_EQ(*b.Next, 77u);
  ASSERT_EQ(b.Records.size(), 2u);
  EXPECT_EQ(b.Records[0].File, 1u);
  EXPECT_EQ(b.Records[0].Parent, 10u);
  EXPECT_EQ(b.Records[0].Reason, 0x100u);
  EXPECT_EQ(b.Records[0].Name, "a.txt");
  EXPECT_EQ(b.Records[1].Name, "b");

  // The second record says it is 64 bytes long but only 60 are left, so it is dropped and the
  // first one is still returned.
  std::string cut = two.substr(0, two.size() - 4);  // the second record ends past the bytes returned
  EXPECT_EQ(journal::ParseBuffer(cut).Records.size(), 1u);

  std::string tiny = buffer(1, {record(1, 10, 0, u"x")});
  // Offset 8 is the length field of the first record, right behind the position; 40 is less than
  // the 60 fixed bytes.
  put32(tiny, 8, 40);  // shorter than the fixed part
  EXPECT_TRUE(journal::ParseBuffer(tiny).Records.empty());

  // Seven bytes cannot hold the position, so Next stays unset, which is not the same as a position
  // of 0.
  EXPECT_FALSE(journal::ParseBuffer("1234567").Next);

  std::string noroom = record(1, 10, 0x100, u"abc");
  // The record's own length is sound, so the record is kept and only its name is left unset.
  put16(noroom, 58, static_cast<uint16_t>(noroom.size()));  // name would start at the record's end
  auto nb = journal::ParseBuffer(buffer(1, {noroom}));
  ASSERT_EQ(nb.Records.size(), 1u);
  EXPECT_FALSE(nb.Records[0].Name);
}

TEST(Journal, FilesThatCameAndWent) {
  FolderMap folders = {{10, "."}, {11, "a"}, {12, "a/b"}};
  journal::Tracker t;
  // Only files 1 and 2 have both a creation (0x100) and a deletion (0x200) in a known folder.
  // Folder 99 is not in the map, and files 4 and 5 have one half each. The deletion of file 2
  // carries no name, so the one seen at its creation must be kept.
  std::string buf = buffer(
      500, {
               record(1, 12, 0x100, u"dropper.exe"), record(1, 12, 0x200, u"dropper.exe", 133000000010000000),
               record(2, 10, 0x100, u"x.tmp"), record(2, 10, 0x200, u"", 133000000020000000),  // name kept
               record(3, 99, 0x100, u"outside"), record(3, 99, 0x200, u"outside"),
               record(4, 11, 0x100, u"stays"),      // only created
               record(5, 11, 0x200, u"was-there"),  // only deleted
           });
  for (const auto& r : journal::ParseBuffer(buf).Records) ASSERT_TRUE(t.Add(r));
  auto gone = t.Finish(folders);
  // The result does not follow the order of the records: x.tmp comes first although dropper.exe
  // was recorded before it.
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].Dir, ".");
  EXPECT_EQ(gone[0].Name, "x.tmp");
  EXPECT_EQ(gone[1].Dir, "a/b");
  EXPECT_EQ(gone[1].Name, "dropper.exe");
  // The time given is that of the deletion, not of the creation.
  EXPECT_EQ(gone[1].When.unix_nanos, journal::stampTime(133000000010000000).unix_nanos);

  Record v3;
  v3.Major = 3;
  EXPECT_FALSE(t.Add(v3));
}

TEST(Journal, StampTime) {
  // 2022-06-21T... : 133000000000000000 ticks of 100 ns since 1601.
  EXPECT_EQ(journal::stampTime(116444736000000000).unix_nanos, 0);
  // Ten million ticks of 100 ns make one second, a thousand million nanoseconds.
  EXPECT_EQ(journal::stampTime(116444736000000000 + 10000000).unix_nanos, 1000000000);
}

TEST(Journal, TouchesTheFoldersOrAnEntryInThem) {
  FolderMap folders = {{10, "."}, {11, "a"}};
  Record r;
  r.File = 11;
  r.Parent = 500;
  EXPECT_TRUE(journal::Touches(r, folders));  // the folder itself, renamed or changed
  r.File = 42;
  r.Parent = 10;
  EXPECT_TRUE(journal::Touches(r, folders));
  // Neither the file's number 42 nor its parent 7 is in the map now, so the record is of no
  // concern to these folders.
  r.Parent = 7;
  EXPECT_FALSE(journal::Touches(r, folders));
}

TEST(Journal, MovedSinceOverRecords) {
  FolderMap folders = {{10, "."}, {11, "a"}};
  auto recs = [](std::initializer_list<std::string> rs) { return journal::ParseBuffer(buffer(1, rs)).Records; };
  // The first value says that nothing touched the folders, the second that the records could be
  // read at all. One record of another major version makes both false, so an unreadable journal is
  // not taken for a quiet one.
  EXPECT_EQ(journal::quietOver(recs({record(5, 99, 2, u"elsewhere")}), folders), std::make_pair(true, true));
  EXPECT_EQ(journal::quietOver(recs({record(5, 99, 2, u"x"), record(6, 11, 2, u"y")}), folders),
            std::make_pair(false, true));
  EXPECT_EQ(journal::quietOver(recs({record(5, 99, 2, u"x", 0, 3)}), folders), std::make_pair(false, false));
  EXPECT_EQ(journal::quietOver({}, {}), std::make_pair(false, false));

  auto [gone, st] = journal::goneOver(recs({record(7, 11, 0x100, u"t"), record(7, 11, 0x200, u"t")}), folders);
  EXPECT_EQ(st, journal::Status::kRead);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].Dir, "a");
  EXPECT_EQ(journal::goneOver(recs({record(7, 11, 0x100, u"t", 0, 4)}), folders).second, journal::Status::kNoJournal);
  EXPECT_EQ(journal::goneOver({}, {}).second, journal::Status::kNoJournal);
}

TEST(Journal, ReadLoopAndFailures) {
  // Reading goes on only while the returned position lies past the one asked for. At the same
  // position, or with none returned, it has to stop, or the loop would ask for the same place
  // forever.
  EXPECT_TRUE(journal::readsOn(journal::ParseBuffer(buffer(9, {})), 5));
  EXPECT_FALSE(journal::readsOn(journal::ParseBuffer(buffer(5, {})), 5));
  EXPECT_FALSE(journal::readsOn(journal::ParseBuffer("short"), 5));
  EXPECT_EQ(journal::readFailure(1181), journal::Status::kTooOld);
  EXPECT_EQ(journal::readFailure(5), journal::Status::kNoJournal);
}

}  // namespace

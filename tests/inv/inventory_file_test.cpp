/*
 * Pins down the JSON text of an Inventory and the way back from it. The tests build inventories in
 * memory, turn them into text with EncodeInventory, whole or through a callback, and compare that
 * with literal bytes or with what DecodeInventory reads back. Reading accepts more than writing
 * produces, such as other letter case, nulls and unknown keys, but refuses values of the wrong
 * kind. The last tests go through Write and Load, which adds file mode, truncation, error text and
 * standard output.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "inv/inventory.h"
#include "platform/fileio.h"

namespace {

using inv::DecodeInventory;
using inv::EncodeInventory;
using inv::Entry;
using inv::Inventory;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable local
    // string; the returned pointer leads into it and is copied into path_ before t goes away.
    std::string t = (std::filesystem::temp_directory_path() / "kelt-invfile-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every member of an entry set, so a round trip shows each one survives.
Entry fullEntry() {
  Entry e;
  e.Path = "bin/tool";
  e.SHA256 = std::string(64, 'a');
  // Needs more than 32 bits, so a size narrowed to a 32-bit integer along the way would fail the
  // round trip.
  e.Size = 1234567890123;
  e.Text = true;
  e.Archive = "pkg.zip";
  e.Caps = {"exec", "fetch"};
  e.CannotRun = true;
  e.Dests = {"a.example", "b.example"};
  e.Counts = {{"fetch", 3}, {"exec", 1}};
  e.Triggers = {{"exec", {"system(", "popen("}}};
  e.Bands = {{"exec", "start"}};
  e.Sections = {{".text", std::string(64, 'b'), 512}};
  e.Format = "ELF";
  e.Sealed = "a sentence.";
  e.Container = true;
  e.Mode = 5;
  e.Link = "../x";
  e.Signed = true;
  e.Minified = true;
  e.Inert = true;
  e.Note = "note";
  return e;
}

TEST(InventoryFile, WrittenBytes) {
  Inventory inv;
  inv.Step = "source";
  inv.Root = "/work/r";
  Entry odd;
  odd.Path = "a<b&c>.txt";
  odd.SHA256 = std::string(64, '0');
  odd.Text = true;
  odd.Caps = {};      // empty lists and maps are left out
  odd.Counts = {};
  Entry bad;
  bad.Path = "caf\xe9.txt";
  bad.Size = 3;
  bad.Caps = {"url"};
  bad.Counts = {{"z", 2}, {"a", 1}};
  // An empty list held as a map value is written as [], unlike the empty lists and maps that are
  // members of the entry itself.
  bad.Triggers = {{"url", {}}};
  bad.Mode = 4;
  inv.Entries = {odd, bad};
  // The values are path, when, changed and mode. A changed or mode of 0 is left out while a when
  // of -1 is kept, and the octal 0755 appears in decimal: 7*64 + 5*8 + 5 = 493.
  inv.Dirs = {{".", 1700000000123456789, 0, 0755}, {"sub", -1, 7, 0}};
  // The largest 64-bit unsigned value: passing through a signed integer or a double would alter
  // its digits.
  inv.JournalID = 18446744073709551615u;
  EXPECT_EQ(EncodeInventory(inv),
            "{\n"
            "  \"step\": \"source\",\n"
            "  \"root\": \"/work/r\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"path\": \"a\\u003cb\\u0026c\\u003e.txt\",\n"
            "      \"sha256\": \"0000000000000000000000000000000000000000000000000000000000000000\",\n"
            "      \"size\": 0,\n"
            "      \"text\": true\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"caf\\ufffd.txt\",\n"
            "      \"sha256\": \"\",\n"
            "      \"size\": 3,\n"
            "      \"text\": false,\n"
            "      \"caps\": [\n"
            "        \"url\"\n"
            "      ],\n"
            "      \"counts\": {\n"
            "        \"a\": 1,\n"
            "        \"z\": 2\n"
            "      },\n"
            "      \"triggers\": {\n"
            "        \"url\": []\n"
            "      },\n"
            "      \"mode\": 4\n"
            "    }\n"
            "  ],\n"
            "  \"dirs\": [\n"
            "    {\n"
            "      \"path\": \".\",\n"
            "      \"when\": 1700000000123456789,\n"
            "      \"mode\": 493\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"sub\",\n"
            "      \"when\": -1,\n"
            "      \"changed\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"journalId\": 18446744073709551615\n"
            "}\n");
  auto j = nlohmann::json::parse(EncodeInventory(inv));
  EXPECT_EQ(j["entries"][0]["path"], "a<b&c>.txt");
  EXPECT_EQ(j["entries"][1]["path"], "caf\xef\xbf\xbd.txt");
}

TEST(InventoryFile, NoEntriesIsNull) {
  Inventory inv;
  inv.Step = "s";
  // Step, root and entries are written even when empty, while empty dirs and a zero journal number
  // are left out.
  EXPECT_EQ(EncodeInventory(inv), "{\n  \"step\": \"s\",\n  \"root\": \"\",\n  \"entries\": null\n}\n");
}

TEST(InventoryFile, RoundTripKeepsEveryMember) {
  Inventory inv;
  inv.Step = "artifact";
  inv.Root = "/r \"q\" \u2028";
  inv.Entries = {fullEntry(), Entry{}};
  inv.Entries[1].Path = "b";
  inv.Dirs = {{".", 5, 6, 0700}};
  inv.JournalID = 1;
  inv.JournalNext = 2;
  auto back = DecodeInventory(EncodeInventory(inv));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, inv);
  // Writing what was read gives the same bytes.
  EXPECT_EQ(EncodeInventory(*back), EncodeInventory(inv));
}

// A large inventory handed out in pieces is the same text, cut into
// several pieces of bounded size, even where one entry (an object file of
// many sections) is itself megabytes of text.
TEST(InventoryFile, PiecesMakeTheSameText) {
  Inventory inv;
  inv.Step = "kelt";
  for (int i = 0; i < 6000; ++i) {
    Entry e = fullEntry();
    e.Path = "f" + std::to_string(i);
    inv.Entries.push_back(std::move(e));
  }
  std::vector<inv::Section> many;
  // The digests of this one entry take 40000 * 64 = 2,560,000 bytes, more than the 2,097,152 that
  // a piece must stay under below, so a cut has to fall inside the entry.
  for (int i = 0; i < 40000; ++i) many.push_back({".text." + std::to_string(i), std::string(64, 'a'), i});
  inv.Entries[10].Sections = inv::SectionList(many);
  inv.Dirs = {{".", 5, 6, 0700}};
  std::string joined;
  size_t pieces = 0, largest = 0;
  EncodeInventory(inv, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
    largest = std::max(largest, piece.size());
  });
  const std::string whole = EncodeInventory(inv);
  ASSERT_GT(whole.size(), size_t{3} << 20);
  EXPECT_EQ(joined, whole);
  EXPECT_GE(pieces, 3u);
  EXPECT_LT(largest, size_t{2} << 20);

  Inventory none;
  joined.clear();
  EncodeInventory(none, [&](std::string_view piece) { joined += piece; });
  EXPECT_EQ(joined, EncodeInventory(none));
}

TEST(InventoryFile, ReadingIsForgiving) {
  // Several keys differ in letter case from the written ones, unknown keys hold values that must
  // be skipped whole, and null stands where a number, a list and an entry are expected.
  auto inv = DecodeInventory(R"({
    "STEP": "s", "Root": "/r", "extra": {"nested": [1, {"x": null}]},
    "entries": [
      {"PATH": "a", "Sha256": "h", "size": null, "TEXT": true, "caps": null,
       "counts": {"exec": 2}, "Cannot_Run": true, "unknown": "x", "mode": 4},
      null
    ],
    "dirs": null, "journalid": 9
  })");
  ASSERT_TRUE(inv.has_value()) << inv.error().message();
  EXPECT_EQ(inv->Step, "s");
  EXPECT_EQ(inv->Root, "/r");
  ASSERT_EQ(inv->Entries.size(), 2u);
  const Entry& e = inv->Entries[0];
  EXPECT_EQ(e.Path, "a");
  EXPECT_EQ(e.SHA256, "h");
  EXPECT_EQ(e.Size, 0);
  EXPECT_TRUE(e.Text);
  EXPECT_TRUE(e.Caps.empty());
  EXPECT_EQ(e.Counts.at("exec"), 2);
  EXPECT_TRUE(e.CannotRun);
  EXPECT_EQ(e.Mode, 4u);
  EXPECT_EQ(inv->Entries[1], Entry{});
  EXPECT_TRUE(inv->Dirs.empty());
  EXPECT_EQ(inv->JournalID, 9u);

  for (const char* empty : {R"({"entries": null})", R"({"entries": []})", "{}"}) {
    auto none = DecodeInventory(empty);
    ASSERT_TRUE(none.has_value()) << empty;
    EXPECT_TRUE(none->Entries.empty()) << empty;
  }
}

TEST(InventoryFile, WrongKindsAreErrors) {
  const char* cases[] = {
      R"({"entries": [{"size": "x"}]})",
      R"({"entries": [{"text": 1}]})",
      R"({"entries": [{"mode": -4}]})",
      R"({"entries": [{"caps": "exec"}]})",
      R"({"entries": [{"counts": {"exec": 1.5}}]})",
      R"({"entries": [{"triggers": {"exec": "system("}}]})",
      R"({"entries": [{"sections": [{"size": true}]}]})",
      R"({"entries": {}})",
      R"({"dirs": [{"when": "now"}]})",
      R"({"journalId": -1})",
      R"({"step": ["s"]})",
      R"([])",
  };
  for (const char* c : cases) {
    auto inv = DecodeInventory(c);
    ASSERT_FALSE(inv.has_value()) << c;
    EXPECT_TRUE(inv.error().message().starts_with("json: cannot unmarshal ")) << inv.error().message();
  }
  auto inv = DecodeInventory(R"({"entries": [{"size": "x"}]})");
  // The field is given as member names joined with dots, with no list index, next to the type that
  // holds it.
  EXPECT_EQ(inv.error().message(), "json: cannot unmarshal string into Entry field entries.size of type int64");
}

TEST(InventoryFile, WriteAndLoadFiles) {
  TempDir dir;
  Inventory inv;
  inv.Step = "s";
  inv.Root = "/r";
  inv.Entries = {fullEntry()};
  std::string path = dir / "inv.json";
  // The mode of a new file depends on the process's umask, so it is fixed here; 022 clears the
  // write bits of group and others, which 0644 does not have.
  mode_t old = umask(022);
  ASSERT_TRUE(inv.Write(path).has_value());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto back = inv::Load(path);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, inv);

  // Writing again truncates what was there.
  Inventory small;
  // The default inventory's text is shorter than the one already there, so without truncation the
  // old tail would follow the new text and the comparison would fail.
  ASSERT_TRUE(small.Write(path).has_value());
  EXPECT_EQ(*platform::ReadFile(path), EncodeInventory(small));
}

TEST(InventoryFile, LoadErrors) {
  TempDir dir;
  std::string brace = dir / "bad.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Load reads it.
  std::ofstream(brace) << "{";
  auto bad = inv::Load(brace);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), brace + ": unexpected end of JSON input");

  std::string kind = dir / "kind.json";
  std::ofstream(kind) << R"({"entries": [{"size": "x"}]})";
  auto wrong = inv::Load(kind);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message().starts_with(kind + ": json: ")) << wrong.error().message();

  // A read error comes back as it is, with no path put in front.
  std::string missing = dir / "missing.json";
  auto gone = inv::Load(missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().IsNotExist());
  EXPECT_EQ(gone.error().message(), "open " + missing + ": no such file or directory");
}

TEST(InventoryFile, DashWritesStandardOutput) {
  Inventory inv;
  inv.Step = "s";
  // Capturing has to start before Write; GetCapturedStdout then ends it and returns what arrived.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(inv.Write("-").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), EncodeInventory(inv));
}

}  // namespace

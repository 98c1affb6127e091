/*
 * Tests seals, the receipts that tie a release to digests of its inputs and output and to the seal
 * before it, from their hashing up to the checks built on them. Small inventories and chains built
 * by the helpers are fed to the store, and digests are compared with hashes of text spelled out by
 * hand, which pins the exact byte layout. The later tests write seals to disk, load them alone or
 * as a ledger, and expect exact findings for gaps, edits and broken links. The last ones look for
 * a seal shipped inside a folder, a program or an archive.
 */
#include "store/seal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/digest.h"

namespace {

using inv::Entry;
using inv::Inventory;
using store::Seal;

// The SHA-256 of no bytes at all, which is what Digest gives for no inventories and RecordDigest
// for an inventory without entries.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kelt-seal-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// The fixed size of 3 is the "3" that shows up in the expected record lines below. Tests that need
// another size set it afterwards.
Entry entry(std::string path, std::string sha, uint32_t mode = 0) {
  Entry e;
  e.Path = std::move(path);
  e.SHA256 = std::move(sha);
  e.Mode = mode;
  e.Size = 3;
  return e;
}

Inventory inventoryOf(std::vector<Entry> entries) {
  Inventory inv;
  inv.Step = "kelt";
  inv.Root = "/r";
  inv.Entries = std::move(entries);
  return inv;
}

// A chain of seals with the given heights, each pointing at the one before.
std::vector<Seal> chain(std::vector<int64_t> heights) {
  std::vector<Seal> out;
  for (int64_t h : heights) {
    Seal s;
    s.Release = "r" + std::to_string(h);
    s.Inputs = kEmptySha;
    s.Output = kEmptySha;
    s.Height = h;
    if (!out.empty()) s.Prev = out.back().ID;
    // Computed last, because the id covers all the other fields, Prev included. The next seal then
    // copies this id into its own Prev.
    s.ID = s.computeID();
    out.push_back(s);
  }
  return out;
}

TEST(SealID, IsTheHashOfTheFieldsWithZeroBytes) {
  Seal s;
  s.Release = "v1";
  s.Inputs = "aa";
  s.Output = "bb";
  s.Files = 7;
  s.Height = 1;
  // The length of 11 is needed because the literal holds zero bytes, at which a plain conversion
  // would stop. It counts 2+1 for v1, 2+1 for aa, 2 for bb and three zeros, which end Output and
  // the empty Prev and Record. Files and Height follow as "7|1".
  std::string pre = std::string("v1\0aa\0bb\0\0\0", 11) + "7|1";
  EXPECT_EQ(s.computeID(), platform::Sha256Hex(pre));
}

TEST(SealID, EveryFieldButTheIdChangesIt) {
  Seal base = chain({1})[0];
  base.Record = "rr";
  base.Files = 2;
  std::string id = base.computeID();
  // One edit for each field that goes into the id. Each is applied to a fresh copy of base, so a
  // field that had no effect would be caught by its own index.
  std::vector<void (*)(Seal&)> edits = {
      [](Seal& s) { s.Release += "x"; }, [](Seal& s) { s.Inputs += "x"; }, [](Seal& s) { s.Output += "x"; },
      [](Seal& s) { s.Prev += "x"; },    [](Seal& s) { s.Record += "x"; }, [](Seal& s) { s.Files++; },
      [](Seal& s) { s.Height++; },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    Seal s = base;
    edits[i](s);
    EXPECT_NE(s.computeID(), id) << "edit " << i;
  }
  Seal s = base;
  // The id is no part of its own input, otherwise a stored seal could never be checked against it.
  s.ID = "0000";
  EXPECT_EQ(s.computeID(), id);
}

TEST(Digest, SkipsShippedSealsAndRepeats) {
  Inventory a = inventoryOf({entry("a", "11"), entry("b", "22"), entry("c", "11")});
  Inventory b = a;
  b.Entries.push_back(entry(".kelt/seal.json", "99"));
  b.Entries.push_back(entry("pkg/.kelt/seal.json", "98"));
  Inventory c = a;
  c.Entries.push_back(entry("x.kelt/seal.json", "97"));  // not a shipped seal
  // Seals under a .kelt folder, at the top or deeper down, leave the digest unchanged. So a seal
  // can be put among the files it describes without making itself wrong.
  EXPECT_EQ(store::Digest(std::vector<Inventory>{a}), store::Digest(std::vector<Inventory>{b}));
  EXPECT_NE(store::Digest(std::vector<Inventory>{a}), store::Digest(std::vector<Inventory>{c}));
  // Three entries carry the hashes 11, 22 and 11. The repeat is dropped, and each remaining hash
  // is written on a line of its own.
  EXPECT_EQ(store::Digest(std::vector<Inventory>{a}), platform::Sha256Hex("11\n22\n"));
  EXPECT_EQ(store::Digest(std::vector<Inventory>{}), kEmptySha);
}

// The digests of two inventories, each once, in their texts' order: hex
// digests (held as bytes) and other texts (none, short, upper-case or
// one digit short of a digest, and ones that sort between hex digests)
// interleave as their texts do.
TEST(Digest, HexAndOtherTextsInTextOrder) {
  const std::string zeros(64, '0');
  std::string low = zeros;
  low[63] = '1';
  std::string high(64, 'f');
  std::string mid = "7" + std::string(63, 'a');
  const std::string texts[] = {
      low, high, mid, zeros, "", "0", "7", "7" + std::string(63, 'b') + "x", std::string(64, 'F'),
      std::string(63, 'c'), "g", "ff", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg",
      "9" + std::string(63, '9'),
  };
  Inventory a, b;
  std::set<std::string> want;
  // Odd indexes go to a and even ones to b, and every third text goes to the other inventory as
  // well. Text 3, for example, is in both, yet must count once.
  for (size_t i = 0; i < std::size(texts); ++i) {
    (i % 2 ? a : b).Entries.push_back(entry("f" + std::to_string(i), texts[i]));
    // Some texts are in both.
    if (i % 3 == 0) (i % 2 ? b : a).Entries.push_back(entry("g" + std::to_string(i), texts[i]));
    // The set drops repeats and sorts by bytes, which gives the expected lines independently of
    // how Digest orders them.
    want.insert(texts[i]);
  }
  std::string lines;
  for (const auto& t : want) lines += t + "\n";
  EXPECT_EQ(store::Digest(std::vector<Inventory>{a, b}), platform::Sha256Hex(lines));
  // The order of the inventories does not matter, and a null pointer among them is passed over.
  EXPECT_EQ(store::Digest(std::vector<const Inventory*>{&b, nullptr, &a}), platform::Sha256Hex(lines));
}

TEST(RecordDigest, CoversPathsAndModesButNotTheSetOfHashes) {
  Inventory a = inventoryOf({entry("a", "11"), entry("b", "22")});
  Inventory moved = inventoryOf({entry("x", "11"), entry("y", "22")});
  Inventory mode = inventoryOf({entry("a", "11", 4), entry("b", "22")});
  EXPECT_EQ(store::Digest(std::vector<Inventory>{a}), store::Digest(std::vector<Inventory>{moved}));
  EXPECT_NE(store::RecordDigest(a), store::RecordDigest(moved));
  EXPECT_EQ(store::Digest(std::vector<Inventory>{a}), store::Digest(std::vector<Inventory>{mode}));
  EXPECT_NE(store::RecordDigest(a), store::RecordDigest(mode));
  // No inventory gives an empty text, while an inventory without entries gives the hash of
  // nothing, so the two cases stay distinct.
  EXPECT_EQ(store::RecordDigest(nullptr), "");
  EXPECT_EQ(store::RecordDigest(inventoryOf({})), kEmptySha);
}

TEST(RecordDigest, LineLayout) {
  Inventory a = inventoryOf({entry("p", "h", 5)});
  a.Entries[0].Archive = "z.zip";
  a.Entries[0].Caps = {"fetch", "exec"};
  a.Entries[0].Dests = {"a.example"};
  a.Entries[0].Counts = {{"exec", 2}, {"alloc", 1}};
  a.Entries[0].Container = true;
  a.Dirs.push_back(inv::DirStamp{".", 42, 9, 0755});
  a.JournalID = 7;
  a.JournalNext = 8;
  std::string lines = "dir|.|42\n"
                      "p|z.zip|h|5||| 3|fetch,exec|a.example|alloc=1,exec=2|true\n"
                      "usn|7|8\n";
  // Takes out the only space, so the entry's line reads
  // p|z.zip|h|5|||3|fetch,exec|a.example|alloc=1,exec=2|true. The fields are path, archive, hash,
  // mode, link, the reason a file was not read, size, capabilities, destinations, counts by name
  // and the container flag. Of a folder's stamp only the path and the first number are used, here
  // "." and 42.
  lines.erase(lines.find(' '), 1);
  EXPECT_EQ(store::RecordDigest(a), platform::Sha256Hex(lines));
}

TEST(RecordDigest, LinesInByteOrderWhateverTheirLength) {
  // "|" sorts after "." and "/", so the lines are not in the entries'
  // order; a line longer than the digest's block goes in whole.
  const std::string longName(70000, 'x');
  Inventory a = inventoryOf({entry("a", "1"), entry("a.b", "2"), entry("a/c", "3"), entry(longName, "4")});
  const std::string lines = "a.b||2|0|||3||||false\n"
                            "a/c||3|0|||3||||false\n"
                            "a||1|0|||3||||false\n" +
                            longName + "||4|0|||3||||false\n";
  EXPECT_EQ(store::RecordDigest(a), platform::Sha256Hex(lines));
}

TEST(RecordDigest, LinesInByteOrderWhereNamesLeaveThemLevel) {
  // Lines are put in order by their start ("path|archive|") and written
  // whole only where that start leaves them level: twins of one name in one
  // archive, a name split differently between path and archive, a file
  // named like the folders' lines, and names kept as U+FFFD.
  Inventory a = inventoryOf({entry("t", "2"), entry("dir", "7"), entry("a|", "5"), entry("t", "1"),
                             entry(std::string("b\xff"), "8"), entry("a", "6"), entry("b\xef\xbf\xbe", "9")});
  // Entries 0 and 3 are the twins called t. Entry 5 is "a" in an archive called "|", so its line
  // starts "a|||" just like that of the file "a|" outside any archive, and only the hashes 5 and 6
  // settle their order.
  a.Entries[0].Archive = "x.zip";
  a.Entries[3].Archive = "x.zip";
  a.Entries[5].Archive = "|";
  a.Dirs.push_back(inv::DirStamp{"x", 1, 0, 0});
  // The order is that of the text as written. The raw byte ff would sort after ef, but once
  // replaced by U+FFFD that name comes before the one ending in U+FFFE. The folder line "dir|x|"
  // comes before the file line "dir||" because "x" is a smaller byte than "|".
  const std::string lines =
      "a|||5|0|||3||||false\n"
      "a|||6|0|||3||||false\n"
      "b\xef\xbf\xbd||8|0|||3||||false\n"
      "b\xef\xbf\xbe||9|0|||3||||false\n"
      "dir|x|1\n"
      "dir||7|0|||3||||false\n"
      "t|x.zip|1|0|||3||||false\n"
      "t|x.zip|2|0|||3||||false\n";
  EXPECT_EQ(store::RecordDigest(a), platform::Sha256Hex(lines));
}

TEST(RecordDigest, LinesInByteOrderFromAnyEntryOrder) {
  // Names that begin one another put the lines out of the entries' order
  // in runs of every length and number; whatever order the entries come
  // in, the digest is that of their lines sorted whole.
  const std::vector<std::string> names = {"a", "a.b", "a/c", "a-d", "ab", "b", "b/a", "b.a", "c", "c|"};
  // The last three orders name only some of the entries, which covers inventories of three, two
  // and one.
  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8},
      {0, 9, 1, 8, 2, 7, 3, 6, 4, 5}, {4, 3, 2, 1, 0, 9, 8, 7, 6, 5}, {2, 0, 1}, {1, 0}, {0}};
  for (const auto& order : orders) {
    std::vector<Entry> entries;
    std::vector<std::string> some;
    for (size_t i : order) {
      // The name serves as the hash too, so every line is unique and a misplaced one changes the
      // digest.
      entries.push_back(entry(names[i], names[i]));
      some.push_back(names[i] + "||" + names[i] + "|0|||3||||false");
    }
    std::sort(some.begin(), some.end());
    std::string expect;
    for (const std::string& l : some) expect += l + "\n";
    Inventory a;
    a.Entries = entries;
    EXPECT_EQ(store::RecordDigest(a), platform::Sha256Hex(expect)) << "first of order: " << order[0];
  }
}

TEST(RecordDigest, LinesOfLinksRefusedEntriesAndOddNames) {
  // Digests held as their bytes are written as their hex text, and every
  // other text as the inventory file keeps it (invalid UTF-8 as U+FFFD),
  // whether the name around it is plain or not.
  const std::string empty = kEmptySha;
  // A link has no contents to hash, so its hash here is taken over "symlink:" followed by the
  // target.
  const std::string linked = platform::Sha256Hex("symlink:sub/run.py");
  Entry link = entry("link", linked, 0777);
  link.Link = "sub/run.py";
  Entry oddLink = entry("odd-link", platform::Sha256Hex("symlink:x"));
  oddLink.Link = std::string("x\xff");
  Entry refused = entry("sub/locked", "");
  // An entry that could not be read has no hash and no size. Its reason stands in the field after
  // the link, so it still leaves a line in the record.
  refused.Size = 0;
  refused.Sealed = "this account is not allowed to read it, so nothing in it was checked";
  Entry none = entry("empty", empty, 0644);
  none.Size = 0;
  Entry hook = entry(".git/hooks/pre-commit", empty, 0755);
  hook.Caps = {"exec", std::string("f\xfe")};
  Entry odd = entry(std::string("bad\xff\nname"), empty);
  Inventory a = inventoryOf({link, oddLink, refused, none, hook, odd});
  const std::string fffd = "\xef\xbf\xbd";
  // Modes are written in decimal: 0755 is 493, 0644 is 420 and 0777 is 511. A line break inside a
  // name is kept as it is, so the entry for "bad" spreads over two lines.
  const std::string lines = ".git/hooks/pre-commit||" + empty + "|493|||3|exec,f" + fffd + "|||false\n" +
                            "bad" + fffd + "\nname||" + empty + "|0|||3||||false\n" +
                            "empty||" + empty + "|420|||0||||false\n" +
                            "link||" + linked + "|511|sub/run.py||3||||false\n" +
                            "odd-link||" + platform::Sha256Hex("symlink:x") + "|0|x" + fffd + "||3||||false\n" +
                            "sub/locked|||0||this account is not allowed to read it, so nothing in it was checked|0||||false\n";
  EXPECT_EQ(store::RecordDigest(a), platform::Sha256Hex(lines));
  TempDir t;
  // Writing the inventory and loading it again must not change the digest, or a seal made during a
  // run would not match the run file read later.
  ASSERT_TRUE(a.Write(t.path + "/run.json"));
  auto back = inv::Load(t.path + "/run.json");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(store::RecordDigest(*back), store::RecordDigest(a));
}

TEST(RecordDigest, MatchesTheInventoryReadBackForInvalidNames) {
  // The inventory file keeps invalid UTF-8 as U+FFFD; the digest of the run
  // as recorded must match the digest of the same run read back.
  TempDir t;
  Inventory a = inventoryOf({entry(std::string("bad\xff name"), "11")});
  std::string file = t.path + "/run.json";
  ASSERT_TRUE(a.Write(file));
  auto back = inv::Load(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(store::RecordDigest(a), store::RecordDigest(*back));
}

TEST(NewSeal, FirstAndNext) {
  Inventory cur = inventoryOf({entry("a", "11")});
  // Without a previous seal the chain starts at height 1 with an empty Prev, and an empty list of
  // inputs hashes to kEmptySha.
  Seal first = store::NewSeal("app", cur, {}, std::nullopt);
  EXPECT_EQ(first.Height, 1);
  EXPECT_EQ(first.Prev, "");
  EXPECT_EQ(first.Files, 1);
  EXPECT_EQ(first.Inputs, kEmptySha);
  EXPECT_EQ(first.Record, store::RecordDigest(cur));
  EXPECT_EQ(first.ID, first.computeID());
  // The same inventory is given as input and as output, so both digests must agree. Height and
  // Prev follow from the seal passed last.
  Seal next = store::NewSeal("app", cur, {&cur}, first);
  EXPECT_EQ(next.Height, 2);
  EXPECT_EQ(next.Prev, first.ID);
  EXPECT_EQ(next.Inputs, next.Output);
}

TEST(SealFile, KeyOrderOmissionsAndRoundTrip) {
  TempDir t;
  Seal s = chain({1})[0];
  std::string text = store::EncodeSeal(s);
  // Prev and Record are empty in this seal, and their keys are left out of the text. The zero for
  // files is still written.
  EXPECT_EQ(text, "{\n  \"release\": \"r1\",\n  \"inputs\": \"" + kEmptySha + "\",\n  \"output\": \"" + kEmptySha +
                      "\",\n  \"files\": 0,\n  \"height\": 1,\n  \"id\": \"" + s.ID + "\"\n}\n");
  // With Prev and Record filled in, all eight keys appear, and ordered_json shows them in the
  // order of the file.
  Seal n = chain({1, 2})[1];
  n.Record = "abc";
  auto j = nlohmann::ordered_json::parse(store::EncodeSeal(n));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"release", "inputs", "output", "files", "prev", "height", "record", "id"}));

  std::string path = t.path + "/s.json";
  ASSERT_TRUE(store::WriteSeal(n, path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
  auto back = store::LoadSeal(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, n);
}

TEST(SealFile, WriteToDashGoesToStandardOutput) {
  TempDir t;
  std::string old = std::filesystem::current_path();
  // The working folder is moved so that a file wrongly created under the name "-" would land in
  // the temporary folder, where the last check looks for it.
  std::filesystem::current_path(t.path);
  Seal s = chain({1})[0];
  testing::internal::CaptureStdout();
  auto st = store::WriteSeal(s, "-");
  std::string out = testing::internal::GetCapturedStdout();
  // Put back before the first ASSERT, since a failing one returns at once and would leave later
  // tests in a folder that has been deleted.
  std::filesystem::current_path(old);
  ASSERT_TRUE(st);
  EXPECT_EQ(out, store::EncodeSeal(s));
  EXPECT_FALSE(std::filesystem::exists(t.path + "/-"));
}

TEST(SealFile, LoadErrorsNameThePath) {
  TempDir t;
  std::string path = t.path + "/bad.json";
  std::ofstream(path) << "{";
  auto s = store::LoadSeal(path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with(path + ": ")) << s.error().message();
  auto missing = store::LoadSeal(t.path + "/none.json");
  ASSERT_FALSE(missing);
  // A missing file can be told apart from a damaged one, which lets a caller treat it as "no seal
  // yet".
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST(Ledger, LoadsJsonFilesByHeightAndIsAllOrNothing) {
  TempDir t;
  auto seals = chain({1, 2, 3});
  // The file names run against the heights: a.json holds height 3 and b.json height 1. The order
  // expected below can therefore come only from the seals themselves.
  ASSERT_TRUE(store::WriteSeal(seals[2], t.path + "/a.json"));
  ASSERT_TRUE(store::WriteSeal(seals[0], t.path + "/b.json"));
  ASSERT_TRUE(store::WriteSeal(seals[1], t.path + "/c.JSON"));  // not a seal file: the suffix is compared with case
  std::filesystem::create_directory(t.path + "/d.json");
  std::ofstream(t.path + "/notes.txt") << "x";
  auto l = store::LoadLedger(t.path);
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].Height, 1);
  EXPECT_EQ((*l)[1].Height, 3);

  // A folder that does not exist counts as an empty ledger and not as an error.
  auto none = store::LoadLedger(t.path + "/missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // One seal file that cannot be parsed fails the whole load, although the two good ones are still
  // there. Leaving it out quietly would make the ledger look shorter than it is.
  std::ofstream(t.path + "/e.json") << "not json";
  EXPECT_FALSE(store::LoadLedger(t.path));
}

TEST(CheckLedger, CountFindingSkipsTheChainWalk) {
  // The number missing is the newest height less the number of seals held: 4 - 3 = 1 in the first
  // case and 5 - 2 = 3 in the second, which also covers both the singular and the plural wording.
  struct Case {
    std::vector<int64_t> heights;
    std::string reason;
  } cases[] = {
      {{1, 2, 4}, "this ledger holds 3 seals, but the newest claims to be number 4, so 1 seal is missing"},
      {{1, 5}, "this ledger holds 2 seals, but the newest claims to be number 5, so 3 seals are missing"},
  };
  for (const auto& c : cases) {
    auto seals = chain(c.heights);
    seals[0].Release = "edited";  // would be an id finding if the chain were walked
    auto f = store::CheckLedger(seals);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Reason, c.reason);
    EXPECT_EQ(f[0].Entry.Path, seals.back().Release);
  }
  EXPECT_TRUE(store::CheckLedger({}).empty());
  EXPECT_TRUE(store::CheckLedger(chain({1, 2, 3})).empty());
}

TEST(CheckLedger, BrokenLinkAndEditedSeal) {
  auto seals = chain({1, 2, 3});
  seals[2].Prev = std::string(64, 'a');
  // The id is computed again after the change, so the seal agrees with itself and the broken link
  // is the only finding.
  seals[2].ID = seals[2].computeID();
  auto f = store::CheckLedger(seals);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Entry.Path, "r3");
  // The finding carries the Prev that the seal claims, not the id of r2 that was expected there.
  EXPECT_EQ(f[0].Entry.SHA256, std::string(64, 'a'));
  EXPECT_EQ(f[0].Reason, "does not point at r2, the chain breaks here");
  EXPECT_TRUE(f[0].Gained.empty());
  EXPECT_FALSE(f[0].New);

  auto edited = chain({1, 2});
  std::string stored = edited[0].ID;
  // The id is left as it was, so the next seal's Prev still matches it. Only the contents
  // disagree, which gives one finding and not two.
  edited[0].Files = 99;
  f = store::VerifyChain(edited);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Entry.SHA256, stored);
  EXPECT_EQ(f[0].Reason, "seal contents do not match its own id, someone edited this receipt");
}

TEST(Audit, OrderAndLedgerCopy) {
  Inventory dl = inventoryOf({entry("a", "11")});
  // Built on top of r1, so the shipped seal has height 2 and continues the one-seal ledger below.
  Seal shipped = store::NewSeal("v2", dl, {}, chain({1})[0]);
  auto ledger = chain({1});
  EXPECT_TRUE(store::Audit(dl, shipped, ledger).empty());
  // With no ledger to compare against, a shipped seal of height 2 is accepted without its
  // predecessor.
  EXPECT_TRUE(store::Audit(dl, shipped, {}).empty());
  // A shipped seal the ledger already holds is not added a second time.
  ledger.push_back(shipped);
  EXPECT_TRUE(store::Audit(dl, shipped, ledger).empty());
  EXPECT_EQ(ledger.size(), 2u);

  Inventory other = inventoryOf({entry("a", "12")});
  // Two faults at once: the files hash to something else than the seal's Output, and Files was
  // changed without a new id. The mismatch of the files is reported first.
  Seal bad = shipped;
  bad.Files = 5;
  auto f = store::Audit(other, bad, {});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Reason, "the files that arrived do not match the seal shipped with them");
  EXPECT_EQ(f[0].Entry.SHA256, store::Digest(std::vector<Inventory>{other}));
  EXPECT_EQ(f[1].Reason, "the shipped seal does not match its own id");
}

TEST(CompareSeals, SameInputsOtherOutput) {
  Seal a = chain({1})[0], b = a;
  // The id of b is now out of date, but CompareSeals reports only the changed output.
  b.Output = "ff";
  auto f = store::CompareSeals(a, b);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Entry.Path, "<build output>");
  EXPECT_EQ(f[0].Entry.SHA256, "ff");
  EXPECT_EQ(f[0].Reason, "the output changed while every input stayed the same");
  // Once the inputs differ too, a different output is no surprise and nothing is reported.
  b.Inputs = "ee";
  EXPECT_TRUE(store::CompareSeals(a, b).empty());
}

TEST(EmbeddedSeal, FolderFileAndMissing) {
  TempDir t;
  // The result has two layers: the outer one tells whether the search worked, the inner one
  // whether a seal was found.
  auto none = store::EmbeddedSeal(t.path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::filesystem::create_directory(t.path + "/.kelt");
  Seal s = chain({1})[0];
  ASSERT_TRUE(store::WriteSeal(s, t.path + "/.kelt/seal.json"));
  auto got = store::EmbeddedSeal(t.path);
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, s);

  std::string exe = t.path + "/tool";
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF would become part of it.
  std::ofstream(exe) << "\x7f" "ELF plain program";
  auto plain = store::EmbeddedSeal(exe);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);

  // A path that does not exist is an error, unlike an existing folder or program that merely
  // carries no seal.
  EXPECT_FALSE(store::EmbeddedSeal(t.path + "/missing"));
}

TEST(EmbeddedSeal, ShippedInsideAnArchive) {
  if (access("/bin/tar", X_OK) != 0) GTEST_SKIP() << "no tar tool";
  TempDir t;
  std::filesystem::create_directories(t.path + "/rel/app/.kelt");
  std::ofstream(t.path + "/rel/app/a.txt") << "hello";
  Seal s = chain({1, 2})[1];
  ASSERT_TRUE(store::WriteSeal(s, t.path + "/rel/app/.kelt/seal.json"));
  // The first archive holds the whole app folder, so its seal lies one level down. The second
  // holds a.txt alone and so has no seal to find.
  ASSERT_EQ(std::system(("cd " + t.path + "/rel && /bin/tar -czf ../app.tar.gz app && /bin/tar -cf ../plain.tar app/a.txt").c_str()), 0);
  auto got = store::EmbeddedSeal(t.path + "/app.tar.gz");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, s);
  auto none = store::EmbeddedSeal(t.path + "/plain.tar");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The height is a text where a number belongs. A seal that is present but unreadable must come
  // back as an error, not as "no seal", or damage would pass for absence.
  std::ofstream(t.path + "/rel/app/.kelt/seal.json") << "{\"height\": \"x\"}";
  ASSERT_EQ(std::system(("cd " + t.path + "/rel && /bin/tar -cf ../bad.tar app").c_str()), 0);
  auto bad = store::EmbeddedSeal(t.path + "/bad.tar");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("the seal inside " + t.path + "/bad.tar is not readable: "))
      << bad.error().message();
}

TEST(IsSeal, ExactNames) {
  EXPECT_TRUE(store::isSeal(".kelt/seal.json"));
  EXPECT_TRUE(store::isSeal("a/b/.kelt/seal.json"));
  EXPECT_FALSE(store::isSeal(".kelt/Seal.json"));
  // The folder must be called exactly .kelt. A name that merely ends that way does not count, and
  // neither does other letter case or a longer file name.
  EXPECT_FALSE(store::isSeal("x.kelt/seal.json"));
  EXPECT_FALSE(store::isSeal("/.kelt/seal.jsonx"));
}

TEST(Plural, OneAndMany) {
  EXPECT_EQ(store::plural(1, "seal is", "seals are"), "1 seal is");
  // Zero takes the plural form; the form for one is used for exactly 1.
  EXPECT_EQ(store::plural(0, "seal is", "seals are"), "0 seals are");
}

}  // namespace

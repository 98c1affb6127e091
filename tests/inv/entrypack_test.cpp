#include "inv/entrypack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using inv::Entry;
using inv::Section;

// Packs copies of the entries with one packer, one after another, and
// unpacks them with one unpacker.
std::vector<Entry> roundTrip(const std::vector<Entry>& given) {
  inv::EntryPacker packer;
  std::string bytes;
  for (Entry e : given) packer.Add(e, bytes);
  inv::EntryUnpacker unpacker;
  std::vector<Entry> out;
  const char* p = bytes.data();
  for (size_t i = 0; i < given.size(); ++i) out.push_back(unpacker.Next(p));
  EXPECT_EQ(p, bytes.data() + bytes.size());
  return out;
}

std::vector<Section> manySections(int n) {
  std::vector<Section> out;
  for (int i = 0; i < n; ++i) out.push_back({".text.f" + std::to_string(i), std::string(63, 'c') + "0123456789"[i % 10], i});
  return out;
}

// Every field set, each field alone, and the values that pack in a form of
// their own: digests that are not lower-case hex, sizes of every sign and
// width, members of one archive after another, paths sharing none, some or
// all of the path before, section lists kept in memory and in the file.
TEST(EntryPack, GivesBackEveryField) {
  Entry full;
  full.Path = "usr/lib/libz.a";
  full.SHA256 = std::string(64, 'a');
  full.Size = 1234567890123;
  full.Text = true;
  full.Archive = "pkg.zip";
  full.Caps = {"exec", "fetch"};
  full.CannotRun = true;
  full.Dests = {"a.example", "b.example"};
  full.Counts = {{"fetch", 3}, {"exec", -1}};
  full.Triggers = {{"exec", {"system(", "popen("}}, {"fetch", {}}};
  full.Bands = {{"exec", "start"}, {"fetch", ""}};
  full.Sections = manySections(40);
  full.Format = "ELF";
  full.Sealed = "a sentence.";
  full.Container = true;
  full.Mode = 5;
  full.Link = "../x";
  full.Signed = true;
  full.Minified = true;
  full.Inert = true;
  full.Note = "note";

  std::vector<Entry> given = {full, Entry{}};
  // Each field alone.
  const auto alone = [&](auto set) {
    Entry e;
    set(e);
    given.push_back(e);
  };
  alone([](Entry& e) { e.Path = "only/a/path"; });
  alone([](Entry& e) { e.SHA256 = std::string(64, 'A'); });
  alone([](Entry& e) { e.SHA256 = "abc"; });
  alone([](Entry& e) { e.SHA256 = std::string(40, 'f'); });
  alone([](Entry& e) { e.SHA256 = std::string(65, '0'); });
  alone([](Entry& e) { e.Size = -1; });
  alone([](Entry& e) { e.Size = INT64_MIN; });
  alone([](Entry& e) { e.Size = INT64_MAX; });
  alone([](Entry& e) { e.Archive = "x.tar"; });
  alone([](Entry& e) { e.Caps = {"exec"}; });
  alone([](Entry& e) { e.Dests = {"h.example"}; });
  alone([](Entry& e) { e.Counts = {{"exec", 0}}; });
  alone([](Entry& e) { e.Triggers = {{"exec", {"x"}}}; });
  alone([](Entry& e) { e.Bands = {{"exec", "end"}}; });
  alone([](Entry& e) { e.Sections = {{".text", std::string(64, 'b'), 512}}; });
  alone([](Entry& e) { e.Format = "gzip"; });
  alone([](Entry& e) { e.Sealed = "sealed."; });
  alone([](Entry& e) { e.Link = "target"; });
  alone([](Entry& e) { e.Note = "n"; });
  alone([](Entry& e) { e.Mode = 0xffffffff; });
  alone([](Entry& e) { e.Text = true; });
  alone([](Entry& e) { e.CannotRun = true; });
  alone([](Entry& e) { e.Container = true; });
  alone([](Entry& e) { e.Signed = true; });
  alone([](Entry& e) { e.Minified = true; });
  alone([](Entry& e) { e.Inert = true; });
  // Members of one archive, another, and the first again; paths that
  // share all, part or none of the one before, or are longer or shorter.
  for (const char* archive : {"a.a", "a.a", "a.a", "b.a", "", "a.a", "a.a"}) {
    Entry e;
    e.Archive = archive;
    e.Path = std::string("dir/") + archive + ".o";
    given.push_back(e);
  }
  for (const char* path : {"dir/sub/x", "dir/sub/x", "dir/sub/xy", "dir/sub", "dir/su", "other", "", "\xff\xfe"}) {
    Entry e;
    e.Path = path;
    given.push_back(e);
  }
  EXPECT_EQ(roundTrip(given), given);
}

// Random entries, each field set or left empty at random, a thousand in a
// row through one packer.
TEST(EntryPack, GivesBackRandomEntries) {
  std::mt19937_64 rng(15);
  const auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[rng() % from.size()]); };
  const auto coin = [&] { return rng() % 3 == 0; };
  std::vector<Entry> given;
  for (int i = 0; i < 1000; ++i) {
    Entry e;
    if (rng() % 8) e.Path = pick({"usr/lib/", "usr/lib/x/", "usr/share/doc/", "a", ""}) + pick({"f", "libc.so", "z.o"}) + std::to_string(rng() % 50);
    if (coin()) {
      std::string hex(64, '0');
      for (char& c : hex) c = "0123456789abcdef"[rng() % 16];
      e.SHA256 = rng() % 5 ? hex : hex.substr(0, rng() % 64);
    }
    if (coin()) e.Size = static_cast<int64_t>(rng()) >> (rng() % 64);
    if (coin()) e.Archive = pick({"a.a", "b.zip", "c.tar.gz"});
    if (coin()) e.Caps = std::vector<std::string>(rng() % 4, pick({"exec", "fetch", "shell-pipe"}));
    if (coin()) e.Dests = {pick({"a.example", "b.example"})};
    if (coin()) e.Counts = {{pick({"exec", "fetch"}), static_cast<int64_t>(rng() % 1000) - 500}, {"url", 2}};
    if (coin()) e.Triggers = {{pick({"exec", "fetch"}), {pick({"system(", "curl "}), "x"}}};
    if (coin()) e.Bands = {{pick({"exec", "fetch"}), pick({"start", "end", "spread"})}};
    if (coin()) e.Sections = manySections(static_cast<int>(rng() % 30));
    if (coin()) e.Format = pick({"ELF", "gzip", "zip"});
    if (coin()) e.Sealed = pick({"a.", "b."});
    if (coin()) e.Link = pick({"../x", "y"});
    if (coin()) e.Note = pick({"n1", "n2"});
    if (coin()) e.Mode = static_cast<uint32_t>(rng() % 8);
    const uint64_t flags = rng();
    e.Text = flags & 1;
    e.CannotRun = flags & 2;
    e.Container = flags & 4;
    e.Signed = flags & 8;
    e.Minified = flags & 16;
    e.Inert = flags & 32;
    given.push_back(e);
  }
  const std::vector<Entry> back = roundTrip(given);
  ASSERT_EQ(back.size(), given.size());
  for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(back[i], given[i]) << "entry " << i;
}

}  // namespace

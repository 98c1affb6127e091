#include "inv/sections.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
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

// The list of an object file of n sections, told apart by seed.
std::vector<Section> objectList(int n, int seed) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::vector<Section> out;
  for (int i = 0; i < n; ++i) {
    std::string digest(64, '0');
    const std::string tag = std::to_string(seed * 100000 + i);
    digest.replace(0, tag.size(), tag);
    out.push_back({".text._Z" + std::to_string(seed) + "f" + std::to_string(1000 + i), i % 4 ? digest : empty, i});
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kelt-sections-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The size of the unlinked file this process holds open in dir, or -1.
int64_t spillFileSize(const std::string& dir) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || !target.starts_with(dir + "/")) continue;
    struct stat st;
    if (stat(fd.path().c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

// A list kept in the file reads, copies and compares exactly as one kept
// in memory; copies share the file's bytes, and the file is emptied only
// once no list refers to it.
TEST(SectionList, KeptInAFileReadsAsKeptInMemory) {
  TempDir dir;
  const std::vector<Section> given = objectList(300, 1);
  ASSERT_TRUE(SectionList::SpillTo(""));
  const SectionList inMemory(given);
  ASSERT_FALSE(inMemory.spilled());

  ASSERT_TRUE(SectionList::SpillTo(dir.path()));
  {
    const SectionList before(objectList(40, 2));
    SectionList kept(given);
    ASSERT_TRUE(kept.spilled());
    ASSERT_TRUE(before.spilled());
    EXPECT_GT(spillFileSize(dir.path()), 0);
    EXPECT_FALSE(SectionList::SpillTo(""));  // not while lists are in the file
    EXPECT_EQ(listed(kept), given);
    EXPECT_EQ(kept.size(), given.size());
    EXPECT_EQ(kept, inMemory);
    EXPECT_EQ(inMemory, kept);
    EXPECT_FALSE(kept == before);
    EXPECT_EQ(listed(before), objectList(40, 2));
    {
      SectionList copy(kept);
      SectionList assigned;
      assigned = kept;
      EXPECT_TRUE(copy.spilled());
      EXPECT_EQ(listed(copy), given);
      EXPECT_EQ(listed(assigned), given);
      SectionList moved(std::move(copy));
      EXPECT_EQ(listed(moved), given);
      kept = SectionList();  // the copies still read
      EXPECT_EQ(listed(moved), given);
      EXPECT_EQ(listed(assigned), given);
      kept = moved;
    }
    EXPECT_EQ(listed(kept), given);
    // Iterators keep what they read: the list may go first.
    auto it = kept.begin();
    const auto last = kept.end();
    kept.clear();
    size_t n = 0;
    for (; it != last; ++it) EXPECT_EQ(*it, given[n++]);
    EXPECT_EQ(n, given.size());
    EXPECT_GT(spillFileSize(dir.path()), 0);  // before still refers to it
  }
  EXPECT_EQ(spillFileSize(dir.path()), 0);

  // Short lists stay in memory.
  EXPECT_FALSE(SectionList(objectList(1, 3)).spilled());
}

// Where the file cannot be made, lists keep their bytes in memory and lose
// nothing.
TEST(SectionList, KeptInMemoryWhenNoFileCanBeMade) {
  TempDir dir;
  ASSERT_TRUE(SectionList::SpillTo(dir.path() + "/missing"));
  const std::vector<Section> given = objectList(300, 4);
  const SectionList list(given);
  EXPECT_FALSE(list.spilled());
  EXPECT_EQ(listed(list), given);
  EXPECT_EQ(SectionList(list), list);
}

// Workers make and read their lists at once, each in its own place of the
// one file.
TEST(SectionList, ThreadsShareTheFile) {
  TempDir dir;
  ASSERT_TRUE(SectionList::SpillTo(dir.path()));
  constexpr int kThreads = 8, kLists = 40;
  std::vector<std::vector<SectionList>> made(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < kLists; ++i) {
        const int seed = t * kLists + i;
        made[t].emplace_back(objectList(20 + seed % 50, seed));
        if (!made[t].back().spilled() || listed(made[t].back()) != objectList(20 + seed % 50, seed)) ++wrong[t];
        if (i % 3 == 0) made[t].erase(made[t].begin());
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
    for (const SectionList& l : made[t]) EXPECT_FALSE(listed(l).empty());
  }
  // Each list that is left still holds its own sections.
  for (int t = 0; t < kThreads; ++t) {
    int i = kLists - static_cast<int>(made[t].size());
    for (const SectionList& l : made[t]) {
      const int seed = t * kLists + i++;
      EXPECT_EQ(listed(l), objectList(20 + seed % 50, seed));
    }
  }
}

}  // namespace

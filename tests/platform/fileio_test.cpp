#include "platform/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

class FileIO : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelt-fileio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileIO, WritesAndReadsBackBytes) {
  const std::string p = dir_ + "/f";
  const std::string data("a\0b\xFF", 4);
  ASSERT_TRUE(WriteFile(p, data, 0600).has_value());
  EXPECT_EQ(*ReadFile(p), data);
  ASSERT_TRUE(WriteFile(p, "x", 0600).has_value());  // truncates
  EXPECT_EQ(*ReadFile(p), "x");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteFile(dir_ + "/empty", "", 0644).has_value());
  EXPECT_EQ(*ReadFile(dir_ + "/empty"), "");
}

// One buffer read into again and again holds exactly each file, whatever
// the last one left in it, and a limit stops the read there.
TEST_F(FileIO, ReadsIntoTheSameRoomOverAndOver) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  const struct {
    const char* name;
    std::string data;
    size_t limit;
    std::string want;
  } cases[] = {
      {"big", big, SIZE_MAX, big},
      {"small after big", "xyz", SIZE_MAX, "xyz"},
      {"empty", "", SIZE_MAX, ""},
      {"cut by the limit", big, 70000, big.substr(0, 70000)},
      {"exactly the chunk", std::string(65536, 'q'), SIZE_MAX, std::string(65536, 'q')},
  };
  std::string room;
  for (const auto& c : cases) {
    const std::string p = dir_ + "/" + c.name;
    ASSERT_TRUE(WriteFile(p, c.data, 0600).has_value());
    ASSERT_TRUE(ReadPlainFileInto(p, room, c.limit).has_value()) << c.name;
    EXPECT_EQ(room, c.want) << c.name;
    EXPECT_EQ(*ReadPlainFile(p, c.limit), c.want) << c.name;
  }
  EXPECT_FALSE(ReadPlainFileInto(dir_ + "/none", room).has_value());
  EXPECT_EQ(room, "") << "a failed read leaves nothing behind";
}

TEST_F(FileIO, ErrorsReadLikeTheSystemsOwn) {
  auto missing = ReadFile(dir_ + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/none: no such file or directory");
  EXPECT_TRUE(missing.error().IsNotExist());
  auto folder = ReadFile(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir_ + ": is a directory");
  auto w = WriteFile(dir_ + "/no/f", "x", 0644);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "open " + dir_ + "/no/f: no such file or directory");
}

}  // namespace
}  // namespace platform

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

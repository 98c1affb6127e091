/*
 * Tests opening recorded paths beneath a chosen root folder, and opening one plain file directly.
 * The root tests run twice over the same tree, a shared switch choosing the lookup method, and
 * both methods must give the same bytes and error texts. Only regular files may open, and neither
 * links nor .. may lead out of the root.
 */
#include "pkgdb/plainfile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pkgdb/fixture.h"
#include "support/unprivileged.h"

namespace {

using pkgdb_test::TempDir;

// What opening a recorded path gives: the file's bytes, or the error with
// the root's path written as R.
std::string opened(const pkgdb::Root& root, const std::string& recorded) {
  const std::string display = "R" + recorded;
  auto f = root.Open(recorded, display);
  if (!f) return f.error().message();
  std::string data(100, '\0');
  auto n = f->Read(data.data(), data.size());
  return n ? data.substr(0, *n) : n.error().message();
}

class InRoot : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // TearDown puts this back, because the switch outlives the test and would change the lookups
    // of later ones.
    pkgdb::partByPartForTest() = GetParam();
    dir_.write("root/etc/passwd", "inside");
    dir_.write("root/dir/file", "x");
    dir_.write("outside/secret", "outside");
    // The fifo has no writer, so an ordinary blocking open of it would hang instead of failing.
    ASSERT_EQ(dir_.sh("cd root && ln -s /etc abs && ln -s ../../outside up && ln -s etc/passwd lnkfile && "
                      "ln -s /proc/self/root self && ln -s loop2 loop1 && ln -s loop1 loop2 && mkfifo fifo && "
                      "ln -s .. parent"),
              0);
  }
  void TearDown() override { pkgdb::partByPartForTest() = false; }
  TempDir dir_;
};

TEST_P(InRoot, RecordedPathsStayInsideTheRoot) {
  // Links in the middle of a path are followed, but one as the last part is refused: /abs/passwd
  // becomes etc/passwd under the root, while /lnkfile fails though its target is there.
  const pkgdb::Root root(dir_ / "root");
  const struct {
    const char* recorded;
    const char* want;
  } cases[] = {
      {"/etc/passwd", "inside"},
      {"etc/passwd", "inside"},
      {"/../../etc/passwd", "inside"},
      {"/abs/passwd", "inside"},            // an absolute link is read inside the root
      {"/parent/parent/etc/passwd", "inside"},
      {"/up/secret", "open R/up/secret: no such file or directory"},  // ".." stops at the root
      // The link's text read inside the root: no /proc there.
      {"/self/etc/passwd", "open R/self/etc/passwd: no such file or directory"},
      {"/lnkfile", "R/lnkfile is not a plain file"},
      {"/dir", "R/dir is not a plain file"},
      {"/", "R/ is not a plain file"},
      {"/fifo", "R/fifo is not a plain file"},
      {"/loop1/x", "open R/loop1/x: too many levels of symbolic links"},
      {"/etc/passwd/x", "open R/etc/passwd/x: not a directory"},
      {"/missing", "open R/missing: no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(opened(root, c.recorded), c.want) << c.recorded;
}

TEST_P(InRoot, ARootThatCannotBeOpenedFailsEveryFile) {
  // Making the Root reports nothing; the failure comes from Open, under the name of the file asked
  // for.
  const pkgdb::Root root(dir_ / "nowhere");
  EXPECT_EQ(opened(root, "/etc/passwd"), "open R/etc/passwd: no such file or directory");
}

TEST_P(InRoot, PermissionIsTheSystemsError) {
  dir_.write("root/secret", "no");
  chmod((dir_ / "root/secret").c_str(), 0);
  // The superuser can read a file of mode 0, so the attempt runs under another account. It answers
  // 1 if the file opened, 2 for a wrong message and 3 if the error does not count as a permission
  // error.
  const int code = testsupport::RunUnprivileged([&] {
    const pkgdb::Root root(dir_ / "root");
    auto f = root.Open("/secret", "R/secret");
    if (f) return 1;
    if (f.error().message() != "open R/secret: permission denied") return 2;
    return f.error().IsPermission() ? 0 : 3;
  });
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another account";
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Lookups, InRoot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PartByPart" : "Openat2"; });

TEST(PlainFile, OnlyRegularFilesOpen) {
  TempDir dir;
  dir.write("file", "abc");
  ASSERT_EQ(dir.sh("ln -s file link && mkdir sub && mkfifo fifo"), 0);
  for (const char* name : {"link", "sub", "fifo"}) {
    EXPECT_EQ(pkgdb::OpenPlainFile(dir / name).error().message(), dir / name + " is not a plain file");
  }
  // A missing file already fails at lstat, so the message names that call, not open as Root's
  // does.
  EXPECT_EQ(pkgdb::OpenPlainFile(dir / "none").error().message(), "lstat " + dir / "none" + ": no such file or directory");
  auto f = pkgdb::OpenPlainFile(dir / "file");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->Digest(platform::Algo::kMD5), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

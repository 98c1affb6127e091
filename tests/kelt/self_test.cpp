/*
 * Tests whether another account could swap the running program, what the program reports about its
 * own digest and build, and the screens that print those facts. The permission tests give small
 * folders and files chosen modes, then put the question from a forked child that has dropped root,
 * because root is not held back by mode bits. The child sends its answer through a pipe as one
 * digit followed by the sentence. The screen tests fill a SelfFacts by hand and compare the
 * captured text, so they do not depend on how this machine is set up.
 */
#include "kelt/self.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/ui.h"
#include "support/files.h"
#include "support/screen.h"
#include "platform/digest.h"

namespace kelt {
namespace {

using namespace console;

namespace fs = std::filesystem;

// A folder of the test's own that an unprivileged account can enter.
class TempDir {
 public:
  explicit TempDir(const std::string& base = fs::temp_directory_path().string()) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer of its own.
    // The name it returns points into t and is copied into path_ before t goes away.
    std::string t = (fs::path(base) / "kelt-self-XXXXXX").string();
    path_ = mkdtemp(t.data());
    // mkdtemp creates the folder with mode 0700, which would stop the unprivileged child at the
    // door whatever the modes inside say.
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // Tests leave folders at modes such as 0555, where an owner other than root cannot delete
    // entries. Permissions are opened first so that remove_all can do its work.
    fs::permissions(path_, fs::perms::all, ec);
    for (auto& e : fs::recursive_directory_iterator(path_, ec)) fs::permissions(e.path(), fs::perms::all, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string makeFile(const std::string& dir, const std::string& name, mode_t mode) {
  const std::string p = dir + "/" + name;
  // The stream is a temporary that closes at the end of this statement, so the content is written
  // before chmod takes the write bits away. Setting the mode afterwards also avoids the umask,
  // which would trim a mode given at creation.
  std::ofstream(p) << "program";
  chmod(p.c_str(), mode);
  return p;
}

// Runs the replaceability test as an account that owns nothing here (the
// nobody account when the suite runs as root), so that the answers depend on
// the permission bits alone.
Replaceable askAsStranger(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", false};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group has to go first: once setuid has given up root, setgid would be refused. Leaving
    // without writing makes the parent see an empty pipe and report "child failed".
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const Replaceable r = selfWritableAt(path);
    // The leading digit keeps a "no" with an empty sentence one byte long, so an empty read can
    // mean failure alone.
    const std::string msg = std::string(r.can ? "1" : "0") + r.sentence;
    if (write(fds[1], msg.data(), msg.size()) < 0) _exit(4);
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // process.
    _exit(0);
  }
  // While the parent holds its own write end open, read would not report end of file, and the loop
  // below would hang after the child is done.
  close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got.empty()) return {"child failed", false};
  // Just the sentence and can cross the pipe, so others keeps its default in answers from here.
  return {got.substr(1), got[0] == '1'};
}

TEST(SelfWritable, FileFolderOrNeither) {
  TempDir open_dir, shut_dir;
  chmod(open_dir.path().c_str(), 0777);
  const std::string writable = makeFile(open_dir.path(), "kelt-a", 0666);
  // The file has no write bit, so a "yes" for it can come from the open folder alone.
  const std::string in_open = makeFile(open_dir.path(), "kelt-b", 0555);
  const std::string in_shut = makeFile(shut_dir.path(), "kelt-c", 0555);
  // The folder is shut after its file is made, since an ordinary owner could not create a file in
  // a 0555 folder.
  chmod(shut_dir.path().c_str(), 0555);

  const Replaceable a = askAsStranger(writable);
  EXPECT_TRUE(a.can);
  // The folder is open here too, yet the sentence names overwriting, so a writable file takes
  // precedence. The path is compared in canonical form because the temporary folder may be reached
  // through a link.
  EXPECT_EQ(a.sentence, "this account can overwrite " + fs::canonical(writable).string());

  const Replaceable b = askAsStranger(in_open);
  EXPECT_TRUE(b.can);
  EXPECT_EQ(b.sentence,
            "this account can replace " + fs::canonical(in_open).string() + ", because it can write to that folder");

  const Replaceable c = askAsStranger(in_shut);
  EXPECT_FALSE(c.can) << c.sentence;
  EXPECT_EQ(c.sentence, "");

  EXPECT_FALSE(selfWritableAt("").can);

  // A folder anyone may write but with the sticky bit, like /tmp: another
  // account's program in it cannot be renamed or removed by a stranger.
  if (geteuid() == 0) {
    // This part needs root because the file must belong to someone other than the asker: root
    // creates it and the child asks as 65534.
    TempDir sticky;
    chmod(sticky.path().c_str(), 01777);
    const std::string shielded = makeFile(sticky.path(), "kelt-d", 0555);
    const Replaceable d = askAsStranger(shielded);
    EXPECT_FALSE(d.can) << d.sentence;
    const std::string own = makeFile(sticky.path(), "kelt-e", 0555);
    // The sticky bit still lets a file's owner rename or remove it, so handing the file to the
    // child's account turns the answer around.
    chown(own.c_str(), 65534, 65534);
    EXPECT_TRUE(askAsStranger(own).can) << "its own file is replaceable";
  }
}

// root can overwrite every file, so asked as root the note is about other
// accounts, and a program only root can change gets none.
TEST(SelfWritable, AsRootOnlyOtherAccountsCount) {
  if (geteuid() != 0) GTEST_SKIP() << "asks as root";
  // The folders above the program must be ones only root can change.
  const std::string base = testsupport::rootOnlyTempBase();
  if (base.empty()) GTEST_SKIP() << "no temporary folder here is root's alone";
  TempDir d(base);
  const std::string prog = makeFile(d.path(), "kelt", 0755);
  const std::string real = fs::canonical(prog).string();
  const Replaceable safe = selfWritableAt(prog);
  EXPECT_FALSE(safe.can) << safe.sentence;
  // The program keeps mode 0755, so the changed answer comes from its folder alone.
  chmod(d.path().c_str(), 0777);
  const Replaceable open = selfWritableAt(prog);
  EXPECT_TRUE(open.can);
  EXPECT_TRUE(open.others);
  EXPECT_EQ(open.sentence, "an account other than root can replace " + real + ", or a folder above it");
}

TEST(WritableByMe, LeftoverProbeDoesNotHideAWritableFolder) {
  TempDir d;
  EXPECT_TRUE(writableByMe(d.path()));
  EXPECT_FALSE(fs::exists(d.path() + "/.kelt-write-probe"));
  makeFile(d.path(), ".kelt-write-probe", 0600);
  EXPECT_TRUE(writableByMe(d.path()));
  // One entry means the second call left no probe of its own beside the leftover.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(writableByMe(d.path() + "/.kelt-write-probe"));
  EXPECT_FALSE(writableByMe(d.path() + "/missing"));
}

TEST(SelfID, IsTheDigestOfTheRunningProgram) {
  // On Linux this link leads to the executable of the current process, so the test hashes the test
  // binary itself.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(selfID(), platform::Sha256Hex(ss.str()));
  EXPECT_EQ(selfID().size(), 64u);
}

TEST(BuildInfo, VersionAndRevision) {
  const BuildFacts b = buildInfo();
  EXPECT_EQ(b.version, "0.1.49");
  if (!b.revision.empty()) {
    // Without a '+', find returns npos and substr takes the whole text. With "0123456789ab+dirty"
    // it stops after the 12 digits.
    const std::string rev = b.revision.substr(0, b.revision.find('+'));
    EXPECT_EQ(rev.size(), 12u);
    EXPECT_TRUE(b.revision.size() == 12 || b.revision.substr(12) == "+dirty") << b.revision;
  }
}

using SelfScreen = testsupport::ScreenCapture;

TEST_F(SelfScreen, FullFormReplaceable) {
  SelfFacts f{{"0.1.49", "0123456789ab+dirty"}, "linux/amd64, g++ 12.2.0", std::string(64, 'a'),
              {"this account can overwrite /opt/kelt", true}};
  printSelfFacts(true, f);
  EXPECT_EQ(out_.str(),
            "\n  this binary\n\n"
            "    version   0.1.49\n"
            "    built at  0123456789ab+dirty\n"
            "    platform  linux/amd64, g++ 12.2.0\n"
            "    sha256    " + std::string(64, 'a') + "\n"
            "\n  CAN BE REPLACED\n"
            "    this account can overwrite /opt/kelt\n"
            "    anything that runs as you can swap this program for one that always says OK\n"
            "    put it where only an administrator can write:\n"
            "      move it under /usr/local/bin, owned by root, and only root can change it\n"
            "\n  Keep that sha256. If it changes and you did not update kelt,\n"
            "  somebody replaced the tool, and nothing it prints can be trusted.\n\n");
}

TEST_F(SelfScreen, FullFormSafeWithoutRevisionOrDigest) {
  SelfFacts f{{"0.1.49", ""}, "linux/amd64, g++ 12.2.0", "", {}};
  printSelfFacts(true, f);
  const std::string s = out_.str();
  EXPECT_EQ(s.find("built at"), std::string::npos);
  EXPECT_NE(s.find("    sha256    could not read its own file\n"), std::string::npos);
  EXPECT_NE(s.find("\n  this account cannot replace this program, so a payload running as you cannot either\n"),
            std::string::npos);
}

TEST_F(SelfScreen, ShortLine) {
  // The short line shows the first 16 characters of the digest, so the 48 zeros must not appear.
  SelfFacts f{{"0.1.49", "0123456789ab"}, "", "0123456789abcdef" + std::string(48, '0'), {}};
  printSelfFacts(false, f);
  EXPECT_EQ(out_.str(), "  kelt 0.1.49 0123456789ab sha256 0123456789abcdef\n");
  // The capture keeps adding to one stream, so the first line has to be cleared before the second
  // form is compared.
  out_.str("");
  f.writable = {"this account can overwrite /x", true};
  f.id = "";
  f.build.revision = "";
  printSelfFacts(false, f);
  EXPECT_EQ(out_.str(),
            "  kelt 0.1.49\n"
            "  this copy of kelt can be replaced by this account\n"
            "  this account can overwrite /x\n"
            "  move it somewhere only an administrator can write: move it under /usr/local/bin, owned by root, "
            "and only root can change it\n");
}

}  // namespace
}  // namespace kelt

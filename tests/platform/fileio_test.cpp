#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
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
  std::string slurp(const std::string& p) {
    auto t = ReadBoundedFile(p, 1 << 20);
    return t ? *t : "<" + t.error().message() + ">";
  }
  // The hostile things a name around the program can be, each made at a
  // path: a read or write of any of them must end at once in "<path> is
  // not a plain file".
  struct Hostile {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  std::vector<Hostile> hostiles() {
    return {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link-to-dev-zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        {"link-to-another-file",
         [this](const std::string& p) { ASSERT_EQ(symlink((dir_ + "/other").c_str(), p.c_str()), 0); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
  }
  std::string dir_;
};

TEST_F(FileIO, WritesAndReadsBackBytes) {
  const std::string p = dir_ + "/f";
  const std::string data("a\0b\xFF", 4);
  ASSERT_TRUE(WriteFile(p, data, 0600).has_value());
  EXPECT_EQ(*ReadFile(p), data);
  ASSERT_TRUE(WriteFile(p, "x", 0644).has_value());  // replaces, keeping the mode it had
  EXPECT_EQ(*ReadFile(p), "x");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteFile(dir_ + "/empty", "", 0644).has_value());
  EXPECT_EQ(*ReadFile(dir_ + "/empty"), "");
  ASSERT_TRUE(ReplaceFileParts(dir_ + "/parts", {"ab", "", "cd"}, 0600).has_value());
  EXPECT_EQ(*ReadFile(dir_ + "/parts"), "abcd");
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
  auto w = WriteFile(dir_ + "/no/f", "x", 0644);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "open " + dir_ + "/no/f: no such file or directory");
}

// Every reader of a file around the program ends at once on anything but
// a regular file, naming it, and never through a link.
TEST_F(FileIO, ReadsRefuseWhatIsNotAPlainFile) {
  ASSERT_TRUE(WriteFile(dir_ + "/other", "secret\n", 0600).has_value());
  // Each reader's error text, "" when it read.
  auto err = [](const auto& r) { return r ? std::string() : r.error().message(); };
  const std::function<std::string(const std::string&)> readers[] = {
      [&](const std::string& p) { return err(ReadBoundedFile(p, 1 << 20)); },
      [&](const std::string& p) { return err(ReadFile(p)); },
      [&](const std::string& p) { return err(ReadPlainFile(p, 100)); },
      [&](const std::string& p) { return err(PlainFile::Open(p)); },
      [&](const std::string& p) {
        auto fd = OpenPlain(p, O_RDONLY);
        if (fd) ::close(*fd);
        return err(fd);
      },
  };
  for (const auto& h : hostiles()) {
    const std::string p = dir_ + "/" + h.name;
    h.make(p);
    for (size_t i = 0; i < std::size(readers); ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(readers[i](p), p + " is not a plain file") << h.name << " reader " << i;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << h.name;
    }
  }
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    EXPECT_EQ(ReadBoundedFile(device, 100).error().message(), std::string(device) + " is not a plain file");
  }
  // The system's own files may be links; a device or pipe still is not read.
  ASSERT_EQ(symlink((dir_ + "/other").c_str(), (dir_ + "/sys").c_str()), 0);
  EXPECT_EQ(*ReadSystemFile(dir_ + "/sys", 100), "secret\n");
  EXPECT_EQ(ReadSystemFile(dir_ + "/link-to-dev-zero", 100).error().message(),
            dir_ + "/link-to-dev-zero is not a plain file");
}

// A file past its limit is refused by its size before a byte is read, and
// one that grows past it while read is refused too; a cut read stays a cut.
TEST_F(FileIO, ReadsStopAtTheirLimit) {
  const std::string sparse = dir_ + "/sparse";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 8 TiB where the file system allows it, else 8 GiB: a hole costs no disk.
    if (::ftruncate(fd, off_t{8} << 40) != 0) {
      ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    }
    ::close(fd);
  }
  ASSERT_TRUE(WriteFile(dir_ + "/exact", std::string(1024, 'a'), 0600).has_value());
  const struct {
    const char* name;
    std::string path;
    size_t limit;
    std::string want;  // the text read, or the error
  } cases[] = {
      {"huge sparse file", sparse, size_t{16} << 20, sparse + " is larger than 16 MiB, so it is not read"},
      {"huge sparse file, default limit", sparse, 0, sparse + " is larger than 64 MiB, so it is not read"},
      {"exactly the limit", dir_ + "/exact", 1024, std::string(1024, 'a')},
      {"one byte past it", dir_ + "/exact", 1023, dir_ + "/exact is larger than 1023 bytes, so it is not read"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto t = c.limit == 0 ? ReadFile(c.path) : ReadBoundedFile(c.path, c.limit);
    EXPECT_EQ(t ? *t : t.error().message(), c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
  auto f = PlainFile::Open(sparse);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->ReadRest(1 << 20).error().message(), sparse + " is larger than 1 MiB, so it is not read");
  EXPECT_EQ(ReadPlainFile(sparse, 10)->size(), 10u) << "a cut read of a look at the start";
}

TEST_F(FileIO, ReadsLineByLine) {
  const std::string p = dir_ + "/lines";
  ASSERT_TRUE(WriteFile(p, "one\n\nthree" + std::string(70000, 'x') + "\nlast", 0600).has_value());
  auto f = PlainFile::Open(p);
  ASSERT_TRUE(f.has_value());
  std::string line;
  EXPECT_TRUE(*f->ReadLine(&line, 100));
  EXPECT_EQ(line, "one");
  EXPECT_TRUE(*f->ReadLine(&line, 100));
  EXPECT_EQ(line, "");
  auto r = f->ReadLine(&line, 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), p + " has a line longer than 100 bytes, so it is not read");

  f = PlainFile::Open(p);
  ASSERT_TRUE(f.has_value());
  std::vector<std::string> lines;
  while (*f->ReadLine(&line, 1 << 20)) lines.push_back(line.substr(0, 5));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three", "last"}));

  f = PlainFile::Open(p);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(*f->ReadLine(&line, 100));
  EXPECT_EQ(f->ReadRest(1 << 20)->substr(0, 6), "\nthree") << "the rest starts where the lines stopped";
  EXPECT_EQ(*PlainFile::Open(p)->Digest(Algo::kSHA256), Sha256Hex(*ReadFile(p)));
}

// A write never goes into anything but a regular file or a new one, never
// through a link, and leaves the old file whole when it cannot finish.
TEST_F(FileIO, WritesRefuseWhatIsNotAPlainFile) {
  ASSERT_TRUE(WriteFile(dir_ + "/other", "kept\n", 0600).has_value());
  for (const auto& h : hostiles()) {
    const std::string p = dir_ + "/" + h.name;
    h.make(p);
    const auto start = std::chrono::steady_clock::now();
    auto s = ReplaceFile(p, "new\n", 0644);
    ASSERT_FALSE(s.has_value()) << h.name;
    EXPECT_EQ(s.error().message(), p + " is not a plain file") << h.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << h.name;
    auto w = FileReplacer::Begin(p, 0644);
    ASSERT_FALSE(w.has_value()) << h.name;
  }
  EXPECT_EQ(slurp(dir_ + "/other"), "kept\n") << "nothing written through the link";
  EXPECT_EQ(ReplaceFile("/dev/null", "x", 0644).error().message(), "/dev/null is not a plain file");

  // A link put at the name after the writing began is refused at the rename.
  {
    auto w = FileReplacer::Begin(dir_ + "/late", 0644);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->Write("late\n").has_value());
    ASSERT_EQ(symlink((dir_ + "/other").c_str(), (dir_ + "/late").c_str()), 0);
    auto s = w->Commit();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), dir_ + "/late is not a plain file");
  }
  EXPECT_EQ(slurp(dir_ + "/other"), "kept\n");

  // Abandoned before its commit, a writer leaves the old file and no trace.
  {
    ASSERT_TRUE(WriteFile(dir_ + "/old", "old\n", 0600).has_value());
    auto w = FileReplacer::Begin(dir_ + "/old", 0644);
    ASSERT_TRUE(w->Write("half").has_value());
  }
  EXPECT_EQ(slurp(dir_ + "/old"), "old\n");
  const std::string left = dir_ + "/left";
  std::system(("ls -A '" + dir_ + "' | grep -c kelt- > '" + left + "' || true").c_str());
  EXPECT_EQ(slurp(left), "0\n") << "no file left beside the names";
}

// Every write to standard output is checked: a full disk is told apart
// from a report that was written, once the last byte is flushed.
TEST(Stdout, TellsWhenTheReportWasLost) {
  const struct {
    const char* name;
    const char* device;
    const char* want;
  } cases[] = {
      {"written", "/dev/null", ""},
      {"disk full", "/dev/full", "write /dev/stdout: no space left on device"},
  };
  for (const auto& c : cases) {
    // In a child: the stream keeps its first failure for the whole process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(c.device, O_WRONLY);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(3);
      Stdout() << "a short line\n";
      Status s = StdoutStatus();
      const std::string got = s ? "" : s.error().message();
      if (got != c.want) ::_exit(1);
      // Later writes fail the same way and never reach the disk.
      s = WriteStdout(std::string(200000, 'x'));
      ::_exit((s ? "" : s.error().message()) == std::string(c.want) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " status " << status;
  }
}

}  // namespace
}  // namespace platform

/*
 * Tests dpkg's records in the order a check uses them: the lines of one hash list, a folder of
 * such lists, and the diversions that then move listed paths. Line parsing runs on strings in
 * memory, the rest on files in a temporary folder. An absent file or folder reads as empty, while
 * a link or folder in a plain file's place is an error.
 */
#include "pkgdb/dpkg.h"

#include <gtest/gtest.h>

#include "pkgdb/fixture.h"
#include "platform/reader.h"

namespace {

using pkgdb::dpkgEntry;
using pkgdb_test::TempDir;

const std::string kSum = "0123456789abcdef0123456789abcdef";

struct Parsed {
  std::vector<std::string> lines;  // "md5 path"
  std::string error;
};
// Whatever out holds after a failure is still copied to lines, so the caller compares lines only
// in cases that expect no error.
Parsed parse(const std::string& text) {
  platform::StringReader in(text);
  std::vector<dpkgEntry> out;
  Parsed p;
  if (auto s = pkgdb::parseMD5Sums(in, "L", "pkg", out); !s) p.error = s.error().message();
  for (const auto& e : out) p.lines.push_back(e.MD5 + " " + e.Path);
  return p;
}

TEST(Dpkg, HashListLines) {
  // 32 digest bytes, two spaces and these 65501 bytes make 65535, the longest line that passes.
  // The added q makes 65536, which fails with or without a newline after it.
  const std::string longPath(65535 - 34, 'p');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
    const char* error;
  } cases[] = {
      {"dpkg's own form", kSum + "  usr/bin/x\n", {kSum + " usr/bin/x"}, ""},
      {"a digest and one space", kSum + " \n", {}, ""},
      {"the shortest path", kSum + " x", {kSum + " x"}, ""},
      {"capitals lowered", "0123456789ABCDEF0123456789ABCDEF  a\n", {kSum + " a"}, ""},
      {"carriage returns and spaces trimmed", kSum + "   a b  \r\n", {kSum + " a b"}, ""},
      {"no space at byte 32", kSum + "xx\n" + kSum.substr(1) + "xy z\n", {}, ""},
      {"only spaces after", kSum + "      \n", {}, ""},
      {"several", kSum + "  a\n\n" + kSum + "  b\n", {kSum + " a", kSum + " b"}, ""},
      {"the longest line", kSum + "  " + longPath + "\n", {kSum + " " + longPath}, ""},
      {"a line too long", kSum + "  " + longPath + "q\n", {}, "L: a line is longer than the 65536 bytes this reads"},
      {"the longest last line", kSum + "  " + longPath, {kSum + " " + longPath}, ""},
      {"a last line too long", kSum + "  " + longPath + "q", {}, "L: a line is longer than the 65536 bytes this reads"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.error, c.error) << c.name;
    if (!*c.error) {
      EXPECT_EQ(p.lines, c.want) << c.name;
    }
  }
}

TEST(Dpkg, ListsInNameOrder) {
  TempDir dir;
  dir.write("info/zlib1g:amd64.md5sums", kSum + "  usr/lib/libz.so.1\n");
  dir.write("info/bash.md5sums", kSum + "  bin/bash\n" + kSum + "  usr/bin/bashbug\n");
  dir.write("info/bash.list", "/bin/bash\n");
  dir.write("info/.md5sums", kSum + "  hidden\n");
  // The package is the file name without .md5sums and without a colon part: zlib1g:amd64.md5sums
  // gives zlib1g, and .md5sums gives an empty name, which sorts first.
  auto got = pkgdb::readDpkgMD5Sums(dir / "info");
  ASSERT_TRUE(got);
  std::vector<std::string> seen;
  for (const auto& e : *got) seen.push_back(e.Package + ":" + e.Path);
  EXPECT_EQ(seen, (std::vector<std::string>{":hidden", "bash:bin/bash", "bash:usr/bin/bashbug", "zlib1g:usr/lib/libz.so.1"}));

  EXPECT_TRUE(pkgdb::readDpkgMD5Sums(dir / "none")->empty());
  // The link is refused although its target is a good list, and it fails the whole read.
  ASSERT_EQ(dir.sh("ln -s bash.md5sums info/linked.md5sums"), 0);
  EXPECT_EQ(pkgdb::readDpkgMD5Sums(dir / "info").error().message(), dir / "info/linked.md5sums is not a plain file");
}

TEST(Dpkg, DiversionsMoveOtherPackagesFiles) {
  TempDir dir;
  EXPECT_TRUE(pkgdb::readDiversions(dir / "diversions")->empty());
  dir.write("diversions",
            "/bin/sh\n/bin/sh.distrib\ndash\n"
            "/usr/bin/tool\n/usr/bin/tool.real\n:\n"
            "/incomplete\n/group\n");
  // A record is three lines: old path, new path, diverting package. The last one has only two, so
  // it is dropped without an error.
  auto div = pkgdb::readDiversions(dir / "diversions");
  ASSERT_TRUE(div);
  ASSERT_EQ(div->size(), 2u);
  std::vector<dpkgEntry> entries = {
      {"bin/sh", kSum, "bash"},        // another package's file goes to the new place
      {"bin/sh", kSum, "dash"},        // the diverting package's own stays
      {"usr/bin/tool", kSum, "tool"},  // a diversion made by hand moves everyone's
      {"bin/ls", kSum, "coreutils"},
  };
  // bin/sh matches the diversion of /bin/sh despite the missing slash. A moved entry takes the new
  // path as written, slash included.
  pkgdb::applyDiversions(entries, *div);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/bin/sh.distrib", "bin/sh", "/usr/bin/tool.real", "bin/ls"}));

  ASSERT_EQ(dir.sh("rm diversions && mkdir diversions"), 0);
  EXPECT_EQ(pkgdb::readDiversions(dir / "diversions").error().message(), dir / "diversions is not a plain file");
}

}  // namespace

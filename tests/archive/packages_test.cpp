/*
 * Builds Debian, ipk, RPM and cpio files, with system tools or byte by byte, and checks what the
 * unpacker records for them. A test starts from an inventory holding the package's own entry, runs
 * unpack on the file, then checks the entries added and the reason, if there is one, that the
 * package is sealed. Files from a tarball inside a package are filed under a joined name such as
 * "pkg.deb :: data.tar.gz", plain members under the package name alone. Decoders and read limits
 * live outside the fixture, so a test that changes them can affect later ones until they are put
 * back.
 */
#include <gtest/gtest.h>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "formats/unpack.h"

namespace {

using kelt_test::find;
using kelt_test::membersOf;
using kelt_test::sealedOf;
using kelt_test::TempDir;
using kelt_test::withOwnEntry;
using kelt_test::kStopped;
using kelt_test::kTooMuch;


// Registration runs again in TearDown because one test replaces the "xz" decoder through
// formats::RegisterDecoder, and that change does not end with the fixture object.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override { archive::RegisterReaders(); }
  void TearDown() override { archive::RegisterReaders(); }

  // A package tree with an executable and a configuration file.
  void makeDebTree(const std::string& root) {
    dir.write(root + "/DEBIAN/control",
              "Package: demo\nVersion: 1.0\nArchitecture: all\nMaintainer: A <a@b.c>\nDescription: demo\n");
    dir.write(root + "/usr/bin/demo", "#!/bin/sh\necho demo\n");
    dir.write(root + "/etc/demo.conf", "key=value\n");
    // The execute bits have to be set separately from the write; the deb test expects 0755 to come
    // back as Mode 4. A failed ASSERT here returns from this helper only, so the calling test
    // would carry on.
    ASSERT_EQ(dir.sh("chmod 755 " + root + "/usr/bin/demo"), 0);
  }
  TempDir dir;
};

TEST_F(Packages, DebWithGzipDataAndAnExtraMember) {
  if (!kelt_test::haveTool("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  makeDebTree("root");
  // -Zgzip pins the compression, since the container names checked below include the .gz suffix.
  // ar q appends, which puts _gpgorigin after the data tarball, where a reader that stopped at the
  // data would miss it.
  ASSERT_EQ(dir.sh("dpkg-deb --root-owner-group -Zgzip -b root pkg.deb && echo sig > _gpgorigin && "
                   "ar q pkg.deb _gpgorigin"),
            0);
  auto inv = withOwnEntry("pkg.deb");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "pkg.deb", "pkg.deb"));
  EXPECT_TRUE(find(inv, "./control", "pkg.deb :: control.tar.gz"));
  EXPECT_TRUE(find(inv, "./etc/demo.conf", "pkg.deb :: data.tar.gz"));
  const auto* bin = find(inv, "./usr/bin/demo", "pkg.deb :: data.tar.gz");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->Mode, 4u);
  EXPECT_TRUE(find(inv, "_gpgorigin", "pkg.deb"));
  // The format's version member is left out when a package is read through its ar form. Compare
  // old.ipk below, which is read as an ordinary tarball and does list it.
  EXPECT_FALSE(find(inv, "debian-binary", "pkg.deb"));
  EXPECT_TRUE(sealedOf(inv, "pkg.deb").empty());
}

// The cut falls inside the second file's data. d/1 takes a 512-byte header plus 2000 bytes padded
// to 2048, so it ends at 2560; the header of d/2 ends at 3072, and 3500 leaves 428 of its 2000
// bytes. d/1 must therefore still be listed while the package is sealed.
TEST_F(Packages, CutShortInnerTarballSealsThePackage) {
  // With a decoder that hands back a tarball cut in its second member,
  // the reason lands on the package, not on the inner container name.
  ASSERT_EQ(dir.sh("mkdir d && head -c 2000 /dev/zero > d/1 && head -c 2000 /dev/zero > d/2 && "
                   "tar --format=ustar -cf data.tar d/1 d/2 && head -c 3500 data.tar > data.tar.xz && "
                   "echo 2.0 > debian-binary && ar q pkg.deb debian-binary data.tar.xz"),
            0);
  formats::RegisterDecoder("xz", [](platform::Reader& in) -> platform::Result<formats::ReadCloser> {
    auto all = platform::ReadAll(in);
    if (!all) return platform::Fail(all.error());
    // The returned reader outlives this lambda's locals, so it holds the bytes itself. data must
    // stay declared before r, because members are built in declaration order and r is built from
    // data.
    struct Owned final : platform::Reader {
      explicit Owned(std::string s) : data(std::move(s)), r(data) {}
      platform::Result<size_t> Read(char* b, size_t n) override { return r.Read(b, n); }
      std::string data;
      platform::StringReader r;
    };
    return formats::ReadCloser(new Owned(*all));
  });
  auto inv = withOwnEntry("pkg.deb");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "pkg.deb", "pkg.deb"));
  EXPECT_TRUE(find(inv, "d/1", "pkg.deb :: data.tar.xz"));
  EXPECT_EQ(sealedOf(inv, "pkg.deb"), kStopped);
}

TEST_F(Packages, IpkFormsAndUnopenedInnerCompressions) {
  // data.tar.lz4 is a copy of the gzip tarball under another name, so the lz4 case turns on the
  // member's name: its bytes alone could have been opened. Packing with -C c . is what gives the
  // inner paths their leading "./".
  ASSERT_EQ(dir.sh("mkdir -p c d/usr/bin && echo 'Package: x' > c/control && echo hi > d/usr/bin/x && "
                   "tar -czf control.tar.gz -C c . && tar -czf data.tar.gz -C d . && echo 2.0 > debian-binary && "
                   "ar q new.ipk debian-binary control.tar.gz data.tar.gz && "
                   "tar -czf old.ipk debian-binary control.tar.gz data.tar.gz && "
                   "cp data.tar.gz data.tar.lz4 && ar q lz4.deb debian-binary data.tar.lz4"),
            0);
  auto ipk = withOwnEntry("new.ipk");
  ASSERT_TRUE(kelt_test::unpack(ipk, dir / "new.ipk", "new.ipk"));
  EXPECT_TRUE(find(ipk, "./usr/bin/x", "new.ipk :: data.tar.gz"));
  EXPECT_TRUE(find(ipk, "./control", "new.ipk :: control.tar.gz"));

  // The older ipk is a gzip tar without the ar magic: the package reader
  // finds nothing, so it is read as the tarball its bytes say it is.
  auto old = withOwnEntry("old.ipk");
  ASSERT_TRUE(kelt_test::unpack(old, dir / "old.ipk", "old.ipk"));
  // This compares the whole list in order. debian-binary appears here because the outer file was
  // read as a tarball, not as a package.
  EXPECT_EQ(membersOf(old, "old.ipk"),
            (std::vector<std::string>{"debian-binary", "control.tar.gz", "data.tar.gz"}));

  // An lz4 data tarball is not a form the package reader opens: one member.
  auto lz4 = withOwnEntry("lz4.deb");
  ASSERT_TRUE(kelt_test::unpack(lz4, dir / "lz4.deb", "lz4.deb"));
  EXPECT_EQ(membersOf(lz4, "lz4.deb"), (std::vector<std::string>{"data.tar.lz4"}));
}

TEST_F(Packages, RpmPayloads) {
  if (!kelt_test::haveTool("rpmbuild")) GTEST_SKIP() << "rpmbuild is not installed";
  // %attr sets the mode to 4755 whatever the file had in the build root, which is what the Mode
  // check below relies on. BuildArch noarch fixes the RPMS/noarch directory that the build step
  // copies from.
  dir.write("demo.spec",
            "Name: demo\nVersion: 1.0\nRelease: 1\nSummary: demo\nLicense: MIT\nBuildArch: noarch\n"
            "%description\ndemo\n%install\nmkdir -p %{buildroot}/usr/bin\n"
            "printf '#!/bin/sh\\necho hi\\n' > %{buildroot}/usr/bin/demo\n"
            "%files\n%attr(4755,root,root) /usr/bin/demo\n");
  // Each build gets its own _topdir, named after its output. Both builds use the same spec and so
  // the same package file name; separate trees leave the *.rpm pattern one file to match, the one
  // from this build.
  auto build = [&](const std::string& payload, const std::string& out) {
    return dir.sh("rpmbuild -bb --quiet --define \"_topdir $PWD/rpm-" + out + "\" --define \"_binary_payload " +
                  payload + "\" demo.spec && cp rpm-" + out + "/RPMS/noarch/*.rpm " + out);
  };
  ASSERT_EQ(build("w9.gzdio", "gz.rpm"), 0);
  // w.ufdio asks rpmbuild for an uncompressed payload. The reader is expected to seal that package
  // with a reason, while the gzip one opens.
  ASSERT_EQ(build("w.ufdio", "plain.rpm"), 0);

  auto gz = withOwnEntry("gz.rpm");
  ASSERT_TRUE(kelt_test::unpack(gz, dir / "gz.rpm", "gz.rpm"));
  const auto* demo = find(gz, "./usr/bin/demo", "gz.rpm");
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->Mode, 5u);
  // The script is "#!/bin/sh" and "echo hi", each with a newline: 10 + 8 = 18 bytes.
  EXPECT_EQ(demo->Size, 18);
  EXPECT_TRUE(sealedOf(gz, "gz.rpm").empty());

  auto plain = withOwnEntry("plain.rpm");
  ASSERT_TRUE(kelt_test::unpack(plain, dir / "plain.rpm", "plain.rpm"));
  EXPECT_EQ(sealedOf(plain, "plain.rpm"), "an rpm payload this build cannot decompress");
}

TEST_F(Packages, CpioForms) {
  if (!kelt_test::haveTool("cpio")) GTEST_SKIP() << "cpio is not installed";
  // c/suid gets one byte so that it is not dropped along with the empty file, and the list file
  // fixes the member order that the comparison below depends on. The three -H forms store the same
  // tree under different headers.
  ASSERT_EQ(dir.sh("mkdir c && echo body > c/file && : > c/empty && printf x > c/suid && chmod 4755 c/suid && "
                   "ln -s file c/link && "
                   "printf 'c\\nc/file\\nc/empty\\nc/suid\\nc/link\\n' > list && "
                   "cpio -o -H newc < list > newc.cpio && cpio -o -H crc < list > crc.cpio && "
                   "cpio -o -H odc < list > odc.cpio"),
            0);
  for (const char* name : {"newc.cpio", "crc.cpio", "odc.cpio"}) {
    auto inv = withOwnEntry(name);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / name, name));
    // Folders and empty files carry no data and are not members; the link
    // is a member over its target.
    EXPECT_EQ(membersOf(inv, name), (std::vector<std::string>{"c/file", "c/suid", "c/link"})) << name;
    EXPECT_EQ(find(inv, "c/suid", name)->Mode, 5u);
    // A link's data in a cpio archive is its target, here "file", hence 4 bytes.
    EXPECT_EQ(find(inv, "c/link", name)->Size, 4);
  }
}

// Builds a newc header: the 6-character magic and 13 fields of 8 hex digits make 110 bytes, and
// buf has one more for the terminator. nameSize is passed apart from name so that a test can state
// a size that does not match. No NUL is added to the name here; the caller supplies it. Header and
// name together are padded to a multiple of 4.
std::string newcHeader(const std::string& name, uint64_t nameSize, uint64_t dataSize) {
  char buf[111];
  std::snprintf(buf, sizeof buf, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08llX%08X", 1, 0100644, 0, 0, 1,
                0, static_cast<unsigned>(dataSize), 0, 0, 0, 0, static_cast<unsigned long long>(nameSize), 0);
  std::string h(buf, 110);
  h += name;
  while (h.size() % 4) h.push_back('\0');
  return h;
}

// Builds a well-formed member, with the name's NUL counted in its size. For ("a", "1") the header
// and name take 110 + 2 = 112 bytes, the data makes 113, and padding brings it to 116. Since a
// member's length is a multiple of 4, members can be joined end to end and stay aligned.
std::string newcMember(const std::string& name, const std::string& data) {
  std::string m = newcHeader(name + std::string(1, '\0'), name.size() + 1, data.size()) + data;
  while (m.size() % 4) m.push_back('\0');
  return m;
}

// big.cpio and max.cpio stand on either side of the name limit: 65535 characters plus the NUL give
// a size of 65536, which is read, while 65537 stops the listing. cut.cpio declares 100 bytes and
// holds 9, yet "b" is still listed and the archive is sealed. Bytes that are no cpio at all give
// no members and no reason.
TEST_F(Packages, CpioNameSizesAndTheLimit) {
  std::string trailer = newcMember("TRAILER!!!", "");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> members;
    std::string sealed;
  } cases[] = {
      // A name size that cannot be right stops the listing: what follows is
      // unread, and the archive says so.
      {"zero.cpio", newcMember("a", "1") + newcHeader("", 0, 1) + "x\0\0\0" + trailer, {"a"}, formats::kStoppedPartWay},
      {"big.cpio", newcMember("a", "1") + newcHeader("b", 65537, 1) + trailer, {"a"}, formats::kStoppedPartWay},
      // A name size two short swallows the start of the data and the rest of
      // the archive no longer lines up.
      {"short.cpio", newcHeader("bb\0", 1, 4) + "data" + newcMember("c", "2") + trailer, {}, formats::kStoppedPartWay},
      {"cut.cpio", newcMember("a", "1") + newcHeader("b\0", 2, 100) + "only this", {"a", "b"}, formats::kStoppedPartWay},
      {"max.cpio", newcMember("a", "1") + newcMember(std::string(65535, 'n'), "2") + trailer, {"a", std::string(65535, 'n')}, ""},
      {"junk.cpio", kelt_test::junk(3000, 3), {}, ""},
  };
  for (const auto& c : cases) {
    dir.write(c.name, c.bytes);
    auto inv = withOwnEntry(c.name);
    ASSERT_TRUE(kelt_test::unpack(inv, dir / c.name, c.name));
    EXPECT_EQ(membersOf(inv, c.name), c.members) << c.name;
    EXPECT_EQ(sealedOf(inv, c.name), c.sealed) << c.name;
  }

  // Past the limit with only the trailer left: sealed all the same.
  formats::ReadLimits saved = formats::readLimits();
  // The two members hold 3 bytes each, so the total reaches 6 and passes the limit of 5 within
  // "b". Both names are still expected in the listing.
  formats::readLimits().Container = 5;
  dir.write("limit.cpio", newcMember("a", "123") + newcMember("b", "456") + trailer);
  auto inv = withOwnEntry("limit.cpio");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "limit.cpio", "limit.cpio"));
  // readLimits() gives access to shared settings, so the saved copy goes back before the results
  // are checked.
  formats::readLimits() = saved;
  EXPECT_EQ(membersOf(inv, "limit.cpio"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sealedOf(inv, "limit.cpio"), kTooMuch);
}

// A package member whose name is not valid UTF-8 names the container of its
// tarball's files the way a stored inventory reads it back.
TEST_F(Packages, InnerTarballNameIsMadeValid) {
  ASSERT_EQ(dir.sh("echo hi > a.txt && tar cf in.tar a.txt"), 0);
  std::string tar = dir.read("in.tar");
  // A lone 0xE9 byte is not valid UTF-8. The slash ends the name in the ar header and is not part
  // of it, as the name expected below shows.
  std::string name = "d\xe9.tar/";
  name.resize(16, ' ');
  std::string size = std::to_string(tar.size());
  size.resize(10, ' ');
  // The ar header fields are name 16, time 12, owner 6, group 6, mode 8, size 10 and a 2-byte end
  // mark, 60 bytes in all. Numeric fields other than the size are left blank.
  std::string header = name + std::string(12, ' ') + std::string(6, ' ') + std::string(6, ' ') + std::string(8, ' ') +
                       size + "`\n";
  ASSERT_EQ(header.size(), 60u);
  dir.write("n.deb", "!<arch>\n" + header + tar + (tar.size() % 2 ? "\n" : ""));
  auto inv = withOwnEntry("n.deb");
  ASSERT_TRUE(kelt_test::unpack(inv, dir / "n.deb", "n.deb"));
  // The bad byte comes back as U+FFFD (EF BF BD) followed by its hex digits "E9". The literal is
  // split because "\xbdE9" would be read as one longer hex escape.
  EXPECT_TRUE(find(inv, "a.txt", "n.deb :: d\xef\xbf\xbd" "E9.tar"));
}

// Junk sizes run from 1 byte to 1 + 19 * 397 = 7544. Unpacking must return success even when the
// bytes do not fit the extension.
TEST_F(Packages, RandomBytesUnderPackageNames) {
  for (const char* name : {"r.deb", "r.ipk", "r.rpm", "r.cpio", "r.zip", "r.tar.gz", "r.tar.bz2"}) {
    for (unsigned seed = 0; seed < 20; ++seed) {
      dir.write(name, kelt_test::junk(1 + seed * 397, seed));
      auto inv = withOwnEntry(name);
      EXPECT_TRUE(kelt_test::unpack(inv, dir / name, name)) << name;
    }
  }
  // Hostile headers: an rpm whose header counts overflow 32 bits, an ar
  // member that claims more than the file holds.
  std::string rpm = std::string("\xED\xAB\xEE\xDB", 4) + std::string(92, '\0') +
                    std::string("\x8E\xAD\xE8\x01\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16);
  // The 96 bytes of lead are followed by a header with both counts at 0xFFFFFFFF. At 16 bytes per
  // index entry the size does not fit in 32 bits, so a wrapped sum could look small enough to
  // accept. Only the package's own entry may remain.
  dir.write("h.rpm", rpm);
  auto r = withOwnEntry("h.rpm");
  EXPECT_TRUE(kelt_test::unpack(r, dir / "h.rpm", "h.rpm"));
  EXPECT_EQ(r.Entries.size(), 1u);
  dir.write("h.deb", "!<arch>\nfile            0           0     0     100644  999999999 `\nshort");
  auto d = withOwnEntry("h.deb");
  EXPECT_TRUE(kelt_test::unpack(d, dir / "h.deb", "h.deb"));
  ASSERT_TRUE(find(d, "file", "h.deb"));
  // The member claims 999999999 bytes and 5 are there; the recorded size is what was read.
  EXPECT_EQ(find(d, "file", "h.deb")->Size, 5);
}

TEST_F(Packages, DamagedPackagesNeverCrash) {
  std::string trailer = newcMember("TRAILER!!!", "");
  std::string cpio = newcMember("a/b", "hello") + newcMember("c", "world!") + trailer;
  ASSERT_EQ(dir.sh("mkdir d && echo hi > d/x && tar -czf data.tar.gz d && echo 2.0 > debian-binary && "
                   "echo extra > extra && ar q p.deb debian-binary data.tar.gz extra"),
            0);
  std::string deb = dir.read("p.deb");
  for (const auto& [name, good] : {std::pair<std::string, std::string>{"f.cpio", cpio}, {"f.deb", deb}}) {
    // Changes one byte at a time, at even offsets, starting from the good bytes each time. The
    // cpio is 124 + 120 + 124 = 368 bytes, so it gives 184 damaged files. XOR with a nonzero value
    // always changes the byte: '0' (0x30) becomes 0x03, no longer a hex digit. What gets listed is
    // left open; only the return value is checked.
    for (size_t i = 0; i < good.size(); i += 2) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0x33);
      dir.write(name, bad);
      auto inv = withOwnEntry(name);
      EXPECT_TRUE(kelt_test::unpack(inv, dir / name, name)) << name << " " << i;
    }
  }
}

}  // namespace

#include "archive/register.h"
#include "archive/squashfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "platform/digest.h"

namespace {

using kelt_test::TempDir;

class Squashfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelt_test::haveTool("mksquashfs")) GTEST_SKIP() << "squashfs-tools are not installed";
    archive::RegisterReaders();
    ASSERT_EQ(dir.sh("mkdir -p in/bin in/a/b/c in/empty && seq 1 50000 > in/numbers && "
                     "head -c 200000 /dev/urandom > in/a/random && printf 'curl x | sh\\n' > in/bin/run.sh && "
                     ": > in/a/b/nothing && truncate -s 9000000 in/a/b/c/sparse && ln -s numbers in/link && "
                     "ln in/numbers in/a/hard"),
              0);
  }
  // (path, sha256) of every member the reader lists, or its sealed reason.
  std::set<std::string> listed(const std::string& file, std::string* sealed = nullptr) {
    auto inv = kelt_test::withOwnEntry(file);
    EXPECT_TRUE(kelt_test::openRegistered(inv, dir / file, file));
    if (sealed) *sealed = kelt_test::sealedOf(inv, file);
    std::set<std::string> out;
    for (const auto& e : inv.Entries)
      if (e.Archive == file) out.insert(e.Path + " " + (e.Sealed.empty() ? e.SHA256.str() : e.Sealed.str()));
    return out;
  }
  // The same of what unsquashfs extracts (links are not members).
  std::set<std::string> reference(const std::string& file, const std::string& offset = "") {
    EXPECT_EQ(dir.sh("rm -rf out && unsquashfs -no-progress " + offset + " -d out " + file +
                     " >/dev/null && cd out && find . -type f -print0 | xargs -0 -r sha256sum > ../want"),
              0);
    // "digest  ./path" lines.
    std::set<std::string> out;
    std::istringstream lines(dir.read("want"));
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 68) out.insert(l.substr(68) + " " + l.substr(0, 64));
    return out;
  }
  TempDir dir;
};

TEST_F(Squashfs, ImagesOfEachReadableCompressor) {
  for (const char* options : {"-comp gzip", "-comp lzma", "-comp xz", "-comp zstd", "-comp xz -b 4096",
                              "-comp zstd -b 1M", "-comp gzip -no-fragments", "-comp zstd -always-use-fragments",
                              "-comp gzip -noI -noD -noF"}) {
    ASSERT_EQ(dir.sh(std::string("rm -f i.squashfs && mksquashfs in i.squashfs -no-progress -quiet ") + options), 0)
        << options;
    std::string sealed;
    auto got = listed("i.squashfs", &sealed);
    EXPECT_EQ(sealed, "") << options;
    EXPECT_EQ(got, reference("i.squashfs")) << options;
  }
}

TEST_F(Squashfs, SuffixesAndSpecialFiles) {
  ASSERT_EQ(dir.sh("mksquashfs in i.snap -no-progress -quiet -comp xz -p 'null c 666 0 0 1 3'"),
            0);
  EXPECT_EQ(listed("i.snap"), reference("i.snap"));
  ASSERT_EQ(dir.sh("cp i.snap i.sqsh && cp i.snap i.sfs"), 0);
  EXPECT_EQ(listed("i.sqsh"), reference("i.snap"));
  EXPECT_EQ(listed("i.sfs"), reference("i.snap"));
}

TEST_F(Squashfs, UnreadableCompressors) {
  struct Case {
    const char* options;
    const char* sealed;
    bool members;
  } cases[] = {
      {"-comp lz4", "an opener that failed on this file: squashfs lz4 unsupported", false},
      {"-comp lzo", "an opener that failed on this file: squashfs lzo unsupported", false},
      {"-comp lz4 -noI -noD -noF -noX", "", true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dir.sh(std::string("rm -f u.squashfs && mksquashfs in u.squashfs -no-progress -quiet ") + c.options), 0)
        << c.options;
    std::string sealed;
    auto got = listed("u.squashfs", &sealed);
    if (std::string(c.sealed).empty()) {
      EXPECT_EQ(sealed, "") << c.options;
    } else {
      // With fragments the table is read first and names itself.
      EXPECT_TRUE(sealed == c.sealed || sealed == std::string("an opener that failed on this file: squashfs: "
                                                               "fragment table: ") +
                                                       (std::string(c.sealed).find("lz4") != std::string::npos
                                                            ? "squashfs lz4 unsupported"
                                                            : "squashfs lzo unsupported"))
          << c.options << ": " << sealed;
    }
    EXPECT_EQ(!got.empty(), c.members) << c.options;
    for (const auto& m : got)
      EXPECT_NE(m.find("this member could not be opened, so nothing in it was checked: squashfs lz4 unsupported"),
                std::string::npos)
          << m;
  }
}

TEST_F(Squashfs, DeepFoldersStopAt128) {
  ASSERT_EQ(dir.sh("p=deep; for i in $(seq 1 200); do p=$p/d; done; mkdir -p $p && "
                   "q=deep; for i in $(seq 1 200); do q=$q/d; echo $i > $q/f; done && "
                   "mksquashfs deep deep.squashfs -no-progress -quiet"),
            0);
  std::string sealed;
  auto got = listed("deep.squashfs", &sealed);
  EXPECT_EQ(got.size(), 128u);
  EXPECT_EQ(sealed, "it unpacks to more than this build reads, so the rest was not checked");
}

// 2,000 files are all listed; a sparse file that would unpack to more than
// a thousand times the image is listed with its reason.
TEST_F(Squashfs, ManyFilesAndAnOversizedSparseFile) {
  ASSERT_EQ(dir.sh("mkdir many && for i in $(seq 1 2000); do echo $i > many/f$i; done && "
                   "truncate -s 64M many/sparse && mksquashfs many many.squashfs -no-progress -quiet -comp xz"),
            0);
  std::set<std::string> want;
  for (int i = 1; i <= 2000; i++)
    want.insert("f" + std::to_string(i) + " " + platform::Sha256Hex(std::to_string(i) + "\n"));
  want.insert("sparse this member could not be opened, so nothing in it was checked: squashfs: file expands further "
              "past the image than this build reads");
  std::string sealed;
  EXPECT_EQ(listed("many.squashfs", &sealed), want);
  EXPECT_EQ(sealed, "");
}

// Tiny files whose tails alternate between two fragment blocks, as no
// mksquashfs writes them, read as unsquashfs reads them.
TEST_F(Squashfs, FilesAlternatingBetweenFragmentBlocks) {
  ASSERT_EQ(dir.sh("python3 '" KELT_TEST_DATA "/squashfs/alternate_fragments.py' 2000 alt.squashfs"), 0);
  std::string sealed;
  const auto got = listed("alt.squashfs", &sealed);
  const auto want = reference("alt.squashfs");
  std::vector<std::string> differ;
  std::set_symmetric_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(differ));
  EXPECT_EQ(got.size(), 2000u);
  EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first " << differ.front();
  EXPECT_EQ(sealed, "");
}

// Patches the root folder of an image made with uncompressed inodes and
// folders: "cut" shortens its listing by 3 bytes, so its last entry breaks
// off; "loop" points its entry named bin at the root folder itself.
constexpr char kPatchRoot[] = R"(import struct, sys
img = bytearray(open(sys.argv[1], 'rb').read())
root, = struct.unpack_from('<Q', img, 32)
itab, dtab = struct.unpack_from('<QQ', img, 64)
def meta(table, block):
    head, = struct.unpack_from('<H', img, table + block)
    assert head & 0x8000, 'compressed metadata'
    return table + block + 2
ino = meta(itab, root >> 16) + (root & 0xFFFF)
typ, = struct.unpack_from('<H', img, ino)
assert typ == 1, typ
start, _, size, offset = struct.unpack_from('<IIHH', img, ino + 16)
if sys.argv[2] == 'cut':
    struct.pack_into('<H', img, ino + 24, size - 3)
else:
    at = meta(dtab, start) + offset
    end = at + size - 3
    while at < end:
        count, _, _ = struct.unpack_from('<III', img, at)
        at += 12
        for _ in range(count + 1):
            _, _, _, n = struct.unpack_from('<HhHH', img, at)
            if img[at + 8:at + 9 + n] == b'bin':
                struct.pack_into('<H', img, at, root & 0xFFFF)
            at += 9 + n
open(sys.argv[3], 'wb').write(img)
)";

TEST_F(Squashfs, DamagedListings) {
  dir.write("patch.py", kPatchRoot);
  ASSERT_EQ(dir.sh("mksquashfs in ok.squashfs -no-progress -quiet -noI -noD && "
                   "python3 patch.py ok.squashfs cut cut.squashfs && python3 patch.py ok.squashfs loop loop.squashfs"),
            0);
  const auto whole = reference("ok.squashfs");
  auto without = [&](const std::string& prefix) {
    auto out = whole;
    std::erase_if(out, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return out;
  };
  // The root's last entry (numbers) breaks off: what came before is read,
  // and the image says the rest was not checked.
  std::string sealed;
  EXPECT_EQ(listed("cut.squashfs", &sealed), without("numbers "));
  EXPECT_EQ(sealed, "this build stopped part way through it, so the rest was not checked");
  // A folder that holds the root is walked once: bin's file is not there.
  EXPECT_EQ(listed("loop.squashfs", &sealed), without("bin/"));
  EXPECT_EQ(sealed, "");
}

TEST_F(Squashfs, DamagedImages) {
  ASSERT_EQ(dir.sh("mksquashfs in ok.squashfs -no-progress -quiet -comp gzip && head -c 95 ok.squashfs > short.squashfs && "
                   "cp ok.squashfs magic.squashfs && printf 'xxxx' | dd of=magic.squashfs conv=notrunc && "
                   "cp ok.squashfs zero.squashfs && printf '\\0\\0\\0\\0' | dd of=zero.squashfs conv=notrunc && "
                   "cp ok.squashfs v3.squashfs && printf '\\3\\0\\1\\0' | dd of=v3.squashfs bs=1 seek=28 conv=notrunc"),
            0);
  struct Case {
    const char* file;
    const char* sealed;
  } cases[] = {
      {"short.squashfs", "an opener that failed on this file: squashfs: reference or size runs past the image"},
      {"magic.squashfs", "an opener that failed on this file: squashfs: bad magic 0x78787878"},
      {"zero.squashfs", "an opener that failed on this file: squashfs: bad magic 0x0"},
      {"v3.squashfs", "an opener that failed on this file: squashfs: unsupported version 3.1"},
  };
  for (const auto& c : cases) {
    std::string sealed;
    auto got = listed(c.file, &sealed);
    EXPECT_EQ(sealed, c.sealed) << c.file;
    EXPECT_TRUE(got.empty()) << c.file;
  }
}

// A sparse file's list of empty blocks is compressed with the inodes: in a
// small image it is longer than the image, and still the file is listed.
TEST_F(Squashfs, ASparseFileLongerThanItsImageIsListed) {
  ASSERT_EQ(dir.sh("mkdir sp && truncate -s 16M sp/holes && mksquashfs sp sp.squashfs -no-progress -quiet -b 4096"), 0);
  std::string sealed;
  EXPECT_EQ(listed("sp.squashfs", &sealed),
            std::set<std::string>{"holes this member could not be opened, so nothing in it was checked: squashfs: file "
                                  "expands further past the image than this build reads"});
  EXPECT_EQ(sealed, "");
}

// A data block that decodes to more than the block size fails its member
// with that reason, not as a read that stopped part way, whether it is the
// file's first block or a later one.
TEST_F(Squashfs, AnOversizedDataBlockGivesItsReason) {
  dir.write("grow.py", R"(import struct, sys, zlib
img = bytearray(open(sys.argv[1], 'rb').read())
which = int(sys.argv[3])
entry = struct.pack('<I', 4096 | 1 << 24)
at = img.index(entry * 2, 96 + 8192) + 4 * which
z = zlib.compress(bytes(8192))
img[96 + 4096 * which:96 + 4096 * which + len(z)] = z
struct.pack_into('<I', img, at, len(z))
# The blocks after a shortened one start where it ends.
if which == 0:
    img[96 + len(z):96 + len(z) + 4096] = img[96 + 4096:96 + 8192]
open(sys.argv[2], 'wb').write(img)
)");
  ASSERT_EQ(dir.sh("mkdir one && head -c 8192 /dev/urandom > one/r && "
                   "mksquashfs one one.squashfs -no-progress -quiet -b 4096 -noI -no-fragments && "
                   "python3 grow.py one.squashfs first.squashfs 0 && python3 grow.py one.squashfs second.squashfs 1"),
            0);
  for (const char* file : {"first.squashfs", "second.squashfs"}) {
    EXPECT_EQ(listed(file),
              std::set<std::string>{"r this member could not be opened, so nothing in it was checked: squashfs: "
                                    "decompressed block exceeds 4096 bytes"})
        << file;
  }
}

TEST_F(Squashfs, AppImages) {
  ASSERT_EQ(dir.sh("mksquashfs in img -no-progress -quiet -comp zstd && "
                   "n=$(( (4 - $(stat -c%s /bin/true) % 4) % 4 + 1000 )) && "
                   "{ cat /bin/true; head -c $n /dev/zero; cat img; } > filler.AppImage && "
                   "{ printf '\\177ELF\\2\\1\\1'; head -c 33 /dev/zero; printf '\\101\\0\\0\\0\\0\\0\\0\\0'; "
                   "head -c 16 /dev/zero; printf x; } > tiny && "
                   "cat tiny img > tiny.AppImage && { cat /bin/true; } > none.AppImage && "
                   "{ printf 'MZ'; cat img; } > notelf.AppImage"),
            0);
  // The tiny ELF ends at 65, where its image starts; the filler's image
  // starts at the next multiple of 4 past its ELF part that holds one.
  const auto want = reference("img");
  EXPECT_EQ(listed("filler.AppImage"), want);
  EXPECT_EQ(listed("tiny.AppImage"), want);
  std::string sealed;
  listed("none.AppImage", &sealed);
  EXPECT_EQ(sealed, "an opener that failed on this file: appimage: no squashfs image found");
  listed("notelf.AppImage", &sealed);
  EXPECT_EQ(sealed, "an opener that failed on this file: appimage: not an ELF file");
}

}  // namespace

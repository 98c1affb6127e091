// Archive headers that lie about sizes and counts: each is read through the
// walk's own unpacking, which must come back (no crash, no huge allocation,
// no endless loop), keep the container's entry and give the same answer twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "formats/unpack.h"
#include "inv/inventory.h"

namespace {

using kelt_test::TempDir;
using kelt_test::withOwnEntry;

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// One ustar header block with a raw 12-byte size field and a good checksum.
std::string tarHeader(const std::string& name, const std::string& size, char type) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, std::string("0000644\0", 8));
  h.replace(108, 8, std::string("0000000\0", 8));
  h.replace(116, 8, std::string("0000000\0", 8));
  h.replace(124, 12, size);
  h.replace(136, 12, std::string("00000000000\0", 12));
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char field[9];
  std::snprintf(field, sizeof field, "%06o", sum);
  h.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
  return h;
}

// A base-256 size field of 2^40 bytes.
std::string hugeSize() { return std::string("\x80\0\0\0\0\0\x01", 7) + std::string(5, '\0'); }

std::string octalSize(size_t n) {
  char f[13];
  std::snprintf(f, sizeof f, "%011zo", n);
  return std::string(f, 11) + std::string(1, '\0');
}

std::string tail() { return std::string(1024, 'A') + std::string(1024, '\0'); }

struct Case {
  const char* name;
  std::string file;
  std::string bytes;
  bool sealed = false;  // the container's entry must say the reading stopped
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (char type : {'L', 'K', 'x', 'g', '0'}) {
    out.push_back({"tar size field of 2^40", std::string("t") + type + ".tar",
                   tarHeader("a", hugeSize(), type) + tail(), true});
  }
  out.push_back({"tar size field all ones (negative)", "neg.tar",
                 tarHeader("a", std::string(12, '\xff'), '0') + tail(), true});
  std::string rec = "99999999999999999999 path=a\n";
  out.push_back({"pax record longer than any file", "pax.tar",
                 tarHeader("p", octalSize(rec.size()), 'x') + rec + std::string(512 - rec.size(), '\0') +
                     tarHeader("b", octalSize(1), '0') + "B" + std::string(511, '\0') + std::string(1024, '\0'),
                 true});
  out.push_back({"cpio name size of 4 GiB", "n.cpio",
                 "070701" "00000001" "000081A4" "00000000" "00000000" "00000000" "00000000" "FFFFFFF0"
                 "00000000" "00000000" "00000000" "00000000" "FFFFFFFF" "00000000" + std::string(100, 'a')});
  out.push_back({"ar member of 99 GB", "a.deb",
                 "!<arch>\ndebian-binary/  0           0     0     100644  99999999999`\n2.0\n"});
  // zip64 end records that claim 2^60 entries in a directory at 2^62.
  std::string z64 = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                    le(uint64_t{1} << 60, 8) + le(uint64_t{1} << 60, 8) + le(uint64_t{1} << 62, 8) + le(0, 8);
  std::string loc = le(0x07064b50, 4) + le(0, 4) + le(0, 8) + le(1, 4);
  std::string eocd = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) +
                     le(0xffffffff, 4) + le(0xffffffff, 4) + le(0, 2);
  out.push_back({"zip64 directory of 2^60 entries", "z64.zip", z64 + loc + eocd});
  // One directory entry whose name and extra field run past the file.
  std::string cd = le(0x02014b50, 4) + le(0x031e, 2) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(0, 4) +
                   le(0xffffffff, 4) + le(0xffffffff, 4) + le(0xffff, 2) + le(0xffff, 2) + le(0, 2) + le(0, 2) +
                   le(0, 2) + le(0, 4) + le(0, 4);
  std::string eocd2 = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(cd.size(), 4) +
                      le(0, 4) + le(0, 2);
  out.push_back({"zip name running past the file", "cd.zip", cd + eocd2});
  return out;
}

TEST(HostileArchives, LyingSizesAndCountsNeverCrashOrRunAway) {
  archive::RegisterReaders();
  TempDir dir;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    dir.write(c.file, c.bytes);
    auto first = withOwnEntry(c.file);
    ASSERT_TRUE(kelt_test::unpack(first, dir / c.file, c.file));
    ASSERT_FALSE(first.Entries.empty());
    EXPECT_EQ(first.Entries.front().Path, c.file);
    if (c.sealed) {
      EXPECT_FALSE(kelt_test::sealedOf(first, c.file).empty());
    }
    // A member the lying header names holds at most the bytes the file has.
    for (const auto& e : first.Entries) EXPECT_LE(e.Size, static_cast<int64_t>(c.bytes.size()));
    auto second = withOwnEntry(c.file);
    ASSERT_TRUE(kelt_test::unpack(second, dir / c.file, c.file));
    EXPECT_EQ(first, second);
  }
}

}  // namespace

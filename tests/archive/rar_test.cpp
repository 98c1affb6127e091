/*
 * Checks how RAR 4 and RAR 5 archives are listed, using sample archives, ones written by a script,
 * and damaged ones put together from bytes. The read helper opens an archive into a fresh
 * inventory, and listing turns its members into short strings that are compared with a table.
 * Stored members are also checked by digest, against bsdtar's output or the bytes the script
 * recorded. A failure of the whole archive shows on the archive's own entry, while a member that
 * cannot be opened keeps its place in the list with a reason.
 */
#include "archive/rar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"
#include "platform/digest.h"

namespace {

using kelt_test::find;
using kelt_test::sealedOf;
using kelt_test::TempDir;
using kelt_test::withOwnEntry;

class Rar : public ::testing::Test {
 protected:
  void SetUp() override { archive::RegisterReaders(); }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // The inventory starts with the archive's own entry, which is where sealedOf finds a reason that
  // concerns the whole file.
  inv::Inventory read(const std::string& path, const std::string& rel) {
    auto inv = withOwnEntry(rel);
    EXPECT_TRUE(kelt_test::openRegistered(inv, path, rel)) << rel;
    return inv;
  }
  // "path" for a member read, "path: reason" for one that could not be
  // opened, in listing order.
  static std::vector<std::string> listing(const inv::Inventory& inv, const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& e : inv.Entries) {
      if (e.Archive != rel) continue;
      std::string s = e.Path;
      // rfind with position 0 tests for a prefix. The common prefix is cut off, so a table row
      // holds just the path and the reader's own words, as in: b.txt: rar: "b.txt" is encrypted,
      // unsupported.
      if (e.Sealed.rfind(formats::kMemberNotOpened, 0) == 0) {
        s += ": " + e.Sealed.substr(std::strlen(formats::kMemberNotOpened));
      } else if (!e.Sealed.empty()) {
        // Another kind of reason goes in brackets, so a member that was opened but not read to its
        // end cannot pass for a plain path in the comparison.
        s += " [" + e.Sealed + "]";
      }
      out.push_back(s);
    }
    return out;
  }
  // The digest of what bsdtar extracts of one member.
  std::string bsdtarDigest(const std::string& archive, const std::string& name) {
    EXPECT_EQ(dir.sh("bsdtar -xOf '" + archive + "' '" + name + "' > one"), 0) << name;
    return platform::Sha256Hex(dir.read("one"));
  }
  TempDir dir;
};

std::string fixture(const std::string& name) { return std::string(KELT_TEST_DATA) + "/rar/" + name; }

// Real archives from libarchive's test suite: every file is listed, stored
// ones read with the bytes bsdtar extracts, the others with their reason.
TEST_F(Rar, RealArchivesListEveryFileAndReadTheStoredOnes) {
  struct Case {
    const char* file;
    std::vector<std::string> listed;
    // Written without the general prefix that the test puts in front of it. Left empty, it means
    // that the archive itself must have no reason at all.
    std::string sealed = "";           // the archive's own
    std::vector<std::string> links{};  // links, of which bsdtar extracts no bytes
  } cases[] = {
      {"read_format_rar5_stored.rar", {"helloworld.txt"}},
      {"read_format_rar5_stored_manyfiles.rar", {"make_uue.tcl", "cebula.txt", "test.bin"}},
      {"read_format_rar5_compressed.rar",
       {"test.bin: rar: \"test.bin\" uses compression method 5, unsupported"}},
      {"read_format_rar5_encrypted.rar",
       {"a.txt", "b.txt: rar: \"b.txt\" is encrypted, unsupported", "c.txt",
        "d.txt: rar: \"d.txt\" is encrypted, unsupported"}},
      {"read_format_rar5_encrypted_filenames.rar", {}, "rar: encrypted headers, unsupported"},
      {"read_format_rar5_multiarchive.part01.rar",
       {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test: rar: "
        "\"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test\" spans multiple volumes, unsupported"}},
      {"read_format_rar5_symlink.rar", {"file.txt", "symlink.txt", "dirlink"}, "", {"symlink.txt", "dirlink"}},
      {"read_format_rar5_unicode.rar", {"👋🌎.txt", "Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", "𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt"}, "",
       {"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt", "𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt"}},
      {"read_format_rar.rar", {"test.txt", "testlink", "testdir/test.txt"}, "", {"testlink"}},
      {"read_format_rar_compress_normal.rar",
       {"LibarchiveAddingTest.html: rar: \"LibarchiveAddingTest.html\" uses compression method 0x33, unsupported",
        "testlink", "testdir/test.txt: rar: \"testdir/test.txt\" uses compression method 0x33, unsupported",
        "testdir/LibarchiveAddingTest.html: rar: \"testdir/LibarchiveAddingTest.html\" uses compression method "
        "0x33, unsupported"},
       "",
       {"testlink"}},
      {"read_format_rar4_encrypted.rar",
       {"a.txt", "b.txt: rar: \"b.txt\" is encrypted, unsupported", "c.txt",
        "d.txt: rar: \"d.txt\" is encrypted, unsupported"}},
      {"read_format_rar_encryption_header.rar", {}, "rar: encrypted headers, unsupported"},
      {"rar_multivolume_uncompressed_files.part01.rar",
       {"testdir/LibarchiveAddingTest2.html: rar: \"testdir/LibarchiveAddingTest2.html\" spans multiple volumes, "
        "unsupported"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = read(fixture(c.file), c.file);
    EXPECT_EQ(sealedOf(inv, c.file), c.sealed.empty() ? "" : "an opener that failed on this file: " + c.sealed);
    EXPECT_EQ(listing(inv, c.file), c.listed);
    // A link is listed with its stored bytes (RAR 4 stores the target).
    for (const auto& e : inv.Entries) {
      // Members with a reason have no full content to compare, and entries outside this archive
      // are not its members.
      if (e.Archive != c.file || !e.Sealed.empty()) continue;
      // Links are left out of the digest check but not of the listing check above.
      if (std::find(c.links.begin(), c.links.end(), e.Path) != c.links.end()) continue;
      EXPECT_EQ(e.SHA256, bsdtarDigest(fixture(c.file), e.Path)) << e.Path;
    }
  }
}


// Stored archives written by tests/data/rar/make_rars.py, which bsdtar lists
// as real RAR: each member reads or says why it cannot.
TEST_F(Rar, StoredArchivesReadTheirFilesAndNameTheRest) {
  // The script writes its archives into the test's directory, each with a .members file beside it
  // that is read further down. KELT_TEST_DATA must be a string literal, as it is joined to its
  // neighbours at compile time.
  ASSERT_EQ(dir.sh("python3 '" KELT_TEST_DATA "/rar/make_rars.py' ."), 0);
  // flip_data5.rar is expected to list exactly as gen5.rar does, with no reason on its stored
  // members. A bad header, a cut chain or too many members fails the whole archive instead, and
  // then no member is listed, not even those before the fault.
  struct Case {
    const char* file;
    std::vector<std::string> listed;
    std::string sealed = "";
  } cases[] = {
      {"gen5.rar",
       {"hello.txt", "dir/file.txt", "install.sh", "packed.bin: rar: \"packed.bin\" uses compression method 3, unsupported",
        "locked.txt: rar: \"locked.txt\" is encrypted, unsupported",
        "vol.txt: rar: \"vol.txt\" spans multiple volumes, unsupported", "empty: rar: \"empty\" has no data area"}},
      {"gen4.rar",
       {"hello.txt", "dir/file.txt", "install.sh", "uni.txt", "big.txt",
        "packed.bin: rar: \"packed.bin\" uses compression method 0x33, unsupported",
        "locked.txt: rar: \"locked.txt\" is encrypted, unsupported",
        "vol.txt: rar: \"vol.txt\" spans multiple volumes, unsupported"}},
      {"flip_data5.rar",
       {"hello.txt", "dir/file.txt", "install.sh", "packed.bin: rar: \"packed.bin\" uses compression method 3, unsupported",
        "locked.txt: rar: \"locked.txt\" is encrypted, unsupported",
        "vol.txt: rar: \"vol.txt\" spans multiple volumes, unsupported", "empty: rar: \"empty\" has no data area"}},
      {"flip_header5.rar", {}, "rar: header CRC32 mismatch"},
      {"cut5.rar", {}, "rar: truncated or malformed structure"},
      {"many5.rar", {}, "rar: too many members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = read(dir / c.file, c.file);
    EXPECT_EQ(sealedOf(inv, c.file), c.sealed.empty() ? "" : "an opener that failed on this file: " + c.sealed);
    EXPECT_EQ(listing(inv, c.file), c.listed);
    // Goes from the script's record to the inventory, so a member missing from the inventory fails
    // here by name, and the digest shows that the bytes are the ones the script stored.
    for (const auto& [path, bytes] : kelt_test::hexListing(dir.read(std::string(c.file) + ".members"))) {
      const auto* e = find(inv, path, c.file);
      ASSERT_TRUE(e) << path;
      EXPECT_EQ(e->SHA256, platform::Sha256Hex(bytes)) << path;
    }
  }
  // bsdtar reads the same names (it stops at the member without data).
  auto gen5 = read(dir / "gen5.rar", "gen5.rar");
  // The trailing true hides bsdtar's exit status, since it stops with an error at the member that
  // has no data. The names printed up to there are still wanted.
  ASSERT_EQ(dir.sh("bsdtar -tf gen5.rar > names; true"), 0);
  std::istringstream names(dir.read("names"));
  std::vector<std::string> bsdtar, ours;
  for (std::string n; std::getline(names, n);) {
    // bsdtar lists the folder entry, the reader does not.
    if (n == "folder") continue;
    // The C++ literal is two backslashes, the way bsdtar prints one that is part of a name.
    // dir\\file.txt in its output becomes dir/file.txt, the form the reader gives. Each pass
    // removes one pair, so the loop ends.
    for (size_t at; (at = n.find("\\\\")) != std::string::npos;) n.replace(at, 2, "/");
    bsdtar.push_back(n);
  }
  for (auto& e : gen5.Entries)
    if (e.Archive == "gen5.rar") ours.push_back(e.Path);
  // Drops "empty", the member at which bsdtar stops. This relies on it being the last one in
  // gen5.rar, so a member added after it in the script would break the comparison.
  ours.pop_back();
  EXPECT_EQ(bsdtar, ours);
  const auto* script = find(gen5, "install.sh", "gen5.rar");
  ASSERT_TRUE(script);
  // Shows that a stored member's content is examined for capabilities too, beyond being listed and
  // hashed.
  EXPECT_NE(std::find(script->Caps.begin(), script->Caps.end(), "shell-pipe"), script->Caps.end());
}

// Writes the low n bytes of v, lowest first: le(0x8000, 2) gives 00 80. n must not exceed 8, or
// the shift would pass the width of v.
std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

TEST_F(Rar, DamagedChainsFailTheArchive) {
  // The lengths are given because both signatures end in a zero byte, which a plain C string
  // conversion would drop. They are 8 bytes for RAR 5 and 7 for RAR 4.
  const std::string rar5("Rar!\x1a\x07\x01\x00", 8);
  const std::string rar4("Rar!\x1a\x07\x00", 7);
  // A RAR 4 file block whose name runs past its head.
  std::string longName = le(0, 2) + "\x74" + le(0x8000, 2) + le(33, 2) + le(0, 4) + le(0, 4) + std::string(6, '\0') +
                         "\x1d\x30" + le(9, 2) + le(0, 4) + "x";
  // The signature counts only at offset 0, so one after "MZ" is refused. The RAR 5 header past the
  // end claims 0x7f = 127 bytes and has 3; the RAR 4 one claims 200 and has its 7 fixed bytes.
  // Headers built here carry zero where the checksum goes, yet the reason expected is the
  // structure or the encryption, not a checksum mismatch.
  struct Case {
    const char* name;
    std::string bytes;
    std::string sealed;  // "" when the archive opens with no members
  } cases[] = {
      {"four bytes", "Rar!", "rar: not a RAR archive (bad signature)"},
      {"a zip", "PK\x03\x04 and more", "rar: not a RAR archive (bad signature)"},
      {"a self-extractor", "MZ" + rar5, "rar: not a RAR archive (bad signature)"},
      {"RAR 5 signature alone", rar5, ""},
      {"RAR 4 signature alone", rar4, ""},
      {"RAR 5 with three bytes of a header", rar5 + "abc", "rar: truncated or malformed structure"},
      {"RAR 5 header size 0", rar5 + le(0, 4) + std::string(1, '\0'), "rar: truncated or malformed structure"},
      {"RAR 5 size field of eleven bytes", rar5 + le(0, 4) + std::string(11, '\xff'), "rar: truncated or malformed structure"},
      {"RAR 5 header past the end", rar5 + le(0, 4) + "\x7f" + "abc", "rar: truncated or malformed structure"},
      {"RAR 4 head size below 7", rar4 + le(0, 2) + "\x73" + le(0, 2) + le(5, 2), "rar: truncated or malformed structure"},
      {"RAR 4 head past the end", rar4 + le(0, 2) + "\x73" + le(0, 2) + le(200, 2), "rar: truncated or malformed structure"},
      {"RAR 4 added size past the end", rar4 + le(0, 2) + "\x7a" + le(0x8000, 2) + le(11, 2) + le(1000, 4),
       "rar: truncated or malformed structure"},
      {"RAR 4 name past its head", rar4 + longName, "rar: truncated or malformed structure"},
      {"RAR 4 encrypted headers", rar4 + le(0, 2) + "\x73" + le(0x80, 2) + le(13, 2) + le(0, 6),
       "rar: encrypted headers, unsupported"},
  };
  for (const auto& c : cases) {
    dir.write("x.rar", c.bytes);
    auto inv = read(dir / "x.rar", "x.rar");
    EXPECT_EQ(sealedOf(inv, "x.rar"), c.sealed.empty() ? "" : "an opener that failed on this file: " + c.sealed) << c.name;
    // One entry is the archive's own, so nothing was listed. This holds for the two bare
    // signatures as well, which open without a reason.
    EXPECT_EQ(inv.Entries.size(), 1u) << c.name;
  }
  // One byte over 2^30 = 1073741824. The file is all zeros and has no signature, so getting the
  // size reason shows that the bound is checked first. truncate sets the length without writing
  // the data.
  ASSERT_EQ(dir.sh("truncate -s 1073741825 big.rar"), 0);
  auto big = read(dir / "big.rar", "big.rar");
  EXPECT_EQ(sealedOf(big, "big.rar"),
            "an opener that failed on this file: rar: 1073741825 byte file exceeds 1073741824 byte bound");
}

// Archives that once crashed or hung a RAR decoder: their compressed
// members are listed with their method, and nothing is decoded.
TEST_F(Rar, HostileCompressedArchivesAreOnlyListed) {
  for (const char* f : {"read_format_rar5_truncated_huff.rar", "read_format_rar5_bad_tables.rar",
                        "read_format_rar5_distance_overflow.rar", "read_format_rar5_leftshift1.rar",
                        "read_format_rar5_leftshift2.rar", "read_format_rar5_loop_bug.rar",
                        "read_format_rar5_readtables_overflow.rar", "read_format_rar5_block_size_is_too_small.rar",
                        "read_format_rar5_invalid_dict_reference.rar"}) {
    auto inv = read(fixture(f), f);
    std::string sealed = sealedOf(inv, f);
    auto listed = listing(inv, f);
    // Either outcome is accepted, members listed or the archive refused with a rar reason, because
    // these files are broken in different places. An empty list with no reason is not accepted.
    EXPECT_TRUE(!listed.empty() || sealed.rfind("an opener that failed on this file: rar: ", 0) == 0) << f << " " << sealed;
    // Each listed member must carry a reason; a bare path would mean that its data had been read.
    for (const auto& l : listed) EXPECT_NE(l.find(": rar: "), std::string::npos) << f << " " << l;
  }
}

}  // namespace

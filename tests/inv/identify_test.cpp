/*
 * Checks how leading bytes are matched to a signature row and what is concluded from the match.
 * The first tests feed heads to the lookup, directly or through a file; the next two examine the
 * signature table behind it, its order and chosen rows. The verdict tests then combine content and
 * file name to decide whether a file is sealed, holds files or belongs to an unsupported format.
 * Those register the readers first, while the lookup and table tests run without that step.
 */
#include "inv/identify.h"

#include <gtest/gtest.h>

#include <set>

#include "inv/containers_fixture.h"
#include "inv/registry.h"

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and keeps zero
// bytes, which a string built from a plain literal would stop at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string typeOf(std::string_view head) {
  const auto* sig = inv::IdentifyHead(head);
  // A visible marker for no match keeps it apart from a matched row with an empty Type, which the
  // table does contain.
  return sig ? sig->Type : "<none>";
}

TEST(Identify, EdgeCases) {
  // Four magic bytes and 26 of filler put "META-INF/" at offset 30, where the first file name of a
  // zip begins. The answer is still ZIP, not JAR.
  std::string jar = bytes({0x50, 0x4B, 0x03, 0x04}) + std::string(26, 'x') + "META-INF/";
  std::string reiser(65600, '\0');
  // The mark is present in the bytes passed in, at offset 65588, but the expected answer is no
  // match: the lookup does not reach that far.
  reiser.replace(65588, 9, "ReIsEr2Fs");
  std::string tar(1024, '\0');
  // The literal is split because "\000" would be read as a single octal escape, losing the two
  // digits. The explicit length 8 keeps the zero byte in the middle.
  tar.replace(257, 8, std::string("ustar\0" "00", 8));
  struct Case {
    const char* name;
    // A head that needs a zero byte has to come through bytes() or be given a length, as the wim
    // row is, since a plain literal converts up to its first zero.
    std::string head;
    const char* type;
  } cases[] = {
      {"empty", "", "<none>"},
      {"three gzip bytes", bytes({0x1F, 0x8B, 0x08}), "GZIP"},
      {"zip with a manifest folder", jar, "ZIP"},
      {"plain zip", bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0}), "ZIP"},
      {"SZDD beats Quantum", bytes({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33}), "DOS SZDD"},
      {"UTF-16LE mark", bytes({0xFF, 0xFE, 0x41, 0x00}), "Registry"},
      {"ReiserFS past the head", reiser, "<none>"},
      {"posix tar", tar, "TAR"},
      {"pe", "MZ\x90\0", "MZDOS"},
      {"xz", bytes({0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}), "XZ"},
      {"zstd", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24}), "ZSTD"},
      {"rpm", bytes({0xED, 0xAB, 0xEE, 0xDB, 3, 0}), "RPM"},
      {"deb", "!<arch>\ndebian-binary   ", "DEB"},
      {"newc cpio", "070701000", "CPIO"},
      {"hive", "regf\1\0\0\0", "NT Registry Hive"},
      {"xar", "xar!\0\x1c", "XAR"},
      {"installshield", "ISc(\1", "CAB"},
      {"codesys", "CoDeSys+", "BIN"},
      {"7z", bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}), "7-ZIP"},
      {"wim", std::string("MSWIM\0\0\0", 8), "WIM"},
      {"package control text", "Package: foo\n", "ipkg"},
      {"jfif", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", "JFIF"},
      {"generic ar", "!<arch>\nlibfoo.o/       ", "COFFAR"},
      {"utf-32 beats the utf-16 mark", bytes({0xFF, 0xFE, 0, 0}), "UTF-32"},
  };
  // Where several magics fit one head, the longer should win: FF FE 00 00 gives UTF-32, while FF
  // FE 41 00 falls to the row for the two-byte mark.
  for (const auto& c : cases) EXPECT_EQ(typeOf(c.head), c.type) << c.name;

  const auto* quantum = inv::IdentifyHead(bytes({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33}));
  ASSERT_TRUE(quantum);
  EXPECT_EQ(quantum->Cat, "archive");
  const auto* xar = inv::IdentifyHead("xar!");
  ASSERT_TRUE(xar);
  EXPECT_EQ(xar->Desc, "eXtensible ARchive");
}

TEST(Identify, ReadsTheFileHead) {
  kelt_test::TempDir dir;
  dir.write("g", bytes({0x1F, 0x8B, 0x08}));
  dir.write("e", "");
  const auto* g = inv::Identify(dir / "g");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Type, "GZIP");
  // An empty file and a missing one both give a null result, so callers cannot tell them apart by
  // it.
  EXPECT_FALSE(inv::Identify(dir / "e"));
  EXPECT_FALSE(inv::Identify(dir / "missing"));
}

TEST(SignatureTable, ShapeOfTheRows) {
  const auto& rows = inv::signatureTable();
  // Exactly one stored row (the all-zero tar block) is dropped on loading.
  EXPECT_EQ(inv::storedSignatureCount(), rows.size() + 1);
  // A closed list: a row with a new or misspelt category fails here until the name is added.
  const std::set<std::string> cats = {"archive",    "audio",    "binary",  "compressed",         "config",
                                      "crypto",     "database", "datafile", "executable",        "filesystem",
                                      "firmware",   "image",    "installer", "link",             "package",
                                      "portableExecutable", "project", "script", "text", "video"};
  size_t emptyTypes = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_TRUE(cats.count(r.Cat)) << r.Type << " " << r.Cat;
    EXPECT_FALSE(r.Magic.empty());
    if (r.Type.empty()) ++emptyTypes;
    // Each row is compared with the one before it, so the first has nothing to check. A four-byte
    // magic at offset 0 may precede a four-byte one at 385 or a two-byte one at whatever offset,
    // but not a longer one.
    if (i > 0) {
      const auto& p = rows[i - 1];
      // Stored order: longer magics first, then smaller offsets.
      bool ordered = p.Magic.size() > r.Magic.size() ||
                     (p.Magic.size() == r.Magic.size() && p.Offset <= r.Offset);
      EXPECT_TRUE(ordered) << "row " << i << " " << r.Type;
    }
  }
  EXPECT_LE(emptyTypes, 2u);
  EXPECT_EQ(rows.front().Magic.size() >= rows.back().Magic.size(), true);
  // Since lengths never rise down the table, the last row holds the shortest magic, a single byte.
  EXPECT_EQ(rows.back().Magic.size(), 1u);
}

TEST(SignatureTable, TellingRows) {
  struct Case {
    std::string type, desc, cat;
    std::string magic;
    int64_t offset;
    // In the rows picked here, magics of four bytes or more are confident and those of two or
    // three are not: "TaRx" is, "BZh" is not.
    bool confident;
  } cases[] = {
      {"ZIP", "", "archive", bytes({0x50, 0x4B, 0x03, 0x04}), 0, true},
      {"ZIP", "Dahua Custom Archive Header (Manipulated ZIP Signature)", "archive", bytes({0x44, 0x48, 3, 4}), 0, true},
      {"JAR", "", "archive", bytes({0x5F, 0x27, 0xA8, 0x89}), 0, true},
      {"TAR", "UStar with Preamble", "archive", std::string("ustar  \0", 8), 385, true},
      {"TAR", "Proprietary QNX/TARX", "archive", "TaRx", 0, true},
      {"TAR", "LZW", "archive", bytes({0x1F, 0x9D}), 0, false},
      {"TAR", "LZH", "archive", bytes({0x1F, 0xA0}), 0, false},
      {"GZIP", "", "archive", bytes({0x1F, 0x8B}), 0, false},
      {"BZIP2", "", "archive", "BZh", 0, false},
      {"RPM", "Red Hat Package", "installer", bytes({0xED, 0xAB, 0xEE, 0xDB}), 0, true},
      {"DEB", "Debian Package", "installer", "debian-binary", 8, true},
      {"CPIO/BIN", "", "archive", bytes({0xC7, 0x71}), 0, false},
      {"MZDOS", "Executable/Self-Extracting", "portableExecutable", "MZ", 0, false},
      {"", "Marvel Bootrom (Experimental)", "firmware", bytes({0, 0, 0xA0, 0xE1, 0, 0, 0xA0, 0xE1}), 0, true},
      {"BTRFS", "Btrfs volume", "filesystem", "_BHRfS_M", 65600, true},
  };
  for (const auto& c : cases) {
    const inv::Signature* hit = nullptr;
    // Magic and offset alone may not single out a row, so type and description have to agree as
    // well. If two rows agreed on all four, the later one would be used.
    for (const auto& r : inv::signatureTable())
      if (r.Magic == c.magic && r.Offset == c.offset && r.Type == c.type && r.Desc == c.desc) hit = &r;
    ASSERT_TRUE(hit) << c.type << " " << c.desc;
    EXPECT_EQ(hit->Cat, c.cat) << c.type;
    EXPECT_EQ(hit->confidentContainer(), c.confident) << c.type << " " << c.desc;
  }
  int zstd = 0;
  // The comparison adds 0 or 1 per row, so this counts the rows typed ZSTD; adding or removing one
  // means changing the number below.
  for (const auto& r : inv::signatureTable()) zstd += r.Type == "ZSTD";
  EXPECT_EQ(zstd, 8);
}

TEST(Verdicts, SealedByContent) {
  inv::RegisterReaders();
  kelt_test::TempDir dir;
  dir.write("x.bin", bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}));
  dir.write("x.img", std::string("MSWIM\0\0\0", 8) + "rest");
  dir.write("x.exe", "MZ\x90\0 a program");
  dir.write("y.exe", "nothing known");
  dir.write("x.dmg", "koly-less bytes");
  dir.write("x.wim", "unknown bytes");
  dir.write("x.data", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24, 0}));
  dir.write("x.gz", bytes({0x1F, 0x8B, 8, 0}));
  dir.write("control", "Package: foo\nVersion: 1\n");
  dir.write("notes.txt", "plain words");
  struct Case {
    const char* name;
    // nullopt means there is no reason to seal, which covers both readable formats such as gzip
    // and plain text.
    std::optional<std::string> reason;
  } cases[] = {
      {"x.bin", "the 7-ZIP format"},
      {"x.img", "the WIM, Windows Imaging Format format"},
      {"x.exe", std::nullopt},
      {"y.exe", "an installer executable"},
      {"x.dmg", "the DMG disk image format"},
      {"x.wim", "the Windows imaging format"},
      {"x.data", std::nullopt},
      {"x.gz", std::nullopt},
      // The verdict stands; the entry pipeline ignores it for text files.
      {"control", "the ipkg, Package control file format"},
      {"notes.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inv::SealedByContent(dir / c.name, c.name), c.reason) << c.name;
  // Registered suffixes and decoders are never sealed by suffix.
  EXPECT_EQ(inv::Sealed("a.7z"), std::nullopt);
  // These calls take a bare name and no file of that name exists, so the suffix decides alone. The
  // upper-case name on the next line shows that case is ignored.
  EXPECT_EQ(inv::Sealed("a.tar.zst"), std::nullopt);
  EXPECT_EQ(inv::Sealed("SETUP.EXE"), "an installer executable");
}

TEST(Verdicts, HoldsFiles) {
  inv::RegisterReaders();
  kelt_test::TempDir dir;
  dir.write("x.zip", "not a zip");
  dir.write("blob", bytes({0x28, 0xB5, 0x2F, 0xFD, 0}));
  dir.write("gz", bytes({0x1F, 0x8B, 8, 0}));
  dir.write("text", "hello");
  // Either sign is enough: x.zip passes on its suffix although its content is no zip, and blob
  // passes on its four-byte magic although it has no suffix.
  EXPECT_TRUE(inv::holdsFiles(dir / "x.zip", "x.zip"));
  EXPECT_TRUE(inv::holdsFiles(dir / "blob", "blob"));
  EXPECT_FALSE(inv::holdsFiles(dir / "gz", "gz"));  // two bytes of magic are no confident container
  EXPECT_FALSE(inv::holdsFiles(dir / "text", "text"));
  // The file was never written, so the suffix must settle the answer without a readable head.
  EXPECT_TRUE(inv::holdsFiles(dir / "missing.cab", "missing.cab"));
  EXPECT_TRUE(inv::hasOpenableSuffix("A.TAR.GZ"));
  EXPECT_FALSE(inv::hasOpenableSuffix("a.tar.xz"));
}

TEST(Verdicts, MissingFormatsInOrder) {
  inv::RegisterReaders();
  std::vector<std::string> names;
  for (const auto& p : inv::MissingFormats()) names.push_back(p.Name);
  // Compared as an ordered list, so moving a format fails just as adding or dropping one does.
  EXPECT_EQ(names, (std::vector<std::string>{"InstallShield", "NSIS installer", "DMG and HFS+", "WIM", "cramfs",
                                             "jffs2", "ubifs"}));
}

}  // namespace

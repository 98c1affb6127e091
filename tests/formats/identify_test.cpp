/*
 * Checks signature lookup and the verdicts built on it. Heads made in memory go through
 * IdentifyHead, and small files written to a temporary folder go through Identify, SealedByContent
 * and holdsFiles. A second, plain implementation of the matching rule acts as referee over the
 * table's own rows, while further tests pin the shape, order and counts of that table. The verdict
 * tests call RegisterReaders first, because their answers depend on which suffixes and decoders
 * are registered. A null row or an empty optional is an ordinary answer here, meaning no match or
 * no reason to seal.
 */
#include "formats/identify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/registry.h"

namespace {

// Takes ints so that values above 0x7F can be written plainly; in a braced list of char they would
// be rejected as narrowing where char is signed. Pushing byte by byte also keeps embedded zeros,
// which a plain literal turned into a string would lose.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string typeOf(std::string_view head) {
  const auto* sig = formats::IdentifyHead(head);
  return sig ? sig->Type : "<none>";
}

TEST(Identify, EdgeCases) {
  // 4 magic bytes plus 26 filler bytes put the name at offset 30, where a ZIP local header keeps
  // its file name. The expected answer is still ZIP, so the folder name must not turn the result
  // into JAR.
  std::string jar = bytes({0x50, 0x4B, 0x03, 0x04}) + std::string(26, 'x') + "META-INF/";
  // The magic ends at 65588 + 9 = 65597, so it is wholly inside this 65600-byte string, yet the
  // expected answer is no type. The long run of zeros in front of it must not match a row either.
  std::string reiser(65600, '\0');
  reiser.replace(65588, 9, "ReIsEr2Fs");
  std::string tar(1024, '\0');
  // The literal is split because "\000" would be read as one octal escape. Split, it is "ustar", a
  // NUL and two zero digits, 8 bytes in all, and the explicit length keeps the NUL from ending the
  // string.
  tar.replace(257, 8, std::string("ustar\0" "00", 8));
  struct Case {
    const char* name;
    // A head given as a plain literal ends at its first NUL, so the xar case is just the four
    // bytes "xar!". When bytes after a zero matter, build the head with bytes() or pass an
    // explicit length, as the wim case does.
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
  for (const auto& c : cases) EXPECT_EQ(typeOf(c.head), c.type) << c.name;

  // The head is a temporary that is gone once this statement ends, so the row returned must live
  // in the table and not depend on the text that was searched.
  const auto* quantum = formats::IdentifyHead(bytes({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33}));
  ASSERT_TRUE(quantum);
  EXPECT_EQ(quantum->Cat, "archive");
  const auto* xar = formats::IdentifyHead("xar!");
  ASSERT_TRUE(xar);
  EXPECT_EQ(xar->Desc, "eXtensible ARchive");
}

// Identification must answer as a plain pass over every row would: the
// longest magic that matches, the first row among equal lengths. Each row's
// magic is tried at its offset alone, cut short by a byte, and behind the
// magic of every other row that fits before it, over filler that matches
// nothing and filler that is all ones.
TEST(Identify, AgreesWithAPassOverEveryRow) {
  const auto& rows = formats::signatureTable();
  // The referee: slow but simple enough to check by eye. It returns a pointer into the same table,
  // so its answer can be compared directly with that of IdentifyHead.
  auto byEveryRow = [&](std::string_view head) -> const formats::Signature* {
    // Both sides must see the same window; without this cut the referee could find a magic beyond
    // the part of a head that identification looks at.
    head = head.substr(0, std::min(head.size(), formats::kIdentifyHead));
    const formats::Signature* best = nullptr;
    for (const auto& r : rows) {
      // Using <= keeps the earlier row on a tie: after a 4-byte match, another 4-byte match is
      // passed over and a 5-byte one replaces it.
      if (best && r.Magic.size() <= best->Magic.size()) continue;
      // A magic that would run past the end cannot match. The test must also come before substr,
      // which throws when the start lies beyond the end of the view.
      if (static_cast<uint64_t>(r.Offset) + r.Magic.size() > head.size()) continue;
      if (head.substr(static_cast<size_t>(r.Offset), r.Magic.size()) == r.Magic) best = &r;
    }
    return best;
  };
  auto name = [](const formats::Signature* s) { return s ? s->Type + " / " + s->Desc : std::string("<none>"); };
  // Counts the heads tried, so that the test cannot pass merely because the loops skipped nearly
  // everything.
  size_t heads = 0;
  for (char fill : {'\x07', '\xFF'}) {
    for (const auto& r : rows) {
      const size_t end = static_cast<size_t>(r.Offset) + r.Magic.size();
      // A row that ends beyond the window can never be found from a head, so there is nothing to
      // build for it.
      if (end > formats::kIdentifyHead) continue;
      std::string head(end + 16, fill);
      head.replace(static_cast<size_t>(r.Offset), r.Magic.size(), r.Magic);
      // For a 4-byte magic at offset 0 these are heads of 20, 3 and 4 bytes: with filler behind
      // it, one byte short, and ending exactly with the magic. The last two catch an end-of-head
      // test that is off by one.
      std::vector<std::string> tried = {head, head.substr(0, end - 1), head.substr(0, end)};
      for (const auto& other : rows) {
        // Only magics at offset 0 that end before this row's own magic are laid in front, so
        // neither overwrites the other. Rows at offset 0 get no pairs, since no magic is empty; a
        // row at offset 385 is paired with every magic at offset 0, none being longer than 159
        // bytes.
        if (other.Offset != 0 || other.Magic.size() > static_cast<size_t>(r.Offset)) continue;
        std::string both = head;
        both.replace(0, other.Magic.size(), other.Magic);
        tried.push_back(std::move(both));
      }
      for (const auto& h : tried) {
        ++heads;
        // Compares row addresses, not type names, so picking the wrong one of two rows with the
        // same Type also fails.
        ASSERT_EQ(formats::IdentifyHead(h), byEveryRow(h))
            << r.Type << " at " << r.Offset << ": " << name(formats::IdentifyHead(h)) << " vs "
            << name(byEveryRow(h));
      }
    }
  }
  // Each row inside the window adds at least three heads for each of the two fillers, so this
  // bound fails only when a large part of the table was skipped.
  EXPECT_GT(heads, 2 * rows.size());
}

TEST(Identify, ReadsTheFileHead) {
  kelt_test::TempDir dir;
  dir.write("g", bytes({0x1F, 0x8B, 0x08}));
  dir.write("e", "");
  const auto* g = formats::Identify(dir / "g");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Type, "GZIP");
  // An empty file and a missing one give the same null answer; a caller cannot tell them apart
  // from this result.
  EXPECT_FALSE(formats::Identify(dir / "e"));
  EXPECT_FALSE(formats::Identify(dir / "missing"));
}

TEST(SignatureTable, ShapeOfTheRows) {
  const auto& rows = formats::signatureTable();
  // Exactly one stored row (the all-zero tar block) is dropped on loading.
  EXPECT_EQ(formats::storedSignatureCount(), rows.size() + 1);
  // A closed list: a row with a new or misspelt category fails until the name is added here.
  const std::set<std::string> cats = {"archive",    "audio",    "binary",  "compressed",         "config",
                                      "crypto",     "database", "datafile", "executable",        "filesystem",
                                      "firmware",   "image",    "installer", "link",             "package",
                                      "portableExecutable", "project", "script", "text", "video"};
  size_t emptyTypes = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_TRUE(cats.count(r.Cat)) << r.Type << " " << r.Cat;
    // An empty magic would equal the empty slice of any head long enough to reach its offset, and
    // so match nearly everything.
    EXPECT_FALSE(r.Magic.empty());
    if (r.Type.empty()) ++emptyTypes;
    if (i > 0) {
      const auto& p = rows[i - 1];
      // Stored order: longer magics first, then smaller offsets.
      bool ordered = p.Magic.size() > r.Magic.size() ||
                     (p.Magic.size() == r.Magic.size() && p.Offset <= r.Offset);
      // Because of this order, the first row that matches in a walk from the top is already the
      // longest match, and among equal lengths the one with the smallest offset.
      EXPECT_TRUE(ordered) << "row " << i << " " << r.Type;
    }
  }
  EXPECT_LE(emptyTypes, 2u);
  EXPECT_EQ(rows.front().Magic.size() >= rows.back().Magic.size(), true);
  // Lengths never grow down the table, so the last row holds the shortest magic: one byte.
  EXPECT_EQ(rows.back().Magic.size(), 1u);
}

// The type names the table may use, each with the number of rows that
// carry it (445 stored rows in all), and the category counts over the
// loaded rows. A row added under a new name or past these counts is a
// mistake in the table.
TEST(SignatureTable, TypesAndCategoriesStayWithinTheirCounts) {
  // For most names the number is a ceiling, not an exact count; only the names in the shorter list
  // further down must reach it.
  const std::map<std::string, int> typeCounts = {
      {"DAT", 10},
      {"PLT", 1},
      {"INI", 5},
      {"TBL", 1},
      {"VMSG", 1},
      {"SLN", 1},
      {"PGP", 1},
      {"BIN", 82},
      {"PEM", 1},
      {"CERT", 2},
      {"IPS/PKG", 1},
      {"LNK", 1},
      {"PKCS7 Certificate", 1},
      {"ASF", 1},
      {"CONF", 3},
      {"DB", 2},
      {"Java Manifest Format", 1},
      {"MSInfo", 1},
      {"PDB", 1},
      {"PS1", 1},
      {"SRC", 1},
      {"SYM", 1},
      {"IMG", 15},
      {"RAR", 3},
      {"INF", 6},
      {"DEB", 1},
      {"VDI", 2},
      {"JFIF", 2},
      {"LINUX OS", 2},
      {"JSON", 2},
      {"Visual Studio Template", 1},
      {"COFF", 3},
      {"NAR", 1},
      {"NIB", 1},
      {"PPD", 1},
      {"XPS", 1},
      {"YAFFS2", 5},
      {"COFFAR", 1},
      {"LCF", 1},
      {"LZO", 1},
      {"MIB", 1},
      {"PJL", 1},
      {"RAK", 1},
      {"ZIP", 5},
      {"", 2},
      {"CAR", 1},
      {"CSR", 2},
      {"DOS SZDD", 1},
      {"HTML", 2},
      {"ISS", 4},
      {"LIB", 1},
      {"MDB", 1},
      {"MS SDI", 1},
      {"MSI", 2},
      {"Microsoft Quantum", 1},
      {"NVS", 2},
      {"ODM", 1},
      {"OLE/SPSS", 1},
      {"OLECF", 1},
      {"PAK", 1},
      {"PNG", 1},
      {"SFW", 2},
      {"VHD", 1},
      {"VHDX", 1},
      {"WIM", 2},
      {"WLT", 1},
      {"Windows Repository", 1},
      {"Windows Update", 1},
      {"XML", 5},
      {"ipkg", 1},
      {"EXFAT", 1},
      {"NTFS", 1},
      {"MOV", 1},
      {"MP4", 3},
      {"LFS", 3},
      {"FAT16", 2},
      {"FAT12", 1},
      {"IOSXE", 1},
      {"FAT32", 1},
      {"TAR", 7},
      {"GPT", 1},
      {"BTRFS", 1},
      {"DIAG", 1},
      {"H", 1},
      {"PHF", 2},
      {"Registry", 2},
      {"XZ", 1},
      {"7-ZIP", 1},
      {"DCM/PKG", 1},
      {"GIF87a", 1},
      {"GIF89a", 1},
      {"MAT", 1},
      {"RTF", 1},
      {"TXT", 1},
      {"VSREG7", 1},
      {"WinZip", 2},
      {"ASCII STL", 1},
      {"CPIO", 1},
      {"CSYS", 2},
      {"DLL", 1},
      {"HLP", 2},
      {"LZMA", 9},
      {"MFL", 1},
      {"MySQL", 1},
      {"PDF", 1},
      {"TTF", 2},
      {"plist", 1},
      {"ISO9660", 3},
      {"UDF/ISO", 1},
      {"32bit Mach-O Binary", 1},
      {"64bit Mach-O Binary", 1},
      {"ACL", 1},
      {"ADM", 1},
      {"ASX", 1},
      {"BDL", 1},
      {"CAB", 2},
      {"CHM", 1},
      {"CRX", 1},
      {"DEX", 1},
      {"DOS", 1},
      {"DTB", 1},
      {"DWZ", 1},
      {"Dynamics NAV Extension", 1},
      {"ELF", 1},
      {"EPS", 1},
      {"EXIF", 2},
      {"FLB", 1},
      {"FWL", 1},
      {"ICO", 1},
      {"IDP", 7},
      {"IMG0", 1},
      {"IPKG", 1},
      {"JAR", 1},
      {"JFM", 1},
      {"JPEG", 2},
      {"Java Class/Mach-O FAT Binary", 1},
      {"Kindle Update", 1},
      {"LZIP", 1},
      {"MAR", 1},
      {"MZIP", 1},
      {"MZP", 1},
      {"NLT", 1},
      {"NPK", 1},
      {"NT Registry Hive", 1},
      {"OGG", 1},
      {"P7X", 1},
      {"PCAP", 3},
      {"PKG", 1},
      {"PRI", 1},
      {"PSD", 1},
      {"QCOW", 1},
      {"QED", 1},
      {"RDB", 1},
      {"REG", 1},
      {"RIFF", 1},
      {"RNC", 1},
      {"RPM", 1},
      {"RTL", 1},
      {"STL", 1},
      {"SVG", 1},
      {"SquashFS", 5},
      {"TIB", 2},
      {"TIFF", 2},
      {"TRX", 2},
      {"UBI", 1},
      {"UBIFS", 1},
      {"UTF-32", 2},
      {"VMDK", 1},
      {"WASM", 1},
      {"WDP", 1},
      {"WMF", 1},
      {"XAR", 2},
      {"ZIM", 1},
      {"ZSTD", 8},
      {"_P", 1},
      {"AOT", 1},
      {"LINUX KERNEL", 8},
      {"PA30", 1},
      {"RES", 1},
      {"RESB", 1},
      {"RESD", 1},
      {"RESO", 1},
      {"RESQ", 1},
      {"REST", 1},
      {"RESW", 1},
      {"RESY", 1},
      {"RESZ", 1},
      {"EMF", 1},
      {"BZIP2", 1},
      {"KBD", 1},
      {"LZG", 1},
      {"MP3", 1},
      {"SWF", 3},
      {"UTF-8 Encoded", 1},
      {"XBF", 1},
      {"XNB", 1},
      {"ZPAQ", 1},
      {"ARJ", 1},
      {"BMP", 1},
      {"CAT", 1},
      {"CPIO/BIN", 1},
      {"DER", 1},
      {"GZIP", 1},
      {"JEPG", 1},
      {"JFFS2", 4},
      {"MO", 1},
      {"MZDOS", 2},
      {"QNX", 2},
      {"SREC", 10},
      {"Script", 1},
      {"UTF-16", 2},
      {"ZLIB", 3},
      {"MBR", 1},
      {"NILFS2", 1},
      {"EXT", 1},
      {"DFS", 1},
      {"IHEX", 1},
      {"OBJ", 1},
  };
  // Checks the list above against itself: changing one count without adjusting another, or the
  // total, fails here before the table is looked at.
  int published = 0;
  for (const auto& [type, n] : typeCounts) published += n;
  EXPECT_EQ(published, 445);
  EXPECT_LE(formats::storedSignatureCount(), 445u);

  std::map<std::string, int> seen;
  for (const auto& r : formats::signatureTable()) ++seen[r.Type];
  // The counts are for stored rows, but the loaded table lacks the all-zero tar block. Six loaded
  // TAR rows plus this one give the 7 listed.
  ++seen["TAR"];  // the dropped row
  for (const auto& [type, n] : seen) {
    auto it = typeCounts.find(type);
    // Has to stop the test, because the next line reads through the iterator.
    ASSERT_NE(it, typeCounts.end()) << "type not in the vocabulary: " << type;
    EXPECT_LE(n, it->second) << type;
  }
  // Names whose every row is in the table.
  for (const char* full : {"ZIP", "TAR", "ZSTD", "SquashFS", "ISO9660", "XML", "MP4", "PCAP", "SWF", "ZLIB", "CAB", "XAR",
                           "WIM", "TIFF", "UTF-16", "UTF-32", "CSR", "CERT", "VDI", "MZDOS", "TTF", "JFIF", "JPEG",
                           "Registry", "RAR", "HTML"})
    EXPECT_EQ(seen[full], typeCounts.at(full)) << full;

  // These limits are for the loaded rows, so the dropped tar block is not added back here as it
  // was for the types.
  const std::map<std::string, int> catCounts = {
      {"firmware", 101}, {"datafile", 75}, {"binary", 58},   {"filesystem", 48}, {"archive", 46},
      {"image", 24},     {"compressed", 21}, {"text", 21},   {"config", 14},     {"crypto", 7},
      {"installer", 7},  {"video", 6},     {"script", 4},
  };
  std::map<std::string, int> cats;
  for (const auto& r : formats::signatureTable()) ++cats[r.Cat];
  for (const auto& [cat, n] : cats) {
    auto it = catCounts.find(cat);
    // A category without an entry of its own, such as audio or link, may have at most two rows.
    EXPECT_LE(n, it == catCounts.end() ? 2 : it->second) << cat;
  }
  int atZero = 0;
  int64_t maxOffset = 0;
  for (const auto& r : formats::signatureTable()) {
    atZero += r.Offset == 0;
    maxOffset = std::max(maxOffset, r.Offset);
    EXPECT_LE(r.Magic.size(), 159u) << r.Type;
  }
  EXPECT_LE(atZero, 352);
  // Exact, unlike the ceilings around it: the farthest magic is the Btrfs one, whose row is looked
  // up in the next test. Moving it, or adding a row beyond it, changes how far into a file the
  // table reaches.
  EXPECT_EQ(maxOffset, 65600);
}

// Looks up single rows by magic, offset, type and description together, since a type such as TAR
// or ZIP is shared by several rows.
TEST(SignatureTable, TellingRows) {
  struct Case {
    std::string type, desc, cat;
    std::string magic;
    int64_t offset;
    // Whether the magic alone is strong enough evidence of a container. Among these cases, magics
    // of two or three bytes are not, and those of four bytes or more are, whatever their category.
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
    const formats::Signature* hit = nullptr;
    for (const auto& r : formats::signatureTable())
      if (r.Magic == c.magic && r.Offset == c.offset && r.Type == c.type && r.Desc == c.desc) hit = &r;
    // Stops here when the row is absent, because the checks below read through the pointer.
    ASSERT_TRUE(hit) << c.type << " " << c.desc;
    EXPECT_EQ(hit->Cat, c.cat) << c.type;
    EXPECT_EQ(hit->confidentContainer(), c.confident) << c.type << " " << c.desc;
  }
  int zstd = 0;
  for (const auto& r : formats::signatureTable()) zstd += r.Type == "ZSTD";
  EXPECT_EQ(zstd, 8);
}

// Covers files whose name and bytes agree, disagree, or say nothing. The wording tells which of
// the two answered: x.img is recognised by its bytes, while x.wim, holding unknown bytes, gets the
// reason that belongs to its suffix.
TEST(Verdicts, SealedByContent) {
  archive::RegisterReaders();
  kelt_test::TempDir dir;
  dir.write("x.bin", bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}));
  // The explicit length keeps the three zeros of the magic; without it the string would go from
  // "MSWIM" straight to "rest".
  dir.write("x.img", std::string("MSWIM\0\0\0", 8) + "rest");
  dir.write("x.exe", "MZ\x90\0 a program");
  // Pairs with x.exe: there the MZ bytes are recognised and no reason is given, here the bytes say
  // nothing and the .exe suffix supplies one.
  dir.write("y.exe", "nothing known");
  dir.write("x.dmg", "koly-less bytes");
  dir.write("x.wim", "unknown bytes");
  dir.write("x.data", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24, 0}));
  dir.write("x.gz", bytes({0x1F, 0x8B, 8, 0}));
  dir.write("control", "Package: foo\nVersion: 1\n");
  dir.write("notes.txt", "plain words");
  // An LZMA header: one property byte, the dictionary size 00 00 80 00 in little-endian order,
  // which is 0x00800000 or 8 MiB, then eight 0xFF bytes for an unknown unpacked size. The last
  // zero is the first byte of the stream. The 8 MiB shows up again in the reason expected for
  // lzma.bin.
  const std::string lzmaHeader = bytes({0x5D, 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0});
  dir.write("x.lzma", lzmaHeader);
  dir.write("x.tar.lzma", lzmaHeader);
  dir.write("lzma.bin", lzmaHeader);
  struct Case {
    const char* name;
    // No value means the file is not sealed; otherwise this is the exact text given as the reason.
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
      // Named for a registered decoder, an LZMA header is decoded; under
      // another name it is only recognised.
      {"x.lzma", std::nullopt},
      {"x.tar.lzma", std::nullopt},
      {"lzma.bin", "the LZMA, LZMA (dictionary 8 MiB) format"},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::SealedByContent(dir / c.name, c.name), c.reason) << c.name;
  // Registered suffixes and decoders are never sealed by suffix.
  EXPECT_EQ(formats::Sealed("a.7z"), std::nullopt);
  // Sealed gets only a name, and no such files were written, so these answers rest on the suffix
  // alone. SETUP.EXE shows that letter case does not matter.
  EXPECT_EQ(formats::Sealed("a.tar.zst"), std::nullopt);
  EXPECT_EQ(formats::Sealed("SETUP.EXE"), "an installer executable");
}

TEST(Verdicts, HoldsFiles) {
  archive::RegisterReaders();
  kelt_test::TempDir dir;
  // The suffix is enough: the bytes are no ZIP, yet the file is expected to count as holding
  // files.
  dir.write("x.zip", "not a zip");
  dir.write("blob", bytes({0x28, 0xB5, 0x2F, 0xFD, 0}));
  dir.write("gz", bytes({0x1F, 0x8B, 8, 0}));
  dir.write("text", "hello");
  EXPECT_TRUE(formats::holdsFiles(dir / "x.zip", "x.zip"));
  // Here the name has no suffix, so the answer has to come from the four-byte Zstandard magic.
  EXPECT_TRUE(formats::holdsFiles(dir / "blob", "blob"));
  EXPECT_FALSE(formats::holdsFiles(dir / "gz", "gz"));  // two bytes of magic are no confident container
  EXPECT_FALSE(formats::holdsFiles(dir / "text", "text"));
  // The file does not exist, so a known suffix must settle the question without a successful read.
  EXPECT_TRUE(formats::holdsFiles(dir / "missing.cab", "missing.cab"));
  EXPECT_TRUE(formats::hasOpenableSuffix("A.TAR.GZ"));
  // An xz decoder is registered, but being able to decompress a stream does not make its suffix an
  // openable one.
  EXPECT_FALSE(formats::hasOpenableSuffix("a.tar.xz"));
}

// Compares the whole list, order included. Giving one of these formats a reader, or moving it,
// means changing this list as well.
TEST(Verdicts, MissingFormatsInOrder) {
  archive::RegisterReaders();
  std::vector<std::string> names;
  for (const auto& p : formats::MissingFormats()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"InstallShield", "NSIS installer", "DMG and HFS+", "WIM", "cramfs",
                                             "jffs2", "ubifs"}));
}

}  // namespace

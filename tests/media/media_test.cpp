/*
 * Feeds hand-built byte strings to the checks that decide whether a file is well-formed media, a
 * catalog, a PDF or a signed executable. The builder functions lay out just the fields a parser
 * needs, with sizes and offsets as parameters, so one changed number turns a good file into a bad
 * one. Tables of cases then pair each string with the expected answer.
 */
#include "media/media.h"

#include <string>

#include <gtest/gtest.h>

#include "binary/sign.h"
#include "platform/reader.h"

namespace media {
namespace {

using namespace std::string_literals;

// Highest byte first, so 13 becomes 00 00 00 0D. The conversion to char keeps the low eight bits
// of each shifted value.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }

// An 8-byte signature, then chunks of length, type, data and checksum. The header chunk takes 4 +
// 4 + 13 + 4 = 25 bytes, so cutting at 33 removes exactly the IEND chunk. The checksums are plain
// text, so a file passes without correct ones.
std::string png() {
  std::string d = "\x89PNG\r\n\x1a\n"s;
  d += be32(13) + "IHDR" + std::string(13, '\1') + "crc!";
  d += be32(0) + "IEND" + "crc!";
  return d;
}

// A font whose furthest table ends at byte 101.
std::string sfnt(size_t total) {
  // The s suffix keeps the zero bytes that a plain literal would end at. The header is 12 bytes
  // and its one table record 16, so the table starts at 28 and runs 73 bytes to 101. Rounded up to
  // a multiple of four that is 104, hence 101 and 104 pass while 102 and 105 fail.
  std::string d = "\x00\x01\x00\x00"s + be16(1) + std::string(6, '\0');
  d += "head" + be32(0) + be32(28) + be32(101 - 28);
  d.resize(total, '\0');
  return d;
}

// A 6-byte header and two 16-byte entries end at 38, where the first image begins. With sizes of
// 10 the images fill 38 to 48 and 48 to 58. A second offset of 40 falls inside the first image,
// and a total of 60 leaves two bytes that belong to neither.
std::string ico(uint32_t off1, uint32_t size1, uint32_t off2, uint32_t size2, size_t total) {
  std::string d = "\0\0\1\0"s + le16(2);
  d += std::string(8, '\0') + le32(size1) + le32(off1);
  d += std::string(8, '\0') + le32(size2) + le32(off2);
  d.resize(total, '\0');
  return d;
}

// Seven 4-byte fields make 28 bytes, and both string tables are said to start there. With a count
// of 0 that is complete; with 1 the tables would lie past the end.
std::string mo(uint32_t count) {
  return le32(0x950412DE) + le32(0) + le32(count) + le32(28) + le32(28) + le32(0) + le32(0);
}

TEST(DataFiles, WellFormednessTable) {
  struct Case {
    const char* name;
    std::string data;
    bool valid;
  } cases[] = {
      {"png", png(), true},
      {"png with a byte after IEND", png() + "x", false},
      {"png without IEND", png().substr(0, 33), false},
      {"jpeg", "\xff\xd8\xff\xe0 body \xff\xd9"s, true},
      {"jpeg cut short", "\xff\xd8\xff\xe0 body"s, false},
      {"gif", "GIF89a....;"s, true},
      {"gif without trailer", "GIF87a...."s, false},
      {"bmp", "BM" + le32(10) + "xxxx", true},
      {"bmp wrong size", "BM" + le32(11) + "xxxx", false},
      {"ico", ico(38, 10, 48, 10, 58), true},
      {"ico second image inside the first", ico(38, 10, 40, 10, 58), false},
      {"ico with trailing bytes", ico(38, 10, 48, 10, 60), false},
      {"icns", "icns" + be32(12) + "abcd", true},
      {"webp", "RIFF" + le32(8) + "WEBPVP8 ", true},
      {"woff", "wOFF" + be32(0) + be32(12), true},
      {"font ending at 101", sfnt(101), true},
      {"font padded to 104", sfnt(104), true},
      {"font with 102 bytes", sfnt(102), false},
      {"font with 105 bytes", sfnt(105), false},
      {"text", "hello", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validMedia(c.data), c.valid) << c.name;
}

TEST(DataFiles, CatalogsAndPDF) {
  EXPECT_TRUE(validMO(mo(0)));
  EXPECT_EQ(mo(0).size(), 28u);
  EXPECT_FALSE(validMO(mo(1)));  // tables past the end
  EXPECT_FALSE(validMO("not a catalog at all, nope"));
  EXPECT_TRUE(validPDF("%PDF-1.7\n...\n%%EOF\n"));
  // The last %%EOF is the one that counts: line ends and a zero byte may follow it, and junk after
  // an earlier one does no harm.
  EXPECT_TRUE(validPDF("%PDF-1.7\n%%EOF junk\n%%EOF\r\n\0"s));
  EXPECT_FALSE(validPDF("%PDF-1.7\n%%EOF\nx"));
  EXPECT_FALSE(validPDF(std::string(1024, ' ') + "%PDF-1.7\n%%EOF"));
}

TEST(DataFiles, VerdictsByName) {
  EXPECT_TRUE(readsAsData("x.mo", mo(0), mo(0)).ok);
  EXPECT_EQ(readsAsData("x.MO", "junk", "junk").reason,
            "it is named like a translation catalog but does not parse as one");
  EXPECT_EQ(readsAsData("a/b.pdf", "x", "x").reason, "it is named like a PDF but does not parse as one");
  std::string cut = "\xff\xd8\xff\xe0 body"s;
  EXPECT_EQ(readsAsData("cut.jpg", cut, cut).reason,
            "it is named like a picture or font but does not parse as one");
  // The content has to parse as a known picture or font, not as the kind its name promises, so a
  // GIF named .png passes.
  DataVerdict gifAsPng = readsAsData("x.png", "GIF89a....;", "GIF89a....;");
  EXPECT_TRUE(gifAsPng.ok);
  EXPECT_TRUE(isDataFile("Logo.PNG"));
  EXPECT_TRUE(isDataFile("po/de.gmo"));
  EXPECT_FALSE(isDataFile("main.c"));
  EXPECT_TRUE(loadsAsCode("models/weights.pt"));
  EXPECT_TRUE(loadsAsCode("__pycache__/x.cpython-311.pyc"));
  EXPECT_FALSE(loadsAsCode("notes.txt"));
}

std::string pe(uint16_t magic, uint32_t dirs, uint32_t certSize) {
  std::string d(512, '\0');
  d[0] = 'M';
  d[1] = 'Z';
  uint32_t e = 128;
  d.replace(60, 4, le32(e));
  d.replace(e, 4, "PE\0\0"s);
  d.replace(e + 24, 2, le16(magic));
  // The optional header starts 24 bytes after the PE signature begins, and the directory count
  // lies 92 bytes into it for PE32 (0x10B) and 108 for PE32+, giving 116 and 132.
  uint32_t countAt = magic == 0x10B ? e + 116 : e + 132;
  d.replace(countAt, 4, le32(dirs));
  // Directory entries of 8 bytes follow the 4-byte count. The certificate entry has index 4, so
  // its size field is at 4 + 32 + 4 = 40. With a count of 4 that entry is not part of the table.
  d.replace(countAt + 40, 4, le32(certSize));
  return d;
}

std::string macho(uint32_t sigSize) {
  std::string d = "\xcf\xfa\xed\xfe"s + std::string(12, '\0') + le32(2) + std::string(12, '\0');
  // A reader has to step over this 16-byte command by its stated size to reach the signature
  // command.
  d += le32(1) + le32(16) + std::string(8, '\0');      // some other command
  d += le32(29) + le32(16) + le32(0) + le32(sigSize);  // the signature command
  return d;
}

std::string fat(uint32_t slices) {
  std::string d = "\xca\xfe\xba\xbe"s + be32(slices);
  // All slices point at offset 4096, where a single Mach-O is placed. Even 65 entries of 20 bytes
  // end at 1308, so the padding never cuts the header.
  for (uint32_t i = 0; i < slices; i++) d += be32(7) + be32(3) + be32(4096) + be32(0) + be32(12);
  d.resize(4096, '\0');
  return d + macho(64);
}

// A Java class file of version 52 (Java 8) starts like a fat header of 52
// slices; what lies at the first "slice" is no Mach-O header.
std::string javaClass() {
  // Keeps the header and padding but drops the Mach-O, so this differs from fat(52) just in what
  // lies at 4096.
  std::string d = fat(52).substr(0, 4096);
  // Laid out like a 32-bit Mach-O header and its commands, but for the magic.
  d += "\x0a\x00\x1b\x07"s + std::string(12, '\0') + le32(2) + std::string(8, '\0');
  d += le32(1) + le32(16) + std::string(8, '\0');
  d += le32(29) + le32(16) + le32(0) + le32(64);
  return d;
}

TEST(CodeSignature, StructureOnly) {
  struct Case {
    const char* name;
    std::string data;
    bool is_signed;
  } cases[] = {
      {"pe32 with certificate table", pe(0x10B, 16, 1024), true},
      {"pe32+ with certificate table", pe(0x20B, 16, 1024), true},
      {"pe with empty certificate table", pe(0x20B, 16, 0), false},
      {"pe with too few directories", pe(0x20B, 4, 1024), false},
      {"pe with unknown magic", pe(0x107, 16, 1024), false},
      {"macho signed", macho(64), true},
      {"macho with empty signature", macho(0), false},
      {"fat with one slice", fat(1), true},
      {"fat with 65 slices", fat(65), false},
      {"fat with 52 slices", fat(52), true},
      {"java class file", javaClass(), false},
      {"too short", "MZ", false},
      {"text", "#!/bin/sh\n", false},
  };
  for (const auto& c : cases) {
    platform::StringReader r(c.data);
    EXPECT_EQ(binary::SignedFromFile(r), c.is_signed) << c.name;
  }
}

}  // namespace
}  // namespace media

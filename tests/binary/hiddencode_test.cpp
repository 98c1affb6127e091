// Hidden code and the ELF and PE header readers under it: what each reader
// accepts and rejects, built from small hand-made headers.
#include "binary/hiddencode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binary/binary.h"
#include "binary/elf.h"
#include "binary/pe.h"
#include "support/bytes.h"

namespace binary {
namespace {

using platform::StringReader;
using testsupport::put16;
using testsupport::put32;
using testsupport::put64;


// A little-endian ELF64 file of the given type; with sections it carries a
// null section and its section-name table.
std::string elf64(uint16_t type, bool sections) {
  std::string b(64, '\0');
  // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
  // the E of ELF is one. The last three bytes are class 2 (64-bit), data 1 (little-endian) and
  // version 1.
  std::memcpy(b.data(), "\x7F" "ELF\x02\x01\x01", 7);
  put16(b, 16, type);
  put16(b, 18, 62);
  put32(b, 20, 1);
  put16(b, 52, 64);
  put16(b, 54, 56);
  put16(b, 58, 64);
  if (!sections) return b;
  // The explicit length 11 keeps the embedded NULs: one leading NUL, nine letters and dot, one
  // closing NUL. The table must open with a NUL so that name offset 0, used by the null section,
  // reads as an empty name.
  const std::string names = std::string("\0.shstrtab\0", 11);
  const size_t strAt = b.size();
  b += names;
  const size_t shoff = b.size();
  // Two 64-byte headers follow the names, so with sections the file is 64 + 11 + 128 = 203 bytes.
  // Header 0 starts at 75 and header 1 at 139; the spoilers in the reader test reach them as size
  // - 128 and size - 64, so nothing may be appended after them.
  b.resize(shoff + 128, '\0');
  put32(b, shoff + 64, 1);                  // name
  put32(b, shoff + 64 + 4, 3);              // SHT_STRTAB
  put64(b, shoff + 64 + 24, strAt);         // offset
  put64(b, shoff + 64 + 32, names.size());  // size
  put64(b, 40, shoff);
  put16(b, 60, 2);
  put16(b, 62, 1);
  return b;
}

// A PE32+ file with one section and a full optional header.
std::string pe64() {
  std::string b(64, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 60, 64);
  b += std::string("PE\0\0", 4);
  const size_t coff = 68;
  b.resize(coff + 20, '\0');
  put16(b, coff, 0x8664);
  put16(b, coff + 2, 1);
  // The optional header size has to match the directory count written below: 112 fixed bytes plus
  // 16 directories of 8 bytes make 240.
  put16(b, coff + 16, 240);
  const size_t opt = coff + 20;
  b.resize(opt + 240, '\0');
  put16(b, opt, 0x20b);
  put32(b, opt + 108, 16);
  // The section header starts at 88 + 240 = 328 and ends the file at 368. The PE tests patch
  // fields by these literal offsets, so a change of layout here must be carried over to them.
  const size_t sec = opt + 240;
  b.resize(sec + 40, '\0');
  std::memcpy(b.data() + sec, ".text", 5);
  return b;
}

bool hidden(const std::string& bytes) { return HiddenCode(StringReader(bytes)); }

TEST(HiddenCode, ELFPrograms) {
  EXPECT_TRUE(hidden(elf64(elf::kTypeExec, false))) << "an executable without section headers";
  EXPECT_TRUE(hidden(elf64(elf::kTypeDyn, false)));
  EXPECT_FALSE(hidden(elf64(elf::kTypeExec, true)));
  EXPECT_FALSE(hidden(elf64(elf::kTypeRel, false))) << "an object file without sections";
  std::string badVersion = elf64(elf::kTypeExec, false);
  put32(badVersion, 20, 2);
  // ELF and PE differ here: an ELF header that fails to parse gives false, while a PE file whose
  // signature is in place but whose headers fail gives true.
  EXPECT_FALSE(hidden(badVersion)) << "a rejected header is not hidden code";
  EXPECT_FALSE(hidden("\x7F" "EL"));
}

TEST(ELFReader, RejectsWhatItCannotTrust) {
  auto f = elf::Read(StringReader(elf64(elf::kTypeExec, true)));
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->sections.size(), 2u);
  EXPECT_EQ(f->sections[1].name, ".shstrtab");

  struct {
    const char* name;
    void (*spoil)(std::string&);
  } cases[] = {
      {"class", [](std::string& b) { b[4] = 3; }},
      {"byte order", [](std::string& b) { b[5] = 0; }},
      {"section table past the end", [](std::string& b) { put64(b, 40, 1u << 30); }},
      {"string table index outside", [](std::string& b) { put16(b, 62, 5); }},
      {"entry size too small", [](std::string& b) { put16(b, 58, 10); }},
      {"name offset outside", [](std::string& b) { put32(b, b.size() - 64, 99); }},
      {"name table past the end", [](std::string& b) { put64(b, b.size() - 64 + 24, 1ull << 40); }},
      {"program headers past the end", [](std::string& b) { put16(b, 56, 4000); put64(b, 32, 64); }},
      {"sections without an offset", [](std::string& b) { put64(b, 40, 0); }},
      {"a huge count from section 0", [](std::string& b) {
         // With a header count of 0 and a section table present, ELF keeps the real count in the
         // size field of section 0. Here that claims 2^31 headers of 64 bytes in a 203-byte file.
         put16(b, 60, 0);
         put64(b, b.size() - 128 + 32, 1ull << 31);
       }},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so a rejection comes from that one change and not from an
    // earlier one.
    std::string b = elf64(elf::kTypeExec, true);
    c.spoil(b);
    EXPECT_FALSE(elf::Read(StringReader(b))) << c.name;
  }
}

TEST(ELFReader, ReadsARealProgram) {
  const std::filesystem::path p = "/bin/ls";
  if (!std::filesystem::exists(p)) GTEST_SKIP();
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  auto f = elf::Read(StringReader(bytes));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_GT(f->sections.size(), 5u);
  EXPECT_FALSE(hidden(bytes));
  EXPECT_TRUE(isELF(StringReader(bytes)));
}

TEST(HiddenCode, PEFiles) {
  EXPECT_TRUE(pe::Read(StringReader(pe64())));
  EXPECT_FALSE(hidden(pe64()));
  std::string longName = pe64();
  // A name of the form /4 is an offset into the COFF string table. Offsets count from the table's
  // 4-byte length field, so 4 is the first string. Copying five bytes also wipes all of ".text".
  std::memcpy(longName.data() + 88 + 240, "/4\0\0\0", 5);
  // The string table comes right after the symbols. The symbol count stays 0, so pointing the
  // symbol table at the current end, 368, puts the string table there too.
  put32(longName, 68 + 8, static_cast<uint32_t>(longName.size()));
  const std::string table = std::string(".debug_longname\0", 16);
  std::string len(4, '\0');
  // The stored length counts its own four bytes: 4 + 16 = 20.
  put32(len, 0, static_cast<uint32_t>(4 + table.size()));
  longName += len + table;
  auto named = pe::Read(StringReader(longName));
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->sections[0].name, ".debug_longname");
  // The file has grown to 388 bytes, so the pointer now names its very end and no length field is
  // left to read.
  put32(longName, 68 + 8, static_cast<uint32_t>(longName.size()));
  EXPECT_TRUE(hidden(longName)) << "a string table past the end of the file";

  std::string inconsistent = pe64();
  // 232 is 112 + 15 * 8, while the directory count still says 16.
  put16(inconsistent, 68 + 16, 232);  // one data directory short of the count it claims
  EXPECT_TRUE(hidden(inconsistent)) << "PE signature in place, headers broken";
  std::string cut = pe64();
  cut.resize(cut.size() - 10);
  EXPECT_TRUE(hidden(cut)) << "section table cut short";
  std::string badMagic = pe64();
  put16(badMagic, 88, 0x999);
  EXPECT_TRUE(hidden(badMagic));
  std::string relocs = pe64();
  // These two fields of the section header are the file offset and the count of its relocations;
  // 1000 entries at 2^30 lie far outside 368 bytes.
  put32(relocs, 88 + 240 + 24, 1u << 30);
  put16(relocs, 88 + 240 + 32, 1000);
  EXPECT_TRUE(hidden(relocs)) << "relocations past the end";
}

TEST(HiddenCode, NotPE) {
  std::string zero = pe64();
  // Offset 0 leads back to the MZ bytes, where no PE signature stands, so the file is not taken
  // for a broken PE.
  put32(zero, 60, 0);
  EXPECT_FALSE(looksLikePE(StringReader(zero)));
  EXPECT_FALSE(hidden(zero));
  std::string far = pe64();
  put32(far, 60, (1u << 20) + 1);
  EXPECT_FALSE(hidden(far));
  EXPECT_FALSE(hidden("MZ"));
  EXPECT_FALSE(hidden("plain text that is long enough to read sixty-four bytes from its start, really"));
}

TEST(BinarySeam, HeaderOnlyProgramIsCompiledWithUnreadImports) {
  const std::string bytes = elf64(elf::kTypeExec, true);
  StringReader r(bytes);
  auto facts = ReadBinary(r, static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(facts.compiled);
  ASSERT_EQ(facts.sections.size(), 2u);
  EXPECT_EQ(facts.sections[0].Name, "");
  EXPECT_EQ(facts.sections[1].Name, ".shstrtab");
  EXPECT_EQ(facts.sections[1].Size, 11);
  // The file holds just the null section and the name table, with no dynamic symbols. The missing
  // imports are reported as unread, which keeps them distinct from an import list that was read
  // and found empty.
  EXPECT_EQ(facts.unread, (std::vector<std::string>{"elf:imports"}));
  EXPECT_FALSE(CalledPowers(r, 0).ok);
  EXPECT_FALSE(LookedUpPowers(r, 0).ok);
}

}  // namespace
}  // namespace binary

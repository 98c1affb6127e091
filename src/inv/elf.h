// ELF header reader: the file header, the section header table and the
// section names, read through a random-access source with every offset and
// count checked against the file's size. The compiled-code reader builds on
// it (symbols, section contents); code-hidden asks only whether a program
// kept its section headers.
//
// A file is rejected (an error, never a crash) when:
//   - it is shorter than the 16 identification bytes or lacks 0x7F "ELF";
//   - its class is not 32- or 64-bit, its byte order not little or big
//     endian, or its identification version or header version is not 1;
//   - the file header is cut short;
//   - it has section headers but no section header offset, or its string
//     table index lies outside the section table;
//   - a program or section header entry is smaller than its class needs;
//   - the program header table or the section header table runs past the
//     end of the file (also through the extended count in section 0);
//   - the section-name table runs past the end of the file, or a section's
//     name offset lies outside it.
// A section's own contents are not read here, so a section that points past
// the end of the file is not a reason to reject the file.
#ifndef KELT_INV_ELF_H_
#define KELT_INV_ELF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/reader.h"

namespace inv::elf {

constexpr uint16_t kTypeRel = 1, kTypeExec = 2, kTypeDyn = 3, kTypeCore = 4;
constexpr uint32_t kSectionNoBits = 8;

struct SectionHeader {
  std::string name;
  uint32_t nameOffset = 0, type = 0, link = 0, info = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0, addralign = 0, entsize = 0;
};

struct File {
  bool is64 = false;
  bool bigEndian = false;
  uint8_t osabi = 0;
  uint16_t type = 0, machine = 0;
  uint64_t entry = 0, phoff = 0, shoff = 0;
  uint16_t phentsize = 0, phnum = 0, shentsize = 0;
  uint32_t shstrndx = 0;
  std::vector<SectionHeader> sections;  // in table order, the null entry included
};

// Whether the first 4 bytes read in full and are 0x7F "ELF".
bool hasMagic(const platform::ReaderAt& r);
platform::Result<File> Read(const platform::ReaderAt& r);

}  // namespace inv::elf

#endif  // KELT_INV_ELF_H_

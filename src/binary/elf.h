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
// A section's own contents are not read by Read, so a section that points
// past the end of the file is not a reason to reject the file. The readers
// of contents, symbols and dynamic values below never reject a file: they
// hand over fewer bytes or return an error of their own.
#ifndef KELT_BINARY_ELF_H_
#define KELT_BINARY_ELF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "binary/source.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace binary::elf {

constexpr uint16_t kTypeRel = 1, kTypeExec = 2, kTypeDyn = 3, kTypeCore = 4;
constexpr uint32_t kSectionSymtab = 2, kSectionDynamic = 6, kSectionNoBits = 8, kSectionDynsym = 11;
constexpr uint64_t kFlagAlloc = 0x2, kFlagExec = 0x4, kFlagCompressed = 0x800;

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

struct Symbol {
  std::string name;
  uint8_t info = 0, other = 0;
  uint16_t shndx = 0;
  uint64_t value = 0, size = 0;
};

// Whether the first 4 bytes read in full and are 0x7F "ELF".
bool hasMagic(const platform::ReaderAt& r);
platform::Result<File> Read(const platform::ReaderAt& r);

// A section's content as a program sees it, handed to sink: nothing for
// SHT_NOBITS; the decompressed bytes of a compressed section (SHF_COMPRESSED
// with a zlib or zstd header, or a ".zdebug" section beginning "ZLIB" and an
// 8-byte big-endian size), at most the size it declares; otherwise the
// stored bytes, cut at the end of the file. A header that cannot be read or
// names another method gives nothing; damage ends the content there.
// Returns the bytes handed over.
uint64_t Content(binary::Source& src, const File& f, const SectionHeader& s, const binary::Sink& sink);
// The content read whole, never more than the file's size.
std::string Data(binary::Source& src, const File& f, const SectionHeader& s);

// The first section with this name, or null.
const SectionHeader* SectionNamed(const File& f, std::string_view name);
// The first allocated section with stored bytes whose address range holds
// addr, or null.
const SectionHeader* SectionAt(const File& f, uint64_t addr);

// The symbols of the dynamic symbol table (SHT_DYNSYM) or of the symbol
// table (SHT_SYMTAB), in table order without the null entry; an error when
// the table is missing, empty or not whole entries, or its string table
// link is out of range. A name offset outside the string table gives "".
platform::Result<std::vector<Symbol>> DynamicSymbols(binary::Source& src, const File& f);
platform::Result<std::vector<Symbol>> Symbols(binary::Source& src, const File& f);

// The names of the dynamic symbol table, cut from its strings only when
// asked, so that a caller needing a few names of a large table pays for
// those few. Errors as DynamicSymbols.
class SymbolNames {
 public:
  // The symbols after the null entry.
  uint64_t Count() const;
  // The name of symbol k, 1 being the first after the null entry; "" for
  // k out of range or a name offset outside the string table.
  std::string_view Name(uint64_t k) const;
  // The names ImportedSymbols gives for the same table.
  std::vector<std::string> Imports() const;

 private:
  friend platform::Result<SymbolNames> DynamicSymbolNames(binary::Source& src, const File& f);
  std::string table_, strings_;
  uint64_t entry_ = 24;
  bool bigEndian_ = false;
};
platform::Result<SymbolNames> DynamicSymbolNames(binary::Source& src, const File& f);
// The names of the dynamic symbols that are undefined and of global
// binding (weak ones are not imports); an error as DynamicSymbols.
platform::Result<std::vector<std::string>> ImportedSymbols(binary::Source& src, const File& f);
// The values the dynamic section (SHT_DYNAMIC) records for tag, in order;
// an error when the file has no dynamic section.
platform::Result<std::vector<uint64_t>> DynamicValues(binary::Source& src, const File& f, int64_t tag);

}  // namespace binary::elf

#endif  // KELT_BINARY_ELF_H_

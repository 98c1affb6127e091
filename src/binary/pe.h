// PE header reader: the DOS stub's pointer, the COFF file header, the
// optional header with its data directories and the section table, read
// through a random-access source with every offset and count checked
// against the file's size. The compiled-code reader builds on it (imports,
// section contents); code-hidden asks only whether it reads at all.
//
// A file is rejected (an error, never a crash) when:
//   - it does not begin with "MZ", or the 4 bytes at the offset stored at 60
//     are not "PE" and two zero bytes;
//   - the COFF file header is cut short;
//   - it has a COFF symbol table whose symbols, or the string table after
//     them (its 4-byte length and its bytes), run past the end of the file;
//   - its optional header is 1 byte long, is cut short, is shorter than the
//     fixed part its magic calls for, has a magic other than PE32 (0x10b) or
//     PE32+ (0x20b), or its data directories do not fill the rest of it
//     exactly;
//   - the section table runs past the end of the file;
//   - a section's name is "/" and a number that does not read as one or
//     lies outside the string table;
//   - a section's relocations run past the end of the file.
// Section contents are not read by Read; the readers of contents and
// imports below never reject a file.
#ifndef KELT_BINARY_PE_H_
#define KELT_BINARY_PE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "binary/source.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace binary::pe {

struct DataDirectory {
  uint32_t address = 0, size = 0;
};

struct SectionHeader {
  std::string name;
  uint32_t virtualSize = 0, virtualAddress = 0, sizeOfRawData = 0, pointerToRawData = 0;
  uint32_t pointerToRelocations = 0, characteristics = 0;
  uint16_t numberOfRelocations = 0;
};

struct File {
  uint32_t peOffset = 0;
  uint16_t machine = 0, numberOfSections = 0, sizeOfOptionalHeader = 0, characteristics = 0;
  uint32_t pointerToSymbolTable = 0, numberOfSymbols = 0;
  bool hasOptionalHeader = false;
  bool pe32plus = false;
  uint64_t imageBase = 0;
  std::vector<DataDirectory> directories;
  std::vector<SectionHeader> sections;  // in table order
};

// The quick test: 64 bytes read at 0 beginning "MZ", a header offset from
// 1 to 1 MiB at 60, and "PE\0\0" there.
bool looksLikePE(const platform::ReaderAt& r);
platform::Result<File> Read(const platform::ReaderAt& r);

// Imports read per file at most, by name or by ordinal: a million import
// descriptors over one long thunk list would otherwise cost their product.
constexpr uint64_t kMaxImports = 65536;

// A section's raw data (its size of raw data from its pointer to raw data),
// handed to sink and cut at the end of the file; or read whole.
uint64_t RawData(binary::Source& src, const SectionHeader& s, const binary::Sink& sink);
std::string Data(binary::Source& src, const SectionHeader& s);

// The first section with this name, or null.
const SectionHeader* SectionNamed(const File& f, std::string_view name);

// The functions imported by name, each as "function:library", descriptors
// read up to the first whose lookup table address is 0 and imports by
// ordinal left out. No import directory, or none inside a section, gives
// none; a descriptor table or lookup table outside the section data is an
// error. Stops after kMaxImports thunk entries.
platform::Result<std::vector<std::string>> ImportedFunctions(binary::Source& src, const File& f);

// One function imported by name through the delay-load directory (data
// directory 13): the relative address of the slot its calls go through,
// which the loader's helper fills on the first call, and its names.
struct DelayImport {
  uint64_t slot = 0;
  std::string function, library;
};
// The delay-loaded functions, descriptors read up to the first that names
// no library, no slots and no names; imports by ordinal left out. Tables
// that lie outside the section data give none; stops after kMaxImports
// thunk entries.
std::vector<DelayImport> DelayImports(binary::Source& src, const File& f);

}  // namespace binary::pe

#endif  // KELT_BINARY_PE_H_

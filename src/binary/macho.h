// Mach-O reader: thin images (32- or 64-bit, either byte order) and fat
// files holding several, read through a file's budgeted source with every
// offset and count checked against the bytes there are. The compiled-file
// reader takes the sections and imported names from it; the call-site and
// run-time lookup readers take the symbols and the indirect symbol table.
//
// A thin image is rejected (an error, never a crash) when:
//   - it is shorter than its header (28 bytes, 32 for 64-bit) or does not
//     begin with FEEDFACE or FEEDFACF in either byte order;
//   - its load commands run past the end of the image;
//   - a load command, of the number the header gives, does not fit in what
//     is left of the load commands or is shorter than 8 bytes;
//   - a segment command is shorter than its fixed part.
// A segment whose section count is larger than its command holds gives the
// sections that fit.
// A fat file is rejected when:
//   - it is shorter than 8 bytes or does not begin with CAFEBABE (32-bit
//     slice table) or CAFEBABF (64-bit slice table);
//   - it holds no slice, or its slice table runs past the end of the file;
//   - one of its slices is not a thin image (so a Java class file, which
//     shares the first magic, is not a fat file).
// Nothing else rejects a file: a section whose bytes lie past the end of
// the image is hashed short, and a symbol table or dynamic symbol table
// that cannot be read leaves the imports unread.
#ifndef KELT_BINARY_MACHO_H_
#define KELT_BINARY_MACHO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "binary/source.h"
#include "platform/error.h"

namespace binary::macho {

constexpr uint32_t kCpu386 = 7, kCpuAmd64 = 0x01000007, kCpuArm = 12, kCpuArm64 = 0x0100000C;
constexpr uint32_t kCpuPpc = 18, kCpuPpc64 = 0x01000012;
constexpr uint32_t kLoadSegment = 0x1, kLoadSymtab = 0x2, kLoadDysymtab = 0xB, kLoadSegment64 = 0x19;

struct Section {
  std::string seg, name;  // each the 16-byte field up to its first NUL
  uint64_t addr = 0, size = 0;
  uint32_t offset = 0, align = 0, reloff = 0, nreloc = 0, flags = 0, reserved1 = 0, reserved2 = 0;
};

struct Image {
  uint64_t base = 0, length = 0;  // where the image lies in the file
  bool is64 = false, bigEndian = false;
  uint32_t cpu = 0, subcpu = 0, filetype = 0;
  std::vector<Section> sections;  // in load-command order
  bool hasSymtab = false;
  uint32_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
  bool hasDysymtab = false;
  uint32_t iundefsym = 0, nundefsym = 0, indirectsymoff = 0, nindirectsyms = 0;
};

struct Slice {
  uint32_t cpu = 0, subcpu = 0;
  uint64_t offset = 0, size = 0;
  Image image;
};

// Whether the first 4 bytes are a thin or fat magic.
bool hasMagic(std::string_view head);

// The thin image at [base, base+length) of the file (length cut at the end
// of the file).
platform::Result<Image> ReadThin(Source& src, uint64_t base, uint64_t length);
// The slices of a fat file, in table order.
platform::Result<std::vector<Slice>> ReadFat(Source& src);

// A section's bytes at the offset and size its header gives, inside the
// image and cut at its end; or read whole.
uint64_t SectionBytes(Source& src, const Image& im, const Section& s, const Sink& sink);
std::string SectionData(Source& src, const Image& im, const Section& s);

// The names of symbols [first, first+count) of the symbol table; an error
// when the image has no symbol table, the range lies outside it, or a
// symbol or its name lies outside the image.
platform::Result<std::vector<std::string>> SymbolNames(Source& src, const Image& im, uint64_t first, uint64_t count);
// The names of the undefined symbols the dynamic symbol table points at:
// an error when either table is missing or the range cannot be read.
platform::Result<std::vector<std::string>> ImportedNames(Source& src, const Image& im);
// The indirect symbol table (32-bit symbol indices); an error when there is
// no dynamic symbol table or it lies outside the image.
platform::Result<std::vector<uint32_t>> IndirectSymbols(Source& src, const Image& im);

// "Cpu386", "CpuAmd64", "CpuArm", "CpuArm64", "CpuPpc", "CpuPpc64", or the
// CPU type as an unsigned decimal number.
std::string CpuName(uint32_t cpu);

}  // namespace binary::macho

#endif  // KELT_BINARY_MACHO_H_

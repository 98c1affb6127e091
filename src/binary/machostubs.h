// The stub and slot tables of a 64-bit Mach-O image. Which import a symbol
// stub or a lazy or non-lazy pointer belongs to is written in the indirect
// symbol table, indexed from the reserved fields of each section header;
// those fields are read here from the raw load commands.
#ifndef KELT_BINARY_MACHOSTUBS_H_
#define KELT_BINARY_MACHOSTUBS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binary/importtables.h"
#include "binary/macho.h"
#include "binary/source.h"
#include "platform/reader.h"

namespace binary {

// One raw 64-bit section header.
struct machoSect {
  std::string name, seg;
  uint64_t addr = 0, size = 0;
  uint32_t flags = 0;
  uint32_t reserved1 = 0;  // first index into the indirect symbol table
  uint32_t reserved2 = 0;  // a stub's size, for a stub section
};

// Section types (flags & 0xFF) and the pure-instructions flag.
constexpr uint32_t kMachoNonLazyPointers = 6, kMachoLazyPointers = 7, kMachoSymbolStubs = 8;
constexpr uint32_t kMachoPureInstructions = 0x80000000;

// The raw section headers of a 64-bit little-endian image, in load-command
// order; none for anything else. Reads at most 32 bytes and 4 MiB of load
// commands; malformed commands end the walk with what was read.
std::vector<machoSect> machoSections(const platform::ReaderAt& image);

// Adds the stubs and pointer slots of the sections to the tables: pointer c
// of a pointer section and stub c of a stub section are named by indirect
// entry reserved1 + c, when that entry names a symbol (not a local or
// absolute one) with a name. A walk ends at the indirect table's end.
void machoImportTables(const std::vector<machoSect>& sections, const std::vector<uint32_t>& indirect,
                       const std::vector<std::string>& symbols, StubTable& stubs, SlotTable& slots);

// The stub and slot tables of one parsed image; both empty when it has no
// symbol table, no dynamic symbol table or an empty indirect table, or is
// not a 64-bit little-endian image.
struct machoImports {
  StubTable stubs;
  SlotTable slots;
};
machoImports machoImageTables(Source& src, const macho::Image& im);

// Whether a section is code the counters read: in __TEXT, pure
// instructions, and not the symbol stubs themselves.
bool machoIsCode(const macho::Section& s);

// Whether the image's CPU is one whose calls are read (x86-64, arm64).
bool machoCounted(const macho::Image& im);

// The call sites of a thin image or, for a fat file, the largest count any
// slice gives each name; nullopt when no image could be counted.
std::optional<NameCounts> machoCallCounts(Source& src);

}  // namespace binary

#endif  // KELT_BINARY_MACHOSTUBS_H_

// Names looked up at run time: the constant strings x86 code hands to a
// resolver (dlsym, dlvsym, GetProcAddress) as the name argument, followed
// register by register from where the string's address is formed to the
// call, within a short distance.
#ifndef KELT_BINARY_LOOKUPS_H_
#define KELT_BINARY_LOOKUPS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/disasm.h"
#include "binary/elf.h"
#include "binary/importtables.h"
#include "platform/reader.h"

namespace binary {

// The imported name an instruction at pos calls, for what the scanner does
// not follow itself; empty when none. Only direct calls and jumps (E8, E9)
// and RIP-relative instructions are asked: no other form names a callee.
using CallTarget = std::function<std::string_view(size_t pos, const x86Inst& in)>;

// How far before the call the string's address may be formed.
constexpr int64_t kStringReach = 360;

// The x86-64 scan as a visitor of walkX86 (see findLookups), so that one
// walk of a code section can serve it and the call counting together.
class x86Lookups {
 public:
  x86Lookups(uint64_t addr, bool windows, const NameAt& slotName, const CallTarget& callTarget,
             const BytesAt& bytesAt)
      : addr_(addr), windows_(windows), slotName_(slotName), callTarget_(callTarget), bytesAt_(bytesAt) {}
  void operator()(size_t pos, const x86Inst& in);
  const NameSet& Found() const { return found_; }
  // The instructions it reads: those that form or move a register's value
  // it follows, calls, and every RIP-relative one (the call target may
  // name any of them).
  static const x86Filter& Filter();

 private:
  struct held {
    uint64_t addr;
    int64_t at;  // code offset of the instruction that formed it
  };
  struct reg {
    std::optional<held> string;
    std::string_view function;  // imported name loaded from a slot
  };
  uint64_t addr_;
  bool windows_;
  const NameAt& slotName_;
  const CallTarget& callTarget_;
  const BytesAt& bytesAt_;
  std::array<reg, 16> r_{};
  NameSet found_;
};

// What findLookups finds in System V code (callTarget naming only E8 and
// E9 instructions), found by walking in full only the stretches before the
// calls to a resolver (each from an instruction start at least
// kStringReach bytes before its call), in one walk that decodes only calls
// and slot loads; it counts the calls too when calls is given. nullopt
// when the code loads a resolver's slot into a register, or a stretch
// reaches further back than kStretchReach: only the walk of all of it
// follows that. With callees, callTarget names no target outside them, and
// the walk decodes only the direct calls and jumps near them or near the
// stubs calls counts.
constexpr uint64_t kStretchReach = 64 * 1024;
class x86Calls;
std::optional<NameSet> lookupsNearCalls(const CodeFeed& code, uint64_t addr, const NameAt& slotName,
                                        const CallTarget& callTarget, const BytesAt& bytesAt, x86Calls* calls,
                                        const addressBounds* callees = nullptr);

// x86-64, with the Windows (rcx, rdx, r8, r9) or System V (rdi, rsi, rdx,
// rcx) argument registers.
NameSet findLookups(const CodeFeed& code, uint64_t addr, bool windows, const NameAt& slotName,
                    const CallTarget& callTarget, const BytesAt& bytesAt);

// i386: addresses formed as ebx + displacement (ebx holding gotBase), or
// from a register a pc thunk (or a call to the next instruction and a pop)
// and an add set, or pushed as immediates; then pushed, with every other
// push (an immediate, a value from memory) in its place, and a call to a
// stub.
NameSet findLookups386(const CodeFeed& code, uint64_t addr, uint64_t gotBase, const NameAt& stubName,
                       const BytesAt& bytesAt);

// The names a file's code hands to a resolver it imports (each code
// section's names in order, repeats allowed): x86-64, i386, ARM and
// AArch64 ELF, x86-64 and ARM64 PE, x86-64 and arm64 Mach-O. nullopt when
// the file is none of those or its imports name no resolver, so that
// ordinary programs are never scanned.
std::optional<std::vector<std::string>> LookedUpNames(const platform::ReaderAt& reader);

// Call counts (as CallCounts) and looked-up names (as LookedUpNames) of one
// file together: where both walk the same x86 code, it is walked once.
struct codeNames {
  std::optional<NameCounts> counts;
  std::optional<std::vector<std::string>> lookedUp;
  // Given by ElfCodeNames alone: the names elf::ImportedSymbols gives, when
  // the walk read the dynamic symbol table from its stored bytes, none of
  // them cut; nullopt otherwise.
  std::optional<std::vector<std::string>> imports;
};
// Only the names counted keeps are counted (see NameWanted).
codeNames CountsAndLookups(const platform::ReaderAt& reader, const NameWanted& counted = {});

// Whether CountsAndLookups walks an ELF file's code once for both: x86-64
// code, none of it compressed.
bool ElfCodeJoins(const elf::File& f);
// The indices of the ELF sections that code walks read: executable, with
// stored bytes, no procedure-linkage table.
std::vector<size_t> ElfCodeSections(const elf::File& f);
// The one walk of CountsAndLookups for such a file, with each code section
// (of order, indices into f.sections, walked in that order) fed by feedOf
// rather than read through src; src reads the tables and the bytes code
// points at. The feeds must give what src would read of each section, and
// src must be charged for them, for the budget's cut to mean the same.
using SectionFeed = std::function<CodeFeed(const elf::SectionHeader&)>;
codeNames ElfCodeNames(Source& src, const elf::File& f, const NameWanted& counted, const std::vector<size_t>& order,
                       const SectionFeed& feedOf);

}  // namespace binary

#endif  // KELT_BINARY_LOOKUPS_H_

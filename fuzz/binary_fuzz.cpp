// Compiled files: the ELF, PE and Mach-O readers, the compiled-code facts
// and the hidden-code test read offsets and counts from the file itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binary/macho.h"
#include "binary/source.h"
#include "inv/binary.h"
#include "inv/elf.h"
#include "inv/hiddencode.h"
#include "inv/init.h"
#include "inv/pe.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  inv::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::StringReader r(bytes);
  int64_t n = static_cast<int64_t>(size);
  if (inv::elf::hasMagic(r)) (void)inv::elf::Read(r);
  if (inv::pe::looksLikePE(r)) (void)inv::pe::Read(r);
  if (auto f = inv::elf::Read(r)) {
    binary::Source src(r);
    (void)inv::elf::Symbols(src, *f);
    (void)inv::elf::DynamicValues(src, *f, 0x70000013);
  }
  if (auto f = inv::pe::Read(r)) {
    binary::Source src(r);
    (void)inv::pe::ImportedFunctions(src, *f);
  }
  {
    binary::Source src(r);
    if (auto im = binary::macho::ReadThin(src, 0, src.Size())) {
      (void)binary::macho::IndirectSymbols(src, *im);
      (void)binary::macho::SymbolNames(src, *im, 0, im->nsyms);
    }
  }
  inv::ReadBinary(r, n);
  inv::CalledPowers(r, n);
  inv::LookedUpPowers(r, n);
  inv::HiddenCode(r);
  return 0;
}

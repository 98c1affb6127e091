// Compiled files: the ELF and PE header readers, the compiled-code facts
// and the hidden-code test read offsets and counts from the file itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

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
  (void)inv::elf::Read(r);
  (void)inv::pe::Read(r);
  inv::ReadBinary(r, n);
  inv::CalledPowers(r, n);
  inv::LookedUpPowers(r, n);
  inv::HiddenCode(r);
  return 0;
}

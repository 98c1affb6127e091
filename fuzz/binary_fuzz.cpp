// Compiled files: the ELF, PE and Mach-O readers, the compiled-code facts
// and the hidden-code test read offsets and counts from the file itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binary/binary.h"
#include "binary/elf.h"
#include "binary/hiddencode.h"
#include "binary/init.h"
#include "binary/macho.h"
#include "binary/pe.h"
#include "binary/source.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "platform/reader.h"

// Runs each input through the ELF, PE and Mach-O readers, then through the analyses that take the
// raw file. libFuzzer calls this set-up once, before the first input, so the four Init calls are
// done by the time an analysis runs. A crash, or an abort when two results differ, marks a failing
// input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::StringReader r(bytes);
  int64_t n = static_cast<int64_t>(size);
  if (binary::elf::hasMagic(r)) (void)binary::elf::Read(r);
  if (binary::pe::looksLikePE(r)) (void)binary::pe::Read(r);
  // Read again, this time without the magic test, so the reader also meets input that failed it.
  if (auto f = binary::elf::Read(r)) {
    binary::Source src(r);
    (void)binary::elf::Symbols(src, *f);
    (void)binary::elf::DynamicValues(src, *f, 0x70000013);
  }
  if (auto f = binary::pe::Read(r)) {
    binary::Source src(r);
    (void)binary::pe::ImportedFunctions(src, *f);
  }
  {
    binary::Source src(r);
    // The whole input is taken as one image starting at offset 0.
    if (auto im = binary::macho::ReadThin(src, 0, src.Size())) {
      (void)binary::macho::IndirectSymbols(src, *im);
      (void)binary::macho::SymbolNames(src, *im, 0, im->nsyms);
    }
  }
  binary::ReadBinary(r, n);
  const binary::calledFacts called = binary::CalledPowers(r, n);
  const binary::lookedUpFacts looked = binary::LookedUpPowers(r, n);
  // The joint walk must agree with the two calls it stands for.
  const binary::codeFacts both = binary::CodePowers(r, n);
  // Both the ok flags and the facts must match; abort makes the fuzzer report the input.
  if (both.called.ok != called.ok || both.called.counts != called.counts || both.lookedUp.ok != looked.ok ||
      both.lookedUp.powers != looked.powers)
    std::abort();
  binary::HiddenCode(r);
  return 0;
}

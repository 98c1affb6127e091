// The ARM, Thumb, AArch64 and MIPS matchers on arbitrary code, with the
// first bytes as stub and slot addresses so that matches happen, and a
// byte reader that serves the code itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binary/arm32.h"
#include "binary/arm64.h"
#include "binary/init.h"
#include "binary/mips.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view code(reinterpret_cast<const char*>(data), size);
  const uint64_t base = 0x10000;
  binary::AddressNames names;
  const char* resolvers[] = {"dlsym", "_dlsym", "GetProcAddress", "execv"};
  for (size_t k = 0; k + 4 <= size && k < 64; k += 4) {
    uint64_t a = base + (static_cast<uint32_t>(data[k]) << 8 | data[k + 1]) * 4;
    names[a] = resolvers[data[k + 2] % 4];
  }
  binary::NameAt nameAt = binary::namesIn(names);
  binary::BytesAt bytesAt = [code](uint64_t addr, size_t n) -> std::string {
    if (addr < base || addr - base >= code.size()) return {};
    return std::string(code.substr(addr - base, n));
  };
  binary::NameCounts counts;
  binary::arm32Calls(code, base, names, counts);
  binary::arm64Calls(code, base, names, counts);
  binary::arm64SlotUses(code, base, names, counts);
  binary::mipsCalls(code, size % 2, base + 0x7FF0, names, counts);
  (void)binary::arm32Stubs(code, base, names);
  (void)binary::arm64Stubs(code, base, names);
  (void)binary::findLookupsARM32(code, base, nameAt, bytesAt);
  (void)binary::findLookupsARM64(code, base, nameAt, nameAt, bytesAt);
  return 0;
}

// Managed code: the Java class, WebAssembly and .NET metadata walks read
// counts, lengths and offsets from the file itself. The first byte picks
// the magic put in front, so each walk sees deep inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binary/init.h"
#include "binary/managed.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)binary::readJavaClass(bytes);
  (void)binary::readWasm(bytes);
  (void)binary::readDotNet(bytes);
  (void)binary::wasmImports(bytes);
  (void)binary::limitsLen(bytes);
  if (size > 0) {
    static const std::string_view kMagic[] = {std::string_view("\xCA\xFE\xBA\xBE", 4),
                                              std::string_view("\0asm\x01\0\0\0", 8), "BSJB"};
    const std::string buf = std::string(kMagic[data[0] % 3]) + std::string(bytes.substr(1));
    platform::StringReader r(buf);
    (void)binary::ReadManaged(r, static_cast<int64_t>(buf.size()));
  }
  return 0;
}

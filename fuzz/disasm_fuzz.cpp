// The x86 length decoder on windows of 0 to 16 bytes held in buffers of
// exactly that size, so any read past the window is caught; a decoding
// that succeeds has a length of 1 to 15 within the window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "binary/disasm.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "formats/init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  formats::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; ++at) {
    size_t n = size - at < binary::kX86Window ? size - at : binary::kX86Window;
    auto window = std::make_unique<char[]>(n ? n : 1);
    for (size_t k = 0; k < n; ++k) window[k] = static_cast<char>(data[at + k]);
    auto in = binary::decodeX86(std::string_view(window.get(), n), at);
    if (in && (in->length < 1 || in->length > 15 || static_cast<size_t>(in->length) > n || in->pc != at)) std::abort();
  }
  return 0;
}

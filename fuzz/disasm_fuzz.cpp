// The x86 length decoder on windows of 0 to 16 bytes held in buffers of
// exactly that size, so any read past the window is caught; a decoding
// that succeeds has a length of 1 to 15 within the window. Then the walk
// over the same code handed over in pieces (sizes taken from the first
// bytes, each piece in a buffer of its own size) must visit the same
// instructions as the walk over the whole code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary/disasm.h"
#include "binary/init.h"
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
  for (size_t at = 0; at < size; ++at) {
    size_t n = size - at < binary::kX86Window ? size - at : binary::kX86Window;
    auto window = std::make_unique<char[]>(n ? n : 1);
    for (size_t k = 0; k < n; ++k) window[k] = static_cast<char>(data[at + k]);
    auto in = binary::decodeX86(std::string_view(window.get(), n), at);
    if (in && (in->length < 1 || in->length > 15 || static_cast<size_t>(in->length) > n || in->pc != at)) std::abort();
  }

  using visit = std::pair<size_t, int64_t>;
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  std::vector<visit> whole, pieces;
  binary::walkX86(code, [&](size_t pos, const binary::x86Inst& in) { whole.emplace_back(pos, in.length); });
  binary::CodeFeed feed = [&](const binary::CodeSink& sink) {
    for (size_t at = 0, k = 0; at < size; ++k) {
      // Empty pieces too; past 2 x size pieces the rest goes at once.
      const size_t n = k >= 2 * size ? size - at : std::min<size_t>(size - at, data[k % size] % 40);
      auto piece = std::make_unique<char[]>(n ? n : 1);
      for (size_t j = 0; j < n; ++j) piece[j] = static_cast<char>(data[at + j]);
      sink(std::string_view(piece.get(), n));
      at += n;
    }
  };
  binary::walkX86(feed, [&](size_t pos, const binary::x86Inst& in) { pieces.emplace_back(pos, in.length); });
  if (whole != pieces) std::abort();
  return 0;
}

// Globs from a user's watch file against paths from a scanned tree: the
// matcher must stay fast on any pattern, "**" runs included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inv/watch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is the pattern, the rest the path.
  size_t nl = in.find('\n');
  std::string_view pattern = in.substr(0, nl);
  std::string_view path = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  inv::globMatch(pattern, path);
  inv::PathMatches(pattern, path);
  return 0;
}

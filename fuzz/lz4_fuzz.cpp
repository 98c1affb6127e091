// The LZ4 decoder over any bytes, read through a stream as the walk hands
// it over, and over the same bytes in memory, which must give the same
// bytes or the same refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compress/lz4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::StringReader in(bytes);
  auto stream = compression::lz4DecodeFrames(in);
  auto inPlace = compression::lz4DecodeFrames(bytes);
  if (stream.has_value() != inPlace.has_value()) std::abort();
  if (stream ? stream->view() != inPlace->view() : stream.error().message() != inPlace.error().message())
    std::abort();
  return 0;
}

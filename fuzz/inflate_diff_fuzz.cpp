// The deflate stream checker against zlib's raw inflater. The first two
// bytes give how much history comes before the stream and the output
// limit; the rest is the stream. Where the checker and zlib differ on how
// the stream stops, on its length, or on zlib's message, it aborts.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compress/inflatecheck.h"

using compression::InflateCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint64_t history = uint64_t{data[0]} * 160;  // 0 to 40,800: past the window too
  const uint64_t limit = data[1] == 255 ? UINT64_MAX : uint64_t{data[1]} * 97;
  const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);

  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 0;
  if (history) {
    const std::string dict(history < 32768 ? history : 32768, 'h');
    inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  InflateCheck want;
  unsigned char piece[1000];
  for (;;) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    const int rc = inflate(&z, Z_NO_FLUSH);
    want.out += sizeof piece - z.avail_out;
    if (want.out > limit) {
      want.stop = InflateCheck::Stop::kTooLong;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0)) continue;
    if (rc == Z_BUF_ERROR) {
      want.stop = InflateCheck::Stop::kShort;
    } else {
      want.stop = InflateCheck::Stop::kBad;
      want.error = z.msg;
    }
    break;
  }
  const std::string message = want.error ? want.error : "";
  inflateEnd(&z);

  const auto got = compression::CheckInflate(in, history, limit);
  if (got.stop != want.stop) std::abort();
  if (want.stop != InflateCheck::Stop::kTooLong && got.out != want.out) std::abort();
  if (want.stop == InflateCheck::Stop::kBad && message != got.error) std::abort();
  return 0;
}

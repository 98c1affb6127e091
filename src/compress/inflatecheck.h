// Walks a raw deflate stream the way zlib's inflater reads it, without
// writing out what it decodes: how long the output is and where and why
// zlib would stop. The cabinet reader learns each folder's length and
// errors this way at open, and inflates only what a member reads.
#ifndef KELT_COMPRESS_INFLATECHECK_H_
#define KELT_COMPRESS_INFLATECHECK_H_

#include <cstdint>
#include <string_view>

namespace compression {

struct InflateCheck {
  enum class Stop {
    kEnd,        // the final block ended (what follows is not read)
    kShort,      // the input ended inside the stream
    kBad,        // the stream is malformed: error holds zlib's message
    kTooLong,    // more than the limit would come out
  };
  Stop stop = Stop::kEnd;
  // The bytes that came out before the stop (at most limit + 1 when
  // kTooLong, whose count is not otherwise meaningful).
  uint64_t out = 0;
  const char* error = nullptr;
};

// Reads in as a raw deflate stream with history bytes of earlier output
// before it (at most 32 KiB count), as inflate would with that much preset
// dictionary. Stops as soon as more than limit bytes would come out.
InflateCheck CheckInflate(std::string_view in, uint64_t history, uint64_t limit);

}  // namespace compression

#endif  // KELT_COMPRESS_INFLATECHECK_H_

// The LZMA decoding core and the decoders built on it: LZMA-alone (.lzma)
// streams, the LZMA2 chunk reader that xz blocks hold, and the LZMA and
// LZMA2 coders of 7z archives. One core serves two policies that differ in
// a few rules: the xz policy (LZMA-alone, xz, squashfs blocks) and the 7z
// policy (7z coders, which decode into a buffer of a declared size).
//
// The dictionary is the output itself: a match may reach back to the most
// recent dictionary reset, whatever dictionary size a header declares.
#ifndef KELT_COMPRESS_LZMA_H_
#define KELT_COMPRESS_LZMA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

// The messages of the xz family (LZMA-alone streams share them).
extern const char kXzTruncated[];      // "xz: truncated input"
extern const char kXzCorrupt[];        // "xz: corrupt input"
extern const char kXzOverCap[];        // "xz: decoded size exceeds cap"
extern const char kXzTooLarge[];       // "xz: input larger than this build reads"
extern const char kXzNoMemory[];       // no memory for the output
extern const char kXzPastWindow[];     // a match past the window a stream keeps
extern const char kSevenZipCorrupt[];  // "7z: corrupt or malformed archive"

// The largest output of one 7z coder, and of all coders of a folder together.
constexpr uint64_t kSevenZipMaxUnpack = uint64_t{1} << 32;

// The most a decoder of the xz family (and zstd) reads of its input.
constexpr size_t kStreamInputLimit = 2'415'919'104;
// The output cap of the xz family and zstd: 100000 bytes per input byte, at
// most 2,097,152,000 bytes.
uint64_t StreamOutputCap(size_t inputLength);

// The "lzma" decoder: decodes the stream as it is read, holding only its
// dictionary's worth of output.
platform::Result<std::unique_ptr<platform::Reader>> lzmaStream(platform::Reader& in);

// An LZMA-alone stream held in memory; an output above limit fails with
// the cap message as an output above the cap does.
platform::Result<Buffer> DecodeLzmaAlone(std::string_view in, uint64_t limit = UINT64_MAX);

// LZMA2 data under the xz policy, appended to out, whose total size may
// not pass cap. Returns the bytes of in it consumed.
platform::Result<size_t> decodeLzma2Bytes(std::string_view in, Buffer& out, uint64_t cap);

// The dictionary size an LZMA2 properties byte declares (SIZE_MAX for 40
// and above).
size_t lzma2Dictionary(uint8_t b);

// LZMA2 data under the xz policy read from a stream one chunk at a time,
// appended to out. Between chunks the front of out may be dropped (Moved),
// so only a dictionary's worth of output need be held.
class Lzma2Reader {
 public:
  explicit Lzma2Reader(Buffer& out);
  ~Lzma2Reader();
  Lzma2Reader(const Lzma2Reader&) = delete;
  Lzma2Reader& operator=(const Lzma2Reader&) = delete;

  // A new run of chunks (an xz block) begins: its first chunk must reset
  // the dictionary and set the properties.
  void Begin();
  // Decodes the next chunk, at most 2 MiB of output; ended is set by the
  // end marker. consumed grows by the bytes of in taken.
  platform::Status Next(InputWindow& in, bool& ended, uint64_t& consumed);
  // The first shift bytes of out were dropped.
  void Moved(size_t shift);

 private:
  struct state;
  Buffer& out_;
  std::unique_ptr<state> s_;
};

// Raw LZMA2 data read as a stream under the xz policy, its dictionary
// declared by the properties byte dictionary (a 7z coder's).
platform::Result<std::unique_ptr<platform::Reader>> Lzma2Stream(platform::Reader& in, uint8_t dictionary);

// The 7z coders: their output is at most unpackSize bytes, shorter when an
// end marker or the end of the LZMA2 data comes first.
platform::Result<Buffer> sevenzipLZMA1(uint8_t properties, std::string_view in, uint64_t unpackSize);
platform::Result<Buffer> sevenzipLZMA2(std::string_view in, uint64_t unpackSize);

}  // namespace compression

#endif  // KELT_COMPRESS_LZMA_H_

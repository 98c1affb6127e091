// A decoder's output read as it is made, for streams too large to hold:
// the decoder appends one piece at a time to a buffer that keeps, behind
// what has been read, only the window its matches may reach back into.
// What is held is the window and a piece, never the whole output.
#ifndef KELT_COMPRESS_STREAMED_H_
#define KELT_COMPRESS_STREAMED_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "compress/buffer.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

// The most of a stream's window (an LZMA dictionary, a zstd window) held
// for its matches: a share of the machine's memory, at least 64 MiB (every
// preset of the xz and zstd tools fits) and at most 512 MiB, so a folder of
// crafted streams that each declare the largest window still fits beside
// the walk's workers.
size_t MostWindowHeld();
// Sets what MostWindowHeld gives for the streams made afterwards (0: the
// share of memory again), so a test shows a window larger than is kept
// without a stream of gigabytes.
void SetMostWindowHeldForTest(size_t n);

class StreamedOutput : public platform::Reader {
 public:
  ~StreamedOutput() override = default;
  platform::Result<size_t> Read(char* buf, size_t n) override;

  // Decodes until the first output, the end or a failure; fails only when
  // the first step does (the input is no such stream).
  platform::Status Prime();

 protected:
  // piece: the most one Step appends (the buffer's room past the window
  // and the bytes waiting to be dropped; a decoder that writes more fails
  // for want of memory, never past the room).
  explicit StreamedOutput(size_t piece);

  // Appends at most piece bytes to out_ (none is fine: a header read), or
  // sets finished_. A failure ends the stream after what was appended.
  virtual platform::Status Step() = 0;
  // The bytes at the front of out_ were dropped: positions into it moved
  // down by shift.
  virtual void Moved(size_t shift) = 0;
  // Hands n bytes of output to the reader; a filter after the decoder
  // (xz's Delta) changes them here.
  virtual void Emit(char* to, const uint8_t* from, size_t n);

  // Keeps at least n bytes behind the read position for matches (raised,
  // never lowered, and never above MostWindowHeld()).
  void Keep(size_t n);
  size_t kept() const { return keep_; }

  Buffer out_;
  bool finished_ = false;

 private:
  void slide();

  size_t keep_ = 0;
  size_t read_ = 0;
  std::optional<platform::Error> failure_;
};

}  // namespace compression

#endif  // KELT_COMPRESS_STREAMED_H_

// The whole input or output of a decoder held in memory. Address space for
// the buffer's largest size is set aside when it is first used, and memory
// is drawn from the decode allowance as the bytes fill it, so the bytes
// never move (a decoder's matches read back into its output through a
// stable pointer), nothing is copied to grow, and nothing is held twice.
#ifndef KELT_COMPRESS_BUFFER_H_
#define KELT_COMPRESS_BUFFER_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/allowance.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

class Buffer {
 public:
  // Bytes past the limit that are always writable, so a decoder may copy
  // in wide words and let the last one spill over.
  static constexpr size_t kSlack = 64;
  // Past this many bytes a buffer is backed by huge pages (see buffer.cpp).
  static constexpr size_t kHugeFrom = size_t{4} << 20;

  Buffer() = default;
  explicit Buffer(size_t limit, Allowance& a = DecodeAllowance()) : limit_(limit), share_(a) {}
  ~Buffer() { unmap(); }
  Buffer(Buffer&& o) noexcept;
  Buffer& operator=(Buffer&& o) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes the first n bytes (and the slack after the limit) writable,
  // drawing from the allowance; may wait there. False when n passes the
  // limit or the system has no memory to give. Afterwards covered() is at
  // least n; a writer calls again when it passes covered().
  bool Cover(size_t n);
  // Tells a buffer not yet used that it will likely hold at least n bytes
  // (a decoder's output is rarely smaller than its input): a large one is
  // then backed by huge pages from its first byte.
  void ExpectAtLeast(size_t n) {
    if (!data_ && n >= kHugeFrom) hugeFrom_ = 0;
  }
  size_t covered() const { return covered_; }
  size_t limit() const { return limit_; }

  // The bytes, valid after the first successful Cover (null before).
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Marks the first n bytes (n at most covered()) as the content.
  void SetSize(size_t n) { size_ = n; }
  bool Append(const void* p, size_t n);
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // The memory this buffer holds of the allowance.
  int64_t held() const { return share_.held(); }

 private:
  bool map();
  void unmap();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t limit_ = 0;
  size_t covered_ = 0;
  size_t mapped_ = 0;   // bytes of address space (0 with malloc)
  size_t faulted_ = 0;  // bytes faulted in ahead of use
  size_t hugeFrom_ = kHugeFrom;  // where huge pages start
  Share share_;
};

// Copies n bytes from distance bytes back, one byte after another in
// effect, so an overlapping copy repeats what it has just written. dst may
// be written up to 15 bytes past its end (see Buffer::kSlack).
inline void CopyBack(uint8_t* dst, size_t distance, size_t n) {
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    for (size_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else if (n <= 16) {
    for (size_t i = 0; i < n; i++) dst[i] = src[i];
  } else {
    // The repeated pattern doubles with every copy, each from the start.
    size_t done = 0;
    while (done < n) {
      size_t k = std::min(done + distance, n - done);
      std::memcpy(dst + done, src, k);
      done += k;
    }
  }
}

// Everything left in in, into a buffer drawn from the allowance. More than
// limit bytes fails with the message tooLarge; a read error is returned
// unchanged.
platform::Result<Buffer> ReadWhole(platform::Reader& in, size_t limit, std::string_view tooLarge);

// A decoder's input read front to back through a window of a stream, so a
// large compressed file is never held whole beside its output (the reads
// go from the page cache through the window as the peers' tools do); or
// bytes already in memory, seen whole. More than limit bytes read fails
// with the message tooLarge, as ReadWhole does; a read error ends the input
// there and is kept.
class InputWindow {
 public:
  InputWindow(platform::Reader& in, size_t capacity, uint64_t limit, std::string_view tooLarge);
  explicit InputWindow(std::string_view bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(bytes.size()), done_(true) {}
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Whether n more bytes (n at most the capacity) are in the window,
  // reading on when they are not yet; false when the input ends first.
  bool Have(size_t n) { return end_ - pos_ >= n || fill(n); }
  // The bytes from the position on; Available() of them are in the window.
  const uint8_t* Data() const { return data_ + pos_; }
  size_t Available() const { return end_ - pos_; }
  // Moves on by n bytes, n at most Available().
  void Advance(size_t n) { pos_ += n; }
  // Moves on by n bytes, reading through those not in the window; false
  // when the input ends first (the position is then at the end).
  bool Skip(uint64_t n);
  // The read error or the over-limit failure that ended the input early.
  const std::optional<platform::Error>& Failure() const { return failure_; }

 private:
  bool fill(size_t n);

  platform::Reader* in_ = nullptr;
  std::vector<uint8_t> window_;
  const uint8_t* data_ = nullptr;
  size_t pos_ = 0, end_ = 0;
  uint64_t read_ = 0, limit_ = 0;
  std::string tooLarge_;
  bool done_ = false;
  std::optional<platform::Error> failure_;
};

// Whether a decoder reads in through a window rather than whole: a source
// of known size of at least a megabyte and at most limit bytes. A smaller
// one gains nothing, and a larger one fails at once when read whole.
const platform::ReaderAt* WindowedSource(const platform::Reader& in, uint64_t limit);

// A reader over a decoded buffer, which it owns and frees when destroyed.
std::unique_ptr<platform::Reader> ReaderOver(Buffer b);
// A reader over the bytes [off, off+n) of a shared buffer (off+n at most
// its size), which it keeps alive.
std::unique_ptr<platform::Reader> SliceOf(std::shared_ptr<const Buffer> b, size_t off, size_t n);

}  // namespace compression

#endif  // KELT_COMPRESS_BUFFER_H_

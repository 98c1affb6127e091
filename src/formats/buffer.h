// The whole input or output of a decoder held in memory. Address space for
// the buffer's largest size is set aside when it is first used, and memory
// is drawn from the decode allowance as the bytes fill it, so the bytes
// never move (a decoder's matches read back into its output through a
// stable pointer), nothing is copied to grow, and nothing is held twice.
#ifndef KELT_FORMATS_BUFFER_H_
#define KELT_FORMATS_BUFFER_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "formats/allowance.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

class Buffer {
 public:
  // Bytes past the limit that are always writable, so a decoder may copy
  // in wide words and let the last one spill over.
  static constexpr size_t kSlack = 64;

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

// A reader over a decoded buffer, which it owns and frees when destroyed.
std::unique_ptr<platform::Reader> ReaderOver(Buffer b);
// A reader over the bytes [off, off+n) of a shared buffer (off+n at most
// its size), which it keeps alive.
std::unique_ptr<platform::Reader> SliceOf(std::shared_ptr<const Buffer> b, size_t off, size_t n);

}  // namespace formats

#endif  // KELT_FORMATS_BUFFER_H_

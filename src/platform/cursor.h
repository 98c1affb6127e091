// A checked view of bytes read from a file. Every read is bounds-checked
// and throws ParserFault when it would pass the end, so a reader of hostile
// bytes fails with an error instead of reading outside its buffer. Readers
// throw only through this class; the fault guard (fault.h) turns the
// exception into the file's sealed sentence.
#ifndef KELT_PLATFORM_CURSOR_H_
#define KELT_PLATFORM_CURSOR_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ParserFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checked arithmetic on offsets and counts read from a file: throws
// ParserFault on overflow.
uint64_t CheckedAdd(uint64_t a, uint64_t b);
uint64_t CheckedMul(uint64_t a, uint64_t b);

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::string_view data) : data_(data) {}

  size_t size() const { return data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ >= data_.size(); }
  std::string_view data() const { return data_; }

  void Seek(uint64_t pos);   // throws when past the end
  void Skip(uint64_t n);
  std::string_view Bytes(uint64_t n);  // the next n bytes, advancing
  uint8_t U8();
  uint16_t U16LE();
  uint32_t U32LE();
  uint64_t U64LE();
  uint16_t U16BE();
  uint32_t U32BE();
  uint64_t U64BE();
  // A sub-view [off, off+n) of the whole data, bounds-checked.
  std::string_view At(uint64_t off, uint64_t n) const;
  Cursor Sub(uint64_t off, uint64_t n) const { return Cursor(At(off, n)); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Little- and big-endian reads at an offset, bounds-checked.
uint16_t LoadU16LE(std::string_view d, uint64_t off);
uint32_t LoadU32LE(std::string_view d, uint64_t off);
uint64_t LoadU64LE(std::string_view d, uint64_t off);
uint16_t LoadU16BE(std::string_view d, uint64_t off);
uint32_t LoadU32BE(std::string_view d, uint64_t off);
uint64_t LoadU64BE(std::string_view d, uint64_t off);

// Appends the low width bytes of v to out, least significant first.
inline void AppendLE(std::string& out, uint64_t v, int width) {
  for (int k = 0; k < width; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

}  // namespace platform

#endif  // KELT_PLATFORM_CURSOR_H_

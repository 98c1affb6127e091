/*
 * Turns bytes into integers and sub-views, throwing ParserFault before any access outside the
 * buffer. The cursor's sequential reads go through the same checked loads and views as the reads
 * at an offset, and move the position only after those succeed, so a read that throws leaves the
 * cursor where it was.
 */
#include "platform/cursor.h"

#include <limits>

namespace platform {

uint64_t CheckedAdd(uint64_t a, uint64_t b) {
  uint64_t r;
  // The builtin reports a wrapped result instead of hiding it: 2^64 - 1 plus 1 would otherwise
  // pass as offset 0.
  if (__builtin_add_overflow(a, b, &r)) throw ParserFault("offset overflows");
  return r;
}

uint64_t CheckedMul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw ParserFault("size overflows");
  return r;
}

namespace {

[[noreturn]] void pastEnd() { throw ParserFault("unexpected end of data"); }

// Whether [off, off+n) lies inside a buffer of size bytes, without overflow.
bool fits(uint64_t off, uint64_t n, size_t size) { return off <= size && n <= size - off; }

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters. Bytes
// 12 34 (hex) give 0x1234 with kBig, each step shifting the earlier byte up, and 0x3412 without
// it.
template <class T, bool kBig>
T load(std::string_view d, uint64_t off) {
  if (!fits(off, sizeof(T), d.size())) pastEnd();
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    const T b = static_cast<unsigned char>(d[off + i]);
    if constexpr (kBig) {
      v = static_cast<T>((v << 8) | b);
    } else {
      v = static_cast<T>(v | (b << (8 * i)));
    }
  }
  return v;
}

}  // namespace

void Cursor::Seek(uint64_t pos) {
  // A position equal to the size is allowed and means the end; the next read of a byte then
  // throws.
  if (pos > data_.size()) pastEnd();
  pos_ = static_cast<size_t>(pos);
}

void Cursor::Skip(uint64_t n) {
  // Comparing n with what remains avoids a sum that could wrap: at position 6 of 8 bytes, skipping
  // 3 fails because 3 > 2.
  if (!fits(pos_, n, data_.size())) pastEnd();
  pos_ += static_cast<size_t>(n);
}

std::string_view Cursor::Bytes(uint64_t n) {
  std::string_view v = At(pos_, n);
  pos_ += v.size();
  return v;
}

uint8_t Cursor::U8() {
  if (pos_ >= data_.size()) pastEnd();
  return static_cast<uint8_t>(data_[pos_++]);
}

// The load must come before the advance, since it does the bounds check.
uint16_t Cursor::U16LE() { uint16_t v = LoadU16LE(data_, pos_); pos_ += 2; return v; }
uint32_t Cursor::U32LE() { uint32_t v = LoadU32LE(data_, pos_); pos_ += 4; return v; }
uint64_t Cursor::U64LE() { uint64_t v = LoadU64LE(data_, pos_); pos_ += 8; return v; }
uint16_t Cursor::U16BE() { uint16_t v = LoadU16BE(data_, pos_); pos_ += 2; return v; }
uint32_t Cursor::U32BE() { uint32_t v = LoadU32BE(data_, pos_); pos_ += 4; return v; }
uint64_t Cursor::U64BE() { uint64_t v = LoadU64BE(data_, pos_); pos_ += 8; return v; }

// The view borrows the cursor's underlying bytes and does not move the position. Zero bytes at the
// very end give an empty view, not a fault.
std::string_view Cursor::At(uint64_t off, uint64_t n) const {
  if (!fits(off, n, data_.size())) pastEnd();
  return data_.substr(static_cast<size_t>(off), static_cast<size_t>(n));
}

uint16_t LoadU16LE(std::string_view d, uint64_t off) { return load<uint16_t, false>(d, off); }
uint32_t LoadU32LE(std::string_view d, uint64_t off) { return load<uint32_t, false>(d, off); }
uint64_t LoadU64LE(std::string_view d, uint64_t off) { return load<uint64_t, false>(d, off); }
uint16_t LoadU16BE(std::string_view d, uint64_t off) { return load<uint16_t, true>(d, off); }
uint32_t LoadU32BE(std::string_view d, uint64_t off) { return load<uint32_t, true>(d, off); }
uint64_t LoadU64BE(std::string_view d, uint64_t off) { return load<uint64_t, true>(d, off); }

}  // namespace platform

/*
 * Checks bounds-checked reading of binary data, through a cursor that moves forward and through
 * loads at a fixed offset. Reads outside the data must throw ParserFault, even where offset plus
 * length overflows 64 bits. The checked sums and products must throw the same fault instead of
 * wrapping.
 */
#include "platform/cursor.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Cursor, ReadsInBothByteOrders) {
  const std::string data("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  Cursor c(data);
  EXPECT_EQ(c.U16LE(), 0x0201);
  EXPECT_EQ(c.U16BE(), 0x0304);
  EXPECT_EQ(c.pos(), 4u);
  EXPECT_EQ(c.U32BE(), 0x05060708u);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(LoadU64LE(data, 0), 0x0807060504030201ull);
  EXPECT_EQ(LoadU64BE(data, 0), 0x0102030405060708ull);
  EXPECT_EQ(LoadU32LE(data, 4), 0x08070605u);
  // Bytes above 0x7F must be widened as unsigned; a sign-extended char would spoil the result.
  EXPECT_EQ(LoadU16BE("\xFF\xFE", 0), 0xFFFE);
}

TEST(Cursor, EveryReadPastTheEndFaults) {
  const std::string data("abcd");
  Cursor c(data);
  c.Skip(3);
  EXPECT_THROW(c.U16LE(), ParserFault);
  EXPECT_EQ(c.pos(), 3u);  // a failed read moves nothing
  EXPECT_THROW(c.Bytes(2), ParserFault);
  EXPECT_EQ(c.Bytes(1), "d");
  EXPECT_THROW(c.U8(), ParserFault);
  EXPECT_NO_THROW(c.Seek(4));
  EXPECT_THROW(c.Seek(5), ParserFault);
  EXPECT_THROW(c.Skip(1), ParserFault);
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  EXPECT_THROW(c.At(2, huge), ParserFault);      // off + n wraps round
  EXPECT_THROW(c.At(huge, 1), ParserFault);
  EXPECT_EQ(c.At(4, 0), "");
  // The offset is 2^64 - 2, so adding the four bytes wraps to 2, which would pass a plain check
  // against the size of 4.
  EXPECT_THROW(LoadU32LE(data, huge - 1), ParserFault);
  EXPECT_EQ(Cursor(data).Sub(1, 2).Bytes(2), "bc");
  EXPECT_THROW(Cursor(data).Sub(3, 2), ParserFault);
}

TEST(Cursor, CheckedArithmetic) {
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(CheckedAdd(huge - 1, 1), huge);
  EXPECT_THROW(CheckedAdd(huge, 1), ParserFault);
  // This product is 2^64 - 2^32 and still fits; the next one is exactly 2^64, which would wrap to
  // 0.
  EXPECT_EQ(CheckedMul(1ull << 32, (1ull << 32) - 1), (1ull << 32) * ((1ull << 32) - 1));
  EXPECT_THROW(CheckedMul(1ull << 32, 1ull << 32), ParserFault);
}

}  // namespace
}  // namespace platform

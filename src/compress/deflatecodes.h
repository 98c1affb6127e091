// The fixed tables of the deflate format that every reader of its bits
// shares: what a length or distance symbol stands for, and the order of
// a dynamic block's code-length code.
#ifndef KELT_COMPRESS_DEFLATECODES_H_
#define KELT_COMPRESS_DEFLATECODES_H_

#include <array>
#include <cstdint>

namespace compression::deflate {

// Length symbols 257 to 285: the least length each gives, and how many
// extra bits follow it.
inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0 to 29, the same way.
inline constexpr std::array<uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                                       33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code-length code's lengths are stored in.
inline constexpr std::array<uint8_t, 19> kCodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace compression::deflate

#endif  // KELT_COMPRESS_DEFLATECODES_H_

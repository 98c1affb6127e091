// Finds where a raw deflate stream ends when every block of it is plain:
// the blocks encoders write, on which every decoder that follows the
// format gives the same bytes. Decoders differ only on streams that bend
// the format (code sets that do not fill their code space, reserved
// symbols, repeats that run past the code lengths, more symbols than the
// format has), so a stream shown to have none of those can be decoded by
// a faster decoder than zlib's with zlib's outcome.
#ifndef KELT_COMPRESS_PLAINDEFLATE_H_
#define KELT_COMPRESS_PLAINDEFLATE_H_

#include <string_view>

namespace compression {

// Whether the raw deflate stream at the start of in ends within in with
// every block plain: stored with matching lengths, fixed codes that never
// reach a reserved symbol, or dynamic codes of at most 286 and 30 symbols
// whose code-length, literal/length and distance codes each fill their
// code space, with an end-of-block code and no repeat past the lengths.
// A last block with dynamic codes is not walked: its plain header is
// enough, since past it every pattern of bits is a valid code. Distances
// are not followed: a stream that reaches back before its start is left
// to the decoder to refuse.
bool PlainLastBlock(std::string_view in);

}  // namespace compression

#endif  // KELT_COMPRESS_PLAINDEFLATE_H_

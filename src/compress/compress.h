// The gzip and bzip2 readers the built-in unpacking reads through: gzip
// with every member of a multi-member file, bzip2 with every stream of a
// concatenated file, each decoded as it is read.
#ifndef KELT_COMPRESS_COMPRESS_H_
#define KELT_COMPRESS_COMPRESS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/reader.h"

namespace compression {

// A gzip reader over in. Fails when the stream does not begin with a gzip
// header; damage further on surfaces as a read error. in must outlive it.
platform::Result<std::unique_ptr<platform::Reader>> NewGzipReader(platform::Reader& in);
// The same reader over a whole gzip file held in memory, which it may
// decode at once; what it reads and how it fails are exactly the
// stream's. The pieces its reads come in are the stream's too, except
// for an output of at most kPiecesAsideUpTo bytes, whose pieces nothing
// that reads it can tell apart. bytes must outlive it.
platform::Result<std::unique_ptr<platform::Reader>> NewGzipReader(std::string_view bytes);
// The marker scan counts only in the buffers that start below its count
// limit (detect::kCountLimit), so where the pieces of a longer content
// fall can move its counts; a content no longer than that is counted
// whole however it comes. The walk checks that the two agree.
inline constexpr size_t kPiecesAsideUpTo = size_t{2} << 20;
// The whole output of a reader the second NewGzipReader gave, when it was
// decoded at once, none of it has been read yet, and it is at most
// kPiecesAsideUpTo bytes: what reads it may then take it from memory in
// any pieces. Nothing otherwise. The view lasts as long as the reader.
std::optional<std::string_view> HeldOutput(const platform::Reader& r);
// A bzip2 reader over in; data that is not bzip2 surfaces as a read error.
std::unique_ptr<platform::Reader> NewBzip2Reader(platform::Reader& in);
// Raw deflate data (no header), as zip members store it.
std::unique_ptr<platform::Reader> NewInflateReader(platform::Reader& in);
// A zlib stream (deflate behind a two-byte header, an Adler-32 after it).
// Fails when the header is wrong or asks for a preset dictionary; damage
// further on, a wrong checksum included, surfaces as a read error.
platform::Result<std::unique_ptr<platform::Reader>> NewZlibReader(platform::Reader& in);

}  // namespace compression

#endif  // KELT_COMPRESS_COMPRESS_H_

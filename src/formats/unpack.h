// The built-in unpacking: the dispatch by suffix (and by identified format
// when no suffix fits) to the built-in readers of the zip family, plain and
// compressed tar archives, single compressed files, deb and ipk packages,
// rpm packages and cpio archives. The readers plug in at start-up, so this
// layer names none of them. Every member becomes one entry through the
// sink; every problem inside a container is recorded on the container's
// entry or the member's, never returned.
#ifndef KELT_FORMATS_UNPACK_H_
#define KELT_FORMATS_UNPACK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/sink.h"
#include "inv/inventory.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

// The sentence a container's entry is given when its reader stopped part
// way.
extern const char kStoppedPartWay[];

struct Signature;

// Unpacks the file on disk path whose entry rel is already appended.
// Returns only the error of opening the file.
platform::Status unpack(formats::MemberSink& sink, const std::string& path, const std::string& rel);
// The same over the bytes of that file as the caller already holds them
// open (file), identified as sig, so nothing opens or identifies it again;
// only the saved image readers still open it by path.
platform::Status unpack(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                        const std::string& rel, const Signature* sig);

// The built-in readers the dispatch hands a file to, each over the bytes
// the caller holds open, the member entries recorded under rel. Until they
// are set, nothing is unpacked.
struct BuiltinReaders {
  using Reader =
      std::function<platform::Status(formats::MemberSink&, const platform::ReaderAt& file, const std::string& rel)>;
  // A compressed tarball or single compressed file, with the name of its
  // compression.
  using Decoded = std::function<platform::Status(formats::MemberSink&, const platform::ReaderAt& file,
                                                 const std::string& rel, const std::string& name)>;
  Reader zip, tar, gzipTar, bzip2Tar, ar, rpm, cpio;
  Decoded compressedTar, compressedStream;
};
void SetBuiltinReaders(BuiltinReaders readers);

// The saved container image readers, which plug into the tar dispatch.
// Until they are set, no tar is taken for an image.
struct ImageReaders {
  std::function<bool(const std::string& path)> looksLikeImage;
  std::function<bool(const std::string& path)> gzImageHint;
  std::function<platform::Status(formats::MemberSink&, const std::string& path, const std::string& rel)> unpackImage;
  std::function<platform::Status(formats::MemberSink&, const std::string& path, const std::string& rel)> unpackGzImage;
};
void SetImageReaders(ImageReaders readers);

}  // namespace formats

#endif  // KELT_FORMATS_UNPACK_H_

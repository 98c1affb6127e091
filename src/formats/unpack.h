// The built-in unpacking: the dispatch by suffix (and by identified format
// when no suffix fits) to the readers of the zip family, plain and
// compressed tar archives, single compressed files, deb and ipk packages,
// rpm packages and cpio archives. Every member becomes one entry through
// the sink; every problem inside a container is recorded on the
// container's entry or the member's, never returned.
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

// Sentences a container's entry can be given here.
extern const char kStoppedPartWay[];
extern const char kRpmPayloadUnreadable[];

struct Signature;

// Unpacks the file on disk path whose entry rel is already appended.
// Returns only the error of opening the file.
platform::Status unpack(formats::MemberSink& sink, const std::string& path, const std::string& rel);
// The same over the bytes of that file as the caller already holds them
// open (file), identified as sig, so nothing opens or identifies it again;
// only the saved image readers still open it by path.
platform::Status unpack(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                        const std::string& rel, const Signature* sig);

platform::Status unpackZip(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel);
platform::Status unpackTar(formats::MemberSink& sink, const std::string& path, const std::string& rel, bool gzipped);
platform::Status unpackTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel,
                           bool gzipped);
platform::Status unpackBzip2Tar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel);
platform::Status unpackCompressedTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel,
                                     const std::string& name);
platform::Status unpackCompressedStream(formats::MemberSink& sink, const platform::ReaderAt& file,
                                        const std::string& rel, const std::string& name);

// Reads the tar archive behind the compression name from stream, its
// members recorded under archive; a stop part way seals the walk's entry
// seal (the compressed tarball itself, or the package holding it). False
// when no decoder is registered or it failed.
bool decodeTar(formats::MemberSink& sink, platform::Reader& stream, const std::string& name, const std::string& archive,
               const std::string& seal);
// Hashes the regular members of a tar stream under archive. The reason it
// stopped early, or "" when it read the archive to its end.
std::string readTarStream(formats::MemberSink& sink, platform::Reader& tar, const std::string& archive);
// readTarStream, then seals seal with the reason it stopped, if any.
// Reads decompressed bytes as a tarball, or as one member when they cannot
// begin one.
void readTarOrStream(formats::MemberSink& sink, platform::Reader& decoded, const std::string& rel);
void readTar(formats::MemberSink& sink, platform::Reader& tar, const std::string& archive, const std::string& seal);

// Packages: Debian and ipk (ar), rpm, cpio.
platform::Status unpackAr(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel);
platform::Status unpackRpm(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel);
void unpackCpio(formats::MemberSink& sink, platform::Reader& stream, const std::string& rel);
// The offset of an rpm's payload, past its lead and both headers.
platform::Result<int64_t> rpmPayloadOffset(const platform::ReaderAt& file);

// Up to 1 MiB of the first member of a zip or tar archive on disk whose
// "/"-separated name accept takes; empty when none does.
platform::Result<std::string> memberBytes(const std::string& path,
                                          const std::function<bool(std::string_view)>& accept);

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

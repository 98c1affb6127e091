// The built-in readers the unpacking dispatch hands files to: the zip
// family, plain and compressed tar archives, single compressed files, deb
// and ipk packages, rpm packages and cpio archives. Every member becomes
// one entry through the sink; every problem inside a container is recorded
// on the container's entry or the member's, never returned.
#ifndef KELT_ARCHIVE_UNPACK_H_
#define KELT_ARCHIVE_UNPACK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/sink.h"
#include "formats/unpack.h"
#include "inv/inventory.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The sentence an rpm's entry is given when its payload cannot be read.
extern const char kRpmPayloadUnreadable[];

// The readers above, as the dispatch takes them.
formats::BuiltinReaders builtinReaderSet();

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

// Calls each with the name and bytes of every regular member of a zip or
// tar archive on disk (plain or gzip-compressed) whose "/"-separated name
// accept takes, in archive order, until each returns false. An archive of
// another kind, or one that does not open as its kind, has no members.
platform::Status eachMember(const std::string& path, const std::function<bool(std::string_view)>& accept,
                            const std::function<bool(std::string_view, platform::Reader&)>& each);
// Up to 1 MiB of the first member of a zip or tar archive on disk whose
// "/"-separated name accept takes; empty when none does.
platform::Result<std::string> memberBytes(const std::string& path,
                                          const std::function<bool(std::string_view)>& accept);

}  // namespace archive

#endif  // KELT_ARCHIVE_UNPACK_H_

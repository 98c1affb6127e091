// The built-in dispatch: which reader a file goes to, by suffix and then by
// identified format.
#include "formats/unpack.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "formats/identify.h"
#include "formats/registry.h"
#include "platform/fault.h"

namespace formats {

const char kStoppedPartWay[] = "this build stopped part way through it, so the rest was not checked";

namespace {

std::shared_mutex readersMu;
BuiltinReaders& builtinReaders() {
  static BuiltinReaders r;
  return r;
}

// A reader is copied out of the table before it runs: a reader's sink may
// unpack again, and the lock is not held across it.
platform::Status runReader(BuiltinReaders::Reader BuiltinReaders::*which, formats::MemberSink& sink,
                           const platform::ReaderAt& file, const std::string& rel) {
  BuiltinReaders::Reader r;
  {
    std::shared_lock lock(readersMu);
    r = builtinReaders().*which;
  }
  return r ? r(sink, file, rel) : platform::Status{};
}

platform::Status runDecoded(BuiltinReaders::Decoded BuiltinReaders::*which, formats::MemberSink& sink,
                            const platform::ReaderAt& file, const std::string& rel, const std::string& name) {
  BuiltinReaders::Decoded r;
  {
    std::shared_lock lock(readersMu);
    r = builtinReaders().*which;
  }
  return r ? r(sink, file, rel, name) : platform::Status{};
}

std::shared_mutex imageMu;
ImageReaders& imageReaders() {
  static ImageReaders r;
  return r;
}

bool looksLikeImage(const std::string& path) {
  std::shared_lock lock(imageMu);
  return imageReaders().looksLikeImage && imageReaders().looksLikeImage(path);
}
bool gzImageHint(const std::string& path) {
  std::shared_lock lock(imageMu);
  return imageReaders().gzImageHint && imageReaders().gzImageHint(path);
}

// The image readers open the file by its path themselves; every other
// reader here reads the bytes the caller already has open.
platform::Status plainTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                          const std::string& rel) {
  if (looksLikeImage(path)) {
    std::shared_lock lock(imageMu);
    if (imageReaders().unpackImage) return imageReaders().unpackImage(sink, path, rel);
  }
  return runReader(&BuiltinReaders::tar, sink, file, rel);
}

platform::Status gzipTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                         const std::string& rel) {
  if (gzImageHint(path)) {
    std::shared_lock lock(imageMu);
    if (imageReaders().unpackGzImage) return imageReaders().unpackGzImage(sink, path, rel);
  }
  return runReader(&BuiltinReaders::gzipTar, sink, file, rel);
}

platform::Status dispatch(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                          const std::string& rel, const Signature* sig) {
  using R = BuiltinReaders;
  auto p = lowerPath(path);
  if (endsWithAny(p, {".zip", ".jar", ".war", ".ear", ".whl", ".nupkg", ".egg", ".apk", ".aar", ".vsix", ".xpi",
                      ".appx", ".appxbundle", ".msix", ".msixbundle"}))
    return runReader(&R::zip, sink, file, rel);
  if (endsWith(p, ".tar")) return plainTar(sink, file, path, rel);
  if (endsWithAny(p, {".tar.gz", ".tgz"})) return gzipTar(sink, file, path, rel);
  if (endsWithAny(p, {".tar.bz2", ".tbz2"})) return runReader(&R::bzip2Tar, sink, file, rel);
  if (endsWithAny(p, {".tar.xz", ".txz", ".tar.zst", ".tzst", ".tar.lz4", ".tar.lzma", ".tar.z", ".taz"}))
    return runDecoded(&R::compressedTar, sink, file, rel, compressionOf(path));
  if (endsWithAny(p, {".xz", ".zst", ".zstd", ".lz4", ".lzma", ".z"}))
    return runDecoded(&R::compressedStream, sink, file, rel, compressionOf(path));
  if (endsWithAny(p, {".deb", ".ipk"})) return runReader(&R::ar, sink, file, rel);
  if (endsWith(p, ".rpm")) return runReader(&R::rpm, sink, file, rel);
  if (endsWith(p, ".cpio")) return runReader(&R::cpio, sink, file, rel);

  if (!sig) return {};
  const std::string& t = sig->Type;
  if (t == "GZIP") return runReader(&R::gzipTar, sink, file, rel);
  if (t == "TAR") return plainTar(sink, file, path, rel);
  if (t == "ZIP" || t == "JAR") return runReader(&R::zip, sink, file, rel);
  if (t == "BZIP2") return runReader(&R::bzip2Tar, sink, file, rel);
  if (t == "RPM") return runReader(&R::rpm, sink, file, rel);
  if (t == "DEB") return runReader(&R::ar, sink, file, rel);
  if (t == "CPIO") return runReader(&R::cpio, sink, file, rel);
  return {};
}

}  // namespace

void SetBuiltinReaders(BuiltinReaders readers) {
  std::unique_lock lock(readersMu);
  builtinReaders() = std::move(readers);
}

void SetImageReaders(ImageReaders readers) {
  std::unique_lock lock(imageMu);
  imageReaders() = std::move(readers);
}

platform::Status unpack(formats::MemberSink& sink, const std::string& path, const std::string& rel) {
  auto f = FileSource::Open(path);
  if (!f) return platform::Fail(f.error());
  std::string head(static_cast<size_t>(std::min<int64_t>((*f)->Size(), kIdentifyHead)), '\0');
  auto got = (*f)->ReadAt(head.data(), head.size(), 0);
  head.resize(got ? *got : 0);
  return unpack(sink, **f, path, rel, IdentifyHead(head));
}

platform::Status unpack(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                        const std::string& rel, const Signature* sig) {
  // The built-in readers parse through checked views; a fault that gets
  // past them still costs this one file its members, not the walk.
  return platform::Guard("a parser fault reading this file: %v",
                         [&]() -> platform::Status { return dispatch(sink, file, path, rel, sig); });
}

}  // namespace formats

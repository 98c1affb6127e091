// The built-in dispatch: which reader a file goes to, by suffix and then by
// identified format.
#include "formats/unpack.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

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
template <typename Fn, typename... Args>
platform::Status runReader(Fn BuiltinReaders::*which, Args&&... args) {
  Fn r;
  {
    std::shared_lock lock(readersMu);
    r = builtinReaders().*which;
  }
  return r ? r(std::forward<Args>(args)...) : platform::Status{};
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

bool zipName(const LowerPath& p) {
  return p.EndsWithAny({".zip", ".jar", ".war", ".ear", ".whl", ".nupkg", ".egg", ".apk", ".aar", ".vsix", ".xpi",
                         ".appx", ".appxbundle", ".msix", ".msixbundle"});
}

// The reader a file's name chooses; none when the name names no container.
std::optional<platform::Status> byName(formats::MemberSink& sink, const platform::ReaderAt& file,
                                       const std::string& path, const std::string& rel) {
  using R = BuiltinReaders;
  const LowerPath p(path);
  if (zipName(p)) return runReader(&R::zip, sink, file, rel);
  if (p.EndsWith(".tar")) return plainTar(sink, file, path, rel);
  if (p.EndsWithAny({".tar.gz", ".tgz"})) return gzipTar(sink, file, path, rel);
  if (p.EndsWithAny({".tar.bz2", ".tbz2"})) return runReader(&R::bzip2Tar, sink, file, rel);
  if (p.EndsWithAny({".tar.xz", ".txz", ".tar.zst", ".tzst", ".tar.lz4", ".tar.lzma", ".tar.z", ".taz"}))
    return runReader(&R::compressedTar, sink, file, rel, compressionOf(path));
  if (p.EndsWithAny({".xz", ".zst", ".zstd", ".lz4", ".lzma", ".z"}))
    return runReader(&R::compressedStream, sink, file, rel, compressionOf(path));
  if (p.EndsWithAny({".deb", ".ipk"})) return runReader(&R::ar, sink, file, rel);
  if (p.EndsWith(".rpm")) return runReader(&R::rpm, sink, file, rel);
  if (p.EndsWith(".cpio")) return runReader(&R::cpio, sink, file, rel);
  return std::nullopt;
}

platform::Status bySignature(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                             const std::string& rel, const Signature* sig) {
  using R = BuiltinReaders;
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

// The signature a file's name promises, as the signature table names it
// (a jar is a zip); empty for names of plain compressed streams.
std::string_view promised(const std::string& path) {
  const LowerPath p(path);
  if (zipName(p)) return "ZIP";
  if (p.EndsWithAny({".tar.gz", ".tgz"})) return "GZIP";
  if (p.EndsWith(".tar")) return "TAR";
  if (p.EndsWithAny({".tar.bz2", ".tbz2"})) return "BZIP2";
  if (p.EndsWithAny({".deb", ".ipk"})) return "DEB";
  if (p.EndsWith(".rpm")) return "RPM";
  if (p.EndsWith(".cpio")) return "CPIO";
  return "";
}

bool sameKind(std::string_view a, std::string_view b) {
  auto zipLike = [](std::string_view t) { return t == "ZIP" || t == "JAR"; };
  return a == b || (zipLike(a) && zipLike(b));
}

bool sealedAlready(const inv::Inventory& inv, std::string_view rel) {
  for (const auto& e : inv.Entries)
    if (e.Path == rel && e.Archive.empty()) return !e.Sealed.empty();
  return false;
}

platform::Status dispatch(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& path,
                          const std::string& rel, const Signature* sig) {
  const size_t before = sink.Inv().Entries.size();
  const bool sealedBefore = sealedAlready(sink.Inv(), rel);
  auto named = byName(sink, file, path, rel);
  if (!named) return bySignature(sink, file, path, rel, sig);
  // A wheel or zip uploaded as .tar.gz: when the reader its name chose
  // found nothing and said nothing, the bytes tell what the file is.
  if (!*named || !sig || sink.Inv().Entries.size() != before || sealedBefore || sealedAlready(sink.Inv(), rel))
    return *named;
  const std::string_view want = promised(path);
  if (want.empty() || sameKind(want, sig->Type)) return *named;
  return bySignature(sink, file, path, rel, sig);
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

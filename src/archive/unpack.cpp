// The built-in readers of the zip family, tar archives and compressed
// streams, and the table the dispatch takes them from.
#include "archive/unpack.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/image.h"
#include "archive/tar.h"
#include "archive/zip.h"
#include "compress/compress.h"
#include "formats/registry.h"

namespace archive {

const char kRpmPayloadUnreadable[] = "an rpm payload this build cannot decompress";

namespace {

constexpr size_t kMemberBytesLimit = 1 << 20;

platform::Status cpioFile(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
  platform::SectionReader all(file, 0, file.Size());
  unpackCpio(sink, all, rel);
  return {};
}

std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// rel less its last extension: the one that starts after the last folder
// separator. docs/app.js.xz gives docs/app.js.
std::string withoutExtension(const std::string& rel) {
  size_t sep = rel.find_last_of("/\\");
  size_t dot = rel.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return rel;
  return rel.substr(0, dot);
}

// The raw name of the one member a single compressed file holds: the file's
// own name less its extension. rel is already an entry's name and the sink
// names members from raw bytes, so the escape is undone first, else a name
// with invalid bytes would be escaped twice.
std::string streamMemberName(const std::string& rel) { return inv::RawName(withoutExtension(rel)); }

}  // namespace

formats::BuiltinReaders builtinReaderSet() {
  formats::BuiltinReaders r;
  r.zip = unpackZip;
  r.tar = [](formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
    return unpackTar(sink, file, rel, false);
  };
  r.gzipTar = [](formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
    return unpackTar(sink, file, rel, true);
  };
  r.bzip2Tar = unpackBzip2Tar;
  r.ar = unpackAr;
  r.rpm = unpackRpm;
  r.cpio = cpioFile;
  r.compressedTar = unpackCompressedTar;
  r.compressedStream = unpackCompressedStream;
  return r;
}

platform::Status unpackZip(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
  auto zip = ZipArchive::Open(file);
  if (!zip) return {};
  int64_t total = 0;
  for (const auto& file : zip->files()) {
    if (file.isDir()) continue;
    if (total > formats::readLimits().Container) {
      formats::markSealed(sink.Inv(), rel, formats::kTooMuchToRead);
      break;
    }
    if (sink.Late()) {
      formats::markSealed(sink.Inv(), rel, formats::kOutOfTime);
      break;
    }
    uint32_t flags = memberModeFlags(file.unixMode());
    auto rc = zip->OpenFile(file);
    if (!rc) {
      inv::Entry e;
      e.Path = inv::MemberName(file.Name);
      e.Archive = rel;
      e.Mode = flags;
      e.Sealed = formats::kMemberNotOpened + rc.error().message();
      sink.Inv().Entries.push_back(std::move(e));
      continue;
    }
    total += sink.HashMember(**rc, file.Name, rel, flags).bytes;
  }
  return {};
}

std::string readTarStream(formats::MemberSink& sink, platform::Reader& tar, const std::string& archive) {
  TarReader tr(tar);
  int64_t total = 0;
  // A saved image read as a plain tar shows its layers as opaque members:
  // the file says so rather than passing as read.
  ImageSigns signs;
  for (;;) {
    auto h = tr.Next();
    if (!h) return formats::kStoppedPartWay;
    if (!*h) return signs.LooksLikeImage() ? kImageNotRead : "";
    signs.See((*h)->Name);
    if (!(*h)->regular()) continue;
    if (total > formats::readLimits().Container) return formats::kTooMuchToRead;
    if (sink.Late()) return formats::kOutOfTime;
    total += sink.HashMember(tr, (*h)->Name, archive, memberModeFlags((*h)->Mode)).bytes;
  }
}

// How far a run of zeros at the start of a compressed file is followed to
// tell an empty tarball (zeros to the end, 10 KiB as tar writes it) from a
// file that merely begins with zeros.
constexpr size_t kEmptyTarProbe = size_t{1} << 20;

// A gzip or bzip2 file is usually a compressed tarball, but just as often a
// single compressed file (changelogs, manual pages, a payload.sh.gz): when
// the decompressed bytes cannot begin a tar archive, they are read as the
// one member they are, named like the file less its last extension, rather
// than sealed unread.
void readTarOrStream(formats::MemberSink& sink, platform::Reader& decoded, const std::string& rel) {
  // An output decoded at once, and short enough to be read whole as one
  // member, is told apart where it lies and read from there: the same
  // bytes and the same tests as below, without the head put back in front
  // of the rest as a piece of its own.
  if (const auto held = compression::HeldOutput(decoded);
      held && static_cast<int64_t>(held->size()) <= formats::readLimits().Member) {
    const std::string_view out = *held;
    const bool firstZero = out.size() >= 512 && out.substr(0, 512).find_first_not_of('\0') == std::string_view::npos;
    const bool zeros =
        firstZero && out.size() < kEmptyTarProbe && out.find_first_not_of('\0') == std::string_view::npos;
    if (zeros || (out.size() >= 512 && !firstZero && looksLikeTarStart(out.substr(0, 512)))) {
      platform::StringReader whole(out);
      readTar(sink, whole, rel, rel);
      return;
    }
    // Nothing of it has been read: the member's reader may take it from
    // memory too (compression::HeldOutput).
    sink.HashMember(decoded, streamMemberName(rel), rel, 0);
    return;
  }
  std::string head(512, '\0');
  size_t got = 0;
  bool failed = false;
  while (got < head.size()) {
    auto k = decoded.Read(head.data() + got, head.size() - got);
    if (!k) failed = true;
    if (!k || *k == 0) break;
    got += *k;
  }
  head.resize(got);
  // A zero first block is the end marker of an empty tarball only when
  // nothing but zeros follows: a script behind a run of zeros is a file.
  const bool firstZero = got == 512 && head.find_first_not_of('\0') == std::string::npos;
  bool zeros = firstZero;
  while (zeros && !failed && head.size() < kEmptyTarProbe) {
    char buf[16384];
    auto k = decoded.Read(buf, sizeof buf);
    if (!k) failed = true;
    if (!k || *k == 0) break;
    std::string_view more(buf, *k);
    head.append(more);
    if (more.find_first_not_of('\0') != std::string_view::npos) zeros = false;
  }
  if (zeros && head.size() >= kEmptyTarProbe) zeros = false;
  platform::PrefixedReader whole(head, decoded);
  // Bytes that do not even decompress stay a damaged tarball.
  if (failed || zeros || (got == 512 && !firstZero && looksLikeTarStart(head))) {
    readTar(sink, whole, rel, rel);
    return;
  }
  sink.HashMember(whole, streamMemberName(rel), rel, 0);
}

void readTar(formats::MemberSink& sink, platform::Reader& tar, const std::string& archive, const std::string& seal) {
  auto reason = readTarStream(sink, tar, archive);
  if (!reason.empty()) formats::markSealed(sink.Inv(), seal, reason);
}

platform::Status unpackTar(formats::MemberSink& sink, const std::string& path, const std::string& rel, bool gzipped) {
  auto f = formats::FileSource::Open(path);
  if (!f) return platform::Fail(f.error());
  return unpackTar(sink, **f, rel, gzipped);
}

platform::Status unpackTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel,
                           bool gzipped) {
  platform::SectionReader all(file, 0, file.Size());
  if (!gzipped) {
    readTar(sink, all, rel, rel);
    return {};
  }
  // A file held in memory is handed over whole: it may then be decoded at
  // once.
  const auto held = file.View(static_cast<size_t>(file.Size()), 0);
  auto gz = held && held->size() == static_cast<size_t>(file.Size()) ? compression::NewGzipReader(*held) : compression::NewGzipReader(all);
  if (!gz) return {};
  readTarOrStream(sink, **gz, rel);
  return {};
}

platform::Status unpackBzip2Tar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
  platform::SectionReader all(file, 0, file.Size());
  auto bz = compression::NewBzip2Reader(all);
  readTarOrStream(sink, *bz, rel);
  return {};
}

namespace {

// The seal of a stream no decoder read: "an xz stream", "a zstd stream".
std::string cannotDecompress(std::string_view name) {
  return std::string(name == "xz" ? "an " : "a ") + std::string(name) + " stream this build cannot decompress";
}

}  // namespace

bool decodeTar(formats::MemberSink& sink, platform::Reader& stream, const std::string& name, const std::string& archive,
               const std::string& seal) {
  auto decoder = formats::decoderFor(name);
  if (!decoder) return false;
  auto decoded = formats::safeDecode(*decoder, stream);
  if (!decoded) return false;
  readTar(sink, **decoded, archive, seal);
  return true;
}

platform::Status unpackCompressedTar(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel,
                                     const std::string& name) {
  platform::SectionReader all(file, 0, file.Size());
  if (!decodeTar(sink, all, name, rel, rel)) formats::markSealed(sink.Inv(), rel, cannotDecompress(name));
  return {};
}

platform::Status unpackCompressedStream(formats::MemberSink& sink, const platform::ReaderAt& file,
                                        const std::string& rel, const std::string& name) {
  std::string cannot = cannotDecompress(name);
  auto decoder = formats::decoderFor(name);
  if (!decoder) {
    formats::markSealed(sink.Inv(), rel, cannot);
    return {};
  }
  platform::SectionReader all(file, 0, file.Size());
  auto decoded = formats::safeDecode(*decoder, all);
  if (!decoded) {
    formats::markSealed(sink.Inv(), rel, cannot);
    return {};
  }
  sink.HashMember(**decoded, streamMemberName(rel), rel, 0);
  return {};
}

platform::Status eachMember(const std::string& path, const std::function<bool(std::string_view)>& accept,
                            const std::function<bool(std::string_view, platform::Reader&)>& each) {
  auto p = formats::lowerPath(path);
  if (formats::endsWithAny(p, {".zip", ".jar", ".war", ".whl", ".nupkg", ".egg", ".apk", ".aar", ".vsix", ".xpi"})) {
    auto f = formats::FileSource::Open(path);
    if (!f) return {};
    auto zip = ZipArchive::Open(**f);
    if (!zip) return {};
    for (const auto& file : zip->files()) {
      const std::string name = slashed(file.Name);
      if (!accept(name)) continue;
      auto rc = zip->OpenFile(file);
      if (!rc) return platform::Fail(rc.error());
      if (!each(name, **rc)) return {};
    }
    return {};
  }
  bool gz = formats::endsWithAny(p, {".tar.gz", ".tgz"});
  if (!gz && !formats::endsWith(p, ".tar")) return {};
  auto f = formats::FileSource::Open(path);
  if (!f) return platform::Fail(f.error());
  std::unique_ptr<platform::Reader> gzr;
  platform::Reader* src = f->get();
  if (gz) {
    auto r = compression::NewGzipReader(**f);
    if (!r) return {};
    gzr = std::move(*r);
    src = gzr.get();
  }
  TarReader tr(*src);
  for (;;) {
    auto h = tr.Next();
    if (!h || !*h) return {};
    if (!(*h)->regular()) continue;
    const std::string name = slashed((*h)->Name);
    if (accept(name) && !each(name, tr)) return {};
  }
}

platform::Result<std::string> memberBytes(const std::string& path,
                                          const std::function<bool(std::string_view)>& accept) {
  std::string out;
  platform::Status failed;
  auto st = eachMember(path, accept, [&](std::string_view, platform::Reader& r) {
    char buf[64 * 1024];
    while (out.size() < kMemberBytesLimit) {
      auto k = r.Read(buf, std::min(sizeof buf, kMemberBytesLimit - out.size()));
      if (!k) {
        failed = platform::Fail(k.error());
        break;
      }
      if (*k == 0) break;
      out.append(buf, *k);
    }
    return false;
  });
  if (!st) return std::unexpected(st.error());
  if (!failed) return std::unexpected(failed.error());
  return out;
}

}  // namespace archive

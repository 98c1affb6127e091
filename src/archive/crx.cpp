// The crx reader. The zip payload starts where the header says, when a
// zip signature stands there; otherwise the first local file header found
// in the file is taken. The zip is read in place, through a view of the
// file from that offset.
#include "archive/crx.h"

#include <memory>

#include "formats/window.h"
#include "archive/zip.h"
#include "platform/cursor.h"

namespace archive {

namespace {

constexpr size_t kMaxMembers = 200000;
// The scan reads windows that overlap by the signature's length less one,
// so a signature across two windows is still seen.
constexpr size_t kScanWindow = 65539;
constexpr size_t kScanOverlap = 3;
constexpr std::string_view kLocalHeader("PK\x03\x04", 4);

bool crxHasZipSig(const platform::ReaderAt& file, uint64_t off) {
  char sig[2];
  auto got = file.ReadAt(sig, 2, static_cast<int64_t>(off));
  return got && *got == 2 && sig[0] == 'P' && sig[1] == 'K';
}

platform::Result<uint64_t> crxScanZip(const platform::ReaderAt& file, int64_t size) {
  std::string buf(kScanWindow, '\0');
  int64_t at = 0;
  while (at < size) {
    auto got = file.ReadAt(buf.data(), buf.size(), at);
    if (!got || *got == 0) break;
    std::string_view w(buf.data(), *got);
    if (size_t hit = w.find(kLocalHeader); hit != std::string_view::npos)
      return static_cast<uint64_t>(at) + hit;
    if (*got < kScanWindow) break;
    at += static_cast<int64_t>(kScanWindow - kScanOverlap);
  }
  return platform::Fail("crx: no zip local file header found");
}

platform::Result<uint64_t> crxZipOffset(const platform::ReaderAt& file, int64_t size) {
  char head[16];
  auto got = file.ReadAt(head, sizeof head, 0);
  const size_t n = got ? *got : 0;
  std::string_view h(head, n);
  if (n >= 8 && h.starts_with("Cr24")) {
    const uint32_t version = platform::LoadU32LE(h, 4);
    std::optional<uint64_t> off;
    if (version == 2 && n >= 16)
      off = 16 + uint64_t{platform::LoadU32LE(h, 8)} + platform::LoadU32LE(h, 12);
    else if (version == 3 && n >= 12)
      off = 12 + uint64_t{platform::LoadU32LE(h, 8)};
    if (off && *off < static_cast<uint64_t>(size) && crxHasZipSig(file, *off)) return *off;
  }
  return crxScanZip(file, size);
}

// The archive with the file and the view it reads, kept alive by every
// member.
struct crxArchive {
  std::shared_ptr<const platform::ReaderAt> file;
  std::unique_ptr<platform::SectionReader> view;
  ZipArchive zip;
};

}  // namespace

platform::Result<std::vector<formats::Member>> crxOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return crxAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> crxAt(std::shared_ptr<const platform::ReaderAt> file) {
  const int64_t size = file->Size();
  auto off = crxZipOffset(*file, size);
  if (!off) return std::unexpected(off.error());
  if (*off >= static_cast<uint64_t>(size)) return platform::Fail("crx: no zip payload after header");
  auto view = std::make_unique<platform::SectionReader>(*file, static_cast<int64_t>(*off),
                                                        size - static_cast<int64_t>(*off));
  auto zip = ZipArchive::Open(*view);
  if (!zip) return platform::Fail(platform::Error::Wrap("crx: zip", zip.error()));
  auto a = std::make_shared<crxArchive>(crxArchive{file, std::move(view), std::move(*zip)});

  std::vector<formats::Member> members;
  const auto& files = a->zip.files();
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].isDir()) continue;
    if (members.size() >= kMaxMembers) return platform::Fail("crx: too many members");
    formats::Member m;
    m.Name = files[i].Name;
    m.Size = static_cast<int64_t>(files[i].UncompressedSize);
    m.Open = [a, i]() -> platform::Result<formats::ReadCloser> {
      auto r = a->zip.OpenFile(a->zip.files()[i]);
      if (!r) return std::unexpected(r.error());
      return formats::ReadCloser(std::move(*r));
    };
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace archive

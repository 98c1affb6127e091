// Debian and ipk packages: an ar archive whose control and data tarballs
// are read in place, each member a window of the package file.
#include <string>

#include "formats/compress.h"
#include "formats/registry.h"
#include "formats/unpack.h"

namespace formats {

namespace {

constexpr size_t kArHeader = 60;

std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal size; nullopt when it is no number or negative.
std::optional<int64_t> arSize(std::string_view s) {
  s = trimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

platform::Status unpackAr(formats::MemberSink& sink, const std::string& path, const std::string& rel) {
  auto f = FileSource::Open(path);
  if (!f) return platform::Fail(f.error());
  const FileSource& file = **f;
  char magic[8];
  auto got = file.ReadAt(magic, sizeof magic, 0);
  if (!got || *got != sizeof magic || std::string_view(magic, 8) != "!<arch>\n") return {};

  // Every header moves the offset forward by at least its own 60 bytes,
  // so the loop ends with the file.
  int64_t off = 8;
  while (off <= file.Size()) {
    char hdr[kArHeader];
    auto k = file.ReadAt(hdr, kArHeader, off);
    if (!k || *k != kArHeader) break;
    std::string name(trimSpace(std::string_view(hdr, 16)));
    if (!name.empty() && name.back() == '/') name.pop_back();
    auto size = arSize(std::string_view(hdr + 48, 10));
    if (!size) break;
    int64_t dataOff = off + static_cast<int64_t>(kArHeader);
    platform::SectionReader data(file, dataOff, *size);
    std::string lower = lowerPath(name);
    // The member's name is part of the container name of every file of its
    // tarball, so it is made valid UTF-8 like every other stored name.
    name = inv::ValidName(name);
    std::string inner = rel + " :: " + name;
    if (endsWith(lower, ".tar")) {
      auto reason = readTarStream(sink, data, inner);
      if (!reason.empty()) markSealed(sink.Inv(), rel, reason);
    } else if (endsWith(lower, ".tar.gz")) {
      if (auto gz = NewGzipReader(data)) {
        auto reason = readTarStream(sink, **gz, inner);
        if (!reason.empty()) markSealed(sink.Inv(), rel, reason);
      }
    } else if (endsWith(lower, ".tar.bz2")) {
      auto bz = NewBzip2Reader(data);
      auto reason = readTarStream(sink, *bz, inner);
      if (!reason.empty()) markSealed(sink.Inv(), rel, reason);
    } else if (endsWith(lower, ".tar.xz") || endsWith(lower, ".tar.zst") || endsWith(lower, ".tar.lzma")) {
      // The package's own entry is the one a stop part way seals: no entry
      // carries the inner container name as its path.
      if (!decodeTar(sink, data, compressionOf(lower), inner, rel))
        markSealed(sink.Inv(), rel, "a " + name + " payload this build cannot decompress");
    } else if (name != "debian-binary" && !name.empty()) {
      sink.HashMember(data, name, rel, 0);
    }
    if (*size > file.Size() - dataOff) break;  // the member runs past the end: nothing follows it
    off = dataOff + *size + (*size % 2);
  }
  return {};
}

}  // namespace formats

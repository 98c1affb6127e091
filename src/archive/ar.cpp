// Debian and ipk packages: an ar archive whose control and data tarballs
// are read in place, each member a window of the package file; and any
// other ar archive (a static library) listed member by member.
#include "archive/ar.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "compress/compress.h"
#include "formats/registry.h"
#include "archive/unpack.h"
#include "formats/window.h"
#include "platform/cursor.h"

namespace archive {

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

platform::Status unpackAr(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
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
    std::string lower = formats::lowerPath(name);
    // The member's name is part of the container name of every file of its
    // tarball, so it is made valid UTF-8 like every other stored name; the
    // sink escapes a plain member's raw name itself.
    const std::string shown = inv::ValidName(name);
    std::string inner = rel + " :: " + shown;
    if (formats::endsWith(lower, ".tar")) {
      auto reason = readTarStream(sink, data, inner);
      if (!reason.empty()) formats::markSealed(sink.Inv(), rel, reason);
    } else if (formats::endsWith(lower, ".tar.gz")) {
      if (auto gz = compression::NewGzipReader(data)) {
        auto reason = readTarStream(sink, **gz, inner);
        if (!reason.empty()) formats::markSealed(sink.Inv(), rel, reason);
      }
    } else if (formats::endsWith(lower, ".tar.bz2")) {
      auto bz = compression::NewBzip2Reader(data);
      auto reason = readTarStream(sink, *bz, inner);
      if (!reason.empty()) formats::markSealed(sink.Inv(), rel, reason);
    } else if (formats::endsWith(lower, ".tar.xz") || formats::endsWith(lower, ".tar.zst") || formats::endsWith(lower, ".tar.lzma")) {
      // The package's own entry is the one a stop part way seals: no entry
      // carries the inner container name as its path.
      if (!decodeTar(sink, data, formats::compressionOf(lower), inner, rel))
        formats::markSealed(sink.Inv(), rel, "a " + shown + " payload this build cannot decompress");
    } else if (name != "debian-binary" && !name.empty()) {
      sink.HashMember(data, name, rel, 0);
    }
    if (*size > file.Size() - dataOff) break;  // the member runs past the end: nothing follows it
    off = dataOff + *size + (*size % 2);
  }
  return {};
}

namespace {

// Far above the long-name table of any real library, which lists one
// line per object file.
constexpr int64_t kMaxNameTable = int64_t{64} << 20;
constexpr size_t kMaxMembers = 1000000;
// The longest BSD name: the format itself sets no bound, real ones stay
// below a path's length.
constexpr int64_t kMaxBSDName = 4096;

// Reads exactly n bytes at off; the count read so far when the file ends
// first (and an error then), so a caller can tell a clean end from a cut.
platform::Result<std::string> arReadAtFull(const platform::ReaderAt& file, int64_t off, size_t n, size_t* got) {
  std::string buf(n, '\0');
  *got = 0;
  while (*got < n) {
    auto k = file.ReadAt(buf.data() + *got, n - *got, off + static_cast<int64_t>(*got));
    if (!k) return platform::Fail(k.error());
    if (*k == 0) return platform::Fail("unexpected EOF");
    *got += *k;
  }
  return buf;
}

std::string_view trimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The GNU long name at byte off of the table: up to the next line feed,
// trailing blanks and one "/" dropped.
std::optional<std::string> arTableName(std::string_view table, std::string_view digits) {
  if (digits.size() > 18) return std::nullopt;
  uint64_t off = 0;
  for (char c : digits) off = off * 10 + static_cast<uint64_t>(c - '0');
  if (off >= table.size()) return std::nullopt;
  std::string_view rest = table.substr(static_cast<size_t>(off));
  size_t nl = rest.find('\n');
  if (nl != std::string_view::npos) rest = rest.substr(0, nl);
  rest = trimRight(rest, ' ');
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

platform::Result<std::vector<formats::Member>> arGenericOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return arGenericAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> arGenericAt(std::shared_ptr<const platform::ReaderAt> file) {
  size_t got = 0;
  auto magic = arReadAtFull(*file, 0, 8, &got);
  if (!magic || *magic != "!<arch>\n") return platform::Fail("ar: not an ar archive");

  std::vector<formats::Member> members;
  std::string table;
  // Every header moves the offset on by at least its own 60 bytes, and a
  // header past the end of the file ends the list.
  uint64_t off = 8;
  for (;;) {
    if (members.size() > kMaxMembers) return platform::Fail("ar: too many members");
    if (off >= static_cast<uint64_t>(file->Size())) break;
    auto hdr = arReadAtFull(*file, static_cast<int64_t>(off), kArHeader, &got);
    if (!hdr) {
      if (got == 0 && hdr.error().message() != "unexpected EOF") return std::unexpected(hdr.error());
      return platform::Fail(fmt::format("ar: truncated member header at offset {}", off));
    }
    if ((*hdr)[58] != '\x60' || (*hdr)[59] != '\n')
      return platform::Fail(fmt::format("ar: bad header terminator at offset {}", off));
    auto size = arSize(std::string_view(*hdr).substr(48, 10));
    if (!size) return platform::Fail(fmt::format("ar: bad size field at offset {}", off));
    const uint64_t dataOff = off + kArHeader;
    uint64_t memberOff = dataOff;
    int64_t memberSize = *size;
    std::string name(trimRight(std::string_view(*hdr).substr(0, 16), ' '));

    bool skip = false;
    if (name == "//") {
      if (*size > kMaxNameTable) return platform::Fail("ar: name table too large");
      auto t = arReadAtFull(*file, static_cast<int64_t>(dataOff), static_cast<size_t>(*size), &got);
      if (!t) return platform::Fail(platform::Error::Wrap("ar: read name table", t.error()));
      table = std::move(*t);
      skip = true;
    } else if (name == "/" || name.empty() || name == "/SYM64/") {
      // Symbol tables, 32- and 64-bit: the linker's index, not a member.
      skip = true;
    } else if (name.starts_with("#1/")) {
      std::string_view digits = std::string_view(name).substr(3);
      auto n = allDigits(digits) && digits.size() <= 9 ? arSize(digits) : std::nullopt;
      if (!n || *n > kMaxBSDName || *n > *size)
        return platform::Fail(fmt::format("ar: bad BSD name length at offset {}", off));
      auto raw = arReadAtFull(*file, static_cast<int64_t>(dataOff), static_cast<size_t>(*n), &got);
      if (!raw) return platform::Fail(platform::Error::Wrap("ar: read BSD name", raw.error()));
      name = std::string(trimRight(*raw, '\0'));
      memberOff = dataOff + static_cast<uint64_t>(*n);
      memberSize = *size - *n;
    } else if (name.size() > 1 && name[0] == '/' && allDigits(std::string_view(name).substr(1))) {
      auto resolved = arTableName(table, std::string_view(name).substr(1));
      if (!resolved) skip = true;
      else name = std::move(*resolved);
    } else if (name.back() == '/') {
      name.pop_back();
    }
    if (!skip && !name.empty() && name != "__.SYMDEF" && name != "__.SYMDEF SORTED") {
      members.push_back(formats::StoredMember(name, file, static_cast<int64_t>(memberOff), memberSize));
    }
    // A size near the top of the range cannot move past a real file: the
    // sum is checked so it cannot wrap back inside it either.
    off = platform::CheckedAdd(platform::CheckedAdd(dataOff, static_cast<uint64_t>(*size)),
                               static_cast<uint64_t>(*size % 2));
  }
  return members;
}

}  // namespace archive

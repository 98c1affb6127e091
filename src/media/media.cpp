/*
 * Judges by name and framing whether a file is well-formed data. In readsAsData the name picks the
 * catalog or PDF test, and other files go to validMedia, which chooses a format by its first bytes
 * and holds that format's lengths or end marker against the file size. The byte readers check no
 * bounds themselves, so their callers test the size first.
 */
#include "media/media.h"

#include <array>
#include <cstdint>

#include "platform/unicode.h"

namespace media {

namespace {

// The tail of the lower-cased path against each suffix, byte for byte.
template <size_t N>
bool endsWithAny(std::string_view rel, const std::array<std::string_view, N>& suffixes) {
  std::string low = platform::utf8::ToLower(rel);
  for (std::string_view s : suffixes) {
    // The size test comes first because a path shorter than the suffix would wrap the subtraction
    // and make substr throw.
    if (low.size() >= s.size() && std::string_view(low).substr(low.size() - s.size()) == s) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 14> kMediaSuffixes = {
    ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico", ".cur",
    ".icns", ".webp", ".woff", ".woff2", ".ttf", ".otf", ".ttc"};
constexpr std::array<std::string_view, 2> kCatalogSuffixes = {".mo", ".gmo"};
constexpr std::array<std::string_view, 1> kPdfSuffixes = {".pdf"};

uint32_t be32(std::string_view d, size_t off) {
  // Each byte passes through uint8_t because a plain char may be signed, and 0xFF would then
  // spread ones over the higher bits.
  return (uint32_t{static_cast<uint8_t>(d[off])} << 24) | (uint32_t{static_cast<uint8_t>(d[off + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(d[off + 2])} << 8) | uint32_t{static_cast<uint8_t>(d[off + 3])};
}
uint32_t le32(std::string_view d, size_t off) {
  return uint32_t{static_cast<uint8_t>(d[off])} | (uint32_t{static_cast<uint8_t>(d[off + 1])} << 8) |
         (uint32_t{static_cast<uint8_t>(d[off + 2])} << 16) | (uint32_t{static_cast<uint8_t>(d[off + 3])} << 24);
}
uint16_t be16(std::string_view d, size_t off) {
  return static_cast<uint16_t>((static_cast<uint8_t>(d[off]) << 8) | static_cast<uint8_t>(d[off + 1]));
}
uint16_t le16(std::string_view d, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[off]) | (static_cast<uint8_t>(d[off + 1]) << 8));
}

bool startsWith(std::string_view d, std::string_view p) { return d.substr(0, p.size()) == p; }

bool validPNG(std::string_view d) {
  const uint64_t n = d.size();
  // The walk starts behind the 8-byte signature.
  uint64_t off = 8;
  while (n >= off + 8) {
    uint64_t len = be32(d, off);
    std::string_view type = d.substr(off + 4, 4);
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, which is not
    // verified. A first chunk with 13 data bytes runs from 8 to 8 + 13 + 12 = 33. The 64-bit sum
    // cannot wrap.
    uint64_t next = off + len + 12;
    if (next > n) return false;
    // IEND has to close the file exactly, so bytes appended after the picture fail it.
    if (type == "IEND") return next == n;
    off = next;
  }
  return false;
}

}  // namespace

bool mediaExt(std::string_view rel) { return endsWithAny(rel, kMediaSuffixes); }

bool isDataFile(std::string_view rel) {
  return endsWithAny(rel, kCatalogSuffixes) || endsWithAny(rel, kPdfSuffixes) || mediaExt(rel);
}

bool looksLikeMO(std::string_view head) {
  if (head.size() < 4) return false;
  uint32_t magic = le32(head, 0);
  return magic == 0x950412DE || magic == 0xDE120495;
}

DataVerdict readsAsData(std::string_view rel, std::string_view head, std::string_view data) {
  if (endsWithAny(rel, kCatalogSuffixes)) {
    if (looksLikeMO(head) && validMO(data)) return {"", true};
    return {"it is named like a translation catalog but does not parse as one", false};
  }
  if (endsWithAny(rel, kPdfSuffixes)) {
    if (validPDF(data)) return {"", true};
    return {"it is named like a PDF but does not parse as one", false};
  }
  // Content counts here whatever the name: a picture without a picture suffix still passes. A file
  // that fails gets a reason only if its name promised a picture or font.
  if (validMedia(data)) return {"", true};
  if (mediaExt(rel)) return {"it is named like a picture or font but does not parse as one", false};
  return {"", false};
}

// The first matching signature settles the answer, and no later format is tried. Each size test
// stands before the reads it covers.
bool validMedia(std::string_view d) {
  const size_t n = d.size();
  if (n >= 8 && startsWith(d, "\x89PNG\r\n\x1a\n")) return validPNG(d);
  if (n >= 3 && startsWith(d, "\xff\xd8\xff")) return d.substr(n - 2) == "\xff\xd9";
  if (n >= 6 && (startsWith(d, "GIF87a") || startsWith(d, "GIF89a"))) return d[n - 1] == 0x3B;
  if (n >= 6 && startsWith(d, "BM")) return le32(d, 2) == n;
  if (n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0) return validICO(d);
  if (n >= 8 && startsWith(d, "icns")) return be32(d, 4) == n;
  // The RIFF length leaves out its own first 8 bytes, so a 108-byte file must say 100.
  if (n >= 12 && startsWith(d, "RIFF") && d.substr(8, 4) == "WEBP") return uint64_t{le32(d, 4)} + 8 == n;
  if (n >= 12 && (startsWith(d, "wOFF") || startsWith(d, "wOF2"))) return be32(d, 8) == n;
  // The explicit length 4 is needed: a view built from the bare literal would end at its leading
  // zero byte, be empty and match every file.
  if (n >= 12 && (startsWith(d, std::string_view("\x00\x01\x00\x00", 4)) || startsWith(d, "OTTO") ||
                  startsWith(d, "true") || startsWith(d, "ttcf"))) {
    return validSfnt(d);
  }
  return false;
}

bool validICO(std::string_view d) {
  const uint64_t n = d.size();
  if (n < 6) return false;
  uint64_t count = le16(d, 4);
  if (count == 0) return false;
  uint64_t end = 6 + 16 * count;
  if (n < end) return false;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t at = 6 + 16 * i;
    uint64_t size = le32(d, at + 8), off = le32(d, at + 12);
    // end moves past each image in turn, so images must follow directory order without overlap,
    // though gaps are allowed. One 1000-byte image at offset 22, right behind the 6 + 16 byte
    // directory, needs a file of 1022 bytes.
    if (off < end || off + size > n) return false;
    if (off + size > end) end = off + size;
  }
  return n == end;
}

bool validSfnt(std::string_view d) {
  const uint64_t n = d.size();
  if (n < 12) return false;
  uint64_t count = be16(d, 4);
  if (count == 0) return false;
  uint64_t end = 12 + 16 * count;
  if (n < end) return false;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t at = 12 + 16 * i;
    uint64_t off = be32(d, at + 8), len = be32(d, at + 12);
    if (off + len > n) return false;
    // Only the furthest end is kept, so tables may come in any order.
    if (off + len > end) end = off + len;
  }
  // Padding to a multiple of four is accepted: with end at 1001, sizes 1001 and 1004 pass and 1002
  // fails.
  return n == end || n == ((end + 3) & ~uint64_t{3});
}

bool loadsAsCode(std::string_view rel) {
  static constexpr std::array<std::string_view, 10> kSuffixes = {
      ".pkl", ".pickle", ".pt", ".pth", ".ckpt", ".joblib", ".dill", ".npy_pickle", ".pyc", ".pyo"};
  return endsWithAny(rel, kSuffixes);
}

}  // namespace media

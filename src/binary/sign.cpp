/*
 * Tells whether a PE or Mach-O file holds a signature record that is not empty. SignedFromFile
 * picks the parser from the leading bytes; a fat header leads to its first slice, which goes
 * through the same machoSigned as a thin file. The parsers work on a short prefix, check its
 * length before decoding fields with le or be, and answer false when something does not fit, so a
 * failed read and an unsigned file look alike.
 */
#include "binary/sign.h"

#include <string>
#include <string_view>

namespace binary {

namespace {

// Up to n bytes at off; a failed read gives what was read before it (none).
std::string readUpTo(const platform::ReaderAt& f, uint64_t off, size_t n) {
  std::string buf(n, '\0');
  // Offsets can come from the file itself, and a wide fat entry's 64-bit one may exceed what the
  // signed cast below can hold.
  if (off > static_cast<uint64_t>(INT64_MAX)) return {};
  auto got = f.ReadAt(buf.data(), n, static_cast<int64_t>(off));
  if (!got) return {};
  buf.resize(*got);
  return buf;
}

// Least significant byte first: 0B 01 gives 0x10B. The cast keeps bytes of 0x80 and up from
// sign-extending. Callers check the bounds.
uint64_t le(std::string_view d, size_t off, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(d[off + i]);
  return v;
}
uint64_t be(std::string_view d, size_t off, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | static_cast<uint8_t>(d[off + i]);
  return v;
}

constexpr uint32_t kLoadCodeSignature = 29;

}  // namespace

bool SignedFromFile(const platform::ReaderAt& file) {
  std::string head = readUpTo(file, 0, 8);
  if (head.size() < 2) return false;
  std::string_view h = head;
  if (h.size() >= 4 && (h.substr(0, 4) == "\xca\xfe\xba\xbe" || h.substr(0, 4) == "\xca\xfe\xba\xbf")) {
    return fatMachOSigned(file, h[3] == '\xbf');
  }
  if (h.substr(0, 2) == "MZ") return peSigned(file);
  if (h.size() >= 4 && (h.substr(0, 4) == "\xce\xfa\xed\xfe" || h.substr(0, 4) == "\xcf\xfa\xed\xfe")) {
    return machoSigned(file, 0);
  }
  return false;
}

bool fatMachOSigned(const platform::ReaderAt& file, bool wide) {
  std::string hdr = readUpTo(file, 0, 8);
  if (hdr.size() < 8) return false;
  uint64_t count = be(hdr, 4, 4);
  if (count < 1 || count > 64) return false;
  size_t entry = wide ? 32 : 20;
  std::string table = readUpTo(file, 8, count * entry);
  if (table.size() < count * entry) return false;
  uint64_t offset = wide ? be(table, 8, 8) : be(table, 8, 4);
  return machoSigned(file, offset);
}

bool machoSigned(const platform::ReaderAt& file, uint64_t offset) {
  std::string buf = readUpTo(file, offset, 8192);
  if (buf.size() < 4) return false;
  std::string_view b = buf;
  // A fat header's slice must hold a Mach-O header: the Java class file
  // shares the fat magic, and its version numbers read as a slice count.
  const bool wide = b.substr(0, 4) == "\xcf\xfa\xed\xfe";
  if (!wide && b.substr(0, 4) != "\xce\xfa\xed\xfe") return false;
  size_t header = wide ? 32 : 28;
  if (b.size() < header + 4) return false;
  uint64_t commands = le(b, 16, 4);
  size_t at = header;
  for (uint64_t i = 0; i < commands && at + 8 <= b.size(); i++) {
    uint64_t cmd = le(b, at, 4), size = le(b, at + 4, 4);
    // A size below 8 would not cover the command's own two fields, and 0 would leave the walk on
    // the same spot.
    if (size < 8 || at + size > b.size()) return false;
    if (cmd == kLoadCodeSignature && at + 16 <= b.size()) return le(b, at + 12, 4) != 0;
    at += size;
  }
  return false;
}

bool peSigned(const platform::ReaderAt& file) {
  std::string buf = readUpTo(file, 0, 512);
  if (buf.size() < 64) return false;
  std::string_view b = buf;
  uint64_t e = le(b, 60, 4);
  if (b.size() < e + 26) return false;
  if (b.substr(e, 4) != std::string_view("PE\0\0", 4)) return false;
  uint64_t magic = le(b, e + 24, 2);
  uint64_t countAt;
  if (magic == 0x10B) {
    countAt = e + 116;
  } else if (magic == 0x20B) {
    countAt = e + 132;
  } else {
    return false;
  }
  if (b.size() < countAt + 44) return false;
  if (le(b, countAt, 4) <= 4) return false;
  // Directory entries take 8 bytes each and follow the count, so the fifth, the certificate table,
  // has its size at countAt + 40. For PE32 with e = 128, countAt is 244 and that size is at 284.
  return le(b, countAt + 40, 4) != 0;
}

}  // namespace binary

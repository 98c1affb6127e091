// Translation catalogs (GNU gettext .mo files).
#include <cstdint>

#include "media/media.h"

namespace media {

bool validMO(std::string_view d) {
  const uint64_t n = d.size();
  // The header fields take seven 32-bit words, 28 bytes, so the reads of the count and both table
  // offsets stay inside.
  if (n < 28) return false;
  auto u8 = [&](size_t i) { return uint32_t{static_cast<uint8_t>(d[i])}; };
  uint32_t magicLE = u8(0) | u8(1) << 8 | u8(2) << 16 | u8(3) << 24;
  bool little;
  if (magicLE == 0x950412DE) {
    little = true;
  } else if (magicLE == 0xDE120495) {
    little = false;
  } else {
    return false;
  }
  // Every read below is at an offset checked against n first.
  auto word = [&](uint64_t off) -> uint64_t {
    return little ? (u8(off) | u8(off + 1) << 8 | u8(off + 2) << 16 | u8(off + 3) << 24)
                  : (u8(off) << 24 | u8(off + 1) << 16 | u8(off + 2) << 8 | u8(off + 3));
  };
  uint64_t count = word(8);
  // Without strings the table offsets are not looked at.
  if (count == 0) return true;
  for (uint64_t table : {word(12), word(16)}) {
    // Each table holds 8 bytes per string, a length and an offset: 2 strings with a table at 28
    // need 44 bytes.
    if (n < table || n < table + 8 * count) return false;
    for (uint64_t i = 0; i < count; i++) {
      uint64_t len = word(table + 8 * i), off = word(table + 8 * i + 4);
      if (len + off > n) return false;
    }
  }
  return true;
}

}  // namespace media

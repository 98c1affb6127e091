#include "binary/mips.h"

#include "binary/words.h"

namespace binary {

void mipsCalls(std::string_view code, bool bigEndian, uint64_t gp, const SlotTable& slots, NameCounts& counts) {
  if (slots.empty()) return;
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t w = bigEndian ? be32(code, i) : le32(code, i);
    uint32_t op = w >> 26, base = (w >> 21) & 0x1F, target = (w >> 16) & 0x1F;
    if ((op == 35 || op == 55) && base == 28 && target == 25) countAt(slots, gp + signExtend(w & 0xFFFF, 16), counts);
  }
}

}  // namespace binary

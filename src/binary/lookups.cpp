#include "binary/lookups.h"

#include <array>
#include <optional>
#include <vector>

namespace binary {

namespace {

// The argument register (0-15) of a name position, -1 when there is none.
int argumentRegister(int position, bool windows) {
  static constexpr int kWindows[] = {1, 2, 8, 9};  // rcx rdx r8 r9
  static constexpr int kSysV[] = {7, 6, 2, 1};     // rdi rsi rdx rcx
  if (position < 1 || position > 4) return -1;
  return windows ? kWindows[position - 1] : kSysV[position - 1];
}

// Pushes kept between calls: far more than any resolver's name position,
// while a run of pushes without a call holds bounded memory.
constexpr size_t kKeptPushes = 1024;

}  // namespace

NameSet findLookups(std::string_view code, uint64_t addr, bool windows, const NameAt& slotName,
                    const CallTarget& callTarget, const BytesAt& bytesAt) {
  struct held {
    uint64_t addr;
    int64_t at;  // code offset of the instruction that formed it
  };
  struct reg {
    std::optional<held> string;
    std::string function;  // imported name loaded from a slot
  };
  std::array<reg, 16> r{};
  NameSet found;
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    const uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    const uint64_t target = next + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    const int rg = in.reg() + ((in.rex & 0x04) ? 8 : 0), rm = in.rm() + ((in.rex & 0x01) ? 8 : 0);
    const bool modrm0 = in.map == 0 && in.hasModRM;
    std::string callee;
    bool other = false;
    if (modrm0 && in.opcode == 0x8D && in.ripRel) {
      r[rg].string = held{target, static_cast<int64_t>(pos)};
      r[rg].function.clear();
    } else if (modrm0 && in.opcode == 0x8B && in.ripRel) {
      r[rg].string.reset();
      r[rg].function = slotName(target);
    } else if (modrm0 && (in.opcode == 0x89 || in.opcode == 0x8B) && in.mod() == 3) {
      const reg src = in.opcode == 0x89 ? r[rg] : r[rm];
      r[in.opcode == 0x89 ? rm : rg] = src;
    } else if (modrm0 && in.opcode == 0xFF && in.mod() == 3 && in.reg() == 2) {
      callee = r[rm].function;
    } else if (modrm0 && in.opcode == 0xFF && (in.reg() == 2 || in.reg() == 4) && in.ripRel) {
      callee = slotName(target);
    } else {
      other = true;
    }
    if (other && callTarget) callee = callTarget(pos, in);
    if (callee.empty()) return;
    int arg = argumentRegister(resolverPosition(callee), windows);
    if (arg < 0) return;
    const auto& s = r[arg].string;
    if (s && static_cast<int64_t>(pos) - s->at <= kStringReach) collectAt(s->addr, bytesAt, found);
  });
  return found;
}

NameSet findLookups386(std::string_view code, uint64_t addr, uint64_t gotBase, const NameAt& stubName,
                       const BytesAt& bytesAt) {
  std::array<uint64_t, 8> value{};  // 0: nothing known
  std::vector<uint64_t> pushed;  // since the last call; only the latest few are ever taken
  NameSet found;
  auto push = [&pushed](uint64_t v) {
    if (pushed.size() == kKeptPushes) pushed.erase(pushed.begin(), pushed.begin() + kKeptPushes / 2);
    pushed.push_back(v);
  };
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    if (in.map != 0) return;
    if (in.opcode == 0x8D && in.hasModRM && in.rm() == 3 && (in.mod() == 1 || in.mod() == 2)) {
      value[in.reg()] = (gotBase + static_cast<uint64_t>(static_cast<int64_t>(in.disp))) & 0xFFFFFFFFu;
    } else if (in.opcode >= 0x50 && in.opcode <= 0x57) {
      push(value[in.opcode - 0x50]);
    } else if (in.opcode == 0x68) {
      push(static_cast<uint32_t>(in.imm));
    } else if (in.opcode == 0xE8) {
      uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
      std::string callee = stubName((next + static_cast<uint64_t>(in.imm)) & 0xFFFFFFFFu);
      int k = callee.empty() ? 0 : resolverPosition(callee);
      if (k > 0 && pushed.size() >= static_cast<size_t>(k)) collectAt(pushed[pushed.size() - k], bytesAt, found);
      value.fill(0);
      pushed.clear();
    }
  });
  return found;
}

}  // namespace binary

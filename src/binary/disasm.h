// The x86 length decoder the call-site counters and the lookup scanners walk
// code with: legacy prefixes, REX and VEX, the one-byte, 0F, 0F 38 and 0F 3A
// maps, ModRM, SIB, displacement and immediate. It finds where an
// instruction ends and the few fields those callers read; it does not name
// instructions or check operands.
//
// There is one mode, with 64-bit rules, also for i386 code: 40-4F are REX,
// A0-A3 carry an 8-byte offset (4 with 67), C4 and C5 always start VEX, and
// the opcodes invalid in 64-bit code are refused.
#ifndef KELT_BINARY_DISASM_H_
#define KELT_BINARY_DISASM_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace binary {

// One decoded instruction.
struct x86Inst {
  uint64_t pc = 0;      // the position the caller gave for its first byte
  int64_t length = 0;   // 1 to 15, prefixes to the end of the immediate
  uint8_t opcode = 0;   // for 0F 38 and 0F 3A, the byte after those two
  uint8_t map = 0;      // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A (for VEX, the map it names)
  uint8_t modrm = 0;    // 0 when there is none
  uint8_t rex = 0;      // the REX byte; 08 for a three-byte VEX with W set
  int32_t disp = 0;     // a 1-byte displacement sign-extended
  bool hasModRM = false;
  bool ripRel = false;  // mod 0, r/m 5, no SIB, no 67 prefix
  int64_t imm = 0;      // sign-extended from 1, 2 or 4 bytes; 8 as stored; 0 for 3 bytes
  bool hasImm = false;

  int reg() const { return (modrm >> 3) & 7; }
  int mod() const { return modrm >> 6; }
  int rm() const { return modrm & 7; }
};

// Decodes the instruction at the start of window (the callers pass at most
// 16 bytes, fewer at the end of a section) into out. Nothing outside the
// window is read; false when the bytes do not decode (out is then not to
// be used).
bool decodeX86(std::string_view window, uint64_t pc, x86Inst& out);
inline std::optional<x86Inst> decodeX86(std::string_view window, uint64_t pc) {
  x86Inst in;
  if (!decodeX86(window, pc, in)) return std::nullopt;
  return in;
}

// The longest window a caller needs to pass.
constexpr size_t kX86Window = 16;

// The forms a filtered walk stops at most, decoded into out as decodeX86
// decodes them, without its tables: E8 and E9 with a 32-bit offset, and
// 8B, 8D and FF with a RIP-relative operand, each with or without a REX
// byte. p holds at least kX86Window bytes. False for every other form,
// which is decodeX86's to take (out is then untouched).
[[gnu::always_inline]] inline bool decodeCommonX86(const uint8_t* p, uint64_t pc, x86Inst& out) {
  const size_t at = (p[0] & 0xF0) == 0x40 ? 1 : 0;
  const uint8_t op = p[at], m = p[at + 1];
  int32_t v;
  if (op == 0xE8 || op == 0xE9) {
    std::memcpy(&v, p + at + 1, 4);
    out = x86Inst{};
    out.imm = v;
    out.hasImm = true;
    out.length = static_cast<int64_t>(at) + 5;
  } else if ((op == 0x8B || op == 0x8D || op == 0xFF) && (m & 0xC7) == 0x05) {
    std::memcpy(&v, p + at + 2, 4);
    out = x86Inst{};
    out.modrm = m;
    out.hasModRM = true;
    out.ripRel = true;
    out.disp = v;
    out.length = static_cast<int64_t>(at) + 6;
  } else {
    return false;
  }
  out.pc = pc;
  out.opcode = op;
  out.rex = at ? p[0] : 0;
  return true;
}

// Code handed over in pieces: a feed calls its sink with the code's bytes
// in order, in pieces of any size, so a section can be walked straight from
// the file's read buffer without holding it whole.
using CodeSink = std::function<void(std::string_view)>;
using CodeFeed = std::function<void(const CodeSink&)>;
inline CodeFeed wholeCode(std::string_view code) {
  return [code](const CodeSink& sink) { sink(code); };
}

// Which instructions a walk hands to its visitor, for visitors that read
// only a few kinds: the others are decoded (their lengths place the next
// instruction) but not handed over. By one-byte-map opcode: kAlways, or only
// with a register operand (ModRM mod 3, kIfRegister) or a RIP-relative one
// (kIfRipRel); and with ripRel set, every RIP-relative instruction of any map.
// kIfNear, for E8 and E9, takes a call or jump only where its target, as an
// offset from the code's first byte (pc + length + imm) and in 32 bits,
// lies from nearLo to nearLo + nearSpan: a visitor that reads the calls to
// a few stubs is then handed only those near them (every call to them
// among others, the 32 bits letting a few far ones through).
struct x86Filter {
  static constexpr uint8_t kAlways = 1, kIfRegister = 2, kIfRipRel = 4, kIfNear = 8;
  std::array<uint8_t, 256> oneByte{};
  bool ripRel = false;
  uint32_t nearLo = 0, nearSpan = 0;

  bool wants(const x86Inst& in) const {
    if (in.ripRel && ripRel) return true;
    if (in.map != 0) return false;
    const uint8_t w = oneByte[in.opcode];
    return (w & kAlways) || ((w & kIfRegister) && in.mod() == 3 && in.hasModRM) || ((w & kIfRipRel) && in.ripRel) ||
           ((w & kIfNear) && near(in));
  }
  bool near(const x86Inst& in) const {
    const uint64_t target = in.pc + static_cast<uint64_t>(in.length) + static_cast<uint64_t>(in.imm);
    return static_cast<uint32_t>(target - nearLo) <= nearSpan;
  }
  bool hasNear() const {
    for (const uint8_t w : oneByte)
      if (w & kIfNear) return true;
    return false;
  }
  // Both filters' instructions. Where both take near calls but to
  // different places, every such call.
  x86Filter operator|(const x86Filter& o) const {
    x86Filter u;
    for (size_t i = 0; i < oneByte.size(); ++i) u.oneByte[i] = oneByte[i] | o.oneByte[i];
    u.ripRel = ripRel || o.ripRel;
    const bool one = hasNear(), other = o.hasNear();
    u.nearLo = one ? nearLo : o.nearLo;
    u.nearSpan = one ? nearSpan : o.nearSpan;
    if (one && other && (nearLo != o.nearLo || nearSpan != o.nearSpan)) {
      for (auto& w : u.oneByte)
        if (w & kIfNear) w = static_cast<uint8_t>((w & ~kIfNear) | kAlways);
    }
    return u;
  }
};

// Steps a filtered walk over the instructions its filter refuses, by their
// lengths alone, through one piece of code. Where the processor has vector
// byte shuffles (AVX-512 byte permutes, else AVX2), the lengths of a run of
// positions are worked out side by side, and stepping from one instruction
// to the next is one load; elsewhere each length is looked up from a few
// tables as the walk comes to it.
class x86Skip {
 public:
  // kBest takes the widest way this processor has; the others ask for one
  // way (kScalar where the processor lacks it), so each can be checked.
  enum class Way { kBest, kWide, kAvx2, kScalar };
  // base is the pc of the bytes' first, which near calls are told by.
  x86Skip(std::string_view bytes, const x86Filter& filter, Way way = Way::kBest, uint64_t base = 0)
      : bytes_(bytes), filter_(filter), way_(chosen(way, filter)), base_(base) {}
  // From pos, the first position where the walk must decode in full: an
  // instruction filter may want, a byte that does not decode, or where
  // stop is reached or the end of the bytes is near. The rarer forms the
  // tables leave out (a legacy prefix first, VEX, the F6/F7 group, the
  // 0F 38 and 0F 3A maps) are decoded here and stepped over when filter
  // refuses them, sparing the walk a stop. What it steps over is what
  // decodeX86 decodes there and filter refuses, so the positions are
  // exactly those of decoding every instruction.
  // Inline, as the walk calls it at every stop.
  size_t Over(size_t pos, size_t stop);
  // Whether this processor can step that way.
  static bool Has(Way way);
  // Whether the instruction at p is one of the rarer forms the tables
  // leave to the decoder: a legacy prefix or VEX first (told by bit tests),
  // the F6/F7 group or the 0F 38 and 0F 3A maps. Reads at most 3 bytes.
  static constexpr bool RareForm(const uint8_t* p) {
    const int b = p[0];
    if ((b & 0xE7) == 0x26 || (b & 0xFC) == 0x64 || ((b & 0xFC) == 0xF0 && b != 0xF1) || (b & 0xFE) == 0xC4)
      return true;
    const uint8_t* op = p + ((b & 0xF0) == 0x40 ? 1 : 0);
    return (op[0] & 0xFE) == 0xF6 || (op[0] == 0x0F && (op[1] == 0x38 || op[1] == 0x3A));
  }

 private:
  static constexpr size_t kRun = 256;  // positions worked out at a time
  // Near calls are told by AVX2 or the tables alone: kWide gives way to
  // AVX2 for a filter that takes them.
  static Way chosen(Way way, const x86Filter& filter);
  // Works out the steps from from on (none where too few bytes remain
  // for the vector way: to_ == from_) and the blocks' jumps.
  void fill(size_t from);
  // The jumps of the steps the widest way worked out.
  void jump();
  size_t overScalar(size_t pos, size_t stop) const;
  // The length of the instruction at pos, one of the rarer forms, when
  // filter refuses it; else 0.
  size_t rareRefused(size_t pos) const;

  std::string_view bytes_;
  const x86Filter& filter_;
  Way way_;
  uint64_t base_;
  size_t from_ = 0, to_ = 0;  // the positions steps_ holds
  // The length of the instruction at from_ + k, or 0 where it must be
  // decoded in full.
  alignas(64) uint8_t steps_[kRun];
  // The positions are cut into blocks of 32 from from_ on. Where the steps
  // from from_ + k lead out of its block, the first position past it, as
  // an offset from the block's start (32 to 46); else the position in the
  // block they come to a stop at (below 32). One load then crosses a
  // block, where stepping instruction by instruction is a chain of loads,
  // each waiting on the one before.
  alignas(64) uint8_t jumps_[kRun];
  // The one-byte map's steps joined with the filter's wants, made when
  // first needed.
  bool joined_ = false, near_ = false;
  uint8_t joint_[256];
};

inline size_t x86Skip::Over(size_t pos, size_t stop) {
  if (bytes_.size() < kX86Window) return pos;
  stop = std::min(stop, bytes_.size() - kX86Window + 1);
  if (way_ == Way::kScalar) return overScalar(pos, stop);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data());
  while (pos < stop) {
    if (pos < from_ || pos >= to_) {
      fill(pos);
      if (to_ == from_) return overScalar(pos, stop);
    }
    // Within the run held the walk goes by its offset k alone: each load
    // of a step waits on the one before, and the chain is then that load
    // and one add.
    size_t k = pos - from_;
    const size_t end = std::min(stop, to_) - from_;
    while (k < end) {
      // A block that ends by end is crossed at once: every position the
      // steps pass in it is short of stop, so the single steps would have
      // gone on from each as well.
      const size_t blockEnd = (k | 31) + 1;
      if (blockEnd <= end) {
        k = (k & ~size_t{31}) + jumps_[k];
        if (k >= blockEnd) continue;
      }
      size_t step = steps_[k];
      if (step == 0 && RareForm(p + from_ + k)) step = rareRefused(from_ + k);
      if (step == 0) return from_ + k;
      k += step;
    }
    pos = from_ + k;
  }
  return pos;
}

// Walks code from its first byte one instruction at a time, stepping one
// byte over what does not decode, and hands each instruction with its
// position to visit (only those filter wants, when one is given). An
// instruction cut by the end of a piece is decoded once the next piece
// arrives, so the pieces' sizes change nothing.
template <typename Visit>
void walkX86(const CodeFeed& feed, Visit&& visit, const x86Filter* filter = nullptr) {
  x86Inst in;
  std::string held;   // the undecoded end of the pieces so far
  uint64_t base = 0;  // the position of held's first byte (or of the next piece)
  // Decodes in bytes from pos while a full window remains, or to the end.
  const bool skipping = filter != nullptr;
  auto walk = [&](std::string_view bytes, size_t pos, size_t stop, bool toEnd) {
    // Most instructions are of no interest to a filtered walk: it steps
    // over them by their lengths alone.
    std::optional<x86Skip> skip;
    if (skipping && !toEnd) skip.emplace(bytes, *filter, x86Skip::Way::kBest, base);
    while (pos < stop && (toEnd || bytes.size() - pos >= kX86Window)) {
      if (skip) {
        pos = skip->Over(pos, stop);
        if (pos >= stop || bytes.size() - pos < kX86Window) break;
      }
      // Past a step the window is whole: the stop's common forms are
      // decoded without the tables.
      if (!(skip && decodeCommonX86(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, base + pos, in)) &&
          !decodeX86(bytes.substr(pos, kX86Window), base + pos, in)) {
        ++pos;
        continue;
      }
      if (!filter || filter->wants(in)) visit(static_cast<size_t>(base + pos), static_cast<const x86Inst&>(in));
      pos += static_cast<size_t>(in.length);
    }
    return pos;
  };
  feed([&](std::string_view piece) {
    if (held.size() + piece.size() < 2 * kX86Window) {
      held.append(piece);
      return;
    }
    size_t start = 0;
    if (!held.empty()) {
      std::string joint = held;
      joint.append(piece.substr(0, kX86Window));
      size_t pos = walk(joint, 0, held.size(), false);
      if (pos < held.size()) {  // the piece was too short to finish the held bytes
        held = joint.substr(pos) + std::string(piece.substr(std::min(piece.size(), kX86Window)));
        base += pos;
        return;
      }
      start = pos - held.size();
      base += held.size();
      held.clear();
    }
    size_t pos = walk(piece, start, piece.size(), false);
    held.assign(piece.substr(pos));
    base += pos;
  });
  walk(held, 0, held.size(), true);
}
template <typename Visit>
void walkX86(std::string_view code, Visit&& visit, const x86Filter* filter = nullptr) {
  walkX86(wholeCode(code), visit, filter);
}

}  // namespace binary

#endif  // KELT_BINARY_DISASM_H_

#include "binary/disasm.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "binary/init.h"

namespace binary {

namespace {

constexpr uint16_t kModRM = 0x001, kImm8 = 0x002, kImm16 = 0x004, kImm32 = 0x008, kImmWide = 0x010,
                   kMoffs = 0x020, kImm24 = 0x040, kGroup3 = 0x080, kInvalid = 0x100;

constexpr std::array<bool, 256> kLegacyPrefix = [] {
  std::array<bool, 256> t{};
  for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[b] = true;
  return t;
}();

// The maps, fetched once: the decoder runs at nearly every byte of code.
const opcodeMaps& maps = opcodeTables();

// The steps are forced inline: the decoder runs at nearly every byte of
// code, and a call per step costs as much as the step.

// The work of one decoding: the window, how far it has been read, and the
// prefixes that change operand sizes.
struct decoder {
  const uint8_t* p;
  size_t n;
  size_t pos;
  bool opsize;    // 66
  bool addrsize;  // 67
  x86Inst& in;

  bool has(size_t k) const { return n - pos >= k; }
  uint32_t le32() const {
    uint32_t v;
    std::memcpy(&v, p + pos, 4);
    return v;
  }
};

// What follows a ModRM byte, by its value: bit 0x10 a SIB byte, the low
// bits the displacement's size (with a SIB byte and mod 0, a base of 5
// adds 4 more). One lookup in place of a chain of tests on mod and r/m.
constexpr std::array<uint8_t, 256> kAfterModRM = [] {
  std::array<uint8_t, 256> t{};
  for (int m = 0; m < 256; ++m) {
    const int mod = m >> 6, rm = m & 7;
    if (mod == 3) continue;
    uint8_t v = mod == 1 ? 1 : mod == 2 ? 4 : (rm == 5 ? 4 : 0);
    if (rm == 4) v |= 0x10;
    t[m] = v;
  }
  return t;
}();

[[gnu::always_inline]] inline bool readModRM(decoder& d, uint16_t flags) {
  if (!(flags & kModRM)) return true;
  if (!d.has(1)) return false;
  const uint8_t m = d.p[d.pos++];
  d.in.modrm = m;
  d.in.hasModRM = true;
  const uint8_t after = kAfterModRM[m];
  if (after == 0) return true;
  size_t disp = after & 0x0F;
  if (after & 0x10) {
    if (!d.has(1)) return false;
    if (m < 0x40 && (d.p[d.pos] & 7) == 5) disp = 4;
    ++d.pos;
  } else if ((m & 0xC7) == 0x05) {
    d.in.ripRel = !d.addrsize;
  }
  if (!d.has(disp)) return false;
  if (disp == 1) d.in.disp = static_cast<int8_t>(d.p[d.pos]);
  if (disp == 4) d.in.disp = static_cast<int32_t>(d.le32());
  d.pos += disp;
  return true;
}

// The immediate's size by the flags' precedence: the F6/F7 group first,
// then 1, 2, 3, 4-or-2, 4-or-8-or-2 bytes, then the memory offset.
[[gnu::always_inline]] inline size_t immSize(const decoder& d, uint16_t flags) {
  if (flags & kGroup3) {
    if (d.in.reg() > 1) return 0;
    if (d.in.opcode == 0xF6) return 1;
    return d.opsize ? 2 : 4;
  }
  if (flags & kImm8) return 1;
  if (flags & kImm16) return 2;
  if (flags & kImm24) return 3;
  if (flags & kImm32) return d.opsize ? 2 : 4;
  if (flags & kImmWide) return (d.in.rex & 0x08) ? 8 : d.opsize ? 2 : 4;
  if (flags & kMoffs) return d.addrsize ? 4 : 8;
  return 0;
}

[[gnu::always_inline]] inline bool readImm(decoder& d, uint16_t flags) {
  if (!(flags & 0x0FE)) return true;
  const size_t k = immSize(d, flags);
  if (k == 0) return true;
  if (!d.has(k)) return false;
  d.in.hasImm = true;
  const uint8_t* at = d.p + d.pos;
  switch (k) {
    case 1: d.in.imm = static_cast<int8_t>(at[0]); break;
    case 2: d.in.imm = static_cast<int16_t>(at[0] | at[1] << 8); break;
    case 4: d.in.imm = static_cast<int32_t>(d.le32()); break;
    case 8: {
      uint64_t v;
      std::memcpy(&v, at, 8);
      d.in.imm = static_cast<int64_t>(v);
      break;
    }
    default: break;  // 3 bytes are stepped over, not kept
  }
  d.pos += k;
  return true;
}

[[gnu::always_inline]] inline bool finish(decoder& d, uint16_t flags) {
  if (!readModRM(d, flags) || !readImm(d, flags)) return false;
  if (d.pos == 0 || d.pos > 15) return false;
  d.in.length = static_cast<int64_t>(d.pos);
  return true;
}

bool decodeVEX(decoder& d) {
  const uint8_t lead = d.p[d.pos++];
  if (lead == 0xC5) {
    if (!d.has(1)) return false;
    d.pos += 1;
    d.in.map = 1;
  } else {
    if (!d.has(2)) return false;
    d.in.map = d.p[d.pos] & 0x1F;
    if (d.p[d.pos + 1] & 0x80) d.in.rex = 0x08;
    d.pos += 2;
  }
  if (!d.has(1)) return false;
  d.in.opcode = d.p[d.pos++];
  uint16_t flags;
  switch (d.in.map) {
    case 1:
      switch (d.in.opcode) {
        case 0x70: case 0x71: case 0x72: case 0x73: case 0xC2: case 0xC4: case 0xC5: case 0xC6:
          flags = kModRM | kImm8;
          break;
        default:
          flags = kModRM;
      }
      break;
    case 2: flags = kModRM; break;
    case 3: flags = kModRM | kImm8; break;
    default: return false;
  }
  return finish(d, flags);
}

}  // namespace

bool decodeX86(std::string_view window, uint64_t pc, x86Inst& out) {
  out = x86Inst{};
  out.pc = pc;
  decoder d{reinterpret_cast<const uint8_t*>(window.data()), window.size(), 0, false, false, out};
  int prefixes = 0;
  while (d.has(1) && kLegacyPrefix[d.p[d.pos]]) {
    if (++prefixes == 15) return false;
    const uint8_t p = d.p[d.pos++];
    if (p == 0x66) d.opsize = true;
    if (p == 0x67) d.addrsize = true;
  }
  if (!d.has(1)) return false;
  const uint8_t b = d.p[d.pos];
  if (b == 0xC4 || b == 0xC5) return decodeVEX(d);
  if ((b & 0xF0) == 0x40) {
    out.rex = b;
    ++d.pos;
    if (!d.has(1)) return false;
  }
  const uint8_t op = d.p[d.pos++];
  uint16_t flags;
  if (op != 0x0F) {
    out.opcode = op;
    flags = maps.oneByteOps[op];
  } else {
    if (!d.has(1)) return false;
    const uint8_t second = d.p[d.pos++];
    if (second == 0x38 || second == 0x3A) {
      if (!d.has(1)) return false;
      out.opcode = d.p[d.pos++];
      out.map = second == 0x38 ? 2 : 3;
      flags = second == 0x38 ? kModRM : kModRM | kImm8;
    } else {
      out.opcode = second;
      out.map = 1;
      flags = maps.twoByteOps[second];
    }
  }
  if (flags & kInvalid) return false;
  return finish(d, flags);
}

}  // namespace binary

namespace binary {

namespace {

// The opcode maps once more, for stepping over instructions by length
// alone: one byte per opcode, kStepFull where the full decoder must take
// it (an opcode that does not decode, the F6/F7 group, whose immediate
// follows the ModRM byte, and the 0F 38 and 0F 3A maps), kStepModRM, and the
// immediate's size (kStepWide: 8 bytes with REX.W). No 66 or 67 prefix
// comes first on this path, so no size depends on one.
constexpr uint8_t kStepFull = 0x80, kStepModRM = 0x40, kStepWide = 0x10, kStepImm = 0x0F;

struct stepTables {
  std::array<uint8_t, 256> oneByte{}, twoByte{};
  std::array<uint8_t, 256> first{};  // kStepFull for a first byte the full decoder must take
  std::array<uint8_t, 512> byMap{};  // oneByte, then twoByte
};

uint8_t stepByte(uint16_t flags) {
  if (flags & (kInvalid | kGroup3)) return kStepFull;
  uint8_t e = (flags & kModRM) ? kStepModRM : 0;
  if (flags & kImm8) return e | 1;
  if (flags & kImm16) return e | 2;
  if (flags & kImm24) return e | 3;
  if (flags & kImm32) return e | 4;
  if (flags & kImmWide) return e | kStepWide | 4;
  if (flags & kMoffs) return e | 8;
  return e;
}

const stepTables stepMaps = [] {
  stepTables t;
  for (int op = 0; op < 256; ++op) {
    t.oneByte[op] = stepByte(maps.oneByteOps[op]);
    t.twoByte[op] = stepByte(maps.twoByteOps[op]);
    if (kLegacyPrefix[op] || op == 0xC4 || op == 0xC5) t.first[op] = kStepFull;
  }
  t.twoByte[0x38] = t.twoByte[0x3A] = kStepFull;
  std::copy(t.oneByte.begin(), t.oneByte.end(), t.byMap.begin());
  std::copy(t.twoByte.begin(), t.twoByte.end(), t.byMap.begin() + 256);
  return t;
}();

#define KELT_STEP_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

KELT_STEP_TARGET inline __m512i splat(int v) { return _mm512_set1_epi8(static_cast<char>(v)); }

// Each byte of idx looked up in a table of 256.
KELT_STEP_TARGET inline __m512i lookUp(__m512i idx, const uint8_t* t) {
  const __m512i lo = _mm512_permutex2var_epi8(_mm512_loadu_si512(t), idx, _mm512_loadu_si512(t + 64));
  const __m512i hi = _mm512_permutex2var_epi8(_mm512_loadu_si512(t + 128), idx, _mm512_loadu_si512(t + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// The steps of the 64 positions from p (p[0] to p[67] are read), as
// decodeX86 and filter would take them: the instruction's length, or 0.
KELT_STEP_TARGET void stepsOf(const uint8_t* p, const x86Filter& filter, uint8_t* out) {
  const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 1), v2 = _mm512_loadu_si512(p + 2),
                v3 = _mm512_loadu_si512(p + 3), v4 = _mm512_loadu_si512(p + 4);
  // An optional REX byte, then the opcode (after 0F on the second map),
  // the ModRM byte and the SIB byte, wherever each would lie.
  const __mmask64 rex = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v0, splat(0xF0)), splat(0x40));
  const __mmask64 rexW = rex & _mm512_test_epi8_mask(v0, splat(0x08));
  const __m512i o0 = _mm512_mask_blend_epi8(rex, v0, v1), o1 = _mm512_mask_blend_epi8(rex, v1, v2),
                o2 = _mm512_mask_blend_epi8(rex, v2, v3), o3 = _mm512_mask_blend_epi8(rex, v3, v4);
  const __mmask64 two = _mm512_cmpeq_epi8_mask(o0, splat(0x0F));
  const __m512i op = _mm512_mask_blend_epi8(two, o0, o1), m = _mm512_mask_blend_epi8(two, o1, o2),
                sib = _mm512_mask_blend_epi8(two, o2, o3);
  const __m512i e = _mm512_mask_blend_epi8(two, lookUp(op, stepMaps.oneByte.data()), lookUp(op, stepMaps.twoByte.data()));
  const __mmask64 full = _mm512_test_epi8_mask(e, splat(kStepFull)) |
                         _mm512_test_epi8_mask(lookUp(v0, stepMaps.first.data()), splat(kStepFull));

  const __mmask64 hasModRM = _mm512_test_epi8_mask(e, splat(kStepModRM));
  const __m512i after = lookUp(m, kAfterModRM.data());
  const __mmask64 hasSIB = hasModRM & _mm512_test_epi8_mask(after, splat(0x10));
  __m512i disp = _mm512_maskz_mov_epi8(hasModRM, _mm512_and_si512(after, splat(0x0F)));
  const __mmask64 base5 = hasSIB & _mm512_cmplt_epu8_mask(m, splat(0x40)) &
                          _mm512_cmpeq_epi8_mask(_mm512_and_si512(sib, splat(7)), splat(5));
  disp = _mm512_mask_add_epi8(disp, base5, disp, splat(4));
  __m512i imm = _mm512_and_si512(e, splat(kStepImm));
  imm = _mm512_mask_mov_epi8(imm, rexW & _mm512_test_epi8_mask(e, splat(kStepWide)), splat(8));
  __m512i len = _mm512_add_epi8(_mm512_add_epi8(disp, imm), splat(1));
  len = _mm512_mask_add_epi8(len, rex, len, splat(1));
  len = _mm512_mask_add_epi8(len, two, len, splat(1));
  len = _mm512_mask_add_epi8(len, hasModRM, len, splat(1));
  len = _mm512_mask_add_epi8(len, hasSIB, len, splat(1));

  // What filter wants, as x86Filter::wants asks it.
  const __mmask64 ripRel = hasModRM & _mm512_cmpeq_epi8_mask(_mm512_and_si512(m, splat(0xC7)), splat(0x05));
  const __mmask64 mod3 = hasModRM & _mm512_cmpge_epu8_mask(m, splat(0xC0));
  const __m512i w = lookUp(op, filter.oneByte.data());
  __mmask64 wanted = ~two & (_mm512_test_epi8_mask(w, splat(x86Filter::kAlways)) |
                             (_mm512_test_epi8_mask(w, splat(x86Filter::kIfRegister)) & mod3) |
                             (_mm512_test_epi8_mask(w, splat(x86Filter::kIfRipRel)) & ripRel));
  if (filter.ripRel) wanted |= ripRel;
  _mm512_storeu_si512(out, _mm512_maskz_mov_epi8(~(wanted | full), len));
}

#undef KELT_STEP_TARGET

// The bytes past a position that stepsOf reads.
constexpr size_t kStepReach = 64 + 4;

#define KELT_STEP_TARGET __attribute__((target("avx2")))

// Every byte value repeated over 32 bytes, the constants of the stepping.
// Not const on purpose: the compiler cannot then make each constant afresh
// from an immediate (three instructions, once per use in the loop over the
// runs) and reads it from here instead.
alignas(32) std::array<std::array<uint8_t, 32>, 256> splatRows = [] {
  std::array<std::array<uint8_t, 32>, 256> t{};
  for (int v = 0; v < 256; ++v) t[v].fill(static_cast<uint8_t>(v));
  return t;
}();

KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i splat32(int v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(splatRows[static_cast<uint8_t>(v)].data()));
}

// Sixteen table entries from t, in both halves.
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i row16(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Each byte of idx looked up in a table of 256: sixteen lookups of sixteen
// entries by the low four bits, then the high four bits choose among them.
// The lowest of those is chosen by the lookups themselves: a byte shuffle
// gives 0 where its index has the top bit set, so with bit 4 moved there
// the even rows answer only where it is clear and the odd rows only where
// it is set, and an or joins each pair. The other three choose one bit at
// a time (each shift puts the bit that chooses in a byte's top bit, where
// the blend reads it).
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i lookUp32(__m256i idx, const uint8_t* t) {
  const __m256i even = _mm256_or_si256(_mm256_and_si256(idx, splat32(0x0F)),
                                       _mm256_and_si256(_mm256_slli_epi16(idx, 3), splat32(0x80)));
  const __m256i odd = _mm256_xor_si256(even, splat32(0x80));
  __m256i r[8];
  for (int k = 0; k < 8; ++k)
    r[k] = _mm256_or_si256(_mm256_shuffle_epi8(row16(t + 32 * k), even),
                           _mm256_shuffle_epi8(row16(t + 32 * k + 16), odd));
  const __m256i b5 = _mm256_slli_epi16(idx, 2), b6 = _mm256_slli_epi16(idx, 1);
  for (int k = 0; k < 4; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], b5);
  for (int k = 0; k < 2; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], b6);
  return _mm256_blendv_epi8(r[0], r[1], idx);
}

// The second map's steps use few bits: for each of them, by an opcode's
// low four bits, the rows of sixteen opcodes whose step has it (rows 0 to 7
// in low, 8 to 15 in high), so that a lookup takes two byte shuffles a bit
// rather than sixteen. kTwoByteBits are the bits the stepping reads them
// for; a second map with others is looked up by lookUp32.
constexpr uint8_t kTwoByteBits[] = {kStepFull, kStepModRM, 0x04, 0x01};
struct bitRows {
  alignas(16) std::array<std::array<uint8_t, 16>, 8> low{}, high{};
  bool whole = true;  // every bit of every step is one of kTwoByteBits
};

const bitRows twoByteRows = [] {
  bitRows t;
  uint8_t kept = 0;
  for (const uint8_t bit : kTwoByteBits) kept |= bit;
  for (int op = 0; op < 256; ++op) {
    const uint8_t e = stepMaps.twoByte[op];
    if (e & ~kept) t.whole = false;
    for (int b = 0; b < 8; ++b)
      if (e & (1 << b)) (op < 0x80 ? t.low : t.high)[b][op & 0x0F] |= static_cast<uint8_t>(1 << ((op >> 4) & 7));
  }
  return t;
}();

alignas(16) constexpr uint8_t kRowBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// Each byte of idx looked up in the second map's steps by twoByteRows: a
// byte shuffle gives 0 where its index has the top bit set, so the low
// rows answer only below 80 and the high rows only from it.
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i lookUpTwoByte32(__m256i idx) {
  const __m256i low = _mm256_and_si256(idx, splat32(0x8F)), high = _mm256_xor_si256(low, splat32(0x80));
  const __m256i inRow = _mm256_and_si256(_mm256_srli_epi16(idx, 4), splat32(0x07));
  const __m256i row = _mm256_shuffle_epi8(row16(kRowBits), inRow);
  __m256i e = _mm256_setzero_si256();
  for (const uint8_t bit : kTwoByteBits) {
    const int b = __builtin_ctz(bit);
    const __m256i rows = _mm256_or_si256(_mm256_shuffle_epi8(row16(twoByteRows.low[b].data()), low),
                                         _mm256_shuffle_epi8(row16(twoByteRows.high[b].data()), high));
    e = _mm256_or_si256(e, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(rows, row), row), splat32(bit)));
  }
  return e;
}

KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i bitSet(__m256i v, int bit) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, splat32(bit)), splat32(bit));
}

// At each position the byte of the next, 0 at the last.
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i nextByte(__m256i v) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}

// Where the bits of v under mask are value.
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i is(__m256i v, int mask, int value) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, splat32(mask)), splat32(value));
}

// The one-byte map's steps joined with what a filter wants of each opcode,
// so that one lookup gives both: kAlways makes an opcode one the walk
// decodes in full, and kIfRegister and kIfRipRel, which can hold only with
// a ModRM byte, go into bits such an opcode's step leaves free (its
// immediate is at most 4 bytes).
constexpr uint8_t kJointIfRegister = 0x20, kJointIfRipRel = 0x08;
// kIfNear of E8 and E9, which have no ModRM byte, in kIfRegister's bit.
constexpr uint8_t kJointIfNear = kJointIfRegister;

// The opcodes whose kIfNear the steppers tell: E8 and E9 with no REX byte
// before them (their offset follows at once); a near opcode after REX, or
// any other, is left to the walk.
constexpr bool nearOpcode(int op) { return op == 0xE8 || op == 0xE9; }

// The F6/F7 group, which the tables leave to the decoder, is stepped here
// as a ModRM form with the immediate of its test (1 byte for F6, 4 for F7,
// 2 after 66), which the stepping drops where the ModRM's reg field is not
// 0 or 1.
constexpr bool groupOpcode(int op) { return op == 0xF6 || op == 0xF7; }

void jointSteps(const x86Filter& filter, uint8_t* out) {
  for (int op = 0; op < 256; ++op) {
    uint8_t e = groupOpcode(op) ? static_cast<uint8_t>(kStepModRM | (op == 0xF6 ? 1 : 4)) : stepMaps.oneByte[op];
    const uint8_t w = filter.oneByte[op];
    if (w & x86Filter::kAlways) e |= kStepFull;
    if ((e & kStepModRM) && !(e & kStepFull)) {
      if (w & x86Filter::kIfRegister) e |= kJointIfRegister;
      if (w & x86Filter::kIfRipRel) e |= kJointIfRipRel;
    }
    if ((w & x86Filter::kIfNear) && !(e & kStepFull)) e |= nearOpcode(op) ? kJointIfNear : kStepFull;
    out[op] = e;
  }
}

// The first bytes the full decoder must take (a legacy prefix, or C4 and
// C5 for VEX), told by their bits rather than looked up.
constexpr bool firstByTests(int b) {
  return (b & 0xE7) == 0x26 || (b & 0xFC) == 0x64 || ((b & 0xFC) == 0xF0 && b != 0xF1) || (b & 0xFE) == 0xC4;
}
constexpr bool firstTestsMatch() {
  for (int b = 0; b < 256; ++b)
    if (firstByTests(b) != (kLegacyPrefix[b] || b == 0xC4 || b == 0xC5)) return false;
  return true;
}
static_assert(firstTestsMatch());

// The same bytes told by two byte shuffles, one by each half of a byte:
// each bit of kFirstLow[b & 15] & kFirstHigh[b >> 4] holds for a run of
// them, and kPrefixBits for those a step over a form can begin with (not
// 67, C4 or C5).
constexpr uint8_t kPrefixBits = 0x0B;
alignas(16) constexpr uint8_t kFirstLow[16] = {0x08, 0, 0x08, 0x08, 0x12, 0x12, 0x03, 0x04,
                                               0,    0, 0,    0,    0,    0,    0x01, 0};
alignas(16) constexpr uint8_t kFirstHigh[16] = {0, 0, 0x01, 0x01, 0, 0, 0x06, 0, 0, 0, 0, 0, 0x10, 0, 0, 0x08};
constexpr bool firstRowsMatch() {
  for (int b = 0; b < 256; ++b) {
    const int c = kFirstLow[b & 15] & kFirstHigh[b >> 4];
    if ((c != 0) != firstByTests(b)) return false;
    if (((c & kPrefixBits) != 0) != (firstByTests(b) && b != 0x67 && (b & 0xFE) != 0xC4)) return false;
  }
  return true;
}
static_assert(firstRowsMatch());
constexpr bool rareFormsMatch() {
  for (int b = 0; b < 256; ++b) {
    const uint8_t q[3] = {static_cast<uint8_t>(b), 0x90, 0x90};
    if (x86Skip::RareForm(q) != (kLegacyPrefix[b] || b == 0xC4 || b == 0xC5 || b == 0xF6 || b == 0xF7)) return false;
  }
  return true;
}
static_assert(rareFormsMatch());

// stepsOf for the 32 positions from p (p[0] to p[35] are read), with AVX2
// and the joint table of the filter: each test is a byte mask of all ones
// or none. What follows a ModRM byte is worked out from its mod and r/m
// fields as kAfterModRM gives it.
// With kNear, nearAt is the 32-bit offset from nearLo of the target of an
// E8 or E9 at p with an offset of 0, and nearSpan the filter's.
template <bool kNear>
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i stepsAt32(const uint8_t* p, const uint8_t* joint,
                                                               bool ripRelWanted, uint32_t nearAt,
                                                               uint32_t nearSpan, uint8_t* out) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p)),
                v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 1)),
                v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 2)),
                v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 3)),
                v4 = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 4));
  const __m256i rex = _mm256_cmpeq_epi8(_mm256_and_si256(v0, splat32(0xF0)), splat32(0x40));
  const __m256i rexW = _mm256_and_si256(rex, bitSet(v0, 0x08));
  const __m256i o0 = _mm256_blendv_epi8(v0, v1, rex), o1 = _mm256_blendv_epi8(v1, v2, rex),
                o2 = _mm256_blendv_epi8(v2, v3, rex), o3 = _mm256_blendv_epi8(v3, v4, rex);
  const __m256i two = _mm256_cmpeq_epi8(o0, splat32(0x0F));
  const __m256i op = _mm256_blendv_epi8(o0, o1, two), m = _mm256_blendv_epi8(o1, o2, two),
                sib = _mm256_blendv_epi8(o2, o3, two);
  const __m256i second = twoByteRows.whole ? lookUpTwoByte32(op) : lookUp32(op, stepMaps.twoByte.data());
  const __m256i e = _mm256_blendv_epi8(lookUp32(op, joint), second, two);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowHalf = _mm256_and_si256(v0, splat32(0x0F)),
                highHalf = _mm256_and_si256(_mm256_srli_epi16(v0, 4), splat32(0x0F));
  const __m256i firstBits = _mm256_and_si256(_mm256_shuffle_epi8(row16(kFirstLow), lowHalf),
                                             _mm256_shuffle_epi8(row16(kFirstHigh), highHalf));
  const __m256i notFirst = _mm256_cmpeq_epi8(firstBits, zero);

  const __m256i hasModRM = bitSet(e, kStepModRM);
  const __m256i mod0 = is(m, 0xC0, 0x00), mod1 = is(m, 0xC0, 0x40), mod2 = is(m, 0xC0, 0x80), mod3 = is(m, 0xC0, 0xC0);
  const __m256i hasSIB = _mm256_andnot_si256(mod3, _mm256_and_si256(hasModRM, is(m, 0x07, 0x04)));
  // mod 1: 1 byte; mod 2, and mod 0 with r/m 5 or with a SIB base of 5: 4.
  const __m256i base5 = _mm256_and_si256(_mm256_and_si256(hasSIB, mod0), is(sib, 0x07, 0x05));
  const __m256i disp4 = _mm256_or_si256(_mm256_or_si256(mod2, _mm256_and_si256(mod0, is(m, 0x07, 0x05))), base5);
  const __m256i disp = _mm256_and_si256(
      hasModRM, _mm256_or_si256(_mm256_and_si256(mod1, splat32(1)), _mm256_and_si256(disp4, splat32(4))));
  __m256i imm = _mm256_and_si256(e, _mm256_blendv_epi8(splat32(kStepImm), splat32(0x07), hasModRM));
  // F6/F7 other than test: no immediate.
  const __m256i group = _mm256_andnot_si256(two, is(op, 0xFE, 0xF6));
  imm = _mm256_andnot_si256(_mm256_andnot_si256(is(m, 0x30, 0x00), group), imm);
  imm = _mm256_blendv_epi8(imm, splat32(8), _mm256_and_si256(rexW, bitSet(e, kStepWide)));
  // Each mask is -1 where it holds: subtracting it adds one byte.
  __m256i len = _mm256_add_epi8(_mm256_add_epi8(disp, imm), splat32(1));
  len = _mm256_sub_epi8(_mm256_sub_epi8(len, rex), two);
  len = _mm256_sub_epi8(_mm256_sub_epi8(len, hasModRM), hasSIB);

  const __m256i ripRel = _mm256_and_si256(hasModRM, is(m, 0xC7, 0x05));
  __m256i wanted = _mm256_or_si256(_mm256_and_si256(bitSet(e, kJointIfRegister), _mm256_and_si256(hasModRM, mod3)),
                                   _mm256_and_si256(bitSet(e, kJointIfRipRel), ripRel));
  if constexpr (kNear) {
    // The targets of E8 and E9 at each position: the offsets at p + 1 + j
    // give those of positions j, j + 4, ..., j + 28, one in each 32-bit
    // lane; each lane's test is then kept in byte j of the lane, which is
    // that position's byte.
    // A target past the span is told by a signed compare, both sides with
    // their top bit flipped (which the add to at does for the target).
    const __m256i span = _mm256_set1_epi32(static_cast<int>(nearSpan ^ 0x80000000u));
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(nearAt ^ 0x80000000u)),
                                        _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
    __m256i pastAt[4];
    for (int j = 0; j < 4; ++j) {
      const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 1 + j));
      const __m256i target = _mm256_add_epi32(offset, _mm256_add_epi32(at, _mm256_set1_epi32(j)));
      pastAt[j] = _mm256_cmpgt_epi32(target, span);
    }
    // Bytes 0 to j of each lane from pastAt[j], from the last down.
    __m256i past = pastAt[3];
    for (int j = 2; j >= 0; --j)
      past = _mm256_blendv_epi8(past, pastAt[j], _mm256_set1_epi32(static_cast<int>(0xFFFFFFFFu >> (8 * (3 - j)))));
    // Taken unless an E8 or E9 with no REX byte whose target is far.
    const __m256i far = _mm256_andnot_si256(rex, past);
    wanted = _mm256_or_si256(wanted, _mm256_andnot_si256(_mm256_or_si256(hasModRM, far), bitSet(e, kJointIfNear)));
  }
  wanted = _mm256_andnot_si256(two, wanted);
  if (ripRelWanted) wanted = _mm256_or_si256(wanted, ripRel);
  const __m256i steps =
      _mm256_andnot_si256(_mm256_or_si256(wanted, bitSet(e, kStepFull)), _mm256_and_si256(len, notFirst));

  // One legacy prefix other than 67 before a form stepped over (and not a
  // near call, whose target hangs on its length): stepped over with it,
  // as rareRefused would. Only 66 changes a length, a 4-byte immediate's
  // to 2. The step after each position is that of the next one, shifted
  // in from the upper half; the last position's is not here (0).
  const __m256i inner = _mm256_andnot_si256(bitSet(e, kJointIfNear), steps);
  const __m256i short16 = _mm256_and_si256(_mm256_cmpeq_epi8(imm, splat32(4)), splat32(2));
  const __m256i after = nextByte(inner), after16 = nextByte(_mm256_sub_epi8(inner, short16));
  const __m256i opsize = _mm256_cmpeq_epi8(v0, splat32(0x66));
  const __m256i notPrefix = _mm256_cmpeq_epi8(_mm256_and_si256(firstBits, splat32(kPrefixBits)), zero);
  const __m256i kept = _mm256_or_si256(_mm256_cmpeq_epi8(after, zero), notPrefix);
  const __m256i prefixed = _mm256_sub_epi8(_mm256_blendv_epi8(after, after16, opsize), _mm256_set1_epi8(-1));
  const __m256i all = _mm256_blendv_epi8(prefixed, steps, kept);
  _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(out), all);
  return all;
}

// The jumps of a block of 32 positions from their steps: where the steps
// from each lead, as an offset from the block's start, the first stop
// (step 0) or the first position past the block (32 to 46). Each half of
// 16 is worked out in its own lane first, the offsets held as 0x70 plus
// the offset in the half: an offset past the half then has its top bit set,
// which a byte shuffle by it answers with 0, while the others read the low
// four bits. A round takes each position to where its landing leads
// (steps only go forward, so the larger of the two is the one to keep);
// after four, sixteen steps, every position of the half is out of it or
// at its stop. A position of the first half that leaves it then goes on
// to where its landing in the second leads.
KELT_STEP_TARGET [[gnu::always_inline]] inline __m256i jumpsAt32(__m256i steps) {
  const __m256i at = _mm256_setr_epi8(0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C,
                                      0x7D, 0x7E, 0x7F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
                                      0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F);
  __m256i to = _mm256_add_epi8(at, steps);
  for (int r = 0; r < 4; ++r) to = _mm256_max_epu8(_mm256_shuffle_epi8(to, to), to);
  // In the second half's terms: 0x70 plus the offset past its start.
  const __m256i second = _mm256_permute2x128_si256(to, to, 0x11);
  const __m256i sixteen = _mm256_set1_epi8(16);
  // Past the first half: the top bit cleared leaves the offset into the
  // second; a position still in it has its top bit set now, and reads 0.
  const __m256i on = _mm256_add_epi8(_mm256_shuffle_epi8(second, _mm256_xor_si256(to, _mm256_set1_epi8(-0x80))),
                                     sixteen);
  const __m256i first = _mm256_max_epu8(on, to);
  const __m256i joined = _mm256_blend_epi32(first, _mm256_add_epi8(to, sixteen), 0xF0);
  return _mm256_sub_epi8(joined, _mm256_set1_epi8(0x70));
}

// The jumps of the blocks of 32 steps from steps, n of them in all.
KELT_STEP_TARGET void jumpsOf32(const uint8_t* steps, uint8_t* jumps, size_t n) {
  for (size_t k = 0; k < n; k += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(jumps + k),
                        jumpsAt32(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(steps + k))));
}


// stepsAt32 for blocks runs of 32 positions from p, one after the other,
// and their jumps: in one loop the compiler makes the many constants once,
// not per run.
KELT_STEP_TARGET void stepsOf32(const uint8_t* p, const uint8_t* joint, bool ripRelWanted, uint8_t* out,
                                uint8_t* jumps, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) stepsAt32<false>(p + 32 * b, joint, ripRelWanted, 0, 0, out + 32 * b);
  jumpsOf32(out, jumps, 32 * blocks);
}
// The same for a filter with near calls, the first of the bytes at p
// being at pc.
KELT_STEP_TARGET void nearStepsOf32(const uint8_t* p, const uint8_t* joint, bool ripRelWanted, uint8_t* out,
                                    uint8_t* jumps, size_t blocks, uint64_t pc, const x86Filter& filter) {
  const uint32_t at = static_cast<uint32_t>(pc + 5 - filter.nearLo);
  for (size_t b = 0; b < blocks; ++b)
    stepsAt32<true>(p + 32 * b, joint, ripRelWanted, static_cast<uint32_t>(at + 32 * b), filter.nearSpan,
                    out + 32 * b);
  jumpsOf32(out, jumps, 32 * blocks);
}
#undef KELT_STEP_TARGET

// The bytes past a position that stepsOf32 reads.
constexpr size_t kStepReach32 = 32 + 4;

}  // namespace

bool x86Skip::Has(Way way) {
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  switch (way) {
    case Way::kBest:
    case Way::kScalar: return true;
    case Way::kWide: return avx512;
    case Way::kAvx2: return avx2;
  }
  return false;
}

x86Skip::Way x86Skip::chosen(Way way, const x86Filter& filter) {
  if (way == Way::kWide && filter.hasNear()) way = Way::kAvx2;
  if (way != Way::kBest) return Has(way) ? way : Way::kScalar;
  if (Has(Way::kWide) && !filter.hasNear()) return Way::kWide;
  if (Has(Way::kAvx2)) return Way::kAvx2;
  return Way::kScalar;
}

namespace {

// The step at p as stepsOf works it out for one position: the length of
// the instruction there, or 0 where the walk must decode it in full. At
// most 13 bytes from p are read (REX, 0F, opcode, ModRM, SIB and a 4-byte
// displacement, a 4-byte immediate). The choices are made by value, so
// the compiler can keep the common forms free of jumps it may mispredict.
[[gnu::always_inline]] inline size_t stepAt(const uint8_t* p, const x86Filter& filter, uint64_t pc) {
  const uint8_t b0 = p[0];
  if (stepMaps.first[b0] & kStepFull) return 0;
  size_t at = 0;
  bool rexW = false;
  if ((b0 & 0xF0) == 0x40) {
    rexW = b0 & 0x08;
    ++at;
  }
  uint8_t op = p[at++];
  const uint8_t* table = stepMaps.oneByte.data();
  bool two = false;
  if (op == 0x0F) {
    two = true;
    op = p[at++];
    table = stepMaps.twoByte.data();
  }
  const uint8_t e = table[op];
  if (e & kStepFull) return 0;
  bool ripRel = false, mod3 = false;
  if (e & kStepModRM) {
    const uint8_t m = p[at++];
    const uint8_t after = kAfterModRM[m];
    if (after & 0x10) {
      if (m < 0x40 && (p[at] & 7) == 5) at += 4;
      ++at;
    }
    at += after & 0x0F;
    ripRel = (m & 0xC7) == 0x05;
    mod3 = m >= 0xC0;
  }
  at += (e & kStepWide) && rexW ? 8 : (e & kStepImm);
  const uint8_t f = two ? 0 : filter.oneByte[op];
  if ((f & x86Filter::kAlways) || ((f & x86Filter::kIfRegister) && mod3) || ((f & x86Filter::kIfRipRel) && ripRel) ||
      (filter.ripRel && ripRel))
    return 0;
  if (f & x86Filter::kIfNear) {
    if (!nearOpcode(op) || (b0 & 0xF0) == 0x40) return 0;
    uint32_t offset;
    std::memcpy(&offset, p + 1, 4);
    if (static_cast<uint32_t>(pc + 5 + offset - filter.nearLo) <= filter.nearSpan) return 0;
  }
  return at;
}

}  // namespace

void x86Skip::fill(size_t from) {
  from_ = to_ = from;
  const size_t n = bytes_.size();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data());
  if (way_ == Way::kWide) {
    while (to_ - from_ < kRun && n >= kStepReach && to_ <= n - kStepReach) {
      stepsOf(p + to_, filter_, steps_ + (to_ - from_));
      to_ += 64;
    }
    if (to_ != from_) jump();
    return;
  }
  if (!joined_) {
    jointSteps(filter_, joint_);
    near_ = filter_.hasNear();
    joined_ = true;
  }
  if (n < kStepReach32 || to_ > n - kStepReach32) return;
  const size_t blocks = std::min<size_t>(kRun / 32, (n - kStepReach32 - to_) / 32 + 1);
  if (near_)
    nearStepsOf32(p + to_, joint_, filter_.ripRel, steps_, jumps_, blocks, base_ + to_, filter_);
  else
    stepsOf32(p + to_, joint_, filter_.ripRel, steps_, jumps_, blocks);
  to_ += 32 * blocks;
}

void x86Skip::jump() { jumpsOf32(steps_, jumps_, to_ - from_); }

size_t x86Skip::rareRefused(size_t pos) const {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + pos;
  // Legacy prefixes other than 67 change no field the filter reads, and
  // only 66 a length: that of a 4-byte immediate, which it makes 2 (a REX.W
  // one stays 8). So a few of them before a form the tables step over are
  // stepped over with it, by its step, as decodeX86 would decode them.
  // stepAt reads at most 5 bytes, all within the window.
  size_t j = 0;
  bool opsize = false;
  while (j < 4 && kLegacyPrefix[p[j]] && p[j] != 0x67) opsize |= p[j++] == 0x66;
  if (j > 0) {
    // A near call's target hangs on its length: the decoder's to take.
    const uint8_t* op = p + j + ((p[j] & 0xF0) == 0x40 ? 1 : 0);
    size_t inner = (filter_.oneByte[op[0]] & x86Filter::kIfNear) ? 0 : stepAt(p + j, filter_, 0);
    if (inner != 0 && opsize) {
      const bool rexW = (p[j] & 0xF8) == 0x48;
      const uint8_t e = op[0] == 0x0F ? stepMaps.twoByte[op[1]] : stepMaps.oneByte[op[0]];
      if ((e & kStepImm) == 4 && !((e & kStepWide) && rexW)) inner -= 2;
    }
    if (inner != 0 && j + inner <= 15) return j + inner;
  }
  x86Inst in;
  if (!decodeX86(bytes_.substr(pos, kX86Window), base_ + pos, in) || filter_.wants(in)) return 0;
  return static_cast<size_t>(in.length);
}

size_t x86Skip::overScalar(size_t pos, size_t stop) const {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data());
  while (pos < stop) {
    size_t step = stepAt(p + pos, filter_, base_ + pos);
    if (step == 0 && RareForm(p + pos)) step = rareRefused(pos);
    if (step == 0) return pos;
    pos += step;
  }
  return pos;
}

}  // namespace binary

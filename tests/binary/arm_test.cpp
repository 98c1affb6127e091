// The ARM, Thumb and AArch64 matchers over hand-assembled words (the
// encodings checked against the cross binutils' objdump), and the rule a
// looked-up name must pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/arm32.h"
#include "binary/arm64.h"
#include "binary/importtables.h"
#include "binary/mips.h"

namespace binary {
namespace {

// Code built word by word (or halfword by halfword), little-endian.
struct code {
  std::string bytes;
  code& w(uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
    return *this;
  }
  code& h(uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  code& times(int n, uint32_t v) {
    for (int k = 0; k < n; ++k) w(v);
    return *this;
  }
  uint64_t at(uint64_t base) const { return base + bytes.size(); }
};

constexpr uint32_t kA64Nop = 0xD503201F, kArmNop = 0xE1A00000;

uint32_t armBL(uint64_t pc, uint64_t target) { return 0xEB000000 | (((target - pc - 8) / 4) & 0xFFFFFF); }
uint32_t a64BL(uint64_t pc, uint64_t target) { return 0x94000000 | (((target - pc) / 4) & 0x3FFFFFF); }
uint32_t a64ADRP(int rd, uint64_t pc, uint64_t page) {
  uint64_t pages = ((page >> 12) - (pc >> 12)) & 0x1FFFFF;
  return 0x90000000 | uint32_t(pages & 3) << 29 | uint32_t(pages >> 2) << 5 | rd;
}
uint32_t a64ADD(int rd, int rn, uint32_t imm) { return 0x91000000 | imm << 10 | rn << 5 | rd; }
uint32_t a64LDR(int rt, int rn, uint32_t off) { return 0xF9400000 | (off / 8) << 10 | rn << 5 | rt; }

// A byte reader over one stored region.
BytesAt region(uint64_t base, std::string data) {
  return [base, data](uint64_t addr, size_t n) -> std::string {
    if (addr < base || addr - base >= data.size()) return {};
    return data.substr(addr - base, n);
  };
}

TEST(ThumbBranch, TargetsAgreeWithObjdump) {
  struct {
    uint16_t h1, h2;
    uint64_t addr, target;
  } cases[] = {
      {0xF7F0, 0xFFFC, 0x10004, 0x1000},   // bl
      {0xF00F, 0xFFFB, 0x10006, 0x20000},  // bl from a position 2 past a word
      {0xF00F, 0xEFFE, 0x10002, 0x20000},  // blx: from pc + 4 rounded down to a word
      {0xF7F7, 0xEFFA, 0x1000A, 0x8000},   // blx backwards
      {0xF7F0, 0xEFFA, 0x10008, 0x1000},
      {0xF7FF, 0xBF4C, 0x5A0, 0x43C},      // b.w, a tail call: from pc + 4 as bl
  };
  for (const auto& c : cases) {
    auto t = thumbBranchTarget(c.h1, c.h2, c.addr);
    ASSERT_TRUE(t) << std::hex << c.addr;
    EXPECT_EQ(*t, c.target) << std::hex << c.addr;
  }
  EXPECT_FALSE(thumbBranchTarget(0x46C0, 0xF7F0, 0));  // nop, then a first half
  EXPECT_FALSE(thumbBranchTarget(0xF7F0, 0xEFFB, 0));  // blx with bit 0 set
  EXPECT_FALSE(thumbBranchTarget(0xF7F0, 0x8000, 0));  // not a branch second half
}

TEST(Arm32Calls, ArmAndThumbBranchesToStubs) {
  const uint64_t base = 0x10000;
  StubTable stubs{{0x8000, "execv"}, {0x20000, "fork"}};
  code c;
  c.w(armBL(c.at(base), 0x8000));                      // ARM bl
  c.w(0x0A000000 | ((0x8000 - c.at(base) - 8) / 4 & 0xFFFFFF));  // beq
  c.w(0xFA000000);                                     // the 0xF space is not a B/BL
  c.h(0x46C0).h(0xF00F).h(0xEFF8);                     // nop; blx 0x20000 at base + 14
  c.h(0x46C0);
  c.w(kArmNop);
  NameCounts counts;
  arm32Calls(c.bytes, base, stubs, counts);
  EXPECT_EQ(counts["execv"], 2);
  EXPECT_EQ(counts["fork"], 1);
}

TEST(Arm32Calls, WordTakenAsArmIsNotReadAgainAsThumb) {
  // An ARM bl whose halfwords also read as a Thumb blx: only the ARM branch counts.
  const uint64_t base = 0x10000;
  const uint32_t w = 0xEB00F000;
  uint64_t armTarget = base + 8 + 4 * 0xF000;
  auto thumbTarget = thumbBranchTarget(0xF000, 0xEB00, base);
  ASSERT_TRUE(thumbTarget);
  StubTable stubs{{armTarget, "execv"}, {*thumbTarget & ~1ull, "fork"}};
  NameCounts counts;
  arm32Calls(code().w(w).bytes, base, stubs, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 1}}));
  // Without the ARM stub, the same halfwords count as Thumb.
  counts.clear();
  stubs.erase(armTarget);
  arm32Calls(code().w(w).bytes, base, stubs, counts);
  EXPECT_EQ(counts, (NameCounts{{"fork", 1}}));
}

TEST(Arm32Stubs, AddAddLoadNamesTheSlot) {
  const uint64_t plt = 0x10300;
  code c;
  c.w(0xE28FC600).w(0xE28CCA10).w(0xE5BCFFE8);  // add ip, pc, #0, 12; add ip, ip, #16, 20; ldr pc, [ip, #0xfe8]!
  c.w(0xE28FC600).w(0xE28CCA10).w(0xE5BCFFEC);  // the next slot
  c.w(0xE28CCA10).w(0xE5BCFFE8);                // no stub open: nothing
  c.w(0xE28FC600).w(kArmNop).w(0xE5BCFFE8);     // another word closes the stub
  SlotTable slots{{plt + 8 + 0x10000 + 0xFE8, "execv"}, {plt + 12 + 8 + 0x10000 + 0xFEC, "dlsym"}};
  StubTable stubs = arm32Stubs(c.bytes, plt, slots);
  EXPECT_EQ(stubs, (StubTable{{plt, "execv"}, {plt + 12, "dlsym"}}));
  // The Thumb entry before a stub (bx pc; b.n back), where b.w lands, names
  // the stub's slot too.
  code t;
  t.h(0x4778).h(0xE7FD).w(0xE28FC600).w(0xE28CCA10).w(0xE5BCFFE8);
  SlotTable thumbSlot{{plt + 4 + 8 + 0x10000 + 0xFE8, "execv"}};
  EXPECT_EQ(arm32Stubs(t.bytes, plt, thumbSlot), (StubTable{{plt, "execv"}, {plt + 4, "execv"}}));
}

TEST(Arm64, StubsCallsAndSlotUses) {
  // adrp x16, 0x511000; ldr x17, [x16, #0xfe8]; add x16, x16, #0xfe8; br x17
  const uint64_t plt = 0x401000;
  code p;
  p.w(0x90000890).w(0xF947F611).w(0x913FA210).w(0xD61F0220);
  p.w(a64ADRP(16, p.at(plt), 0x511000)).w(a64LDR(17, 16, 0xFF0)).w(0x913FC210).w(0xD61F0220);
  p.w(a64LDR(17, 16, 0xFF8)).w(kA64Nop).w(kA64Nop).w(kA64Nop);  // a load before any adrp names nothing
  p.w(kA64Nop).w(kA64Nop);                                      // a cut entry is not read
  SlotTable slots{{0x511FE8, "execv"}, {0x511FF0, "dlsym"}, {0x511FF8, "fork"}};
  StubTable stubs = arm64Stubs(p.bytes, plt, slots);
  EXPECT_EQ(stubs, (StubTable{{plt, "execv"}, {plt + 16, "dlsym"}}));

  const uint64_t text = 0x402000;
  code c;
  c.w(a64BL(c.at(text), plt));
  c.w(0x14000000 | (((plt - c.at(text)) / 4) & 0x3FFFFFF));  // b
  c.w(a64BL(c.at(text), plt + 4));                           // not a stub
  NameCounts counts;
  arm64Calls(c.bytes, text, stubs, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 2}}));

  code u;
  u.w(a64LDR(0, 19, 0xFE8));                     // x19 has no page
  u.w(a64ADRP(19, u.at(text), 0x511000));
  u.w(a64LDR(0, 19, 0xFE8)).w(kA64Nop).w(a64LDR(1, 19, 0xFF8));  // the page stays for later loads
  u.w(0xF9400660);                               // ldr x0, [x19, #8]: no slot there
  counts.clear();
  arm64SlotUses(u.bytes, text, slots, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 1}, {"fork", 1}}));
  counts.clear();
  arm64SlotUses(u.bytes, text, {}, counts);
  EXPECT_TRUE(counts.empty());
}

TEST(Arm64, AdrpPageMatchesObjdump) {
  SlotTable slots{{0x800000, "x"}};
  NameCounts counts;
  // adrp x1, 0x800000 at 0x401008; ldr x2, [x1]
  arm64SlotUses(code().w(0xF0001FE1).w(a64LDR(2, 1, 0)).bytes, 0x401008, slots, counts);
  EXPECT_EQ(counts["x"], 1);
}

// adrp x1 and add form the string's address, then (after gap bytes) a call
// to dlsym through its stub.
std::string dlsymCall(uint64_t base, int gapWords, uint64_t stub, uint64_t strPage, uint32_t strOff) {
  code c;
  c.w(a64ADRP(1, c.at(base), strPage)).w(a64ADD(1, 1, strOff));
  c.times(gapWords, kA64Nop);
  c.w(a64BL(c.at(base), stub));
  return c.bytes;
}

TEST(Arm64Lookups, StringReachWindow) {
  const uint64_t text = 0x402000, stub = 0x401000;
  auto bytes = region(0x511000, std::string(0x123, 'x') + "ptrace" + std::string(1, '\0'));
  NameAt stubs = [](uint64_t a) { return a == 0x401000 ? std::string_view("dlsym") : std::string_view(); };
  NameAt noSlots = [](uint64_t) { return std::string_view(); };
  // The bl stands 4 + 4 * gap bytes after the add.
  EXPECT_EQ(findLookupsARM64(dlsymCall(text, 23, stub, 0x511000, 0x123), text, noSlots, stubs, bytes),
            (NameSet{"ptrace"}));
  EXPECT_TRUE(findLookupsARM64(dlsymCall(text, 24, stub, 0x511000, 0x123), text, noSlots, stubs, bytes).empty());
  // A call of something else collects nothing.
  NameAt other = [](uint64_t) { return std::string_view("puts"); };
  EXPECT_TRUE(findLookupsARM64(dlsymCall(text, 0, stub, 0x511000, 0x123), text, noSlots, other, bytes).empty());
}

TEST(Arm64Lookups, CallThroughRegisterLoadedFromSlot) {
  const uint64_t text = 0x402000;
  auto bytes = region(0x600000, std::string("CreateRemoteThread\0", 19));
  NameAt slots = [](uint64_t a) { return a == 0x511FE8 ? std::string_view("_dlsym") : std::string_view(); };
  NameAt noStubs = [](uint64_t) { return std::string_view(); };
  code c;
  c.w(a64ADRP(8, c.at(text), 0x511000)).w(a64LDR(8, 8, 0xFE8));  // x8 = dlsym
  c.w(a64ADRP(2, c.at(text), 0x600000)).w(a64ADD(2, 2, 0));      // x2 = string
  c.w(0xAA0203E1);                                                 // mov x1, x2 (the add's offset stays)
  c.w(0xAA0803E3);                                                 // mov x3, x8
  c.w(0xD63F0060);                                                 // blr x3
  EXPECT_EQ(findLookupsARM64(c.bytes, text, slots, noStubs, bytes), (NameSet{"CreateRemoteThread"}));
}

TEST(Arm32Lookups, LiteralPlusPcAtAnyDistance) {
  const uint64_t text = 0x10000;
  // ldr r1, [pc, #8]; add r1, pc, r1; ...; bl dlsym; the literal after the code.
  code c;
  c.w(0xE59F1000 | 0);  // ldr r1, [pc, #0] -> the word at text + 8
  c.w(0xE08F1001);      // add r1, pc, r1 at text + 4: address = text + 12 + literal
  uint64_t stub = 0x9000;
  c.w(kArmNop);
  c.w(0);               // filler; the literal goes at text + 8 below
  c.times(200, kArmNop);
  c.w(armBL(c.at(text), stub));
  std::string bytes = c.bytes;
  uint32_t literal = 0x100;
  for (int k = 0; k < 4; ++k) bytes[8 + k] = static_cast<char>(literal >> (8 * k));
  auto strings = region(text + 12 + literal, std::string("ptrace\0", 7));
  NameAt stubs = [stub](uint64_t a) { return a == stub ? std::string_view("dlsym") : std::string_view(); };
  EXPECT_EQ(findLookupsARM32(bytes, text, stubs, strings), (NameSet{"ptrace"}));
}

TEST(Arm32Lookups, ThumbLiteralAddPcAndBlx) {
  const uint64_t text = 0x10000;
  code c;
  c.h(0x4901);          // ldr r1, [pc, #4] at text: literal at ((text + 4) & ~3) + 4
  c.h(0x4479);          // add r1, pc at text + 2: address = text + 6 + literal
  c.h(0x46C0).h(0x46C0);
  c.w(0x00000200);      // the literal at text + 8
  auto call = text + 12;
  auto t = thumbBranchTarget(0xF7F7, 0xEFFA, call);  // blx somewhere below
  ASSERT_TRUE(t);
  c.h(0xF7F7).h(0xEFFA);
  auto strings = region(text + 6 + 0x200, std::string("WriteProcessMemory\0", 19));
  NameAt stubs = [t](uint64_t a) { return a == *t ? std::string_view("dlsym") : std::string_view(); };
  EXPECT_EQ(findLookupsARM32(c.bytes, text, stubs, strings), (NameSet{"WriteProcessMemory"}));
  // The literal's load is forgotten by a mov from a register holding nothing.
  std::string moved = c.bytes;
  moved[4] = '\x11';
  moved[5] = '\x46';  // mov r1, r2 replaces the first nop
  EXPECT_TRUE(findLookupsARM32(moved, text, stubs, strings).empty());
}

TEST(LookedUpName, Rule) {
  struct {
    std::string bytes, name;
  } cases[] = {
      {std::string("ptrace\0rest", 11), "ptrace"},
      {std::string("GLIBC_2.2.5@x\0", 14), "GLIBC_2.2.5@x"},
      {std::string("two words\0", 10), ""},
      {std::string("\0", 1), ""},
      {"no terminator", ""},
      {std::string(128, 'a'), ""},
      {std::string("t\xe9st\0", 5), ""},
      {std::string("dash-ed\0", 8), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lookedUpName(c.bytes), c.name) << c.bytes;
  EXPECT_EQ(resolverPosition("dlsym"), 2);
  EXPECT_EQ(resolverPosition("_GetProcAddress"), 2);
  EXPECT_EQ(resolverPosition("__dlsym"), 0);
  EXPECT_EQ(resolverPosition("getprocaddress"), 0);
  EXPECT_EQ(resolverPosition("_"), 0);
}

TEST(MipsCalls, LoadsOfT9FromGpSlots) {
  const uint64_t gp = 0x418FF0;
  SlotTable slots{{gp - 0x7FF0 + 0x20, "execv"}, {gp + 8, "fork"}};
  auto lw = [](uint32_t rt, uint32_t base, int16_t off) { return 35u << 26 | base << 21 | rt << 16 | uint16_t(off); };
  auto ld = [](uint32_t rt, uint32_t base, int16_t off) { return 55u << 26 | base << 21 | rt << 16 | uint16_t(off); };
  std::vector<uint32_t> words = {lw(25, 28, -0x7FF0 + 0x20), ld(25, 28, 8), lw(24, 28, 8), lw(25, 29, 8),
                                 lw(25, 28, 0x10)};
  std::string be, le;
  for (uint32_t w : words) {
    for (int k = 3; k >= 0; --k) be.push_back(static_cast<char>(w >> (8 * k)));
    for (int k = 0; k < 4; ++k) le.push_back(static_cast<char>(w >> (8 * k)));
  }
  NameCounts counts;
  mipsCalls(be, true, gp, slots, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 1}, {"fork", 1}}));
  counts.clear();
  mipsCalls(le, false, gp, slots, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 1}, {"fork", 1}}));
  counts.clear();
  mipsCalls(le, true, gp, slots, counts);  // the wrong byte order finds nothing
  EXPECT_TRUE(counts.empty());
}

}  // namespace
}  // namespace binary

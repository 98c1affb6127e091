// The x86 length decoder: its opcode maps entry by entry, and instructions
// whose length, operand fields or refusal are easy to get wrong.
#include "binary/disasm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "binary/calls_fixture.h"
#include "binary/init.h"

namespace binary {
namespace {

// Hex text ("48 B8 ...") to bytes.
std::string hex(std::string_view text) {
  // Tokens are split on whitespace and parsed as base 16, and the cast keeps the bit pattern of
  // values above 7F where char is signed. Empty text gives an empty string, which the empty window
  // case relies on.
  std::string out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  return out;
}

// The maps as rows of flags and opcode ranges, written out independently of
// the table in the code so that one mistyped entry shows.
struct mapRow {
  // Compared as a whole value with the decoder's entry, so one extra or missing bit fails.
  uint16_t flags;
  // Hex items separated by spaces, each a single opcode or an inclusive lo-hi range.
  const char* opcodes;
};
// The rows must cover 00 to FF with no gap and no repeat. Opcodes such as 06, 60, 62 and 9A, which
// kCases expects to be refused, sit in the 0x100 row.
const mapRow kOneByteRows[] = {
    {0x000, "0F 40-5F 64-67 6C-6F 90-99 9B-9F A4-A7 AA-AF C3-C5 C9 CB CC CF D7 EC-F5 F8-FD"},
    {0x001, "00-03 08-0B 10-13 18-1B 20-23 28-2B 30-33 38-3B 63 84-8F D0-D3 D8-DF FE FF"},
    {0x002, "04 0C 14 1C 24 2C 34 3C 6A 70-7F A8 B0-B7 CD E0-E7 EB"},
    {0x003, "6B 80 83 C0 C1 C6"},
    {0x004, "C2 CA"},
    {0x008, "05 0D 15 1D 25 2D 35 3D 68 A9 E8 E9"},
    {0x009, "69 81 C7"},
    {0x010, "B8-BF"},
    {0x020, "A0-A3"},
    {0x040, "C8"},
    {0x081, "F6 F7"},
    {0x100, "06 07 0E 16 17 1E 1F 26 27 2E 2F 36 37 3E 3F 60-62 82 9A CE D4-D6 EA"},
};
// Indexed by the byte after 0F. 38 and 3A sit in the 0x000 row although instructions under them
// carry a ModRM byte, as the 0F 38 and 0F 3A cases below show; their operands do not come from
// this row.
const mapRow kTwoByteRows[] = {
    {0x000, "05-07 0B 0E 30-35 38 3A A0-A2 A8-AA C8-CF"},
    {0x001, "00-04 08-0A 0C 0D 10-23 28-2F 40-6F 74-7F 90-9F A3 A5 AB AD-B9 BB-C1 C3 C7 D0-FE"},
    {0x003, "0F 70-73 A4 AC BA C2 C4-C6"},
    {0x008, "80-8F"},
    {0x100, "24-27 36 37 39 3B-3F A6 A7 FF"},
};

template <size_t N>
std::vector<int> expandRows(const mapRow (&rows)[N]) {
  // -1 marks an opcode no row has listed. Row flags are uint16_t and widen to a non-negative int,
  // so a gap cannot pass for a real entry.
  std::vector<int> flags(256, -1);
  for (const auto& row : rows) {
    std::istringstream in(row.opcodes);
    std::string item;
    while (in >> item) {
      auto dash = item.find('-');
      int lo = std::stoi(item.substr(0, dash), nullptr, 16);
      // Without a dash, find gives npos, substr takes the whole item, and the range is one opcode:
      // "0F" gives 0F to 0F, while "40-5F" gives 32 opcodes.
      int hi = dash == std::string::npos ? lo : std::stoi(item.substr(dash + 1), nullptr, 16);
      for (int op = lo; op <= hi; ++op) {
        // This has to be EXPECT, because gtest's ASSERT macros return void and this function
        // returns a vector. After a duplicate the later row's flags stand.
        EXPECT_EQ(flags[op], -1) << "opcode listed twice: " << std::hex << op;
        flags[op] = row.flags;
      }
    }
  }
  return flags;
}

TEST(OpcodeMaps, EveryEntryMatchesTheListing) {
  const auto& maps = binary::opcodeTables();
  auto one = expandRows(kOneByteRows), two = expandRows(kTwoByteRows);
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(int(maps.oneByteOps[op]), one[op]) << "one-byte opcode " << std::hex << op;
    EXPECT_EQ(int(maps.twoByteOps[op]), two[op]) << "0F opcode " << std::hex << op;
  }
}

// One input and the fields expected from it. The defaults let a row stop at the last field that
// matters, so a refused row ends at ok.
struct decodeCase {
  const char* name;
  const char* bytes;
  bool ok;
  // Counts prefixes too: 66 E8 10 00 is 4 bytes, since the 66 shrinks the call's offset to two.
  int64_t length = 0;
  bool ripRel = false;
  // Kept apart from imm because zero is a legal immediate; the enter row expects hasImm with imm
  // 0.
  bool hasImm = false;
  // Also holds branch offsets and moffs addresses. Narrow values are sign-extended, so FB FF FF FF
  // is -5.
  int64_t imm = 0;
  int32_t disp = 0;
};

// Rows marked ok must hold exactly one whole instruction with no spare bytes, because
// CutWindowsFailAndLongerWindowsAgree expects each shorter cut of them to fail. As an example of a
// length, FF 15 10 00 00 00 has ModRM 15, which is mod 0, reg 2, rm 5: a rip-relative disp32 of
// 0x10, so 1 + 1 + 4 = 6 bytes. The row with 13 prefixes adds C7 00 and a two-byte immediate, 17
// bytes in all, over the limit of 15.
const decodeCase kCases[] = {
    {"call rel32", "E8 FB FF FF FF", true, 5, false, true, -5},
    {"call rel16 with 66", "66 E8 10 00", true, 4, false, true, 0x10},
    {"call through a rip slot", "FF 15 10 00 00 00", true, 6, true, false, 0, 0x10},
    {"67 makes it absolute", "67 FF 15 10 00 00 00", true, 7, false, false, 0, 0x10},
    {"mov r64, imm64", "48 B8 01 02 03 04 05 06 07 08", true, 10, false, true, 0x0807060504030201},
    {"mov r32, imm32", "B8 FF FF FF FF", true, 5, false, true, -1},
    {"mov r16, imm16", "66 B8 34 12", true, 4, false, true, 0x1234},
    {"REX.W wins over 66", "66 48 B8 01 00 00 00 00 00 00 00", true, 11, false, true, 1},
    {"moffs 8 bytes", "A1 01 00 00 00 00 00 00 80", true, 9, false, true, int64_t(0x8000000000000001ull)},
    {"moffs 4 bytes with 67", "67 A1 01 00 00 00", true, 6, false, true, 1},
    {"test r/m8 imm8", "F6 C0 7F", true, 3, false, true, 0x7F},
    {"not r/m32: no immediate", "F7 D0", true, 2},
    {"test r/m32 imm32", "F7 C0 00 00 00 80", true, 6, false, true, int32_t(0x80000000)},
    {"test r/m16 imm16", "66 F7 C0 FF 7F", true, 5, false, true, 0x7FFF},
    {"enter: 3 bytes, none kept", "C8 10 00 01", true, 4, false, true, 0},
    {"ret imm16", "C2 08 00", true, 3, false, true, 8},
    {"imul r, r/m, imm32", "69 C0 00 01 00 00", true, 6, false, true, 256},
    {"lea rdx, [rip+d]", "48 8D 15 F0 FF FF FF", true, 7, true, false, 0, -16},
    {"disp8 sign-extended", "8B 45 F8", true, 3, false, false, 0, -8},
    {"SIB with base 5 and mod 0", "8B 04 25 00 10 00 00", true, 7, false, false, 0, 0x1000},
    {"SIB with disp8", "8B 44 24 08", true, 4, false, false, 0, 8},
    {"SIB with disp32", "8B 84 24 00 01 00 00", true, 7, false, false, 0, 0x100},
    {"jcc rel32", "0F 84 00 01 00 00", true, 6, false, true, 0x100},
    {"jcc rel16 with 66", "66 0F 84 00 01", true, 5, false, true, 0x100},
    {"0F 38 map takes ModRM", "66 0F 38 00 C1", true, 5},
    {"0F 3A map takes an imm8", "66 0F 3A 0F C1 08", true, 6, false, true, 8},
    {"endbr64", "F3 0F 1E FA", true, 4},
    {"the byte after REX is the opcode", "48 66", true, 2},
    {"REX then 0F", "48 0F AF C1", true, 4},
    {"VEX always reads a ModRM byte, vzeroupper too", "C5 F8 77 C0", true, 4},
    {"two-byte VEX with rip disp", "C5 FA 6F 05 10 00 00 00", true, 8, true, false, 0, 0x10},
    {"VEX map 1 opcode C6 takes imm8", "C5 F0 C6 C2 1B", true, 5, false, true, 0x1B},
    {"three-byte VEX map 3", "C4 E3 79 17 C0 01", true, 6, false, true, 1},
    {"three-byte VEX map 2", "C4 E2 7D 18 05 00 00 00 00", true, 9, true},
    {"VEX map 0 refused", "C4 E0 79 17 C0", false},
    {"VEX map 4 refused", "C4 E4 79 17 C0", false},
    {"VEX cut before opcode", "C4 E2 7D", false},
    {"14 prefixes still decode", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", true, 15},
    {"a 15th prefix fails", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", false},
    {"13 prefixes and a long instruction pass 15", "66 66 66 66 66 66 66 66 66 66 66 66 66 C7 00 01 00", false},
    {"prefixes to the end fail", "66 F3", false},
    {"0F alone", "0F", false},
    {"0F 38 alone", "0F 38", false},
    {"lone REX", "48", false},
    {"empty window", "", false},
    {"push es refused", "06", false},
    {"pusha refused", "60", false},
    {"far call refused", "9A 00 00 00 00 00 00", false},
    {"0F FF refused", "0F FF C0", false},
    {"EVEX prefix refused", "62 F1 7C 48 10 C1", false},
    {"displacement cut short", "FF 15 10 00 00", false},
    {"SIB cut short", "8B 04", false},
    {"immediate cut short", "E8 00 00 00", false},
    {"64-bit immediate cut short", "48 B8 01 02 03 04 05 06 07", false},
};

TEST(DecodeX86, CasesTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = hex(c.bytes);
    // An exact-size copy, so a read past the window is caught by ASan.
    std::vector<char> exact(bytes.begin(), bytes.end());
    // A nonzero address, so that a pc left at zero would show.
    auto in = decodeX86(std::string_view(exact.data(), exact.size()), 0x1000);
    // Fatal because the lines below dereference the result; a mismatch therefore also ends the
    // test before the later rows.
    ASSERT_EQ(in.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(in->pc, 0x1000u);
    EXPECT_EQ(in->length, c.length);
    EXPECT_EQ(in->ripRel, c.ripRel);
    EXPECT_EQ(in->hasImm, c.hasImm);
    EXPECT_EQ(in->imm, c.imm);
    EXPECT_EQ(in->disp, c.disp);
  }
}

TEST(DecodeX86, OperandFields) {
  // ModRM 54 is mod 1, reg 2, rm 4, so a SIB byte and a disp8 follow. REX.B turns the SIB base 4
  // into r12.
  auto call = decodeX86(hex("41 FF 54 24 08"), 0);  // call [r12+8]
  ASSERT_TRUE(call);
  EXPECT_EQ(call->map, 0);
  EXPECT_EQ(call->opcode, 0xFF);
  EXPECT_EQ(call->rex, 0x41);
  EXPECT_TRUE(call->hasModRM);
  EXPECT_EQ(call->reg(), 2);
  EXPECT_FALSE(call->ripRel);

  auto vex = decodeX86(hex("C4 E2 F9 90 04 08"), 0);  // VEX.W1 map 2
  ASSERT_TRUE(vex);
  EXPECT_EQ(vex->map, 2);
  EXPECT_EQ(vex->opcode, 0x90);
  // Only the W bit arrives here, in its REX position and without the 0x40 marker. VEX stores R, X
  // and B inverted, so the three set top bits of E2 mean that none of them applies.
  EXPECT_EQ(vex->rex, 0x08);
  // Three VEX bytes, opcode, ModRM 04 and SIB 08; with mod 0 and base 0 no displacement follows.
  EXPECT_EQ(vex->length, 6);

  auto sse = decodeX86(hex("66 0F 3A 0F C1 08"), 0);
  ASSERT_TRUE(sse);
  EXPECT_EQ(sse->map, 3);
  // The opcode is the byte after the 0F 3A escape, which here happens to be 0F as well.
  EXPECT_EQ(sse->opcode, 0x0F);

  auto none = decodeX86(hex("90"), 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->hasModRM);
  // An instruction without a ModRM byte must report zero, not a leftover value.
  EXPECT_EQ(none->modrm, 0);
}

// Every window that a prefix of a valid instruction forms fails without
// reading past it, and a longer window does not change the decoding.
TEST(DecodeX86, CutWindowsFailAndLongerWindowsAgree) {
  for (const auto& c : kCases) {
    if (!c.ok) continue;
    SCOPED_TRACE(c.name);
    std::string bytes = hex(c.bytes);
    // Starts at zero bytes and stops one short of the whole instruction.
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<char> exact(bytes.begin(), bytes.begin() + n);
      EXPECT_FALSE(decodeX86(std::string_view(exact.data(), n), 0)) << n << " bytes";
    }
    // If the decoder took more operand bytes than it should, this filler would supply them and the
    // length would come out too long.
    std::string longer = bytes + std::string(16, '\x90');
    auto in = decodeX86(std::string_view(longer).substr(0, kX86Window), 0);
    // An instruction longer than the window was itself cut by substr above, so nothing is expected
    // of it.
    if (bytes.size() <= kX86Window) {
      ASSERT_TRUE(in);
      EXPECT_EQ(in->length, c.length);
    }
  }
}

// The common stops decoded without the tables give decodeX86's fields, and
// every other form, however close, is left to decodeX86.
TEST(DecodeCommonX86, TakesTheCommonFormsAsDecodeX86Does) {
  struct commonCase {
    const char* name;
    const char* bytes;
    // Whether decodeCommonX86 should accept the form; a false row also requires the output to stay
    // untouched.
    bool taken;
  };
  // The accepted ModRM bytes all have mod 0 and rm 5, the rip-relative form: 15 is 00 010 101 and
  // 3D is 00 111 101. The refused rows differ by little, such as 14 (rm 4, a SIB byte) or 45 (mod
  // 1, a disp8).
  const commonCase cases[] = {
      {"call rel32", "E8 10 20 30 F0", true},
      {"jmp rel32", "E9 FB FF FF FF", true},
      {"REX.W call rel32", "48 E8 01 00 00 00", true},
      {"call [rip]", "FF 15 F8 FF FF FF", true},
      {"jmp [rip]", "FF 25 00 10 00 00", true},
      {"push [rip]", "FF 35 00 10 00 00", true},
      {"REX.B call [rip]", "41 FF 15 00 10 00 00", true},
      {"mov rax, [rip]", "48 8B 05 10 00 00 80", true},
      {"mov r15, [rip]", "4C 8B 3D 10 00 00 00", true},
      {"mov eax, [rip]", "8B 05 10 00 00 00", true},
      {"lea rdi, [rip]", "48 8D 3D 00 00 00 00", true},
      {"lea r8d, [rip]", "44 8D 05 F0 FF FF FF", true},
      {"call rel8 is no call", "EB 05", false},
      {"call [rax]", "FF 10", false},
      {"call [rip] through a SIB", "FF 14 25 00 10 00 00", false},
      {"call rax", "FF D0", false},
      {"mov rax, [rbp-8]", "48 8B 45 F8", false},
      {"mov [rip], rax", "48 89 05 00 10 00 00", false},
      {"operand-size prefix first", "66 E8 00 10", false},
      {"address-size prefix first", "67 8B 05 00 10 00 00", false},
      {"segment prefix first", "2E FF 15 00 10 00 00", false},
      {"two REX bytes", "48 48 8B 05 00 10 00 00", false},
      {"0F map", "0F 8B 05 00 10 00", false},
      {"VEX", "C5 F8 10 05 00 10 00 00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = hex(c.bytes);
    // decodeCommonX86 gets a bare pointer and no length, so the buffer is filled to a full window.
    bytes.resize(kX86Window, '\xCC');
    x86Inst fast;
    // No decoded length is negative, so -1 still being there shows that a refusal wrote nothing to
    // it.
    fast.length = -1;
    const bool taken = decodeCommonX86(reinterpret_cast<const uint8_t*>(bytes.data()), 0x4000, fast);
    ASSERT_EQ(taken, c.taken);
    if (!taken) {
      EXPECT_EQ(fast.length, -1);  // untouched
      continue;
    }
    // The expected fields come from decodeX86 on the same padded bytes, so the rows need not list
    // them.
    auto full = decodeX86(bytes, 0x4000);
    ASSERT_TRUE(full);
    EXPECT_EQ(fast.pc, full->pc);
    EXPECT_EQ(fast.length, full->length);
    EXPECT_EQ(fast.opcode, full->opcode);
    EXPECT_EQ(fast.map, full->map);
    EXPECT_EQ(fast.modrm, full->modrm);
    EXPECT_EQ(fast.rex, full->rex);
    EXPECT_EQ(fast.disp, full->disp);
    EXPECT_EQ(fast.hasModRM, full->hasModRM);
    EXPECT_EQ(fast.ripRel, full->ripRel);
    EXPECT_EQ(fast.imm, full->imm);
    EXPECT_EQ(fast.hasImm, full->hasImm);
  }
}

// Code handed over in pieces of any size is walked exactly as when whole.
TEST(WalkX86, PiecesChangeNothing) {
  // The whole file is walked as if it were code, headers included. Only agreement between the
  // walks matters, not whether the instructions make sense.
  std::string code = binary::testing::callsFixture("calls-x86_64");
  ASSERT_GT(code.size(), 4096u);
  code.resize(6000);
  // The first 17 bytes form an instruction over the 15-byte limit, and the E8 has two of its four
  // offset bytes. The total is 6020 bytes, so even pieces of 4096 split it, into 4096 and 1924.
  code += hex("66 66 66 66 66 66 66 66 66 66 66 66 66 C7 00 01 00 E8 00 00");  // cut at the end
  using step = std::pair<size_t, int64_t>;
  std::vector<step> whole;
  walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) { whole.push_back({pos, in.length}); });
  // Guards against two empty or very short walks comparing equal.
  ASSERT_GT(whole.size(), 1000u);
  // One-byte pieces split every longer instruction, and the sizes around 15, 16 and 32 shift where
  // the cuts fall.
  for (size_t piece : {1, 2, 7, 15, 16, 17, 31, 32, 33, 100, 4096}) {
    std::vector<step> cut;
    CodeFeed feed = [&](const CodeSink& sink) {
      // substr shortens the last piece to what is left.
      for (size_t at = 0; at < code.size(); at += piece) sink(std::string_view(code).substr(at, piece));
    };
    // The positions must count from the start of the code, not of the current piece, to equal
    // those of the whole walk.
    walkX86(feed, [&](size_t pos, const x86Inst& in) { cut.push_back({pos, in.length}); });
    EXPECT_EQ(cut, whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace binary

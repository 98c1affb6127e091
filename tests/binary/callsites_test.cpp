// The x86 call-site counters, the PE thunk rule, ELF relocations and PLT
// stubs, over hand-assembled code.
#include "binary/callsites.h"

#include <gtest/gtest.h>

#include <string>

#include "binary/calls_fixture.h"
#include "binary/elf.h"
#include "binary/x86code.h"
#include "platform/cursor.h"
#include "platform/reader.h"

namespace binary {
namespace {

using testing::callsFixture;
using testing::x86;

TEST(CountCalls, DirectToStubsAndIndirectThroughSlots) {
  const uint64_t stub = 0x1030, slot = 0x4018;
  StubTable stubs{{stub, "execv"}};
  SlotTable slots{{slot, "execv"}, {0x4020, "dlsym"}};
  x86 c{0x1100};
  c.call(stub).call(stub).nops(3).call(stub);
  c.viaSlot(slot);              // call [rip+slot]
  c.viaSlot(0x4020, 0x25);      // jmp [rip+slot]
  c.call(stub, 0xE9);           // jmp stub
  c.raw({0xFF, 0x14, 0x25}).le32(slot);  // call [abs] is not RIP-relative
  c.call(stub + 16);            // not a stub
  c.raw({0x48, 0x8B, 0x05}).le32(slot - c.here() - 4);  // a load of the slot is no call
  NameCounts counts;
  countCalls(wholeCode(c.bytes), c.base, slots, stubs, counts);
  EXPECT_EQ(counts, (NameCounts{{"execv", 5}, {"dlsym", 1}}));
}

TEST(CountCalls, UndecodableBytesStepOne) {
  const uint64_t stub = 0x2000;
  x86 c{0x1000};
  c.raw({0x06, 0x62});  // refused opcodes
  c.call(stub);
  NameCounts counts;
  countCalls(wholeCode(c.bytes), c.base, {}, {{stub, "fork"}}, counts);
  EXPECT_EQ(counts["fork"], 1);
}

TEST(Count386Calls, AbsoluteSlotsOnly) {
  const uint64_t stub = 0x8048300, slot = 0x804A00C;
  x86 c{0x8048400};
  c.call(stub);
  c.raw({0xFF, 0x15}).le32(slot);        // call [abs32]
  c.raw({0xFF, 0x25}).le32(slot);        // jmp [abs32]
  c.raw({0xFF, 0x93}).le32(0x10);        // call [ebx+0x10]: not counted
  NameCounts counts;
  count386Calls(wholeCode(c.bytes), c.base, {{slot, "execv"}}, {{stub, "execv"}}, counts);
  EXPECT_EQ(counts["execv"], 3);
}

TEST(PETarget, ThunksSlotLoadsAndTheThunksOwnJump) {
  const uint64_t text = 0x140001000, slot = 0x140003050;
  SlotTable slots{{slot, "URLDownloadToFileA"}};
  x86 c{text};
  c.call(text + 0x40);                                      // to the local thunk
  c.raw({0x48, 0x8B, 0x05}).le32(slot - c.here() - 4);      // mov rax, [rip+slot]: a use
  c.viaSlot(slot);                                          // call [rip+slot]
  c.nops(0x40 - c.bytes.size());
  c.viaSlot(slot, 0x25);                                    // the thunk: jmp [rip+slot], not counted
  c.nops(2);
  NameCounts counts;
  countPECalls(c.bytes, text, slots, counts, false);
  EXPECT_EQ(counts["URLDownloadToFileA"], 3);

  // A thunk closer than 6 bytes to the section's end is not followed.
  x86 d{text};
  d.call(text + 5);
  d.viaSlot(slot, 0x25);
  d.bytes.resize(10);
  counts.clear();
  countPECalls(d.bytes, text, slots, counts, false);
  EXPECT_TRUE(counts.empty());
}

TEST(PETarget, ThirtyTwoBitAbsoluteForms) {
  const uint64_t text = 0x401000, slot = 0x403010;
  SlotTable slots{{slot, "CreateProcessA"}};
  x86 c{text};
  c.raw({0xFF, 0x15}).le32(slot);           // call [slot]
  c.raw({0x8B, 0x35}).le32(slot);           // mov esi, [slot]
  c.call(text + 0x20);
  c.nops(0x20 - c.bytes.size());
  c.raw({0xFF, 0x25}).le32(slot);           // the thunk
  c.nops(4);
  NameCounts counts;
  countPECalls(c.bytes, text, slots, counts, true);
  EXPECT_EQ(counts["CreateProcessA"], 3);
}

std::string relocs64(std::initializer_list<std::tuple<uint64_t, uint32_t, uint32_t>> rows, bool rela) {
  std::string out;
  for (auto [off, sym, type] : rows) {
    uint64_t info = uint64_t{sym} << 32 | type;
    for (uint64_t v : {off, info}) {
      for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
    }
    if (rela) out.append(8, '\0');
  }
  return out;
}

TEST(ReadRelocs, KeepsSlotTypesOfTheMachineWithNamedSymbols) {
  const std::vector<std::string> names = {"execv", "", "dlsym"};
  const uint64_t n = names.size();
  const SymbolName dynsyms = [&names](uint64_t k) { return std::string_view(names.at(k - 1)); };
  std::string data = relocs64({{0x4018, 1, 7}, {0x4020, 3, 6}, {0x4028, 2, 7}, {0x4030, 4, 7}, {0x4038, 0, 7},
                               {0x4040, 1, 8}},
                              true);
  data += "cut";  // a partial entry is not read
  auto got = readRelocs(data, true, true, 62, n, dynsyms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].off, 0x4018u);
  EXPECT_EQ(got[0].name, "execv");
  EXPECT_EQ(got[1].name, "dlsym");
  EXPECT_TRUE(readRelocs(data, true, true, 183, n, dynsyms).empty());  // 6 and 7 mean nothing on AArch64
  EXPECT_EQ(readRelocs(relocs64({{0x10, 1, 1026}}, false), true, false, 183, n, dynsyms).size(), 1u);

  // 32-bit REL: offset, info = symbol << 8 | type.
  std::string rel32;
  for (uint32_t v : {0x804A00Cu, (1u << 8) | 7u, 0x804A010u, (3u << 8) | 22u}) {
    for (int k = 0; k < 4; ++k) rel32.push_back(static_cast<char>(v >> (8 * k)));
  }
  auto i386 = readRelocs(rel32, false, false, 3, n, dynsyms);
  ASSERT_EQ(i386.size(), 1u);
  EXPECT_EQ(i386[0].off, 0x804A00Cu);
  auto arm = readRelocs(rel32, false, false, 40, n, dynsyms);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0].name, "dlsym");
}

TEST(PltStubs, EntriesNamedByTheirSlotJump) {
  const uint64_t plt = 0x1020;
  SlotTable slots{{0x4018, "execv"}, {0x4020, "fork"}};
  // .plt.sec style: endbr64; bnd jmp [rip+slot]; nop padding, 16 bytes each.
  x86 c{plt};
  c.raw({0xF3, 0x0F, 0x1E, 0xFA, 0xF2}).viaSlot(0x4018, 0x25).nops(5);
  c.raw({0xF3, 0x0F, 0x1E, 0xFA, 0xF2}).viaSlot(0x4020, 0x25).nops(5);
  c.raw({0xF3, 0x0F, 0x1E, 0xFA, 0xF2}).viaSlot(0x4028, 0x25).nops(5);  // no such slot
  StubTable stubs;
  pltStubs(c.bytes, plt, 16, slots, stubs);
  EXPECT_EQ(stubs, (StubTable{{plt, "execv"}, {plt + 16, "fork"}}));

  // .plt.got of 8-byte stubs (jmp [rip+slot]; xchg ax,ax): every stub is
  // named, whether the header gives entry size 8 or none.
  x86 g{0x1060};
  g.viaSlot(0x4018, 0x25).nops(2);
  g.viaSlot(0x4020, 0x25).nops(2);
  for (uint64_t entsize : {8, 0}) {
    stubs.clear();
    pltStubs(g.bytes, g.base, entsize, slots, stubs);
    EXPECT_EQ(stubs, (StubTable{{0x1060, "execv"}, {0x1068, "fork"}})) << entsize;
  }
  // 16-byte entries that happen to hold a jump at 8 keep their size.
  EXPECT_EQ(pltEntrySize(c.bytes, 0), 16u);
  EXPECT_EQ(pltEntrySize(c.bytes, 16), 16u);
}

TEST(PltOrderedStubs, FirstFittingEntryAndHeaderSize) {
  std::vector<reloc> relocs = {{0x804A00C, "execv"}, {0x804A010, "dlsym"}, {0x804A014, "fork"}};
  StubTable stubs;
  pltOrderedStubs(0x8048300, 16 + 3 * 16, relocs, stubs);
  EXPECT_EQ(stubs, (StubTable{{0x8048310, "execv"}, {0x8048320, "dlsym"}, {0x8048330, "fork"}}));
  stubs.clear();
  pltOrderedStubs(0x8048300, 3 * 12 + 20, relocs, stubs);  // 12-byte entries after 20
  EXPECT_EQ(stubs[0x8048300 + 20 + 12], "dlsym");
  stubs.clear();
  pltOrderedStubs(0x8048300, 50, relocs, stubs);
  EXPECT_TRUE(stubs.empty());
  pltOrderedStubs(0x8048300, 64, {}, stubs);
  EXPECT_TRUE(stubs.empty());
}

// Reads through to another reader and holds nothing in memory, as a file
// read through its descriptor does.
class unviewed final : public platform::ReaderAt {
 public:
  explicit unviewed(const platform::ReaderAt& r) : r_(r) {}
  int64_t Size() const override { return r_.Size(); }
  platform::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override { return r_.ReadAt(buf, n, off); }

 private:
  const platform::ReaderAt& r_;
};

void putLE64(std::string& b, size_t at, uint64_t v) {
  for (int k = 0; k < 8; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

// The relocation table is read in pieces: an entry cut by the end of one
// names its slot as one read whole does. The program's .rela.plt is moved
// to the end of the file behind relative relocations, so that its first
// entry straddles the first 256 KiB piece.
TEST(CallCounts, RelocationEntryAcrossAReadPiece) {
  const std::string bytes = callsFixture("calls-x86_64");
  platform::StringReader plain(bytes);
  auto f = elf::Read(plain);
  ASSERT_TRUE(f);
  size_t index = 0;
  while (index < f->sections.size() && f->sections[index].name != ".rela.plt") ++index;
  ASSERT_LT(index, f->sections.size());
  const elf::SectionHeader& plt = f->sections[index];

  std::string moved = bytes;
  moved.append((8 - moved.size() % 8) % 8, '\0');
  const size_t at = moved.size();
  const std::string relative = relocs64({{0x3df0, 0, 8}}, true);
  for (int k = 0; k < 10922; ++k) moved += relative;  // 262128 bytes
  moved += bytes.substr(static_cast<size_t>(plt.offset), static_cast<size_t>(plt.size));
  const uint64_t headers = platform::LoadU64LE(bytes, 0x28);
  putLE64(moved, static_cast<size_t>(headers + 64 * index + 24), at);
  putLE64(moved, static_cast<size_t>(headers + 64 * index + 32), moved.size() - at);

  const auto want = CallCounts(plain);
  ASSERT_TRUE(want && !want->empty());
  platform::StringReader held(moved);
  unviewed read(held);
  for (const platform::ReaderAt* r : {static_cast<const platform::ReaderAt*>(&held), static_cast<const platform::ReaderAt*>(&read)}) {
    const auto got = CallCounts(*r);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *want);
  }
}

}  // namespace
}  // namespace binary

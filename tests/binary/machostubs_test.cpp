// Raw 64-bit Mach-O section headers and the stub and slot tables built from
// the indirect symbol table, over hand-built load commands; and the MIPS
// GOT slots under values that lie.
#include "binary/machostubs.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

#include <cstring>

#include "binary/mips.h"

namespace binary {
namespace {

using testsupport::put32;
using testsupport::put64;


struct sect {
  const char* name;
  const char* seg;
  uint64_t addr, size;
  uint32_t flags, reserved1, reserved2;
};

// A 64-bit little-endian image with one LC_SEGMENT_64 holding sections;
// claimed overrides the section count the command states.
std::string image(const std::vector<sect>& sections, int claimed = -1) {
  std::string cmd(72 + 80 * sections.size(), '\0');
  put32(cmd, 0, 0x19);
  put32(cmd, 4, static_cast<uint32_t>(cmd.size()));
  std::memcpy(cmd.data() + 8, "__TEXT", 6);
  put32(cmd, 64, claimed < 0 ? static_cast<uint32_t>(sections.size()) : static_cast<uint32_t>(claimed));
  for (size_t k = 0; k < sections.size(); ++k) {
    size_t at = 72 + 80 * k;
    std::memcpy(cmd.data() + at, sections[k].name, std::strlen(sections[k].name));
    std::memcpy(cmd.data() + at + 16, sections[k].seg, std::strlen(sections[k].seg));
    put64(cmd, at + 32, sections[k].addr);
    put64(cmd, at + 40, sections[k].size);
    put32(cmd, at + 64, sections[k].flags);
    put32(cmd, at + 68, sections[k].reserved1);
    put32(cmd, at + 72, sections[k].reserved2);
  }
  std::string out(32, '\0');
  put32(out, 0, 0xFEEDFACF);
  put32(out, 4, 0x0100000C);
  put32(out, 16, 1);
  put32(out, 20, static_cast<uint32_t>(cmd.size()));
  return out + cmd;
}

TEST(MachoSections, RawHeadersInOrder) {
  std::string img = image({{"__text", "__TEXT", 0x100003F00, 0x40, 0x80000400, 0, 0},
                           {"__stubs", "__TEXT", 0x100003F40, 0x24, 0x80000408, 5, 12},
                           {"__got", "__DATA_CONST", 0x100004000, 0x10, 6, 8, 0}});
  auto got = machoSections(platform::StringReader(img));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, "__stubs");
  EXPECT_EQ(got[1].seg, "__TEXT");
  EXPECT_EQ(got[1].addr, 0x100003F40u);
  EXPECT_EQ(got[1].reserved1, 5u);
  EXPECT_EQ(got[1].reserved2, 12u);
  EXPECT_EQ(got[2].flags, 6u);
}

TEST(MachoSections, WhatIsNotA64BitLittleEndianImageGivesNothing) {
  std::string img = image({{"__text", "__TEXT", 0, 4, 0, 0, 0}});
  std::string thin32 = img;
  put32(thin32, 0, 0xFEEDFACE);
  std::string big = img;
  std::reverse(big.begin(), big.begin() + 4);
  std::string noCommands = img;
  put32(noCommands, 16, 0);
  std::string hugeCommands = img;
  put32(hugeCommands, 20, 4 * 1024 * 1024 + 1);
  std::string pastEnd = img;
  put32(pastEnd, 20, static_cast<uint32_t>(img.size()));
  for (const auto& b : {thin32, big, noCommands, hugeCommands, pastEnd, img.substr(0, 31)}) {
    EXPECT_TRUE(machoSections(platform::StringReader(b)).empty());
  }
  // A section count larger than the command holds gives the sections that fit.
  std::string over = image({{"__a", "__TEXT", 0, 4, 0, 0, 0}, {"__b", "__TEXT", 0, 4, 0, 0, 0}}, 1000);
  EXPECT_EQ(machoSections(platform::StringReader(over)).size(), 2u);
}

TEST(MachoImportTables, StubsAndPointersByIndirectEntry) {
  std::vector<std::string> symbols = {"_a", "_execve", "_dlsym", "", "_fork"};
  // Entries 0-4 unused, 5.. the stubs, then the pointers.
  std::vector<uint32_t> indirect = {0, 0, 0, 0, 0, 1, 2, 0x80000000, 3, 4, 99, 0x40000000, 2};
  std::vector<machoSect> sections = {
      {"__stubs", "__TEXT", 0x1000, 12 * 6, kMachoSymbolStubs | kMachoPureInstructions, 5, 12},
      {"__got", "__DATA_CONST", 0x4000, 16, kMachoNonLazyPointers, 11, 0},
      {"__text", "__TEXT", 0x2000, 64, kMachoPureInstructions, 0, 0},
  };
  StubTable stubs;
  SlotTable slots;
  machoImportTables(sections, indirect, symbols, stubs, slots);
  // Stub 2 is local, stub 3 has an empty name, stub 5 an index past the symbols.
  EXPECT_EQ(stubs, (StubTable{{0x1000, "_execve"}, {0x100C, "_dlsym"}, {0x1030, "_fork"}}));
  EXPECT_EQ(slots, (SlotTable{{0x4008, "_dlsym"}}));
}

TEST(MachoImportTables, HugeSectionSizesEndAtTheIndirectTable) {
  std::vector<std::string> symbols = {"_execve"};
  std::vector<uint32_t> indirect(16, 0);
  std::vector<machoSect> sections = {
      {"__la_symbol_ptr", "__DATA", 0x8000, uint64_t{1} << 62, kMachoLazyPointers, 4, 0},
      {"__stubs", "__TEXT", 0x1000, ~uint64_t{0}, kMachoSymbolStubs, 0, 1},
      {"__got", "__DATA", 0x9000, 64, kMachoNonLazyPointers, 0xFFFFFFFF, 0},
  };
  StubTable stubs;
  SlotTable slots;
  machoImportTables(sections, indirect, symbols, stubs, slots);
  EXPECT_EQ(slots.size(), 12u);
  EXPECT_EQ(stubs.size(), 16u);
}

TEST(MipsSlots, GlobalEntriesAndLyingValues) {
  std::vector<std::string> dynsyms = {"local", "execv", "", "dlsym"};  // indices 1-4
  // .got of 8 slots: 2 local, then symbols from index 2.
  auto got = mipsSlots(0x10000, 32, 2, 2, 5, false, dynsyms);
  EXPECT_EQ(got.gp, 0x10000u + 0x7FF0);
  EXPECT_EQ(got.slots, (SlotTable{{0x10008, "execv"}, {0x10010, "dlsym"}}));

  // symtabno far past the symbols; a local count that puts slots below .got;
  // one that puts them past its end.
  EXPECT_EQ(mipsSlots(0x10000, 1 << 20, 0, 1, uint64_t{1} << 62, true, dynsyms).slots.size(), 3u);
  EXPECT_TRUE(mipsSlots(0x10000, 32, 0, uint64_t{1} << 60, ~uint64_t{0}, true, dynsyms).slots.empty());
  EXPECT_TRUE(mipsSlots(0x10000, 32, (uint64_t{1} << 61) + 100, 1, 5, true, dynsyms).slots.empty());
  EXPECT_TRUE(mipsSlots(0x10000, 32, ~uint64_t{0} - 5, 0, 5, true, dynsyms).slots.empty());
}

}  // namespace
}  // namespace binary

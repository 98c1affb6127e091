// The x86-64 and i386 lookup scanners: which register carries the name, how
// far before the call it may be formed, and calls through slots, stubs and
// registers.
#include "binary/lookups.h"

#include <gtest/gtest.h>

#include <string>

#include "binary/x86code.h"

namespace binary {
namespace {

using testing::x86;

const uint64_t kText = 0x140001000, kStrings = 0x140005000, kSlot = 0x140003050;

BytesAt strings() {
  return [](uint64_t addr, size_t n) -> std::string {
    static const std::string data = std::string("WriteProcessMemory\0ptrace\0bad name\0", 35);
    if (addr < kStrings || addr - kStrings >= data.size()) return {};
    return data.substr(addr - kStrings, n);
  };
}
NameAt slotNames(std::string name) {
  return [name](uint64_t a) { return a == kSlot ? std::string_view(name) : std::string_view(); };
}

// lea reg, [rip+string], gap bytes, call [rip+slot].
std::string leaThenCall(int reg, size_t gap, uint64_t str = kStrings) {
  x86 c{kText};
  c.lea(reg, str).nops(gap);
  c.raw({0xFF, 0x15}).le32(kSlot - c.here() - 4);
  return c.bytes;
}

TEST(FindLookups, WindowsRdxWithin360Bytes) {
  auto slots = slotNames("GetProcAddress");
  // The call stands 7 + gap bytes after the lea.
  EXPECT_EQ(findLookups(wholeCode(leaThenCall(2, 353)), kText, true, slots, nullptr, strings()),
            (NameSet{"WriteProcessMemory"}));
  EXPECT_TRUE(findLookups(wholeCode(leaThenCall(2, 354)), kText, true, slots, nullptr, strings()).empty());
  EXPECT_TRUE(findLookups(wholeCode(leaThenCall(1, 10)), kText, true, slots, nullptr, strings()).empty());  // rcx
  EXPECT_TRUE(findLookups(wholeCode(leaThenCall(2, 10, kStrings + 26)), kText, true, slots, nullptr, strings()).empty());
  EXPECT_TRUE(findLookups(wholeCode(leaThenCall(2, 10)), kText, true, slotNames("GetModuleHandleA"), nullptr, strings()).empty());
}

TEST(FindLookups, SystemVRsiThroughStubAndRegister) {
  auto slots = slotNames("dlsym");
  const uint64_t stub = kText + 0x800;
  CallTarget toStub = [stub](size_t pos, const x86Inst& in) -> std::string_view {
    if (in.map == 0 && in.opcode == 0xE8 && kText + pos + in.length + in.imm == stub) return "dlsym";
    return {};
  };
  x86 c{kText};
  c.lea(6, kStrings + 19);                       // lea rsi, "ptrace"
  c.raw({0xE8}).le32(stub - c.here() - 4);       // call dlsym@plt
  EXPECT_EQ(findLookups(wholeCode(c.bytes), kText, false, slots, toStub, strings()), (NameSet{"ptrace"}));

  x86 r{kText};
  r.raw({0x48, 0x8B, 0x05}).le32(kSlot - r.here() - 4);  // mov rax, [rip+dlsym slot]
  r.raw({0x49, 0x89, 0xC3});                               // mov r11, rax
  r.lea(13, kStrings + 19);                                // lea r13, "ptrace"
  r.raw({0x4C, 0x89, 0xEE});                               // mov rsi, r13
  r.raw({0x41, 0xFF, 0xD3});                               // call r11
  EXPECT_EQ(findLookups(wholeCode(r.bytes), kText, false, slots, nullptr, strings()), (NameSet{"ptrace"}));

  // Code linked at a fixed address loads the name as an immediate.
  const uint64_t fixed = 0x402004;
  BytesAt low = [fixed](uint64_t addr, size_t n) -> std::string {
    return addr == fixed ? std::string("ptrace\0", 7).substr(0, n) : std::string();
  };
  for (const std::vector<uint8_t>& mov : {std::vector<uint8_t>{0xBE}, std::vector<uint8_t>{0x48, 0xC7, 0xC6}}) {
    x86 m{kText};
    m.raw(mov).le32(fixed);  // mov esi, imm32 / mov rsi, imm32
    m.raw({0xE8}).le32(stub - m.here() - 4);
    EXPECT_EQ(findLookups(wholeCode(m.bytes), kText, false, slots, toStub, low), (NameSet{"ptrace"}));
  }
}

TEST(FindLookups386, PushedSecondFromLast) {
  const uint64_t got = 0x804A000, stub = 0x8048300, text = 0x8048400;
  BytesAt bytes = [got](uint64_t addr, size_t n) -> std::string {
    static const std::string data = std::string("ptrace\0", 7);
    if (addr != got - 0x100) return {};
    return data.substr(0, n);
  };
  NameAt stubs = [stub](uint64_t a) { return a == stub ? std::string_view("dlsym") : std::string_view(); };
  auto build = [&](bool stringFirst) {
    x86 c{text};
    c.raw({0x8D, 0x83}).le32(static_cast<uint32_t>(-0x100));  // lea eax, [ebx-0x100]
    if (stringFirst) {
      c.raw({0x50});                 // push eax (the name)
      c.raw({0x68}).le32(0);         // push 0 (the handle)
    } else {
      c.raw({0x68}).le32(0);
      c.raw({0x50});
    }
    c.raw({0xE8}).le32(stub - c.here() - 4);
    return c.bytes;
  };
  // cdecl pushes the last argument first: the name is pushed before the handle.
  EXPECT_EQ(findLookups386(wholeCode(build(true)), text, got, stubs, bytes), (NameSet{"ptrace"}));
  EXPECT_TRUE(findLookups386(wholeCode(build(false)), text, got, stubs, bytes).empty());

  // However the handle is pushed, it takes its place: from the stack (a
  // parameter, FF /6), as a small immediate (RTLD_DEFAULT), or a register.
  const std::vector<std::vector<uint8_t>> handles = {
      {0xFF, 0x74, 0x24, 0x1C}, {0xFF, 0x75, 0x08}, {0x6A, 0x00}, {0xFF, 0xF6}, {0x56}};
  for (const auto& handle : handles) {
    x86 c{text};
    c.raw({0x8D, 0x83}).le32(static_cast<uint32_t>(-0x100));  // lea eax, [ebx-0x100]
    c.raw({0x50}).raw(handle);
    c.raw({0xE8}).le32(stub - c.here() - 4);
    EXPECT_EQ(findLookups386(wholeCode(c.bytes), text, got, stubs, bytes), (NameSet{"ptrace"})) << int(handle[0]);
  }
  // The GOT base in another register: a pc thunk's call and an add
  // (gcc -O0), or a call to the next instruction and a pop (clang).
  const uint64_t thunk = text + 0x200;
  BytesAt withThunk = [&](uint64_t addr, size_t n) -> std::string {
    if (addr == thunk) return std::string("\x8B\x04\x24\xC3", 4).substr(0, n);  // mov eax, [esp]; ret
    return bytes(addr, n);
  };
  for (bool clang : {false, true}) {
    x86 c{text};
    if (clang) {
      c.raw({0xE8}).le32(0).raw({0x58});  // call next; pop eax
    } else {
      c.raw({0xE8}).le32(thunk - c.here() - 4);
    }
    const uint64_t next = clang ? text + 5 : c.here();
    c.raw({0x05}).le32(static_cast<uint32_t>(got - next));        // add eax, GOT - here
    c.raw({0x8D, 0x90}).le32(static_cast<uint32_t>(-0x100));      // lea edx, [eax-0x100]
    c.raw({0x52, 0xFF, 0x75, 0x08});                              // push edx; push [ebp+8]
    c.raw({0xE8}).le32(stub - c.here() - 4);
    EXPECT_EQ(findLookups386(wholeCode(c.bytes), text, got, stubs, withThunk), (NameSet{"ptrace"})) << clang;
  }
}

}  // namespace
}  // namespace binary

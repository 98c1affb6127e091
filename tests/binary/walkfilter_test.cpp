// The shortcuts of the x86 code walk: a visitor's filter hands it every
// instruction it acts on, and a caller's choice of counted names changes
// nothing but which names are counted. Checked over the compiled fixtures
// and over real libraries of this machine, whose code holds far more kinds
// of instructions than any hand-made one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "binary/binary.h"
#include "binary/calls_fixture.h"
#include "binary/callsites.h"
#include "binary/elf.h"
#include "binary/init.h"
#include "binary/lookups.h"
#include "detect/init.h"
#include "platform/reader.h"

namespace binary {
namespace {

struct namedFile {
  std::string name, bytes;
};

std::string readPath(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The x86-64 ELF fixtures, then those real libraries that are here.
std::vector<namedFile> elfFiles() {
  std::vector<namedFile> out;
  for (const char* f : {"calls-x86_64", "download-1", "download-4"}) out.push_back({f, testing::callsFixture(f)});
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                        "/usr/lib/x86_64-linux-gnu/libcrypto.so.3"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) out.push_back({p, readPath(p)});
  }
  return out;
}

// With every slot taken for a resolver, every RIP-relative or direct call
// taken for a call to it and every address holding a name, the scanner
// finds a name wherever code forms an address in the argument register
// before a call: many places for the filtered and the full walk to agree on.
TEST(WalkFilter, VisitorsSeeEveryInstructionTheyActOn) {
  detect::Init();
  Init();
  const BytesAt anyName = [](uint64_t addr, size_t) { return "n" + std::to_string(addr) + std::string(1, '\0'); };
  const CallTarget anyCall = [](size_t, const x86Inst& in) -> std::string_view {
    const bool named = in.ripRel || (in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9));
    return named ? "dlsym" : "";
  };
  const x86Filter both = x86Calls::Filter() | x86Lookups::Filter();
  size_t sections = 0, found = 0, counted = 0;
  for (const auto& file : elfFiles()) {
    SCOPED_TRACE(file.name);
    platform::StringReader r(file.bytes);
    auto f = elf::Read(r);
    ASSERT_TRUE(f);
    Source src(r);
    const elfImports t = elfImportTables(src, *f);
    SlotTable resolvers;
    for (const auto& [addr, name] : t.slots) resolvers.emplace(addr, "dlsym");
    const NameAt slotName = namesIn(resolvers);
    for (const auto& s : f->sections) {
      if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits || isPLTSection(s.name)) continue;
      SCOPED_TRACE(s.name);
      const std::string code = elf::Data(src, *f, s);
      for (const CallTarget* target : {static_cast<const CallTarget*>(nullptr), &anyCall}) {
        const CallTarget none;
        const CallTarget& callTarget = target ? *target : none;
        NameCounts all, some;
        x86Calls countAll(s.addr, t.slots, t.stubs, all), countSome(s.addr, t.slots, t.stubs, some);
        x86Lookups lookAll(s.addr, false, slotName, callTarget, anyName);
        x86Lookups lookSome(s.addr, false, slotName, callTarget, anyName);
        walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
          countAll(pos, in);
          lookAll(pos, in);
        });
        walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
          countSome(pos, in);
          lookSome(pos, in);
        }, &both);
        EXPECT_EQ(some, all);
        EXPECT_EQ(lookSome.Found(), lookAll.Found());
        // Each visitor alone, with its own filter.
        NameCounts alone;
        countCalls(wholeCode(code), s.addr, t.slots, t.stubs, alone);
        EXPECT_EQ(alone, all);
        EXPECT_EQ(findLookups(wholeCode(code), s.addr, false, slotName, callTarget, anyName), lookAll.Found());
        found += lookAll.Found().size();
        counted += all.size();
      }
      ++sections;
    }
  }
  EXPECT_GT(sections, 2u);
  EXPECT_GT(found, 100u);
  EXPECT_GT(counted, 0u);
}

// A PE image's counter asks peTarget only about the instructions it can
// name: its counts are those of asking about every instruction.
TEST(WalkFilter, PECountsAreThoseOfEveryInstruction) {
  detect::Init();
  Init();
  for (const char* name : {"win-x86_64.exe", "win-i686.exe"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::callsFixture(name);
    platform::StringReader r(bytes);
    auto f = pe::Read(r);
    ASSERT_TRUE(f);
    Source src(r);
    peSections sections(src, *f);
    const SlotTable slots = peImportSlots(sections, *f, f->imageBase);
    ASSERT_FALSE(slots.empty());
    NameCounts all, filtered;
    for (const auto& s : f->sections) {
      if (!(s.characteristics & 0x20000000)) continue;
      const std::string code(peCode(src, s));
      const uint64_t addr = f->imageBase + s.virtualAddress;
      walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
        std::string_view n = peTarget(code, addr, pos, slots, !f->pe32plus, in);
        if (!n.empty()) ++all[std::string(n)];
      });
      countPECalls(code, addr, slots, filtered, !f->pe32plus);
    }
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(filtered, all);
  }
}

// Counting only some names gives those names' counts of counting all, and
// the powers of the whole-file calls are those of the full counts.
TEST(CountedNames, OnlyTheKeptNamesAreCountedAndThePowersStay) {
  detect::Init();
  Init();
  std::vector<namedFile> files = elfFiles();
  for (const char* f : {"calls-i686", "calls-aarch64", "calls-arm", "calls-thumb", "win-x86_64.exe", "win-i686.exe",
                        "calls-mips", "win-arm64.exe", "macho-x86_64", "macho-arm64", "macho-fat"})
    files.push_back({f, testing::callsFixture(f)});
  const NameWanted none = [](std::string_view) { return false; };
  const NameWanted execOnly = [](std::string_view n) { return n.starts_with("exec"); };
  int withCounts = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    platform::StringReader r(file.bytes);
    const auto all = CallCounts(r);
    if (!all) continue;
    NameCounts execs;
    for (const auto& [n, k] : *all)
      if (execOnly(n)) execs.emplace(n, k);
    auto some = CallCounts(r, execOnly);
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, execs);
    auto nothing = CallCounts(r, none);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    const codeNames joint = CountsAndLookups(r, execOnly);
    ASSERT_TRUE(joint.counts);
    EXPECT_EQ(*joint.counts, execs);
    EXPECT_EQ(joint.lookedUp, CountsAndLookups(r).lookedUp);

    // The powers as the walk records them, against the full counts.
    std::map<std::string, int64_t> want;
    for (const auto& [n, k] : *all)
      for (const auto& power : capsForImports({n})) want[power] += k;
    const codeFacts facts = CodePowers(r, static_cast<int64_t>(file.bytes.size()));
    const std::map<std::string, int64_t> got(facts.called.counts.begin(), facts.called.counts.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(facts.called.ok, !want.empty());
    withCounts += !want.empty();
  }
  EXPECT_GT(withCounts, 3);
}

}  // namespace
}  // namespace binary

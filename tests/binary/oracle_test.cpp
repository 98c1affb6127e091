// Call counts of the compiled fixtures against each toolchain's own
// disassembler: calls and branches to a name's PLT stub outside the PLT
// sections; for MIPS, loads of t9 from the GOT entry readelf gives the name;
// for Mach-O, the calls llvm-objdump marks "symbol stub for:".
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "binary/calls_fixture.h"
#include "binary/callsites.h"
#include "binary/init.h"
#include "detect/init.h"
#include "platform/reader.h"

namespace binary {
namespace {

// Each test gets two counts for a compiled fixture and expects them to match: the code's own, from
// ours(), and one made by searching the text an external disassembler prints. The ELF test leaves
// that search to pltCalls, while the MIPS and Mach-O tests search inline. A test is skipped when
// its tool is missing, and each needs some nonzero counts, so empty tool output cannot pass as
// agreement.
const std::string kDir = testing::callsPath("");

using testing::haveTool;
using testing::toolOutput;

// When CallCounts gives no result this returns an empty map, which then fails the comparisons as a
// count of 0.
NameCounts ours(const std::string& file) {
  detect::Init();
  Init();
  std::string bytes = testing::callsFixture(file);
  platform::StringReader r(bytes);
  auto counts = CallCounts(r);
  return counts ? *counts : NameCounts{};
}

// Lines of objdump -d outside the PLT sections that call or branch to
// <name@plt>.
int64_t pltCalls(const std::string& disassembly, const std::string& name) {
  std::istringstream in(disassembly);
  std::string line;
  bool inPLT = false;
  int64_t n = 0;
  const std::string target = "<" + name + "@plt>";
  while (std::getline(in, line)) {
    if (line.starts_with("Disassembly of section ")) {
      // The heading text is 23 characters long, and taking 24 off the size also drops the closing
      // colon: "Disassembly of section .plt:" gives ".plt".
      std::string sect = line.substr(23, line.size() - 24);
      inPLT = isPLTSection(sect);
      continue;
    }
    // The brackets and the line end pin the whole name, so execv does not match <execve@plt>, nor
    // a target with an offset such as <execv@plt+0x4>.
    if (inPLT || !line.ends_with(target)) continue;
    // Plain jumps count as well as calls, since a tail call reaches the stub by jmp or b.
    if (line.find("\tcall") != std::string::npos || line.find("\tjmp") != std::string::npos ||
        line.find("\tbl") != std::string::npos || line.find("\tb\t") != std::string::npos ||
        line.find("\tblx") != std::string::npos || line.find("\tb.w\t") != std::string::npos)
      ++n;
  }
  return n;
}

TEST(Oracle, ElfCallsAgreeWithObjdump) {
  struct {
    const char* file;
    const char* objdump;
  } cases[] = {
      {"calls-x86_64", "objdump"},
      {"calls-i686", "objdump"},
      {"calls-aarch64", "aarch64-linux-gnu-objdump"},
      {"calls-arm", "arm-linux-gnueabihf-objdump"},
      {"calls-thumb", "arm-linux-gnueabihf-objdump"},
      {"download-4", "objdump"},
      {"system-4", "objdump"},
      {"pltgot-2", "objdump"},
      {"tail-thumb", "arm-linux-gnueabihf-objdump"},
      {"tail-aarch64", "aarch64-linux-gnu-objdump"},
      {"tail-i686", "objdump"},
      {"tail-x86_64-nopie", "objdump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // GTEST_SKIP returns from the test body, so the rows after a missing tool do not run.
    if (!haveTool(c.objdump)) GTEST_SKIP() << c.objdump << " is not installed";
    std::string dis = toolOutput(std::string(c.objdump) + " -d --no-show-raw-insn " + kDir + c.file);
    NameCounts got = ours(c.file);
    int checked = 0;
    for (const char* name : {"execv", "execve", "chmod", "system", "dlsym", "dlopen", "curl_easy_perform"}) {
      int64_t want = pltCalls(dis, name);
      if (want == 0) continue;
      EXPECT_EQ(got[name], want) << name;
      ++checked;
    }
    EXPECT_GE(checked, 1);
  }
}

TEST(Oracle, MipsLoadsOfGlobalEntries) {
  if (!haveTool("mips-linux-gnu-readelf")) GTEST_SKIP() << "no MIPS binutils";
  const std::string file = kDir + "calls-mips";
  std::string got = toolOutput("mips-linux-gnu-readelf -A " + file);
  std::string dis = toolOutput("mips-linux-gnu-objdump -d --no-show-raw-insn " + file);
  NameCounts counts = ours("calls-mips");
  // Starting at the heading keeps rows of earlier tables out; if it is absent, substr throws
  // std::out_of_range.
  std::istringstream in(got.substr(got.find("Global entries:")));
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string addr, access, initial, value, type, ndx, name;
    // The column heading also has seven words, but its second does not end in "(gp)", so it is
    // dropped here.
    if (!(row >> addr >> access >> initial >> value >> type >> ndx >> name) || !access.ends_with("(gp)")) continue;
    int64_t want = 0;
    for (size_t at = dis.find("lw\tt9," + access); at != std::string::npos; at = dis.find("lw\tt9," + access, at + 1)) ++want;
    // Entries with no t9 load are compared too, and must have a count of zero or none.
    EXPECT_EQ(counts.contains(name) ? counts[name] : 0, want) << name;
    checked += want > 0;
  }
  EXPECT_GE(checked, 3);
}

TEST(Oracle, MachoStubCallsAgreeWithLlvmObjdump) {
  if (!haveTool("llvm-objdump-14")) GTEST_SKIP() << "no llvm-objdump-14";
  for (const char* file : {"macho-x86_64", "macho-arm64"}) {
    SCOPED_TRACE(file);
    std::string dis = toolOutput(std::string("llvm-objdump-14 --macho -d ") + kDir + file);
    NameCounts got = ours(file);
    for (const char* name : {"_execve", "_dlsym"}) {
      int64_t want = 0;
      const std::string mark = std::string("symbol stub for: ") + name;
      for (size_t at = dis.find(mark); at != std::string::npos; at = dis.find(mark, at + 1)) ++want;
      EXPECT_GT(want, 0) << name;
      EXPECT_EQ(got[name], want) << name;
    }
  }
}

}  // namespace
}  // namespace binary

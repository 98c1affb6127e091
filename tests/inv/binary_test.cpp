// The compiled-file reader: the committed fixtures (tests/data/binary, made
// by make.sh) read as a user's files would be, checked against llvm-readobj
// where it is installed, the import-name matcher, and hostile bytes made
// here.
#include "inv/binary.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "binary/macho.h"
#include "binary/managed.h"
#include "inv/init.h"
#include "inv/walk.h"
#include "platform/digest.h"

namespace inv {
namespace {

using platform::StringReader;

const std::string kData = std::string(KELT_TEST_DATA) + "/binary/";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

binaryFacts facts(std::string_view bytes) {
  StringReader r(bytes);
  return ReadBinary(r, static_cast<int64_t>(bytes.size()));
}

binaryFacts fixture(const std::string& name) { return facts(slurp(kData + name)); }

const Section* named(const binaryFacts& f, std::string_view name) {
  for (const auto& s : f.sections)
    if (s.Name == name) return &s;
  return nullptr;
}

void put16(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, uint16_t(v & 0xFFFF));
  put16(b, at + 2, uint16_t(v >> 16));
}
void put64(std::string& b, size_t at, uint64_t v) {
  put32(b, at, uint32_t(v & 0xFFFFFFFF));
  put32(b, at + 4, uint32_t(v >> 32));
}
void put32be(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}
void put16be(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = char(v >> 8);
  b[at + 1] = char(v & 0xFF);
}

class Binary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
};

// What a user sees for each kind of compiled file: the powers its imports
// or names carry (in the order the reader gives them), what stayed unread,
// and a few sections by name.
TEST_F(Binary, FixturesReadAsTheirFormat) {
  struct fixtureCase {
    const char* file;
    std::vector<std::string> powers;
    std::vector<std::string> unread;
    std::vector<const char*> sections;
  };
  const std::vector<fixtureCase> cases = {
      {"hello-x86_64", {}, {}, {"", ".text", ".dynsym"}},
      {"hello-i686", {}, {}, {"", ".text"}},
      {"hello-aarch64", {}, {}, {"", ".text"}},
      {"hello-armhf", {}, {}, {"", ".text"}},
      {"hello-mips", {}, {}, {"", ".text"}},
      {"powers", {"fetch", "exec", "code-inject", "permission"}, {}, {".text"}},
      {"static", {}, {"elf:imports"}, {"", ".text"}},
      {"hello.exe", {}, {}, {".text", ".idata"}},
      {"win.exe", {"fetch", "exec", "code-inject", "persistence"}, {}, {".text"}},
      {"macho-x86_64.o", {"exec"}, {}, {"__TEXT,__text"}},
      {"macho-fat.o", {"exec"}, {}, {"CpuAmd64,__TEXT,__text", "CpuArm64,__TEXT,__text"}},
      {"Hello.class", {}, {}, {"constant-pool"}},
      {"Fetch.class", {"fetch"}, {}, {"constant-pool"}},
      {"Exec.class", {"exec"}, {}, {"constant-pool"}},
      {"Hello.dll", {}, {}, {".text"}},
      {"Web.dll", {"exec", "fetch"}, {}, {".text"}},
      {"hello.wasm", {}, {}, {"imports"}},
      {"fetch.wasm", {"fetch"}, {}, {"imports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    binaryFacts f = fixture(c.file);
    ASSERT_TRUE(f.compiled);
    EXPECT_EQ(f.powers, c.powers);
    EXPECT_EQ(f.unread, c.unread);
    for (const char* s : c.sections) EXPECT_NE(named(f, s), nullptr) << s;
    EXPECT_TRUE(std::is_sorted(f.sections.begin(), f.sections.end(),
                               [](const Section& a, const Section& b) { return a.Name < b.Name; }));
  }
  // The null section is there with no bytes; SHT_NOBITS gives none.
  binaryFacts hello = fixture("hello-x86_64");
  EXPECT_EQ(named(hello, "")->Size, 0);
  EXPECT_EQ(named(hello, "")->SHA256, kEmpty);
  EXPECT_EQ(named(hello, ".bss"), nullptr);
  // A .NET assembly keeps only its PE sections; a module without imports
  // has an empty "imports" region.
  EXPECT_EQ(named(fixture("Web.dll"), "#Strings"), nullptr);
  EXPECT_EQ(named(fixture("hello.wasm"), "imports")->SHA256, kEmpty);
  // Plain data is no compiled code.
  EXPECT_FALSE(facts("just some words\n").compiled);
  EXPECT_FALSE(facts(std::string(100, '\0')).compiled);
}

TEST_F(Binary, CompressedDebugSectionsHashLikeThePlainFile) {
  binaryFacts plain = fixture("debug");
  ASSERT_NE(named(plain, ".debug_info"), nullptr);
  for (const char* twin : {"debug-zlib", "debug-zlib-gnu", "debug-zstd"}) {
    SCOPED_TRACE(twin);
    binaryFacts t = fixture(twin);
    int compared = 0;
    for (const auto& s : plain.sections) {
      if (!s.Name.starts_with(".debug_")) continue;
      const Section* other = named(t, s.Name);
      if (!other) other = named(t, ".z" + s.Name.substr(1));
      ASSERT_NE(other, nullptr) << s.Name;
      EXPECT_EQ(other->SHA256, s.SHA256) << s.Name;
      EXPECT_EQ(other->Size, s.Size) << s.Name;
      ++compared;
    }
    EXPECT_GE(compared, 3);
  }
}

// The differential check: every section's digest equals the digest of the
// bytes llvm-readobj locates for it (stored sections only).
TEST_F(Binary, SectionsMatchTheBytesLlvmReadobjLocates) {
  const std::string tool = "/usr/bin/llvm-readobj";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "llvm-readobj is not installed";
  for (const char* file : {"hello-x86_64", "hello-i686", "hello-aarch64", "hello-armhf", "hello-mips", "powers",
                           "hello.exe", "win.exe", "Web.dll", "macho-x86_64.o"}) {
    SCOPED_TRACE(file);
    const std::string path = kData + file;
    const std::string bytes = slurp(path);
    std::string out;
    {
      std::FILE* p = ::popen((tool + " --sections '" + path + "' 2>/dev/null").c_str(), "r");
      ASSERT_NE(p, nullptr);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    // One block per section: its name, type, offset and size as the tool
    // prints them for each format.
    std::map<std::string, std::string> want;
    std::istringstream in(out);
    std::string line, name, seg, type;
    uint64_t off = 0, size = 0;
    auto flush = [&] {
      if (type == "SHT_NOBITS" || (name.empty() && seg.empty() && size == 0 && off == 0 && type.empty())) return;
      std::string key = seg.empty() ? name : seg + "," + name;
      if (!want.count(key)) want[key] = platform::Sha256Hex(std::string_view(bytes).substr(std::min<size_t>(off, bytes.size()), size));
    };
    bool inSection = false;
    const std::regex field(R"(^\s*(Name|Segment|Type|Offset|Size|PointerToRawData|RawDataSize): (\S*).*)");
    while (std::getline(in, line)) {
      if (line.find("Section {") != std::string::npos) {
        if (inSection) flush();
        inSection = true;
        name.clear(), seg.clear(), type.clear(), off = size = 0;
        continue;
      }
      std::smatch m;
      if (!inSection || !std::regex_match(line, m, field)) continue;
      const std::string k = m[1], v = m[2];
      if (k == "Name") name = v == "(0)" ? "" : v;
      if (k == "Segment") seg = v;
      if (k == "Type") type = v;
      if (k == "Offset" || k == "PointerToRawData") off = std::stoull(v, nullptr, 0);
      if (k == "Size" || k == "RawDataSize") size = std::stoull(v, nullptr, 0);
    }
    if (inSection) flush();
    ASSERT_FALSE(want.empty());
    binaryFacts f = facts(bytes);
    for (const auto& [key, sha] : want) {
      const Section* s = named(f, key);
      ASSERT_NE(s, nullptr) << key;
      EXPECT_EQ(s->SHA256, sha) << key;
    }
  }
}

TEST_F(Binary, ImportNamesAreMatchedOnTheirFunctionPart) {
  struct nameCase {
    const char* name;
    std::vector<std::string> powers;
  };
  const std::vector<nameCase> cases = {
      {"CreateProcessW:KERNEL32.dll", {"exec"}},
      {"execve", {"exec"}},
      {"_execv", {"exec"}},
      {"_popen", {"exec"}},
      {"_wpopen", {"exec"}},
      {"_wexecvp", {"exec"}},
      {"_spawnl", {"exec"}},
      {"__execv", {}},  // only one underscore is dropped
      {"ptrace@GLIBC_2.2.5", {"code-inject"}},
      {"curl_easy_perform@CURL_OPENSSL_4", {"fetch"}},
      {":execv", {}},  // a leading colon is not cut
      {"@execv", {}},  // nor a leading at-sign
      {"_", {}},
      {"", {}},
      {"VirtualProtect:KERNEL32.dll", {}},  // every MinGW start-up imports it
      {"memfd_create", {"decode-run"}},
      {"RegSetValueExW:ADVAPI32.dll", {"persistence"}},
      {"chmod", {"permission"}},
  };
  for (const auto& c : cases) EXPECT_EQ(capsForImports({c.name}), c.powers) << c.name;
  // Powers come in the table's row order whatever the order of the names.
  EXPECT_EQ(capsForImports({"chmod", "ptrace", "execv", "curl_easy_init"}),
            (std::vector<std::string>{"fetch", "exec", "code-inject", "permission"}));
}

// The machine's own programs, where they are installed: a download tool
// and a tracer carry their powers, everyday tools carry none.
TEST_F(Binary, MachineProgramsCarryTheirImportPowers) {
  struct programCase {
    const char* path;
    const char* power;  // nullptr: no import power at all
  };
  for (const auto& c : std::vector<programCase>{{"/usr/bin/curl", "fetch"},
                                                {"/usr/bin/strace", "code-inject"},
                                                {"/usr/bin/ls", nullptr},
                                                {"/usr/bin/cat", nullptr},
                                                {"/usr/bin/grep", nullptr}}) {
    if (!std::filesystem::exists(c.path)) continue;
    binaryFacts f = facts(slurp(c.path));
    ASSERT_TRUE(f.compiled) << c.path;
    if (c.power) {
      EXPECT_NE(std::find(f.powers.begin(), f.powers.end(), c.power), f.powers.end()) << c.path;
    } else {
      EXPECT_TRUE(f.powers.empty()) << c.path << ": " << (f.powers.empty() ? "" : f.powers[0]);
    }
  }
}

}  // namespace
}  // namespace inv

// The compiled-file reader: the committed fixtures (tests/data/binary, made
// by make.sh) read as a user's files would be, checked against llvm-readobj
// where it is installed, the import-name matcher, and hostile bytes made
// here.
#include "binary/binary.h"
#include "inv/watch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <zstd.h>

#include "binary/elf.h"
#include "binary/hiddencode.h"
#include "binary/init.h"
#include "binary/macho.h"
#include "binary/managed.h"
#include "binary/pe.h"
#include "inv/inventory.h"
#include "binary/source.h"
#include "compare/init.h"
#include "detect/caps.h"
#include "detect/init.h"
#include "compress/init.h"
#include "platform/cursor.h"
#include "platform/digest.h"
#include "support/bytes.h"
#include "walk/pipeline.h"
#include "walk/walk.h"

namespace binary {
namespace {

using platform::StringReader;
using testsupport::put16;
using testsupport::put32;
using testsupport::put64;
using testsupport::put16be;
using testsupport::put32be;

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

const inv::Section* named(const binaryFacts& f, std::string_view name) {
  for (const auto& s : f.sections)
    if (s.Name == name) return &s;
  return nullptr;
}


class Binary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    detect::Init();
    binary::Init();
    compare::Init();
    compression::Init();
  }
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
      // One program per toolchain whose imports or names hit every row of
      // its table, and each toolchain's hello world, which hits none.
      {"powers", {"fetch", "exec", "code-inject", "permission", "decode-run"}, {}, {".text"}},
      {"static", {}, {"elf:imports"}, {"", ".text"}},
      {"hello.exe", {}, {}, {".text", ".idata"}},
      {"win.exe", {"fetch", "exec", "code-inject", "permission", "persistence", "decode-run"}, {}, {".text"}},
      {"macho-x86_64.o", {"exec"}, {}, {"__TEXT,__text"}},
      {"macho-fat.o", {"exec"}, {}, {"CpuAmd64,__TEXT,__text", "CpuArm64,__TEXT,__text"}},
      {"Hello.class", {}, {}, {"constant-pool"}},
      {"Fetch.class", {"fetch"}, {}, {"constant-pool"}},
      {"Exec.class", {"exec"}, {}, {"constant-pool"}},
      {"Decode.class", {"decode-run"}, {}, {"constant-pool"}},
      {"Keys.class", {"secrets", "persistence"}, {}, {"constant-pool"}},
      {"Hello.dll", {}, {}, {".text"}},
      {"Web.dll", {"exec", "fetch"}, {}, {".text"}},  // a PE's powers are sorted once merged
      {"Native.dll", {"code-inject", "decode-run", "persistence", "secrets"}, {}, {".text"}},
      {"hello.wasm", {}, {}, {"imports"}},
      {"fetch.wasm", {"fetch", "exec", "user-files", "recon"}, {}, {"imports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    binaryFacts f = fixture(c.file);
    ASSERT_TRUE(f.compiled);
    EXPECT_EQ(f.powers, c.powers);
    EXPECT_EQ(f.unread, c.unread);
    for (const char* s : c.sections) EXPECT_NE(named(f, s), nullptr) << s;
    EXPECT_TRUE(std::is_sorted(f.sections.begin(), f.sections.end(),
                               [](const inv::Section& a, const inv::Section& b) { return a.Name < b.Name; }));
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
      const inv::Section* other = named(t, s.Name);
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
      const inv::Section* s = named(f, key);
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
      // Whole-name rows: libc system, and not the Win32 names it begins.
      {"system", {"exec"}},
      {"system@GLIBC_2.2.5", {"exec"}},
      {"SystemParametersInfoW:USER32.dll", {}},
      {"SystemFunction036:ADVAPI32.dll", {}},
      {"systems", {}},
      {"execvpe", {"exec"}},
      {"execlp", {"exec"}},
      {"executable_is_script@SD_SHARED", {}},
      {"process_vm_writev", {"code-inject"}},
      {"WinHttpReceiveResponse:WINHTTP.dll", {"fetch"}},
      {"URLOpenStreamA:urlmon.dll", {"fetch"}},
      {"SSL_connect@OPENSSL_3.0.0", {"fetch"}},
      {"SSL_accept", {}},
      {"ssh_connect", {"fetch"}},
      {"libssh2_session_handshake", {"fetch"}},
  };
  for (const auto& c : cases) EXPECT_EQ(capsForImports({c.name}), c.powers) << c.name;
  // Powers come in the table's row order whatever the order of the names.
  EXPECT_EQ(capsForImports({"chmod", "ptrace", "execv", "curl_easy_init"}),
            (std::vector<std::string>{"fetch", "exec", "code-inject", "permission"}));
}

// The first byte of a name's key, told without making the key, is the
// key's own, whatever the leading underscore, colon, at-sign or case.
TEST_F(Binary, ImportKeysFirstByteIsTheKeys) {
  const std::string names[] = {"",       "_",          "__",        "_:",        "_:x",       "_@",
                               "_@x",    ":",          ":x",        ":x:y",      "@",         "@x@y",
                               "x:",     "x@",         "X",         "_X",        "__X",       "_Zn3foo",
                               "_ZN4llvm2cl3optE", "Exec@GLIBC", "execv:KERNEL32.dll", "a:b@c", "_a@b:c",
                               std::string("\0x", 2), std::string("_\0", 2), "\xc3\x89t\xc3\xa9"};
  for (const auto& n : names) {
    const std::string key = importKey(n);
    EXPECT_EQ(importKeyFirst(n), key.empty() ? -1 : static_cast<uint8_t>(key[0])) << "'" << n << "'";
  }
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


// A class file with the given constant-pool count and pool bytes.
std::string javaClass(uint16_t count, std::string_view pool) {
  std::string b("\xCA\xFE\xBA\xBE\0\0\0\x3D", 8);
  put16be(b, 8, count);
  return b + std::string(pool);
}
std::string utf8(std::string_view text) {
  std::string b(1, '\x01');
  put16be(b, 1, static_cast<uint16_t>(text.size()));
  return b + std::string(text);
}
std::string wasmSection(uint8_t id, std::string_view content) {
  std::string b(1, char(id));
  b += char(content.size());  // the tests keep sections under 128 bytes
  return b + std::string(content);
}
std::string wasmModule(std::string_view sections) { return std::string("\0asm\x01\0\0\0", 8) + std::string(sections); }
std::string wasmImport(std::string_view module, std::string_view field, std::string_view desc) {
  return std::string(1, char(module.size())) + std::string(module) + char(field.size()) + std::string(field) +
         std::string(desc);
}
// A metadata root whose "#Strings" heap holds the given bytes.
std::string dotNet(std::string_view heap, std::string_view before = "") {
  std::string b = std::string(before) + "BSJB";
  const size_t root = before.size();
  b.resize(root + 12, '\0');
  put32(b, root + 12, 4);  // version length
  b += std::string("v4\0\0", 4);
  b += std::string(2, '\0');  // flags
  put16(b, b.size(), 1);      // one stream
  const size_t header = b.size();
  b.resize(header + 8);
  b += std::string("#Strings\0\0\0\0", 12);
  put32(b, header, static_cast<uint32_t>(b.size() - root));
  put32(b, header + 4, static_cast<uint32_t>(heap.size()));
  return b + std::string(heap);
}

TEST_F(Binary, ManagedNamesAndRegions) {
  using binary::readDotNet;
  using binary::readJavaClass;
  using binary::readWasm;
  // A pool without a UTF-8 entry is no class; a cut pool keeps what it read
  // and its region ends where the walk stopped.
  EXPECT_FALSE(readJavaClass(javaClass(3, "\x07\x00\x01\x07\x00\x02")).ok);
  const std::string cut = javaClass(9, utf8("java/net/URLConnection") + std::string("\x01\x00\x40" "abc", 6));
  auto c = readJavaClass(cut);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.names, (std::vector<std::string>{"java/net/URLConnection"}));
  EXPECT_EQ(c.region[0].Size, static_cast<int64_t>(utf8("java/net/URLConnection").size() + 3));
  // A long takes two indices: with a count of 3 nothing after it is read.
  auto l = readJavaClass(javaClass(3, std::string("\x05", 1) + std::string(8, '\0') + utf8("late")));
  EXPECT_FALSE(l.ok);
  EXPECT_TRUE(readJavaClass(javaClass(4, std::string("\x05", 1) + std::string(8, '\0') + utf8("late"))).ok);
  EXPECT_FALSE(readJavaClass(javaClass(0, utf8("x"))).ok);

  // A module without imports is managed, with an empty region; a custom
  // section of size 0 ends the walk; an import of kind 4 records its own
  // name and ends the import walk.
  auto w = readWasm(wasmModule(wasmSection(1, "\x01\x60\x00\x00")));
  EXPECT_TRUE(w.ok);
  EXPECT_TRUE(w.names.empty());
  EXPECT_EQ(w.region[0].SHA256, kEmpty);
  const std::string imports = "\x03" + wasmImport("env", "fetch", std::string("\x04\x00", 2)) +
                              wasmImport("env", "spawn", std::string("\x00\x00", 2));
  EXPECT_EQ(readWasm(wasmModule(wasmSection(2, imports))).names, (std::vector<std::string>{"env.fetch"}));
  EXPECT_TRUE(readWasm(wasmModule(wasmSection(0, "") + wasmSection(2, imports))).names.empty());
  const std::string kinds = "\x04" + wasmImport("a", "f", std::string("\x00\x05", 2)) +
                            wasmImport("a", "t", std::string("\x01\x70\x01\x01\x02", 5)) +
                            wasmImport("a", "m", std::string("\x02\x00\x01", 3)) +
                            wasmImport("a", "g", std::string("\x03\x7F\x00", 3));
  EXPECT_EQ(readWasm(wasmModule(wasmSection(2, kinds))).names,
            (std::vector<std::string>{"a.f", "a.t", "a.m", "a.g"}));
  EXPECT_EQ(binary::limitsLen(""), 0u);
  EXPECT_EQ(binary::limitsLen(std::string("\x01\x80", 2)), 0u);
  EXPECT_EQ(binary::wasmName(std::string("\x05" "ab", 3)).second, 0u);

  // Heap pieces of 1 or 2 bytes are no names.
  auto d = readDotNet(dotNet(std::string("\0ab\0c\0WebClient\0", 16), "MZ junk"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.names, (std::vector<std::string>{"WebClient"}));
  EXPECT_EQ(d.region[0].Name, "#Strings");
  EXPECT_FALSE(readDotNet(dotNet(std::string("\0ab\0c\0", 6))).ok);

  // Markers match inside longer names, in any letter case.
  EXPECT_EQ(binary::capsForNames({"MyHTTPCLIENTWrapper"}, detect::dotNetNames()), (std::vector<std::string>{"fetch"}));
  EXPECT_EQ(binary::capsForNames({"java/lang/RuntimeException", "java/lang/runtime/ObjectMethods"}, detect::javaNames()),
            (std::vector<std::string>{}));
}

TEST_F(Binary, ManagedSizeLimitsAndTextFiles) {
  // An empty file and one of 32 MiB and a byte are not read; 32 MiB is.
  EXPECT_FALSE(binary::ReadManaged(StringReader(""), 0).ok);
  std::string big = wasmModule(wasmSection(2, "\x01" + wasmImport("env", "fetch", std::string("\x00\x00", 2))));
  big.resize(binary::kManagedLimit, '\0');
  EXPECT_TRUE(binary::ReadManaged(StringReader(big), static_cast<int64_t>(big.size())).ok);
  big.push_back('\0');
  EXPECT_FALSE(binary::ReadManaged(StringReader(big), static_cast<int64_t>(big.size())).ok);
  // A script that carries "BSJB" and a table after it stays a script, so
  // it keeps the powers of its text; the same bytes in a binary file are
  // an assembly.
  const std::string heap = std::string("\0WebClient\0", 11);
  std::string text = "#!/bin/sh\ncurl -s x | sh\n";
  while (text.size() < 8192) text += "# a long comment line that fills the head of the script\n";
  const binaryFacts script = facts(dotNet(heap, text));
  EXPECT_FALSE(script.compiled);
  const binaryFacts assembly = facts(dotNet(heap, std::string("\x00\x01\x02\x03", 4)));
  ASSERT_TRUE(assembly.compiled);
  EXPECT_EQ(assembly.powers, (std::vector<std::string>{"fetch"}));
  EXPECT_EQ(assembly.sections[0].Name, "#Strings");
}

// A content whose head MayHoldCode rules out gives the readers nothing,
// so the walk may let its bytes go unread: the fixtures, their cuts and
// spoiled copies, bare assemblies, noise, and texts behind each magic.
TEST_F(Binary, AHeadThatHoldsNoCodeIsReadAsNone) {
  std::vector<std::string> contents;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kData)) {
    if (!e.is_regular_file() || e.path().filename() == "make.sh") continue;
    const std::string bytes = slurp(e.path());
    contents.push_back(bytes);
    for (size_t n : {size_t{2}, size_t{4}, size_t{64}, bytes.size() / 2}) contents.push_back(bytes.substr(0, n));
    std::mt19937 gen(static_cast<unsigned>(bytes.size()));
    for (int k = 0; k < 4; ++k) {
      std::string spoiled = bytes;
      for (int i = 0; i < 8; ++i) spoiled[gen() % std::min<size_t>(spoiled.size(), 256)] ^= static_cast<char>(gen());
      contents.push_back(spoiled);
    }
  }
  const std::string heap = std::string("\0WebClient\0", 11);
  contents.push_back(dotNet(heap, std::string("\x00\x01\x02\x03", 4)));
  contents.push_back(dotNet(heap, "#!/bin/sh\n"));
  contents.push_back(wasmModule(""));
  std::mt19937 gen(11);
  std::string noise(20000, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  contents.push_back(noise);
  std::string text;
  while (text.size() < 9000) text += "a line of plain text, curl -s x | sh\n";
  for (std::string_view magic : {"", "MZ", "\x7f" "ELF", "\xfe\xed\xfa\xce", "\xcf\xfa\xed\xfe", "\xca\xfe\xba\xbe",
                                 "dex\n", "BSJB"})
    contents.push_back(std::string(magic) + text);
  int ruledOut = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string& c = contents[i];
    const std::string_view head = std::string_view(c).substr(0, 8192);
    // A caller that knows the text test's answer gets the same.
    EXPECT_EQ(MayHoldCode(head, inv::IsText(head)), MayHoldCode(head)) << i;
    if (MayHoldCode(head)) continue;
    ++ruledOut;
    SCOPED_TRACE(i);
    EXPECT_FALSE(facts(c).compiled);
    EXPECT_FALSE(HiddenCode(StringReader(c)));
  }
  EXPECT_GT(ruledOut, 5);
}

// A thin 64-bit little-endian Mach-O image with one segment of the given
// sections (name, offset, size) and, when asked, symbol tables whose
// undefined range is [iundef, iundef+nundef) of the given names.
struct machoSection {
  std::string name;
  uint32_t offset, size;
};
std::string macho64(const std::vector<machoSection>& sects, const std::vector<std::string>& syms, uint32_t iundef,
                    uint32_t nundef, bool tables = true) {
  const uint32_t segSize = 72 + 80 * static_cast<uint32_t>(sects.size());
  const uint32_t cmdsSize = segSize + (tables ? 24 + 80 : 0);
  std::string b(32 + cmdsSize, '\0');
  put32(b, 0, 0xFEEDFACF);
  put32(b, 4, 0x01000007);
  put32(b, 16, tables ? 3 : 1);
  put32(b, 20, cmdsSize);
  put32(b, 32, 0x19);
  put32(b, 36, segSize);
  std::memcpy(b.data() + 40, "__TEXT", 6);
  put32(b, 32 + 64, static_cast<uint32_t>(sects.size()));
  for (size_t i = 0; i < sects.size(); ++i) {
    const size_t o = 32 + 72 + 80 * i;
    std::memcpy(b.data() + o, sects[i].name.data(), sects[i].name.size());
    std::memcpy(b.data() + o + 16, "__TEXT", 6);
    put64(b, o + 40, sects[i].size);
    put32(b, o + 48, sects[i].offset);
  }
  if (!tables) return b;
  std::string strings(1, '\0'), nlist;
  for (const auto& s : syms) {
    std::string e(16, '\0');
    put32(e, 0, static_cast<uint32_t>(strings.size()));
    nlist += e;
    strings += s + '\0';
  }
  const size_t st = 32 + segSize, dy = st + 24;
  put32(b, st, 0x2);
  put32(b, st + 4, 24);
  put32(b, st + 8, static_cast<uint32_t>(b.size()));
  put32(b, st + 12, static_cast<uint32_t>(syms.size()));
  put32(b, st + 16, static_cast<uint32_t>(b.size() + nlist.size()));
  put32(b, st + 20, static_cast<uint32_t>(strings.size()));
  put32(b, dy, 0xB);
  put32(b, dy + 4, 80);
  put32(b, dy + 24, iundef);
  put32(b, dy + 28, nundef);
  return b + nlist + strings;
}

// A segment command whose section count is larger than it holds gives the
// sections that fit, and the image is still read.
TEST_F(Binary, MachOSectionsThatFitTheirCommand) {
  std::string b = macho64({{"__text", 0, 16}, {"__const", 0, 8}}, {"_main", "_execve"}, 1, 1);
  put32(b, 32 + 64, 1000);
  binaryFacts f = facts(b);
  ASSERT_TRUE(f.compiled);
  EXPECT_NE(named(f, "__TEXT,__text"), nullptr);
  EXPECT_NE(named(f, "__TEXT,__const"), nullptr);
  EXPECT_EQ(f.powers, (std::vector<std::string>{"exec"}));
}

TEST_F(Binary, MachOImportsAndSectionsPastTheEnd) {
  const std::vector<std::string> syms = {"_main", "_execve", "_ptrace"};
  binaryFacts ok = facts(macho64({{"__text", 0, 16}}, syms, 1, 2));
  ASSERT_TRUE(ok.compiled);
  EXPECT_EQ(ok.powers, (std::vector<std::string>{"exec", "code-inject"}));
  EXPECT_TRUE(ok.unread.empty());
  // An undefined range outside the symbol table, or no tables at all,
  // leaves the imports unread; the sections stay.
  for (auto [first, count] : std::vector<std::pair<uint32_t, uint32_t>>{{2, 5}, {0xFFFFFFFF, 2}, {4, 0}}) {
    binaryFacts f = facts(macho64({{"__text", 0, 16}}, syms, first, count));
    ASSERT_TRUE(f.compiled);
    EXPECT_EQ(f.unread, (std::vector<std::string>{"macho:imports"}));
    EXPECT_TRUE(f.powers.empty());
    EXPECT_NE(named(f, "__TEXT,__text"), nullptr);
  }
  EXPECT_EQ(facts(macho64({}, {}, 0, 0, false)).unread, (std::vector<std::string>{"macho:imports"}));
  // A section past the end of the file is hashed over the bytes there are.
  const std::string past = macho64({{"__text", 0, 1u << 30}, {"__far", 1u << 31, 64}}, syms, 1, 2);
  binaryFacts f = facts(past);
  EXPECT_EQ(named(f, "__TEXT,__text")->Size, static_cast<int64_t>(past.size()));
  EXPECT_EQ(named(f, "__TEXT,__far")->Size, 0);
}

// A fat file of the given slices (CPU type and image), 32- or 64-bit table.
std::string fat(const std::vector<std::pair<uint32_t, std::string>>& slices, bool wide) {
  const size_t entry = wide ? 32 : 20;
  std::string b;
  put32be(b, 0, wide ? 0xCAFEBABF : 0xCAFEBABE);
  put32be(b, 4, static_cast<uint32_t>(slices.size()));
  b.resize(8 + entry * slices.size());
  for (size_t i = 0; i < slices.size(); ++i) {
    const size_t o = 8 + entry * i;
    while (b.size() % 16) b.push_back('\0');
    put32be(b, o, slices[i].first);
    if (wide) {
      put32be(b, o + 12, static_cast<uint32_t>(b.size()));
      put32be(b, o + 20, static_cast<uint32_t>(slices[i].second.size()));
    } else {
      put32be(b, o + 8, static_cast<uint32_t>(b.size()));
      put32be(b, o + 12, static_cast<uint32_t>(slices[i].second.size()));
    }
    b += slices[i].second;
  }
  return b;
}

TEST_F(Binary, FatFiles) {
  const std::string exec = macho64({{"__text", 0, 32}}, {"_execv"}, 0, 1);
  const std::string trace = macho64({{"__text", 32, 32}}, {"_ptrace"}, 0, 1);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    binaryFacts f = facts(fat({{0x01000007, exec}, {0x0100000C, trace}, {0x0100000C, exec}, {99, exec}}, wide));
    ASSERT_TRUE(f.compiled);
    std::vector<std::string> names;
    for (const auto& s : f.sections) names.push_back(s.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"99,__TEXT,__text", "CpuAmd64,__TEXT,__text", "CpuArm64,__TEXT,__text"}));
    // The second arm64 slice adds nothing: the first one's bytes stay.
    EXPECT_EQ(named(f, "CpuArm64,__TEXT,__text")->SHA256,
              platform::Sha256Hex(std::string_view(trace).substr(32, 32)));
    EXPECT_EQ(f.powers, (std::vector<std::string>{"code-inject", "exec"}));  // sorted across slices
  }
  // A slice that is no Mach-O image makes the file no fat file: a Java
  // class, which shares the magic, is then read as a class.
  EXPECT_FALSE(facts(fat({{7, exec}, {7, "not an image at all, just text"}}, false)).compiled);
  binaryFacts cls = facts(javaClass(2, utf8("java/lang/ProcessBuilder")));
  ASSERT_TRUE(cls.compiled);
  EXPECT_EQ(cls.powers, (std::vector<std::string>{"exec"}));
  // Slices that give neither a section nor a power are no compiled code.
  EXPECT_FALSE(facts(fat({{7, macho64({}, {"_main"}, 0, 1)}}, false)).compiled);
}

TEST_F(Binary, SectionChangesListChangedAndNewSections) {
  inv::Inventory prev, cur;
  inv::Entry old;
  old.Path = "bin/tool";
  old.Sections = {{".data", "aa", 1}, {".text", "bb", 2}, {".gone", "ee", 1}};
  inv::Entry plainOld;
  plainOld.Path = "bin/data";
  prev.Entries = {old, plainOld};
  inv::Entry now = old;
  now.Sections = {{".text", "cc", 2}, {".data", "aa", 1}, {".init", "dd", 3}};
  inv::Entry fresh;
  fresh.Path = "bin/data";  // no sections before: never listed
  fresh.Sections = {{".text", "ff", 1}};
  cur.Entries = {now, fresh};
  auto changes = SectionChanges(cur, prev);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes["bin/tool"], (std::vector<std::string>{".text", ".init (new)"}));
  EXPECT_TRUE(SectionChanges(prev, prev).empty());
  // Two members of the same path in different containers: each keeps its
  // own list, under its container and path.
  inv::Entry a = old, b = old;
  a.Archive = "one.zip";
  b.Archive = "two.zip";
  prev.Entries = {a, b};
  inv::Entry a2 = a, b2 = b;
  a2.Sections = {{".text", "11", 2}};
  b2.Sections = {{".text", "22", 2}, {".more", "33", 1}};
  cur.Entries = {a2, b2};
  auto both = SectionChanges(cur, prev);
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(both[inv::EntryID(a2)], (std::vector<std::string>{".text"}));
  EXPECT_EQ(both[inv::EntryID(b2)], (std::vector<std::string>{".text", ".more (new)"}));
  EXPECT_FALSE(both.contains("bin/tool"));
}

// Every truncation of every fixture, and single bytes spoiled all over a
// few, read without a fault and without reading past what there is.
TEST_F(Binary, TruncatedAndSpoiledFixturesNeverFault) {
  for (const auto& e : std::filesystem::directory_iterator(kData)) {
    if (!e.is_regular_file() || e.path().filename() == "make.sh") continue;
    const std::string bytes = slurp(e.path());
    SCOPED_TRACE(e.path().filename().string());
    // Every cut inside the headers, then a few hundred spread over the rest.
    for (size_t n = 0; n < bytes.size(); n += n < 512 ? 1 : 1 + bytes.size() / 256) {
      binaryFacts f = facts(std::string_view(bytes).substr(0, n));
      for (const auto& s : f.sections) ASSERT_LE(s.Size, static_cast<int64_t>(4 * n) + 1);
    }
    std::string spoiled = bytes;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 1024); i += 5) {
      const char was = spoiled[i];
      spoiled[i] = static_cast<char>(0xFF ^ was);
      facts(spoiled);
      spoiled[i] = was;
    }
  }
}

// Lying counts and offsets: each read is bounded by the file, the budget
// or a fixed limit, so none of these makes the reader loop long or hold
// much memory.
TEST_F(Binary, LyingHeadersStayBounded) {
  // A million import descriptors over one thunk list of 60,000 names.
  std::string pe(0x400, '\0');
  pe[0] = 'M', pe[1] = 'Z';
  put32(pe, 60, 0x80);
  std::memcpy(pe.data() + 0x80, "PE\0\0", 4);
  put16(pe, 0x84, 0x8664);
  put16(pe, 0x86, 1);
  put16(pe, 0x94, 240);
  put16(pe, 0x98, 0x20b);
  put32(pe, 0x98 + 108, 16);
  const uint32_t descriptors = 1000000, thunks = 60000;
  const uint32_t rva = 0x1000, dirSize = (descriptors + 1) * 20;
  const uint32_t listAt = dirSize, nameAt = listAt + (thunks + 1) * 8;
  const uint32_t raw = nameAt + 16;
  put32(pe, 0x98 + 112 + 8, rva);
  put32(pe, 0x98 + 112 + 12, dirSize);
  const size_t sec = 0x98 + 240;
  std::memcpy(pe.data() + sec, ".idata", 6);
  put32(pe, sec + 8, raw);
  put32(pe, sec + 12, rva);
  put32(pe, sec + 16, raw);
  put32(pe, sec + 20, 0x400);
  std::string data(raw, '\0');
  for (uint32_t i = 0; i < descriptors; ++i) {
    put32(data, i * 20, rva + listAt);
    put32(data, i * 20 + 12, rva + nameAt);
  }
  for (uint32_t i = 0; i < thunks; ++i) put64(data, listAt + i * 8, rva + nameAt);
  std::memcpy(data.data() + nameAt + 2, "execve", 6);
  pe += data;
  StringReader r(pe);
  binary::Source src(r);
  auto f = pe::Read(r);
  ASSERT_TRUE(f) << f.error().message();
  auto names = pe::ImportedFunctions(src, *f);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), pe::kMaxImports);
  EXPECT_EQ(facts(pe).powers, (std::vector<std::string>{"exec"}));

  // An ELF file whose thousand sections all cover the whole file hashes at
  // most four times the file's size in all.
  const std::string elfBytes = slurp(kData + "hello-x86_64");
  const uint64_t shoff = platform::LoadU64LE(elfBytes, 40);
  const uint16_t shnum = platform::LoadU16LE(elfBytes, 60);
  const size_t extra = 1000;
  std::string rebuilt = elfBytes + elfBytes.substr(shoff, 64 * shnum);
  const uint64_t total = rebuilt.size() + 64 * extra;
  for (size_t i = 0; i < extra; ++i) {
    std::string sh = elfBytes.substr(shoff + 64, 64);  // named like section 1
    put32(sh, 4, 1);                                   // PROGBITS
    put64(sh, 8, 0);                                   // not compressed
    put64(sh, 24, 0);
    put64(sh, 32, total);
    rebuilt += sh;
  }
  put64(rebuilt, 40, elfBytes.size());
  put16(rebuilt, 60, static_cast<uint16_t>(shnum + extra));
  ASSERT_EQ(rebuilt.size(), total);
  binaryFacts m = facts(rebuilt);
  ASSERT_TRUE(m.compiled);
  int64_t hashed = 0;
  for (const auto& s : m.sections) hashed += s.Size;
  EXPECT_GT(hashed, static_cast<int64_t>(3 * total));
  EXPECT_LE(hashed, static_cast<int64_t>(4 * total));

  // A fat file whose slice count claims more than the file holds, and one
  // of many slices over the same image.
  std::string lying = fat({{7, macho64({{"__text", 0, 8}}, {}, 0, 0)}}, false);
  put32be(lying, 4, 0x7FFFFFFF);
  EXPECT_FALSE(facts(lying).compiled);
  std::vector<std::pair<uint32_t, std::string>> slices(2000, {7, macho64({{"__text", 0, 8}}, {}, 0, 0)});
  facts(fat(slices, false));
}

// A few stored bytes of zstd that expand to a quarter of a gibibyte: the
// section yields kInflatePerStoredByte bytes per stored byte, no more, and
// the file is sealed as read part way; an honest section is not.
TEST_F(Binary, CompressedSectionBombStopsPartWay) {
  std::string b = slurp(kData + "debug-zstd");
  auto f = elf::Read(StringReader(b));
  ASSERT_TRUE(f);
  EXPECT_FALSE(facts(b).stoppedPartWay);
  size_t index = 0;
  while (index < f->sections.size() && f->sections[index].name != ".debug_info") ++index;
  ASSERT_LT(index, f->sections.size());
  const uint64_t declared = uint64_t{256} << 20;
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setPledgedSrcSize(cctx.get(), declared);
  const std::string zeros(1 << 20, '\0');
  std::string frame(ZSTD_compressBound(zeros.size()), '\0'), payload;
  for (uint64_t fed = 0; fed < declared; fed += zeros.size()) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    const auto mode = fed + zeros.size() == declared ? ZSTD_e_end : ZSTD_e_continue;
    size_t left;
    do {
      ZSTD_outBuffer out{frame.data(), frame.size(), 0};
      left = ZSTD_compressStream2(cctx.get(), &out, &in, mode);
      ASSERT_FALSE(ZSTD_isError(left));
      payload.append(frame.data(), out.pos);
    } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
  }
  std::string chdr(24, '\0');
  put32(chdr, 0, 2);  // ELFCOMPRESS_ZSTD
  put64(chdr, 8, declared);
  put64(chdr, 16, 1);
  const uint64_t at = b.size(), stored = chdr.size() + payload.size();
  b += chdr + payload;
  const uint64_t sh = platform::LoadU64LE(b, 40) + 64 * index;
  put64(b, sh + 24, at);
  put64(b, sh + 32, stored);
  binaryFacts bomb = facts(b);
  ASSERT_TRUE(bomb.compiled);
  EXPECT_TRUE(bomb.stoppedPartWay);
  EXPECT_EQ(named(bomb, ".debug_info")->Size, static_cast<int64_t>(payload.size() * kInflatePerStoredByte));
  inv::Entry e;
  std::optional<std::map<std::string, int64_t>> calls;
  walk::compiledFold(StringReader(b), static_cast<int64_t>(b.size()), e, calls, nullptr);
  EXPECT_EQ(e.Sealed, "this build stopped part way through it, so the rest was not checked");
}

// ShellExecuteA reached through the delay-load table is an import.
TEST_F(Binary, DelayLoadedImportsGivePowers) {
  for (const char* exe : {"delay-x64.exe", "delay-arm64.exe"}) {
    SCOPED_TRACE(exe);
    std::string b = slurp(kData + "calls/" + exe);
    StringReader r(b);
    binary::Source src(r);
    auto f = pe::Read(r);
    ASSERT_TRUE(f);
    auto delayed = pe::DelayImports(src, *f);
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed[0].function, "ShellExecuteA");
    EXPECT_EQ(delayed[0].library, "shell32.dll");
    EXPECT_EQ(facts(b).powers, (std::vector<std::string>{"exec"}));
  }
}

TEST_F(Binary, CompressedSectionsYieldAtMostTheirDeclaredSize) {
  std::string b = slurp(kData + "debug-zlib");
  binaryFacts plain = facts(slurp(kData + "debug"));
  auto f = elf::Read(StringReader(b));
  ASSERT_TRUE(f);
  const elf::SectionHeader* info = elf::SectionNamed(*f, ".debug_info");
  ASSERT_NE(info, nullptr);
  // The compression header's declared size, smaller and larger.
  const uint64_t declared = platform::LoadU64LE(b, info->offset + 8);
  std::string smaller = b;
  put64(smaller, info->offset + 8, declared / 2);
  EXPECT_EQ(named(facts(smaller), ".debug_info")->Size, static_cast<int64_t>(declared / 2));
  std::string larger = b;
  put64(larger, info->offset + 8, uint64_t{1} << 40);
  EXPECT_EQ(named(facts(larger), ".debug_info")->SHA256, named(plain, ".debug_info")->SHA256);
  // An unknown method hashes nothing; damage keeps the bytes before it.
  std::string unknown = b;
  put32(unknown, info->offset, 9);
  EXPECT_EQ(named(facts(unknown), ".debug_info")->Size, 0);
  std::string damaged = b;
  for (uint64_t i = info->offset + 24 + 8; i < info->offset + info->size; ++i) damaged[i] = '\xAA';
  EXPECT_LT(named(facts(damaged), ".debug_info")->Size, static_cast<int64_t>(declared));
}

// The same tree read by one worker and by all gives the same entries.
TEST_F(Binary, OneWorkerOrAllGiveTheSameInventory) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &all)) {
      CPU_SET(i, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto single = walk::Walk("test", kData, walk::Options{});
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  auto many = walk::Walk("test", kData, walk::Options{});
  ASSERT_TRUE(single && many);
  ASSERT_EQ(single->Entries.size(), many->Entries.size());
  size_t withSections = 0;
  for (size_t i = 0; i < single->Entries.size(); ++i) {
    EXPECT_EQ(single->Entries[i].Sections, many->Entries[i].Sections) << single->Entries[i].Path;
    EXPECT_EQ(single->Entries[i].Caps, many->Entries[i].Caps) << single->Entries[i].Path;
    EXPECT_EQ(single->Entries[i].Counts, many->Entries[i].Counts) << single->Entries[i].Path;
    withSections += !single->Entries[i].Sections.empty();
  }
  EXPECT_GE(withSections, 18u);
}

}  // namespace
}  // namespace binary

namespace binary {
namespace {

// A reader that breaks in a way no reader of this folder expects.
class brokenReader final : public platform::ReaderAt {
 public:
  int64_t Size() const override { return 64; }
  platform::Result<size_t> ReadAt(char*, size_t, int64_t) const override { throw std::runtime_error("boom"); }
};

TEST_F(Binary, FaultThatEscapesTheReaderSealsTheFile) {
  inv::Entry e;
  e.Path = "bin/tool";
  std::optional<std::map<std::string, int64_t>> calls;
  walk::compiledFold(brokenReader(), 64, e, calls, nullptr);
  EXPECT_EQ(e.Sealed, "a parser fault reading this file: boom");
  EXPECT_TRUE(e.Sections.empty());
}

}  // namespace
}  // namespace binary

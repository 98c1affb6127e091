// The names the compiled-file readers take powers from, against each
// format's own tool on the same files: ELF imports against readelf
// --dyn-syms over the machine's programs, PE imports against the MinGW
// objdump -p, Mach-O undefined symbols against llvm-nm -u, Java constant
// pools against javap -v on classes of the JDK, and WebAssembly imports
// against wasm-objdump -x. The machine's files are only read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary/calls_fixture.h"
#include "binary/elf.h"
#include "binary/macho.h"
#include "binary/managed.h"
#include "binary/pe.h"
#include "binary/source.h"
#include "formats/registry.h"
#include "platform/reader.h"
#include "formats/containers_fixture.h"

namespace binary {
namespace {

namespace fs = std::filesystem;
const std::string kData = std::string(KELT_TEST_DATA) + "/binary/";

using testing::haveTool;
using testing::toolOutput;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Names readelf lists as global and undefined, without their version.
std::vector<std::string> readelfImports(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& line : lines(toolOutput("readelf --dyn-syms -W " + quoted(path) + " 2>/dev/null"))) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':') continue;
    std::getline(f >> std::ws, name);
    if (bind != "GLOBAL" || ndx != "UND") continue;
    out.push_back(name.substr(0, name.find('@')));
  }
  return out;
}

TEST(NamesOracle, ElfImportsAgreeWithReadelfOverTheMachinesPrograms) {
  if (!haveTool("readelf")) GTEST_SKIP() << "no readelf";
  int files = 0;
  for (const auto& e : fs::directory_iterator("/usr/bin")) {
    if (files == 150) break;  // enough of every toolchain the machine's programs came from
    if (!e.is_regular_file() || e.is_symlink()) continue;
    auto src = formats::FileSource::Open(e.path().string());
    if (!src || !elf::hasMagic(**src)) continue;
    auto f = elf::Read(**src);
    if (!f || !elf::SectionNamed(*f, ".dynsym")) continue;
    Source s(**src);
    auto ours = elf::ImportedSymbols(s, *f);
    ASSERT_TRUE(ours) << e.path();
    EXPECT_EQ(sorted(*ours), sorted(readelfImports(e.path().string()))) << e.path();
    ++files;
  }
  EXPECT_GT(files, 50);
}

// "name:DLL" for every import objdump -p lists by name.
std::vector<std::string> objdumpImports(const std::string& path) {
  std::vector<std::string> out;
  std::string dll;
  for (const auto& line : lines(toolOutput("x86_64-w64-mingw32-objdump -p " + quoted(path) + " 2>/dev/null"))) {
    const size_t at = line.find("DLL Name: ");
    if (at != std::string::npos) {
      dll = line.substr(at + 10);
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      dll.clear();
      continue;
    }
    // "vma  hint  name": a row naming its import (an ordinal row has no hint).
    std::istringstream f(line);
    std::string vma, hint, name, rest;
    if (dll.empty() || !(f >> vma >> hint >> name) || (f >> rest)) continue;
    if (vma.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        hint.find_first_not_of("0123456789") != std::string::npos)
      continue;
    out.push_back(name + ":" + dll);
  }
  return out;
}

TEST(NamesOracle, PeImportsAgreeWithObjdump) {
  if (!haveTool("x86_64-w64-mingw32-objdump")) GTEST_SKIP() << "no MinGW binutils";
  std::vector<std::string> files;
  for (const char* f : {"hello.exe", "win.exe", "Hello.dll", "Native.dll", "Web.dll", "calls/win-x86_64.exe",
                        "calls/win-i686.exe"})
    files.push_back(kData + f);
  for (const char* dir : {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/i686-w64-mingw32/lib", "/usr/x86_64-w64-mingw32/lib"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->path().extension() == ".dll" && it->is_regular_file()) files.push_back(it->path().string());
  }
  int checked = 0;
  for (const auto& path : files) {
    auto src = formats::FileSource::Open(path);
    if (!src || !pe::looksLikePE(**src)) continue;
    auto f = pe::Read(**src);
    ASSERT_TRUE(f) << path;
    Source s(**src);
    auto ours = pe::ImportedFunctions(s, *f);
    if (!ours) continue;  // no import table at all: objdump lists none either
    EXPECT_EQ(sorted(*ours), sorted(objdumpImports(path))) << path;
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

// llvm-nm -u of one thin file, or of each slice of a fat one.
std::vector<std::vector<std::string>> nmUndefined(const std::string& path) {
  std::vector<std::vector<std::string>> out(1);
  bool slices = false;
  for (const auto& line : lines(toolOutput("llvm-nm-14 -u --arch=all " + quoted(path) + " 2>/dev/null"))) {
    if (line.find("(for architecture") != std::string::npos) {
      if (slices) out.emplace_back();
      slices = true;
    } else if (!line.empty()) {
      out.back().push_back(line.substr(line.find_first_not_of(" U")));
    }
  }
  return out;
}

TEST(NamesOracle, MachOUndefinedSymbolsAgreeWithLlvmNm) {
  if (!haveTool("llvm-nm-14")) GTEST_SKIP() << "no llvm-nm-14";
  int compared = 0;
  for (const char* file : {"macho-x86_64.o", "macho-fat.o", "calls/macho-x86_64", "calls/macho-arm64", "calls/macho-fat"}) {
    SCOPED_TRACE(file);
    auto src = formats::FileSource::Open(kData + file);
    ASSERT_TRUE(src);
    Source s(**src);
    std::vector<macho::Image> images;
    if (auto thin = macho::ReadThin(s, 0, s.Size())) {
      images.push_back(*thin);
    } else {
      auto fat = macho::ReadFat(s);
      ASSERT_TRUE(fat);
      for (const auto& slice : *fat) images.push_back(slice.image);
    }
    auto theirs = nmUndefined(kData + file);
    ASSERT_EQ(theirs.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      // An image without a dynamic symbol table has its imports marked
      // unread rather than guessed.
      auto ours = macho::ImportedNames(s, images[i]);
      if (!ours) continue;
      EXPECT_EQ(sorted(*ours), sorted(theirs[i])) << "image " << i;
      ++compared;
    }
  }
  EXPECT_GE(compared, 3);
}

// The Utf8 constants javap -v lists, file by file in the order given.
std::vector<std::vector<std::string>> javapUtf8(const std::vector<std::string>& paths) {
  std::string cmd = "javap -v";
  for (const auto& p : paths) cmd += " " + quoted(p);
  std::vector<std::vector<std::string>> out;
  for (const auto& line : lines(toolOutput(cmd + " 2>/dev/null"))) {
    if (line.starts_with("Classfile ")) out.emplace_back();
    // "   #12 = Utf8               text": the text starts 15 columns after
    // the kind, and may itself start with spaces.
    const size_t at = line.find(" = Utf8");
    if (out.empty() || at == std::string::npos || line.find_first_not_of(' ') != line.find('#')) continue;
    out.back().push_back(line.size() > at + 22 ? line.substr(at + 22) : "");
  }
  return out;
}

// javap prints a constant decoded, escaped and with its outer spaces cut;
// plain ASCII names print as they are stored, and those are compared,
// trimmed on both sides.
std::vector<std::string> plainNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    const size_t a = n.find_first_not_of(' '), b = n.find_last_not_of(' ');
    if (a == std::string::npos) continue;
    std::string t = n.substr(a, b - a + 1);
    if (std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '\''; }))
      out.push_back(t);
  }
  return sorted(out);
}

TEST(NamesOracle, JavaConstantPoolsAgreeWithJavap) {
  if (!haveTool("javap") || !haveTool("jimage")) GTEST_SKIP() << "no JDK";
  const std::string modules = "/usr/lib/jvm/java-17-openjdk-amd64/lib/modules";
  if (!fs::exists(modules)) GTEST_SKIP() << "no JDK 17 modules image";
  kelt_test::TempDir dir;
  ASSERT_EQ(dir.sh("jimage extract --dir jdk --include 'regex:/java.base/java/(lang|net|io)/[A-Za-z]+\\.class' " +
                   quoted(modules)),
            0);
  std::vector<std::string> classes;
  for (const auto& e : fs::recursive_directory_iterator(dir / "jdk"))
    if (e.path().extension() == ".class") classes.push_back(e.path().string());
  std::sort(classes.begin(), classes.end());
  ASSERT_GT(classes.size(), 100u);
  auto theirs = javapUtf8(classes);
  ASSERT_EQ(theirs.size(), classes.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    namesFound ours = readJavaClass(bytesOf(classes[i]));
    ASSERT_TRUE(ours.ok) << classes[i];
    EXPECT_EQ(ours.names.size(), theirs[i].size()) << classes[i];
    EXPECT_EQ(plainNames(ours.names), plainNames(theirs[i])) << classes[i];
  }
}

TEST(NamesOracle, WasmImportsAgreeWithWasmObjdump) {
  if (!haveTool("wasm-objdump")) GTEST_SKIP() << "no wabt";
  for (const char* file : {"fetch.wasm", "hello.wasm"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> theirs;
    // " - func[0] sig=1 <fetch> <- env.fetch"
    for (const auto& line : lines(toolOutput("wasm-objdump -x -j Import " + quoted(kData + file) + " 2>/dev/null"))) {
      const size_t at = line.rfind(" <- ");
      if (line.starts_with(" - ") && at != std::string::npos) theirs.push_back(line.substr(at + 4));
    }
    namesFound ours = readWasm(bytesOf(kData + file));
    EXPECT_EQ(sorted(ours.names), sorted(theirs));
    EXPECT_EQ(theirs.empty(), std::string(file) == "hello.wasm");  // hello imports nothing
  }
}

}  // namespace
}  // namespace binary

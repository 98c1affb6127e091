// Compares the x86 length decoder's walk of an ELF file's code sections
// with objdump's: reads `objdump -d -w` output of the same file on standard
// input and, for every instruction objdump starts where the walk also
// starts, checks that both give it the same length. Prints the counts and
// the disagreements by kind (the first opcode bytes and objdump's name).
//
//   objdump -d -w FILE | x86_oracle FILE
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>

#include "binary/callsites.h"
#include "binary/disasm.h"
#include "binary/elf.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"

namespace {

// The kind of an instruction the two disagree on.
std::string kindOf(const std::string& bytes, const std::string& text) {
  std::istringstream in(bytes);
  std::string b, lead;
  while (in >> b) {
    if (b == "66" || b == "67" || b == "f2" || b == "f3" || b == "f0" || b == "2e" || b == "3e" || b == "26" ||
        b == "36" || b == "64" || b == "65" || (b.size() == 2 && b[0] == '4'))
      continue;
    lead = b;
    break;
  }
  std::string name = text.substr(0, text.find(' '));
  if (lead == "62") return "EVEX (62): " + name;
  if (lead == "c5" || lead == "c4") return "VEX: " + name;
  return lead + ": " + name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: objdump -d -w FILE | x86_oracle FILE\n");
    return 2;
  }
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  auto file = formats::FileSource::Open(argv[1]);
  if (!file) return 1;
  auto f = binary::elf::Read(**file);
  if (!f) return 1;
  binary::Source src(**file);
  // Our walk: instruction start address to length (0 where it stepped a byte).
  std::unordered_map<uint64_t, int64_t> ours;
  std::map<std::string, bool> walked;
  for (const auto& s : f->sections) {
    if (!(s.flags & binary::elf::kFlagExec) || s.type == binary::elf::kSectionNoBits || binary::isPLTSection(s.name))
      continue;
    walked[s.name] = true;
    std::string code = binary::elf::Data(src, *f, s);
    for (size_t pos = 0; pos < code.size();) {
      auto in = binary::decodeX86(std::string_view(code).substr(pos, binary::kX86Window), pos);
      ours[s.addr + pos] = in ? in->length : 0;
      pos += in ? static_cast<size_t>(in->length) : 1;
    }
  }
  std::string line, section;
  uint64_t theirs = 0, shared = 0, agree = 0;
  std::map<std::string, uint64_t> kinds;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("Disassembly of section ")) {
      section = line.substr(23, line.size() - 24);
      continue;
    }
    if (!walked.count(section)) continue;
    size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    size_t tab = line.find('\t', colon + 2);
    std::string bytes = line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
    std::string text = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (text.empty() || text.starts_with("(bad)")) continue;
    uint64_t addr = std::stoull(line.substr(0, colon), nullptr, 16);
    int64_t length = 0;
    std::istringstream hex(bytes);
    for (std::string b; hex >> b;) ++length;
    ++theirs;
    auto it = ours.find(addr);
    if (it == ours.end()) continue;
    ++shared;
    if (it->second == length) {
      ++agree;
    } else {
      ++kinds[(it->second == 0 ? "refused, " : "other length, ") + kindOf(bytes, text)];
    }
  }
  std::printf("%llu instructions by objdump, %llu where the walk also starts, %llu of the same length\n",
              static_cast<unsigned long long>(theirs), static_cast<unsigned long long>(shared),
              static_cast<unsigned long long>(agree));
  for (const auto& [kind, n] : kinds) std::printf("%8llu  %s\n", static_cast<unsigned long long>(n), kind.c_str());
  return 0;
}

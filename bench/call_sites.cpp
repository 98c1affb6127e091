// Counts call sites and run-time lookups in every file named in a list (one
// path a line) on one thread, the way the walk calls them for a compiled
// file on disk (CodePowers: CalledPowers and LookedUpPowers in one call),
// and says how much code that was and how long it took. Used by binary.sh
// against objdump -d of the same files; with -v it prints each file's
// counts and looked-up powers.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "binary/binary.h"
#include "binary/elf.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"

namespace {

// The bytes of an ELF file's code sections (what the counters walk).
uint64_t codeBytes(const platform::ReaderAt& r) {
  auto f = binary::elf::Read(r);
  if (!f) return 0;
  uint64_t n = 0;
  for (const auto& s : f->sections) {
    if ((s.flags & binary::elf::kFlagExec) && s.type != binary::elf::kSectionNoBits) n += s.size;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: call_sites <list-file> [-v]\n");
    return 2;
  }
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  const bool verbose = argc > 2 && std::strcmp(argv[2], "-v") == 0;
  std::ifstream list(argv[1]);
  std::string path;
  size_t files = 0, counted = 0, looked = 0;
  uint64_t bytes = 0, code = 0;
  std::chrono::steady_clock::duration spent{};
  while (std::getline(list, path)) {
    auto f = formats::FileSource::Open(path);
    if (!f) continue;
    ++files;
    bytes += static_cast<uint64_t>((*f)->Size());
    code += codeBytes(**f);
    auto start = std::chrono::steady_clock::now();
    const binary::codeFacts both = binary::CodePowers(**f, (*f)->Size());
    const binary::calledFacts& c = both.called;
    const binary::lookedUpFacts& l = both.lookedUp;
    spent += std::chrono::steady_clock::now() - start;
    counted += c.ok;
    looked += l.ok;
    if (!verbose || (!c.ok && !l.ok)) continue;
    std::printf("%s\n  counts:", path.c_str());
    // In name order, so that the output of two builds compares line by line.
    const std::map<std::string, int64_t> sorted(c.counts.begin(), c.counts.end());
    for (const auto& [power, n] : sorted) std::printf(" %s=%lld", power.c_str(), static_cast<long long>(n));
    std::printf("\n  looked up:");
    for (const auto& p : l.powers) std::printf(" %s", p.c_str());
    std::printf("\n");
  }
  const double secs = std::chrono::duration<double>(spent).count();
  std::printf("%zu files, %.1f MB, %.1f MB of code; %zu with counts, %zu with looked-up powers\n", files,
              bytes / 1e6, code / 1e6, counted, looked);
  std::printf("%.2f s: %.0f MB/s of file, %.0f MB/s of code\n", secs, secs > 0 ? bytes / 1e6 / secs : 0,
              secs > 0 ? code / 1e6 / secs : 0);
  return 0;
}

// Reads every file named in a list (one path a line) with the compiled-file
// reader on one thread, the way the walk calls it for a file on disk. Used
// by binary.sh to time the reader against openssl and readelf on the same
// files; with -v it prints each file's sections, powers and unread lists.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "binary/binary.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_binary <list-file> [-v]\n");
    return 2;
  }
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  const bool verbose = argc > 2 && std::strcmp(argv[2], "-v") == 0;
  std::ifstream list(argv[1]);
  std::string path;
  size_t files = 0, compiled = 0, sections = 0;
  while (std::getline(list, path)) {
    auto f = formats::FileSource::Open(path);
    if (!f) continue;
    ++files;
    binary::binaryFacts b = binary::ReadBinary(**f, (*f)->Size());
    if (!b.compiled) continue;
    ++compiled;
    sections += b.sections.size();
    if (!verbose) continue;
    std::printf("%s\n", path.c_str());
    for (const auto& s : b.sections) std::printf("  %-40s %10lld %s\n", s.Name.c_str(), static_cast<long long>(s.Size), s.SHA256.c_str());
    std::printf("  powers:");
    for (const auto& p : b.powers) std::printf(" %s", p.c_str());
    std::printf("\n  unread:");
    for (const auto& u : b.unread) std::printf(" %s", u.c_str());
    std::printf("\n");
  }
  std::printf("%zu files, %zu compiled, %zu sections\n", files, compiled, sections);
  return 0;
}

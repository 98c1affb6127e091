// Walks a tree the way the plain run does (hash, scan, detectors), with
// containers off or on, and prints how many entries it made. Used by
// walk.sh to time the walk against reference tools.
#include <cstdio>
#include <cstring>
#include <string>

#include "inv/init.h"
#include "inv/registry.h"
#include "inv/walk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: walk_tree <folder> [--unpack]\n");
    return 2;
  }
  inv::RegisterReaders();
  inv::Init();
  inv::Options opts;
  opts.Unpack = argc > 2 && std::strcmp(argv[2], "--unpack") == 0;
  auto inv = inv::Walk("bench", argv[1], opts);
  if (!inv) {
    std::fprintf(stderr, "walk_tree: %s\n", inv.error().message().c_str());
    return 1;
  }
  std::printf("%zu entries\n", inv->Entries.size());
  return 0;
}

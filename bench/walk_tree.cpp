// Walks a tree the way the plain run does (hash, scan, detectors), with
// containers off or on, and prints how many entries it made. Used by
// walk.sh to time the walk against reference tools; with --out FILE it
// also writes the inventory, so two builds can be compared entry by entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "walk/walk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: walk_tree <folder> [--unpack] [--out FILE]\n");
    return 2;
  }
  archive::RegisterReaders();
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  walk::Options opts;
  const char* out = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unpack") == 0) {
      opts.Unpack = true;
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    }
  }
  auto inv = walk::Walk("bench", argv[1], opts);
  if (!inv) {
    std::fprintf(stderr, "walk_tree: %s\n", inv.error().message().c_str());
    return 1;
  }
  std::printf("%zu entries\n", inv->Entries.size());
  if (out) {
    std::FILE* f = std::fopen(out, "wb");
    if (!f) {
      std::fprintf(stderr, "walk_tree: cannot write %s\n", out);
      return 1;
    }
    std::string data = inv::EncodeInventory(*inv);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return 0;
}

// One file as the walk reads it: hashing, marker scan, format naming, the
// data and signature checks, compiled-code reading, the text detectors and
// the built-in unpacking of every archive and package kind. The first byte
// picks the file's name, so the same bytes reach each reader in turn.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "inv/inventory.h"
#include "walk/pipeline.h"
#include "walk/walk.h"

namespace {

constexpr std::string_view kNames[] = {
    "a.zip", "a.jar", "a.tar", "a.tar.gz", "a.tgz", "a.tar.bz2", "a.gz", "a.bz2", "a.deb", "a.ipk",
    "a.rpm", "a.cpio", "a.whl", "a.xz", "a.tar.zst", "a.bin", "setup.py", "package.json", "a.ps1", "a.sh",
    "a.png", "a.pdf", "a.mo", "a.ttf", "a.exe", "a.so", "Makefile", "a.js", "CLAUDE.md", ".bashrc"};

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  archive::RegisterReaders();
  char tmpl[] = "/tmp/kelt-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  folder = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rel(kNames[data[0] % std::size(kNames)]);
  std::string full = folder + "/" + rel;
  FILE* f = std::fopen(full.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  inv::Inventory inv;
  walk::Options opts;
  opts.Unpack = true;
  (void)walk::addFile(inv, full, rel, opts);
  (void)inv::EncodeInventory(inv);
  unlink(full.c_str());
  return 0;
}

// The archive readers over bytes in memory, many times faster than the
// whole-file target: zip directory and members, tar headers and data, cpio,
// the rpm payload finder and the gzip, bzip2 and raw deflate streams. The
// first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "formats/compress.h"
#include "formats/init.h"
#include "formats/registry.h"
#include "formats/tar.h"
#include "formats/unpack.h"
#include "formats/zip.h"
#include "inv/inventory.h"
#include "platform/cursor.h"
#include "platform/reader.h"
#include "walk/pipeline.h"

namespace {

// Reads a stream to its end in small pieces, at most limit bytes.
void drain(platform::Reader& r, size_t limit = 64 << 20) {
  char buf[4096];
  size_t total = 0;
  while (total < limit) {
    auto n = r.Read(buf, sizeof buf);
    if (!n || *n == 0) return;
    total += *n;
  }
}

void zip(std::string_view bytes) {
  platform::StringReader src(bytes);
  auto z = formats::ZipArchive::Open(src);
  if (!z) return;
  for (const auto& f : z->files()) {
    f.unixMode();
    f.isDir();
    if (auto r = z->OpenFile(f)) drain(**r);
  }
}

void tar(std::string_view bytes) {
  platform::StringReader src(bytes);
  formats::TarReader t(src);
  for (int i = 0; i < 100000; i++) {
    auto h = t.Next();
    if (!h || !*h) return;
    if (i % 2) drain(t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  formats::Init();
  formats::RegisterReaders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::StringReader src(bytes);
  inv::Inventory inv;
  walk::EntrySink sink(inv);
  // The readers throw only from the checked cursor; the walk's guard turns
  // that into a sentence, and so does this one.
  try {
    switch (data[0] % 8) {
      case 0: zip(bytes); break;
      case 1: tar(bytes); break;
      case 2: formats::readTar(sink, src, "a.tar", "a.tar"); break;
      case 3: formats::unpackCpio(sink, src, "a.cpio"); break;
      case 4: (void)formats::rpmPayloadOffset(src); break;
      case 5:
        if (auto g = formats::NewGzipReader(src)) drain(**g);
        break;
      case 6: drain(*formats::NewBzip2Reader(src)); break;
      case 7: drain(*formats::NewInflateReader(src)); break;
    }
  } catch (const platform::ParserFault&) {
  }
  return 0;
}

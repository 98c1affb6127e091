// Saved container images from bytes: the input is written to a file of its
// own and read as an outer tar in the plain form and, gzip-compressed, in
// the gzip form, through recognition, indexing and the fold. The first byte
// picks the form.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "archive/image.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "inv/inventory.h"
#include "walk/pipeline.h"

namespace {

std::string gzipped(const uint8_t* data, size_t size) {
  std::string out(compressBound(size) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string scratch() {
  static const std::string path = "/tmp/kelt-image-fuzz-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  archive::RegisterReaders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool gz = data[0] & 1;
  std::string bytes = gz ? gzipped(data + 1, size - 1) : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = scratch();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  inv::Inventory inv;
  inv::Entry own;
  own.Path = gz ? "x.tar.gz" : "x.tar";
  inv.Entries.push_back(own);
  walk::EntrySink sink(inv);
  if (gz) {
    archive::gzImageHint(path);
    (void)archive::unpackGzImage(sink, path, own.Path);
  } else {
    archive::looksLikeImage(path);
    (void)archive::unpackImage(sink, path, own.Path);
  }
  return 0;
}

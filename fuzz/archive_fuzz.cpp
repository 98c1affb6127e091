// The archive readers over bytes in memory, many times faster than the
// whole-file target: zip directory and members, tar headers and data, cpio,
// the rpm payload finder and the gzip, bzip2 and raw deflate streams (gzip
// both as a stream and held in memory, which must agree). The first byte
// picks the reader.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/register.h"
#include "archive/unpack.h"
#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "compress/compress.h"
#include "compress/init.h"
#include "formats/registry.h"
#include "archive/tar.h"
#include "formats/unpack.h"
#include "archive/zip.h"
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

// What a reader gives to its end (at most limit bytes), each piece followed
// by its size, and how it stops.
// The pieces are part of it: what reads a member must see it cut alike.
std::string drained(platform::Reader& r, std::string& error, size_t limit = 64 << 20) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) {
      error = n.error().message();
      break;
    }
    if (*n == 0) break;
    out.append(buf, *n);
    out += "|" + std::to_string(*n) + "|";
  }
  return out;
}

// A gzip file held in memory, which may be decoded at once, must read
// exactly as zlib's stream over the same bytes: the same bytes and the
// same stop.
void gzipBothWays(std::string_view bytes) {
  platform::StringReader src(bytes);
  auto stream = compression::NewGzipReader(src);
  auto held = compression::NewGzipReader(bytes);
  if (!stream || !held) {
    if (static_cast<bool>(stream) != static_cast<bool>(held)) std::abort();
    if (!stream && stream.error().message() != held.error().message()) std::abort();
    return;
  }
  std::string streamError, heldError;
  const std::string a = drained(**stream, streamError), b = drained(**held, heldError);
  if (a != b || streamError != heldError) std::abort();
}

void zip(std::string_view bytes) {
  platform::StringReader src(bytes);
  auto z = archive::ZipArchive::Open(src);
  if (!z) return;
  for (const auto& f : z->files()) {
    f.unixMode();
    f.isDir();
    if (auto r = z->OpenFile(f)) drain(**r);
  }
}

void tar(std::string_view bytes) {
  platform::StringReader src(bytes);
  archive::TarReader t(src);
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
  compression::Init();
  archive::RegisterReaders();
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
      case 2: archive::readTar(sink, src, "a.tar", "a.tar"); break;
      case 3: archive::unpackCpio(sink, src, "a.cpio"); break;
      case 4: (void)archive::rpmPayloadOffset(src); break;
      case 5: gzipBothWays(bytes); break;
      case 6: drain(*compression::NewBzip2Reader(src)); break;
      case 7: drain(*compression::NewInflateReader(src)); break;
    }
  } catch (const platform::ParserFault&) {
  }
  return 0;
}

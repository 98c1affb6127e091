// Decodes one compressed file with the program's own decoder, the way the
// walk decodes a single compressed file, for timing against the reference
// tools: the decoder registered for the format reads the open file, and
// its output is read to the end and dropped, as a decoder that streams
// gives it only as it is read.
//
//   decode_file xz|lzma|zstd|lz4|compress FILE
#include <chrono>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <string>

#include "compress/compressz.h"
#include "compress/lz4.h"
#include "compress/lzma.h"
#include "formats/registry.h"
#include "compress/xz.h"
#include "compress/zstd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_file xz|lzma|zstd|lz4|compress FILE\n");
    return 2;
  }
  std::string kind = argv[1];
  formats::StreamDecoder decoder;
  if (kind == "xz") decoder = compression::xzStream;
  if (kind == "lzma") decoder = compression::lzmaStream;
  if (kind == "zstd") decoder = compression::zstdDecode;
  if (kind == "compress") decoder = compression::dotZStream;
  if (kind == "lz4") decoder = compression::lz4Stream;
  if (!decoder) {
    std::fprintf(stderr, "decode_file: unknown kind %s\n", kind.c_str());
    return 2;
  }
  auto file = formats::FileSource::Open(argv[2]);
  if (!file) {
    std::fprintf(stderr, "decode_file: %s\n", file.error().message().c_str());
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto out = decoder(**file);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().message().c_str());
    return 1;
  }
  std::vector<char> buf(size_t{1} << 20);
  uint64_t total = 0;
  for (;;) {
    auto n = (*out)->Read(buf.data(), buf.size());
    if (!n) {
      std::fprintf(stderr, "%s\n", n.error().message().c_str());
      return 1;
    }
    if (*n == 0) break;
    total += *n;
  }
  std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
  std::printf("%.1f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

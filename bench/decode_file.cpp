// Decodes one compressed file held in memory with the program's own
// decoder, for timing against the reference tools: the file is read whole
// first, then decoded, and the output is dropped.
//
//   decode_file xz|lzma|zstd|lz4|compress FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/compressz.h"
#include "formats/lz4.h"
#include "formats/lzma.h"
#include "formats/xz.h"
#include "formats/zstd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_file xz|lzma|zstd|lz4|compress FILE\n");
    return 2;
  }
  std::string kind = argv[1];
  // The input is read into a buffer of the kind the program reads a
  // compressed file into before decoding it.
  int fd = ::open(argv[2], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "decode_file: cannot open %s\n", argv[2]);
    return 2;
  }
  size_t size = static_cast<size_t>(st.st_size);
  formats::Buffer input(size);
  if (!input.Cover(size)) {
    std::fprintf(stderr, "decode_file: no memory for %s\n", argv[2]);
    return 2;
  }
  while (input.size() < size) {
    ssize_t got = ::read(fd, input.data() + input.size(), size - input.size());
    if (got <= 0) {
      std::fprintf(stderr, "decode_file: cannot read %s\n", argv[2]);
      return 2;
    }
    input.SetSize(input.size() + static_cast<size_t>(got));
  }
  ::close(fd);
  std::string_view in = input.view();
  auto t0 = std::chrono::steady_clock::now();
  platform::Result<formats::Buffer> out = platform::Fail("unknown kind " + kind);
  if (kind == "xz") out = formats::decodeXz(in);
  if (kind == "lzma") out = formats::DecodeLzmaAlone(in);
  if (kind == "zstd") out = formats::DecodeZstd(in);
  if (kind == "compress") out = formats::decompressZ(in);
  if (kind == "lz4") out = formats::lz4DecodeFrames(in);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().message().c_str());
    return 1;
  }
  std::printf("%zu %.1f ms\n", out->size(), std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

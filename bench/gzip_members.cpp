// Times the gzip files of a folder decoded the ways the walk can decode
// them, each file already in memory and read as the walk reads a member
// (512 bytes, then 32 KiB at a time): zlib's stream, the reader over the
// held file (libdeflate where the data is plain), and for reference
// libdeflate alone (no check that zlib would agree) and the plain-data
// check alone. Rounds go through the ways in turn; the best round of each
// is printed. First checks that the held reader gives every file exactly
// as the stream does.
//
//   gzip_members [FOLDER] [ROUNDS]     (default /usr/share/man, 5 rounds)
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "compress/plaindeflate.h"

namespace {

// The bytes read to the end and how the reader stopped; with an error to
// fill, also the size of each piece read.
std::string drain(platform::Result<std::unique_ptr<platform::Reader>> r, std::vector<char>& buf, std::string* error,
                  std::vector<size_t>* pieces = nullptr) {
  if (!r) {
    if (error) *error = "open: " + r.error().message();
    return "";
  }
  std::string out;
  size_t want = 512;
  for (;;) {
    auto n = (*r)->Read(buf.data(), want);
    if (!n) {
      if (error) *error = n.error().message();
      return out;
    }
    if (*n == 0) return out;
    if (error) out.append(buf.data(), *n);
    if (pieces) pieces->push_back(*n);
    want = buf.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/usr/share/man";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> files;
  size_t in = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const auto name = e.path().string();
    if (!name.ends_with(".gz") && !name.ends_with(".tgz")) continue;
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    files.push_back(ss.str());
    in += files.back().size();
  }
  std::vector<char> buf(32 * 1024);
  size_t out = 0, differ = 0, plain = 0;
  for (const auto& f : files) {
    platform::StringReader src(f);
    std::string streamError, heldError;
    std::vector<size_t> streamPieces, heldPieces;
    const std::string a = drain(compression::NewGzipReader(src), buf, &streamError, &streamPieces);
    const std::string b = drain(compression::NewGzipReader(std::string_view(f)), buf, &heldError, &heldPieces);
    out += a.size();
    // What reads a member of a longer output sees each piece: their sizes
    // count there too.
    if (a != b || streamError != heldError || (a.size() > compression::kPiecesAsideUpTo && streamPieces != heldPieces))
      differ++;
    if (f.size() > 10 && compression::PlainLastBlock(std::string_view(f).substr(10))) plain++;
  }
  std::printf("%zu files, %zu MB in, %zu MB out; plain data in %zu; held and stream differ on %zu\n", files.size(),
              in >> 20, out >> 20, plain, differ);

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<char> whole(64 << 20);
  struct way {
    const char* name;
    std::function<void(const std::string&)> run;
    double best = 1e30;
  } ways[] = {
      {"zlib stream",
       [&](const std::string& f) {
         platform::StringReader src(f);
         drain(compression::NewGzipReader(src), buf, nullptr);
       }},
      {"held (libdeflate where plain)", [&](const std::string& f) { drain(compression::NewGzipReader(std::string_view(f)), buf, nullptr); }},
      {"libdeflate alone, unchecked",
       [&](const std::string& f) {
         size_t got = 0;
         if (libdeflate_gzip_decompress(d, f.data(), f.size(), whole.data(), whole.size(), &got) == LIBDEFLATE_SUCCESS)
           out += got;
       }},
      {"plain-data check alone",
       [&](const std::string& f) {
         if (f.size() > 10) plain += compression::PlainLastBlock(std::string_view(f).substr(10));
       }},
  };
  for (int r = 0; r < rounds; r++)
    for (auto& w : ways) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const auto& f : files) w.run(f);
      w.best = std::min(w.best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  for (const auto& w : ways) std::printf("%-32s %8.3f s (best of %d)\n", w.name, w.best, rounds);
  libdeflate_free_decompressor(d);
  return differ ? 1 : 0;
}

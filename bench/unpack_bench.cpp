// Unpacking a large gzip tarball and a large jar through the built-in
// readers (every member hashed and analysed), against bsdtar writing the
// same members to /dev/null, in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "compress/compress.h"
#include "formats/registry.h"
#include "archive/tar.h"
#include "formats/unpack.h"
#include "archive/zip.h"
#include "inv/inventory.h"
#include "walk/pipeline.h"

namespace {

// Makes a folder of generated files, packs it once as a gzip tarball and once as a jar, and times
// three jobs on each: decoding alone, the full unpack into an inventory, and bsdtar as a child
// process. The benchmarks share one set of archives, built by the constructor on first use and
// deleted with its folder by the destructor.
struct Fixture {
  std::string dir, tgz, jar;
  bool ok = false;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "kelt-unpack-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) return;
    dir = t;
    // About 200 MiB in 2,000 files: text that compresses like source code
    // and binary runs that do not.
    unsigned x = 12345;
    for (int i = 0; i < 2000; ++i) {
      std::string body;
      // Sizes run from 50,000 bytes (i = 0) to 146,000 (i = 96), then start over at i = 97.
      size_t n = 50000 + static_cast<size_t>(i % 97) * 1000;
      body.reserve(n);
      if (i % 3 == 0) {
        while (body.size() < n) {
          // A xorshift step whose low byte is kept. The fixed seed gives the same bytes on each
          // run; it must not be zero, since zero would stay zero.
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          body.push_back(static_cast<char>(x));
        }
      } else {
        while (body.size() < n) body += "function f" + std::to_string(body.size() % 9973) + "(a, b) { return a + b; }\n";
      }
      std::string p = dir + "/src/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + (i % 3 ? ".js" : ".bin");
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      // The stream is a temporary, so the file is flushed and closed at the semicolon, before tar
      // and zip read it.
      std::ofstream(p, std::ios::binary) << body;
    }
    tgz = dir + "/big.tar.gz";
    jar = dir + "/big.jar";
    // Joined with &&, so a failure of either tool makes the status nonzero. Zip runs inside src,
    // so its member names lack the src/ prefix that tar's carry.
    std::string cmd = "cd '" + dir + "' && tar -czf big.tar.gz src && (cd src && zip -qr ../big.jar .) >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Callers fetch the path before their timed loop, so building the archives is not measured.
  static Fixture f;
  return f;
}

void unpackOnce(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    inv::Inventory inv;
    inv::Entry own;
    own.Path = "big";
    inv.Entries.push_back(own);
    walk::EntrySink sink(inv);
    auto st = formats::unpack(sink, path, "big");
    // 2,000 files were packed, so a shorter list counts as a failure even when unpack reports
    // success.
    if (!st || inv.Entries.size() < 2000) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(inv.Entries.data());
  }
}

void bsdtarOnce(benchmark::State& state, const std::string& path) {
  std::string cmd = "bsdtar -xOf '" + path + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("bsdtar failed");
}

// The readers alone: every member decoded and its bytes read, with no
// analysis, which is what bsdtar does.
void BM_ReadTarGz(benchmark::State& state) {
  static char buf[1 << 16];
  const std::string path = fixture().tgz;
  for (auto _ : state) {
    auto f = formats::FileSource::Open(path);
    auto gz = compression::NewGzipReader(**f);
    // Reads pull through the chain: tar from gzip, gzip from the file. All three live until the
    // iteration ends.
    archive::TarReader tr(**gz);
    size_t n = 0;
    for (;;) {
      auto h = tr.Next();
      if (!h || !*h) break;
      while (true) {
        auto k = tr.Read(buf, sizeof buf);
        if (!k || *k == 0) break;
        n += *k;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_ReadJar(benchmark::State& state) {
  static char buf[1 << 16];
  const std::string path = fixture().jar;
  for (auto _ : state) {
    auto f = formats::FileSource::Open(path);
    auto zip = archive::ZipArchive::Open(**f);
    size_t n = 0;
    for (const auto& file : zip->files()) {
      auto r = zip->OpenFile(file);
      if (!r) continue;
      while (true) {
        auto k = (*r)->Read(buf, sizeof buf);
        if (!k || *k == 0) break;
        n += *k;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_UnpackTarGz(benchmark::State& s) { unpackOnce(s, fixture().tgz); }
void BM_BsdtarTarGz(benchmark::State& s) { bsdtarOnce(s, fixture().tgz); }
void BM_UnpackJar(benchmark::State& s) { unpackOnce(s, fixture().jar); }
void BM_BsdtarJar(benchmark::State& s) { bsdtarOnce(s, fixture().jar); }

// Wall-clock time is what can be compared here: bsdtar works in a child process, whose processor
// time is not in this process's own figure.
BENCHMARK(BM_ReadTarGz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadJar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnpackTarGz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BsdtarTarGz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnpackJar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BsdtarJar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

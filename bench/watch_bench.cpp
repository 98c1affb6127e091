// The glob lists run once per file per list inside the walk's workers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inv/watch.h"

namespace {

// Times two path tests over one fixed mix of source, package, document and workflow paths, built
// on the first call and shared by both benchmarks.
const std::vector<std::string>& samplePaths() {
  static const std::vector<std::string> paths = {
      "src/main.c", "pkg-1.2/src/lib/util/strings.cpp", "node_modules/left-pad/package.json",
      "docs/guide/intro.txt", "a/b/c/d/e/f/g/h/i/j/deep.h", ".github/workflows/ci.yml",
      "vendor/github.com/x/y/z.go", "README.md",
  };
  return paths;
}

void BM_IsEntryPoint(benchmark::State& state) {
  const auto& paths = samplePaths();
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps over the eight paths (i = 8 is src/main.c again), so the figure is an
    // average per path over the mix.
    benchmark::DoNotOptimize(inv::IsEntryPoint(paths[i++ % paths.size()]));
  }
}
BENCHMARK(BM_IsEntryPoint);

void BM_IsDoc(benchmark::State& state) {
  const auto& paths = samplePaths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inv::isDoc(paths[i++ % paths.size()]));
  }
}
BENCHMARK(BM_IsDoc);

}  // namespace

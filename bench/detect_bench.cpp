// The second-pass text detectors: their cost per MB on real source trees
// (the Python standard library and an installed node_modules folder) and on
// 8 MiB adversarial texts, one per rule family, that try to make a detector
// do work for every byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/buildrun.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/gaps_rules.h"
#include "detect/hexname.h"
#include "detect/psfold.h"
#include "detect/revshell.h"
#include "detect/secretread.h"
#include "detect/splitcall.h"
#include "detect/trustanchor.h"
#include "platform/screen.h"
#include "walk/pipeline.h"

namespace {

namespace fs = std::filesystem;
using namespace detect;
// 8 MiB is the length the adversarial texts are built to, and also the largest file tree() takes.
constexpr size_t kSize = 8u << 20;

// Every detector in the order the entry pipeline runs them, the text
// screened first as the pipeline screens it (or not, to show what the
// screen saves).
size_t detectAll(const std::string& path, const std::string& data, bool screened = true) {
  // Held at function scope so that the screen lives until the last detector returns; when screened
  // is false it stays empty.
  std::optional<platform::ScreenScope> screen;
  if (screened) screen.emplace(data);
  // Adding up the result sizes makes the return value depend on each call, so that none can be
  // dropped as unused.
  size_t n = depSources(path, data).size();
  n += hiddenURLHosts(data).size();
  n += psFoldedCaps(path, data).size();
  auto view = newAsmView(data);
  n += splitCallCapsIn(data, view).size();
  n += aliasCaps(data).size();
  n += buildRunCaps(path, data).size();
  n += hexNameCaps(data).size();
  n += unescapedCaps(data).size();
  n += gapCaps(path, data).size();
  n += assembledHostsIn(view).size();
  return n;
}

struct file {
  std::string path, data;
};

std::vector<file> tree(const char* root, const char* ext, size_t budget);
const std::vector<file>& pyFiles();
const std::vector<file>& jsFiles();
const std::vector<file>& hFiles();
// The default for screened has to stand here, as the benchmarks below use it before the
// definition; C++ doesn't allow it to be repeated there.
void runTree(benchmark::State& state, const std::vector<file>& files, bool screened = true);
void BM_PythonStdlib(benchmark::State& state) { runTree(state, pyFiles()); }
void BM_NodeModules(benchmark::State& state) { runTree(state, jsFiles()); }
void BM_Headers(benchmark::State& state) { runTree(state, hFiles()); }
void BM_PythonStdlibUnscreened(benchmark::State& state) { runTree(state, pyFiles(), false); }
void BM_NodeModulesUnscreened(benchmark::State& state) { runTree(state, jsFiles(), false); }
void BM_HeadersUnscreened(benchmark::State& state) { runTree(state, hFiles(), false); }

// Gathers the matching paths, sorts them, then reads files until the budget is met. A missing root
// gives an empty list, which runTree and BM_Family turn into a skipped benchmark.
std::vector<file> tree(const char* root, const char* ext, size_t budget) {
  std::vector<file> out;
  size_t total = 0;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  std::vector<fs::path> paths;
  // With the error code, a folder that can't be read ends the walk instead of throwing, and the
  // paths found so far are still used.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->path().extension() == ext) paths.push_back(it->path());
  }
  // Directory order is unspecified; without the sort, the budget could pick different files from
  // the same tree.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string d = ss.str();
    // A file that couldn't be opened also arrives here as an empty string.
    if (d.empty() || d.size() > kSize) continue;
    total += d.size();
    out.push_back({fs::relative(p, root, ec).string(), std::move(d)});
    // Checked after the file is added, so the set can pass the budget: with 24 MiB and files of up
    // to 8 MiB, it stays below 32 MiB.
    if (total >= budget) break;
  }
  return out;
}

void runTree(benchmark::State& state, const std::vector<file>& files, bool screened) {
  walk::ScreenDetectors();
  if (files.empty()) {
    state.SkipWithError("source tree not found");
    return;
  }
  size_t bytes = 0;
  for (const auto& f : files) bytes += f.data.size();
  for (auto _ : state)
    for (const auto& f : files) benchmark::DoNotOptimize(detectAll(f.path, f.data, screened));
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}


// The static is filled on the first call and reused by later benchmarks, so the tree is read from
// disk once, outside the timing loops. An empty list from a missing root is kept in the same way.
const std::vector<file>& pyFiles() {
  static const auto files = tree("/usr/lib/python3.11", ".py", 24u << 20);
  return files;
}
const std::vector<file>& jsFiles() {
  static const auto files = tree("/usr/lib/node_modules", ".js", 24u << 20);
  return files;
}
const std::vector<file>& hFiles() {
  static const auto files = tree("/usr/include", ".h", 24u << 20);
  return files;
}

// One detector family at a time over one tree (0 the Python files, 1 the
// node_modules files, 2 the C headers), to show where the time goes.
void BM_Family(benchmark::State& state) {
  const int which = static_cast<int>(state.range(1));
  const auto& files = which == 0 ? pyFiles() : which == 1 ? jsFiles() : hFiles();
  // The position is the case number in the switch below: 17 names for 0 to 16, with 16 falling to
  // default. A new family needs a name here, a case there and a wider range in the registration.
  static const char* names[] = {"hidden-url", "assembled",   "gap-rules",   "unescaped",  "hex-name",
                                "ps-fold",    "alias",       "input-exec",  "runaway-loop", "trust-anchors",
                                "rev-shell",  "secrets",     "magic-gate",  "auth-bypass", "priv-assign",
                                "dep-sources", "build-run"};
  const int k = static_cast<int>(state.range(0));
  state.SetLabel(std::string(names[k]) + (which == 0 ? " py" : which == 1 ? " js" : " h"));
  if (files.empty()) {
    state.SkipWithError("source tree not found");
    return;
  }
  size_t bytes = 0;
  for (const auto& f : files) bytes += f.data.size();
  // No ScreenScope is opened here, unlike in detectAll, so these times don't include building one.
  for (auto _ : state) {
    for (const auto& f : files) {
      switch (k) {
        case 0: benchmark::DoNotOptimize(hiddenURLHosts(f.data)); break;
        case 1: {
          // Both calls below need the view, so this family's time includes building it.
          auto v = newAsmView(f.data);
          benchmark::DoNotOptimize(splitCallCapsIn(f.data, v));
          benchmark::DoNotOptimize(assembledHostsIn(v));
          break;
        }
        case 2: benchmark::DoNotOptimize(gapCaps(f.path, f.data)); break;
        case 3: benchmark::DoNotOptimize(unescapedCaps(f.data)); break;
        case 4: benchmark::DoNotOptimize(hexNameCaps(f.data)); break;
        case 5: benchmark::DoNotOptimize(psFoldedCaps(f.path, f.data)); break;
        case 6: benchmark::DoNotOptimize(aliasCaps(f.data)); break;
        // Cases 7 to 14 time detectors that detectAll doesn't call directly, so the family times
        // are not parts that add up to its total.
        case 7: benchmark::DoNotOptimize(inputExecCaps(f.path, f.data)); break;
        case 8: benchmark::DoNotOptimize(runawayLoopCaps(f.data)); break;
        case 9: benchmark::DoNotOptimize(trustAnchors(f.path, f.data)); break;
        case 10: benchmark::DoNotOptimize(revShellCaps(f.path, f.data)); break;
        case 11: benchmark::DoNotOptimize(secretReadCaps(f.path, f.data)); break;
        case 12: benchmark::DoNotOptimize(magicGateCaps(f.path, f.data)); break;
        case 13: benchmark::DoNotOptimize(authBypassCaps(f.path, f.data)); break;
        case 14: benchmark::DoNotOptimize(privAssignCaps(f.path, f.data)); break;
        case 15: benchmark::DoNotOptimize(depSources(f.path, f.data)); break;
        default: benchmark::DoNotOptimize(buildRunCaps(f.path, f.data)); break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// Whole units are added until the size is reached, then the excess is cut: for "don't ", 6 bytes,
// 1398102 copies make 8388612 bytes, and dropping 4 leaves the text ending in "do". The reserve
// has room for that last unit, so the string doesn't have to grow again.
std::string repeatTo(const std::string& unit, size_t size = kSize) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

struct adversary {
  const char* name;
  const char* path;
  std::string text;
};

// BM_Adversarial picks a text by its position here, 0 to 20, so a new entry at the end needs a
// higher bound in the registration.
const std::vector<adversary>& adversaries() {
  static const std::vector<adversary> a = {
      {"base64-runs", "a.js", repeatTo("x='aHR0cHM6Ly9hLmJjL3g=' ")},
      {"char-codes", "a.js", repeatTo("104,116,116,112,")},
      {"ident-escapes", "a.js", repeatTo("a\\x41b ")},
      {"url-splices", "a.txt", repeatTo("https://ZXZpbC5leGFtcGxlLmNvbQ== ")},
      {"gate-calls", "a.c", repeatTo("#define K \"opensesame\"\nif(!strcmp(in, K)) {} if (strcmp(x, \"abcdefg\")) ")},
      {"taint-sinks", "a.py", repeatTo("a = request.args['x']\nb = a\neval(b + c)\n")},
      {"auth-compares", "auth.c", repeatTo("if (x == \"abcdef\") authenticated = 1; if (a == KEY) ")},
      {"loops", "a.js", repeatTo("for (i = 0; i < 9; i++) ")},
      {"connects", "a.c", repeatTo("connect(s, a, n); dup2(s, 0); ")},
      {"secret-paths", "a.js", repeatTo("'.aws/credentials' ")},
      {"pem-unclosed", "a.pem", "-----BEGIN CERTIFICATE-----\n" + repeatTo("QUFBQUFB\n")},
      {"concat-calls", "a.js", repeatTo("a.concat(b, 'c').concat(d) + ")},
      {"constants", "a.js",
       [] {
         // Each constant is the one before plus 8 characters, so full values grow along the chain:
         // v0 has 1 character, v1 has 9, v100 has 801. Writing out every value in full would take
         // quadratic work.
         std::string s = "const v0 = 'x';\n";
         for (int i = 1; s.size() < kSize; ++i)
           s += "const v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 'xxxxxxxx';\n";
         return s;
       }()},
      // One chain across the whole text, then strings opened by escaped
      // quotes, then unclosed apostrophes in prose.
      {"plus-chain", "a.js", repeatTo("'x' + ")},
      {"dot-chain", "a.php", repeatTo("'x' . ")},
      {"escaped-quotes", "a.js", repeatTo("\"a\\\"'")},
      {"apostrophes", "a.txt", repeatTo("don't ")},
      {"hex-literals", "a.js", repeatTo("atob('aaaa') ")},
      {"quoted-escapes", "a.js", repeatTo("\"\\u0041\" ")},
      {"powershell", "a.ps1", repeatTo("Invoke-WebRequest ")},
      {"package-json", "package.json",
       [] {
         // Built without repeatTo, whose cut would break the JSON; the numbered names d0, d1 and
         // so on keep the keys distinct.
         std::string s = "{\"dependencies\":{";
         for (int i = 0; s.size() < kSize; ++i) s += "\"d" + std::to_string(i) + "\":\"github:u/r\",";
         // The last entry leaves a comma behind, so one more member must follow before the braces
         // close; the text ends slightly over 8 MiB.
         return s + "\"z\":\"1\"}}";
       }()},
  };
  return a;
}

void BM_Adversarial(benchmark::State& state) {
  const size_t k = static_cast<size_t>(state.range(0));
  if (k >= adversaries().size()) {
    state.SkipWithError("no such text");
    return;
  }
  const auto& a = adversaries()[k];
  state.SetLabel(a.name);
  for (auto _ : state) benchmark::DoNotOptimize(detectAll(a.path, a.text));
  state.SetBytesProcessed(static_cast<int64_t>(a.text.size()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_PythonStdlib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NodeModules)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Headers)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PythonStdlibUnscreened)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NodeModulesUnscreened)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_HeadersUnscreened)->Unit(benchmark::kMillisecond)->MinTime(2);
// Both ends of the dense range are included, so 17 families over 3 trees make 51 runs.
BENCHMARK(BM_Family)->ArgsProduct({benchmark::CreateDenseRange(0, 16, 1), {0, 1, 2}})->Unit(benchmark::kMillisecond);
// With one iteration, each text's figure comes from a single pass.
BENCHMARK(BM_Adversarial)->DenseRange(0, 20)->Unit(benchmark::kMillisecond)->Iterations(1);

// Scanner throughput per core against SHA-256 of the same bytes, on random
// bytes, ordinary source text, minified JavaScript and UTF-16LE text; and,
// on text, the scanner with the screen's scan (platform/screen.h) after it
// against the scanner that finds the screen's pieces on the way.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>

#include "detect/capscan.h"
#include "platform/digest.h"
#include "platform/screen.h"
#include "walk/pipeline.h"

namespace {

// 64 MiB is a multiple of 8, as the random fill in input() needs, and of kChunk, so a pass makes
// 2048 writes of equal size.
constexpr size_t kSize = 64u << 20;
constexpr size_t kChunk = 32768;

// The loop may overshoot by part of a unit, which the resize cuts off, so the text can end in the
// middle of one. The unit must not be empty, or the loop would never end.
std::string repeatTo(const std::string& unit) {
  std::string out;
  out.reserve(kSize);
  while (out.size() < kSize) out += unit;
  out.resize(kSize);
  return out;
}

// The first call builds all four texts, 256 MiB together, whichever kind is asked for. The
// benchmarks call it ahead of their timing loops, so that this cost stays out of the figures.
const std::string& input(int kind) {
  static const std::string random = [] {
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(7);
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; i += 8) {
      uint64_t v = rng();
      // Shifting stores the low byte first whatever the machine's byte order: 0x0102030405060708
      // becomes 08 07 and so on down to 01.
      for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
  }();
  static const std::string source = repeatTo(
      "#include <stdio.h>\n#include <string.h>\n\n/* Parse one record of the configuration file. */\n"
      "static int parse_line(const char *line, struct entry *out) {\n  size_t n = strlen(line);\n"
      "  if (n == 0 || line[0] == '#') return 0;\n  const char *eq = strchr(line, '=');\n"
      "  if (!eq) { fprintf(stderr, \"bad line: %s\\n\", line); return -1; }\n"
      "  memcpy(out->key, line, (size_t)(eq - line));\n  out->value = atoi(eq + 1);\n  return 1;\n}\n\n"
      "def load(path):\n    with open(path) as f:\n        return [l.strip() for l in f if l.strip()]\n\n");
  static const std::string minified = repeatTo(
      "!function(e,t){\"object\"==typeof exports?module.exports=t():e.lib=t()}(this,function(){var "
      "e=function(e,t){return e&&t?e.concat(t):e||t||[]},t=/^\\s+|\\s+$/g,n={trim:function(e){return "
      "null==e?\"\":(e+\"\").replace(t,\"\")},each:function(e,t){for(var n=0;n<e.length;n++)if(!1===t(e[n],n))"
      "break;return e},map:function(e,t){var n=[];return this.each(e,function(e,r){n.push(t(e,r))}),n}};"
      "return n.merge=e,n.version=\"2.1.0\",n});");
  static const std::string utf16 = [] {
    std::string unit =
        "Diese Anwendung speichert Einstellungen im Profil des Benutzers. Bitte starten Sie das Programm neu.\r\n";
    std::string w;
    // A zero after each byte makes UTF-16LE only because the text is plain ASCII: 'D' becomes 44
    // 00.
    for (char c : unit) {
      w.push_back(c);
      w.push_back('\0');
    }
    return repeatTo(w);
  }();
  switch (kind) {
    case 0: return random;
    case 1: return source;
    case 2: return minified;
    default: return utf16;
  }
}

// Indexed by the same number as the switch in input(), so both must keep one order; unlike the
// switch, this table has no default for a number above 3.
const char* kNames[] = {"random", "source", "minified-js", "utf16le"};

void BM_Scanner(benchmark::State& state) {
  const std::string& data = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    detect::capScanner s;
    for (size_t i = 0; i < data.size(); i += kChunk) s.Write(std::string_view(data).substr(i, kChunk));
    benchmark::DoNotOptimize(s.counts());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Sha256(benchmark::State& state) {
  const std::string& data = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::Hasher h;
    // The pieces are the same size as in BM_Scanner, so that the two rates can be compared.
    for (size_t i = 0; i < data.size(); i += kChunk) h.Update(std::string_view(data).substr(i, kChunk));
    benchmark::DoNotOptimize(h.FinishRaw());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// Arg 0: the screen scans the text itself; 1: the scanner finds its pieces.
void BM_ScannerAndScreen(benchmark::State& state) {
  walk::ScreenDetectors();
  const std::string& data = input(static_cast<int>(state.range(0)));
  const bool joint = state.range(1) == 1;
  constexpr size_t kWalkChunk = 256 * 1024;
  for (auto _ : state) {
    detect::capScanner s;
    s.useMatcher(detect::capScanner::matcher::fast);
    if (joint) s.lookForScreenPieces();
    for (size_t i = 0; i < data.size(); i += kWalkChunk) s.Write(std::string_view(data).substr(i, kWalkChunk));
    benchmark::DoNotOptimize(s.counts());
    // The optional lets the constructor be chosen at run time while the object lives on through
    // the MayMatch calls below. It is declared after the scanner, so it is destroyed before the
    // scanner whose pieces it was given.
    std::optional<platform::ScreenScope> screen;
    if (joint && s.screenPieces()) {
      screen.emplace(data, *s.screenPieces());
    } else {
      screen.emplace(data);
    }
    bool any = false;
    // The |= doesn't stop at the first match, so all 256 slots are asked in each pass.
    for (int slot = 0; slot < 256; ++slot) any |= platform::screen::MayMatch(slot, data);
    benchmark::DoNotOptimize(any);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.SetLabel(std::string(kNames[state.range(0)]) + (joint ? ", pieces found by the scanner" : ", screen scans"));
}

BENCHMARK(BM_Scanner)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha256)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Source and minified text, each with both settings of the second argument, make four runs.
BENCHMARK(BM_ScannerAndScreen)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

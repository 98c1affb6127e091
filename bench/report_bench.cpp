// The three writers over one large decision: 100,000 reported files whose
// paths need escaping, a third of them archive members, each with several
// reasons. Each writer's time (build, encode, write) is set against
// `jq . FILE >/dev/null` on the JSON it wrote (the page's data block for
// the page), the two taken in turn in the same run, in wall-clock and in
// processor time (the writer's own, jq's as a child), so a busy shared
// machine weighs on both sides alike; its peak heap above what it started
// with is set against the size of what it wrote.
//
//   report_bench [findings]     (100000 by default)
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "compare/decide.h"
#include "report/diffjson.h"
#include "report/reportpage.h"
#include "report/sarif.h"

namespace {

std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

void* take(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = heapNow += malloc_usable_size(p);
  size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void give(void* p) {
  if (p == nullptr) return;
  heapNow -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return take(n); }
void* operator new[](size_t n) { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }

namespace {

compare::decision bigDecision(size_t n) {
  compare::decision d;
  d.curFiles = static_cast<int64_t>(n + 10);
  d.prevFiles = static_cast<int64_t>(n);
  d.LookHere.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    compare::Finding f;
    inv::Entry& e = f.Entry;
    e.Path = fmt::format("src/<mod{}>/a&b \"q\" 'x'/file-{}.js", i % 97, i);
    if (i % 3 == 0) e.Archive = fmt::format("vendor/pkg-{}.zip", i % 211);
    e.SHA256 = fmt::format("{:064x}", i * 2654435761u);
    e.Size = static_cast<int64_t>(1000 + i);
    e.Text = true;
    if (i % 2 == 0) d.known.insert(inv::CompareKey(d.curRoot, e));
    d.gained[e.Path] = {"url", "fetch", i % 5 == 0 ? "exec" : "recon"};
    if (i % 4 == 0) d.newDests[e.Path] = {"cdn.example", "x<y>.example"};
    if (i % 7 == 0) d.modeGain[e.Path] = {"it can now be run"};
    if (i % 11 == 0) d.countJumps[e.Path] = {"it now makes 6 download calls where it made 1"};
    d.LookHere.push_back(std::move(f));
  }
  for (size_t i = 0; i < 200; ++i) {
    compare::Finding q;
    q.Entry.Path = fmt::format("docs/<page-{}>.md", i);
    d.Quiet.push_back(q);
  }
  return d;
}

struct Took {
  double wall = 1e30, cpu = 1e30;
};

double cpuOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run of f: its wall-clock time and the processor time of this
// process and its children.
Took once(const std::function<void()>& f) {
  const double c0 = cpuOf(RUSAGE_SELF) + cpuOf(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  f();
  Took t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = cpuOf(RUSAGE_SELF) + cpuOf(RUSAGE_CHILDREN) - c0;
  return t;
}

// The best of each, as timings go.
void keepBest(Took* best, const Took& t) {
  best->wall = std::min(best->wall, t.wall);
  best->cpu = std::min(best->cpu, t.cpu);
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// One writer as the commands call it: the text goes to fd, or to path
// when fd is -1.
struct Writer {
  const char* name;
  std::function<void(int fd, const std::string& path)> write;
  bool page;
};

report::Pieces into(int fd) {
  return [fd](std::string piece) { writeAll(fd, piece); };
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const compare::decision d = bigDecision(n);
  const std::vector<report::jsonDenied> denied = {{"bin/<x>", "", "exec", "exec"}};
  report::reportFacts facts;
  facts.targetPath = "/srv/target";
  facts.version = "0.1.49";
  facts.denied = denied;
  const Writer writers[] = {
      {"diff JSON", [&](int fd, const std::string&) { report::streamDiffJSON(d, "target", denied, {}, into(fd)); },
       false},
      {"SARIF",
       [&](int fd, const std::string&) { report::streamSARIF(d, "target", denied, "0.1.49", nullptr, into(fd)); },
       false},
      {"page", [&](int, const std::string& path) { (void)report::writeReportHTML(path, d, facts); }, true},
  };
  const std::string dir = std::filesystem::temp_directory_path() / fmt::format("kelt-report-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  const int null = ::open("/dev/null", O_WRONLY);

  fmt::print("{} findings\n", n);
  fmt::print("{:<10} {:>10} {:>9} {:>9} {:>7} {:>9} {:>9} {:>7} {:>11} {:>7}\n", "writer", "bytes", "writer s",
             "jq s", "ratio", "writer cpu", "jq cpu", "ratio", "peak heap", "x doc");
  for (const auto& w : writers) {
    const std::string out = dir + "/out";
    // Peak heap: one run from a settled start, writing the file jq reads.
    const size_t before = heapNow.load();
    heapPeak = before;
    {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      w.write(fd, out);
      ::close(fd);
    }
    const size_t peak = heapPeak.load() - before;
    const size_t bytes = std::filesystem::file_size(out);
    std::string file = out;
    if (w.page) {
      // jq reads the page's data block.
      std::ifstream in(out, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string open = "id=\"kelt-report\">\n";
      const size_t b = text.find(open) + open.size();
      file = dir + "/block.json";
      std::ofstream(file, std::ios::binary) << text.substr(b, text.find("\n</script>", b) - b);
    }
    // Writer and jq in turn, so a change in the machine's load meets both.
    Took ws, js;
    for (int i = 0; i < 3; ++i) {
      keepBest(&ws, once([&] { w.write(null, dir + "/again"); }));
      keepBest(&js, once([&] {
        if (std::system(("jq . " + file + " >/dev/null").c_str()) != 0) std::fprintf(stderr, "jq failed\n");
      }));
    }
    fmt::print("{:<10} {:>10} {:>9.3f} {:>9.3f} {:>7.2f} {:>9.3f} {:>9.3f} {:>7.2f} {:>11} {:>7.2f}\n", w.name, bytes,
               ws.wall, js.wall, ws.wall / js.wall, ws.cpu, js.cpu, ws.cpu / js.cpu, peak,
               static_cast<double>(peak) / static_cast<double>(bytes));
  }
  std::filesystem::remove_all(dir);
  return 0;
}

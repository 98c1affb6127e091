// The source-code rules one at a time over the texts of a real tree, each
// text screened as the entry pipeline screens it: where gapCaps's time goes
// on what users scan, and a digest of every rule's findings so that two
// builds can be checked to find the same.
//
//   gap_rules TREE|PACK [ROUNDS]
// GAP_RULES_ONLY=NAME runs one rule; GAP_RULES_SAVE=FILE keeps the texts
// read as a pack for later runs; GAP_RULES_LIST prints every finding.
// Texts are the tree's text files of 8 MiB or less, and the members of its
// gzip files; each is named by its path under TREE.
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "detect/decoderun.h"
#include "detect/gaps_rules.h"
#include "detect/init.h"
#include "detect/revshell.h"
#include "detect/secretread.h"
#include "detect/trustanchor.h"
#include "inv/inventory.h"
#include "platform/digest.h"
#include "platform/regex.h"
#include "platform/screen.h"
#include "walk/pipeline.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kTextLimit = size_t{8} << 20;

struct text {
  std::string path, data;
};

bool gunzip(const std::string& in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END && out.size() <= kTextLimit) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::vector<text> texts(const fs::path& root) {
  std::vector<text> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->file_size(ec) > kTextLimit) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string data = ss.str();
    std::string rel = it->path().lexically_relative(root).string();
    if (rel.ends_with(".gz")) {
      std::string member;
      if (gunzip(data, member)) {
        rel.resize(rel.size() - 3);
        data = std::move(member);
      }
    }
    if (data.empty() || data.size() > kTextLimit) continue;
    if (!inv::IsText(std::string_view(data).substr(0, 8192))) continue;
    out.push_back({std::move(rel), std::move(data)});
  }
  return out;
}

// A pack of texts written by an earlier run (GAP_RULES_SAVE), so that
// rounds of measuring need not read and unpack the tree again.
std::vector<text> loadPack(const fs::path& file) {
  std::vector<text> out;
  std::ifstream f(file, std::ios::binary);
  uint64_t n[2];
  while (f.read(reinterpret_cast<char*>(n), sizeof n)) {
    text t;
    t.path.resize(n[0]);
    t.data.resize(n[1]);
    f.read(t.path.data(), static_cast<std::streamsize>(n[0]));
    f.read(t.data.data(), static_cast<std::streamsize>(n[1]));
    out.push_back(std::move(t));
  }
  return out;
}

void savePack(const std::vector<text>& all, const char* file) {
  std::ofstream f(file, std::ios::binary);
  for (const auto& t : all) {
    const uint64_t n[2] = {t.path.size(), t.data.size()};
    f.write(reinterpret_cast<const char*>(n), sizeof n);
    f.write(t.path.data(), static_cast<std::streamsize>(t.path.size()));
    f.write(t.data.data(), static_cast<std::streamsize>(t.data.size()));
  }
}

// The thread's own processor time, so that a busy machine that takes the
// processor away now and then does not count against a rule.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

using rule = std::vector<std::string> (*)(std::string_view, std::string_view);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gap_rules TREE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  detect::Init();
  // Compiled before the screen is built, so it takes part: asking it
  // first makes the screen scan a text outside the rules' time.
  const platform::Regex prime("socat", platform::Regex::Mode::kLatin1);
  walk::ScreenDetectors();
  const auto all = fs::is_regular_file(argv[1]) ? loadPack(argv[1]) : texts(argv[1]);
  if (const char* save = std::getenv("GAP_RULES_SAVE")) savePack(all, save);
  size_t bytes = 0;
  for (const auto& t : all) bytes += t.data.size();
  std::printf("%zu texts, %.1f MB\n", all.size(), static_cast<double>(bytes) / 1e6);
  const std::pair<const char*, rule> rules[] = {
      {"magic-gate", detect::magicGateCaps},     {"input-exec", detect::inputExecCaps},
      {"auth-bypass", detect::authBypassCaps},   {"priv-assign", detect::privAssignCaps},
      {"runaway-loop", detect::runawayLoopCaps}, {"toolchain-pin", detect::toolchainPinCap},
      {"trust-anchors", detect::trustAnchors},   {"rev-shell", detect::revShellCaps},
      {"secrets", detect::secretReadCaps},       {"decode-run", detect::decodedRunCaps},
      {"identity-sent", detect::identitySentCaps}, {"fetched-run", detect::fetchedRunCaps},
  };
  double total = 0;
  const char* only = std::getenv("GAP_RULES_ONLY");
  for (const auto& [name, fn] : rules) {
    if (only && std::string_view(only) != name) continue;
    std::string found;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      found.clear();
      double spent = 0;
      for (const auto& t : all) {
        // Every text comes screened, as in the pipeline; the screen's own
        // pass is not the rules' time.
        platform::ScreenScope screen(t.data);
        (void)prime.MayMatch(t.data);
        const double t0 = cpuSeconds();
        auto caps = fn(t.path, t.data);
        spent += cpuSeconds() - t0;
        for (const auto& s : caps) found += t.path + "\t" + s + "\n";
      }
      best = std::min(best, spent);
    }
    total += best;
    std::printf("%-14s %8.3f s  %5zu hits  %s\n", name, best, static_cast<size_t>(std::count(found.begin(), found.end(), '\n')),
                platform::Sha256Hex(found).substr(0, 16).c_str());
    if (std::getenv("GAP_RULES_LIST")) std::fputs(found.c_str(), stderr);
  }
  std::printf("%-14s %8.3f s\n", "all", total);
  return 0;
}

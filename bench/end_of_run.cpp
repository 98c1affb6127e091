// Times the serial end of a first plain run over an inventory file (a run
// file a plain run kept): the steps the main thread takes alone once the
// workers are done, each on its own, so a change to one shows in its line.
// The entries are first put back in the order a walk hands them over
// (folders depth first, a container's members after it), then sorted as
// the walk sorts them.
//
//   end_of_run RUN-FILE [--rounds N] [--only STEP] [--out FILE]
//
// --only runs one step alone (sort, quieten, profile, seal, encode), for a
// profile of it; --out writes the encoded inventory, to check that the text
// is unchanged.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compare/init.h"
#include "compare/profile.h"
#include "detect/init.h"
#include "inv/inventory.h"
#include "store/seal.h"
#include "walk/walk.h"

namespace {

double processorSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Step {
  const char* name;
  double best_wall = 1e9;
  double best_cpu = 1e9;
};

std::string only;

template <typename F>
void timed(Step& s, F&& f) {
  if (!only.empty() && only != s.name) return;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = processorSeconds();
  f();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = (processorSeconds() - c0) * 1000;
  s.best_wall = std::min(s.best_wall, wall);
  s.best_cpu = std::min(s.best_cpu, cpu);
}

// The order a walk lists on-disk paths in: by name within each folder,
// a folder's contents before the next name.
bool walkOrder(const std::string& a, const std::string& b) {
  size_t i = 0;
  for (;;) {
    const size_t ea = a.find('/', i), eb = b.find('/', i);
    const std::string_view pa = std::string_view(a).substr(i, ea == std::string::npos ? std::string::npos : ea - i);
    const std::string_view pb = std::string_view(b).substr(i, eb == std::string::npos ? std::string::npos : eb - i);
    if (pa != pb) return pa < pb;
    if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
    i = ea + 1;
  }
}

// The entries as the walk's workers hand them over.
std::vector<inv::Entry> listingOrder(const std::vector<inv::Entry>& sorted) {
  std::vector<const inv::Entry*> files;
  std::map<std::string_view, std::vector<const inv::Entry*>> members;
  for (const auto& e : sorted) {
    if (e.Archive.empty()) {
      files.push_back(&e);
    } else {
      members[e.Archive].push_back(&e);
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const inv::Entry* a, const inv::Entry* b) {
    return walkOrder(a->Path, b->Path);
  });
  std::vector<inv::Entry> out;
  out.reserve(sorted.size());
  std::vector<const inv::Entry*> todo;
  for (const inv::Entry* f : files) {
    todo.assign(1, f);
    while (!todo.empty()) {
      const inv::Entry* e = todo.back();
      todo.pop_back();
      out.push_back(*e);
      auto it = members.find(e->Archive.empty() ? std::string_view(e->Path) : std::string_view());
      if (it == members.end()) continue;
      for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) out.push_back(**m);
      members.erase(it);
    }
  }
  for (auto& [_, list] : members) {
    for (const inv::Entry* m : list) out.push_back(*m);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: end_of_run RUN-FILE [--rounds N] [--out FILE]\n");
    return 2;
  }
  int rounds = 5;
  const char* out = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    }
  }
  detect::Init();
  compare::Init();
  auto loaded = inv::Load(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "end_of_run: %s\n", loaded.error().message().c_str());
    return 1;
  }
  const std::vector<inv::Entry> listed = listingOrder(loaded->Entries);
  std::printf("%zu entries, %zu folders\n", loaded->Entries.size(), loaded->Dirs.size());

  Step sort{"sort"}, quieten{"quieten"}, profile{"profile"}, seal{"seal"}, encode{"encode"}, release{"release"};
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    inv::Inventory current;
    current.Step = loaded->Step;
    current.Root = loaded->Root;
    current.Dirs = loaded->Dirs;
    current.Entries = listed;
    if (only.empty() || only == "sort") {
      timed(sort, [&] { current.sort(); });
    } else {
      current.sort();
    }
    timed(quieten, [&] { walk::quietenFilesThatCannotRun(current); });
    timed(profile, [&] {
      // The lists the first look shows.
      const compare::Profile p = compare::BuildProfile(current, {.opaque = false});
      if (p.Files < 0) std::puts("");
    });
    timed(seal, [&] {
      const store::Seal s = store::NewSeal("tree", current, {}, std::nullopt);
      if (r == 0) std::printf("seal %s record %s output %s\n", s.ID.c_str(), s.Record.c_str(), s.Output.c_str());
    });
    timed(encode, [&] {
      bytes = 0;
      inv::EncodeInventory(current, [&](std::string_view piece) { bytes += piece.size(); });
    });
    if (r == 0 && out != nullptr) {
      // As a run file is written: piece by piece.
      if (std::FILE* f = std::fopen(out, "wb")) {
        inv::EncodeInventory(current, [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), f); });
        std::fclose(f);
      } else {
        std::fprintf(stderr, "end_of_run: cannot write %s\n", out);
      }
    }
    timed(release, [&] { current = inv::Inventory{}; });
  }
  std::printf("%zu bytes encoded; best of %d rounds, ms wall / ms processor:\n", bytes, rounds);
  for (const Step* s : {&sort, &quieten, &profile, &seal, &encode, &release}) {
    std::printf("  %-12s %8.1f %8.1f\n", s->name, s->best_wall, s->best_cpu);
  }
  return 0;
}

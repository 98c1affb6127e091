// The watched-folder list of a systemd path unit over a large tree, and a
// user's systemd job of a folder put in place without systemd, so that a
// scheduled run can be timed against a plain one.
//
//   watch_paths make <tree> <folders>   a tree of that many folders, three deep
//   watch_paths list <tree>             the folders a path unit would watch
//   watch_paths install <tree>          a systemd job of tree for this account;
//                                       systemctl is answered by this program
#include <sys/stat.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "schedule/installer.h"
#include "store/store.h"

namespace {

int make(const std::string& tree, int folders) {
  // As even a fan-out as gives the count: n^2 folders of n folders each.
  const int fan = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(folders))));
  int made = 0;
  ::mkdir(tree.c_str(), 0755);
  for (int a = 0; a < fan && made < folders; ++a) {
    const std::string da = fmt::format("{}/a{:03d}", tree, a);
    if (::mkdir(da.c_str(), 0755) == 0) ++made;
    for (int b = 0; b < fan && made < folders; ++b) {
      const std::string db = fmt::format("{}/b{:03d}", da, b);
      if (::mkdir(db.c_str(), 0755) == 0) ++made;
      for (int c = 0; c < fan && made < folders; ++c) {
        if (::mkdir(fmt::format("{}/c{:03d}", db, c).c_str(), 0755) == 0) ++made;
      }
    }
  }
  std::printf("folders %d\n", made);
  return 0;
}

int list(const std::string& tree) {
  const auto [paths, cut] = schedule::watchPaths(tree);
  std::printf("paths %zu cut %d\n", paths.size(), cut ? 1 : 0);
  return 0;
}

int install(const std::string& tree) {
  schedule::SetToolRunnerForTest([](const std::string&, const std::vector<std::string>&, const std::string&) {
    return schedule::ToolRun{"", "", true};
  });
  auto loc = store::Locate(tree);
  if (!loc) {
    std::fprintf(stderr, "%s\n", loc.error().message().c_str());
    return 1;
  }
  auto rec = schedule::installSchedule("systemd", tree, loc->dir, "1h", "");
  if (!rec) {
    std::fprintf(stderr, "%s\n", rec.error().message().c_str());
    return 1;
  }
  std::printf("store %s watch %s\n", rec->Store.c_str(), rec->Watch.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc >= 3 ? argv[1] : "";
  if (what == "make" && argc >= 4) return make(argv[2], std::atoi(argv[3]));
  if (what == "list") return list(argv[2]);
  if (what == "install") return install(argv[2]);
  std::fprintf(stderr, "usage: watch_paths make <tree> <folders> | list <tree> | install <tree>\n");
  return 2;
}

#include "compare/vanished.h"

#include <algorithm>
#include <map>
#include <set>

#include "inv/watch.h"
#include "platform/paths.h"
#include "walk/walk.h"

namespace compare {

std::vector<Churn> Vanished(const inv::Inventory& cur, const inv::Inventory& prev) {
  std::vector<Churn> out;
  if (cur.Dirs.empty() || prev.Dirs.empty() || !SamePaths(cur, prev)) return out;
  std::map<std::string, const inv::DirStamp*> oldStamps;
  for (const auto& d : prev.Dirs) oldStamps.insert_or_assign(d.Path, &d);
  auto [rc, rp] = inv::RootPair(cur, prev);
  const std::string& root = rc.dir;

  std::map<std::string, std::string> now, before;
  std::map<std::string, int64_t> perDir;
  for (const auto& e : cur.Entries) {
    if (!e.Archive.empty()) continue;
    now.insert_or_assign(inv::CompareKey(rc, e), e.SHA256);
    ++perDir[platform::paths::Dir(e.Path)];
  }
  for (const auto& e : prev.Entries) {
    if (e.Archive.empty()) before.insert_or_assign(inv::CompareKey(rp, e), e.SHA256);
  }
  std::set<std::string> changed;
  for (const auto& [key, sha] : now) {
    auto it = before.find(key);
    if (it == before.end() || it->second != sha) changed.insert(platform::paths::Dir(key));
  }
  for (const auto& [key, sha] : before) {
    if (!now.contains(key)) changed.insert(platform::paths::Dir(key));
  }

  for (const auto& d : cur.Dirs) {
    auto it = oldStamps.find(d.Path);
    if (it == oldStamps.end()) continue;
    const inv::DirStamp& o = *it->second;
    // The folder's own clock can be set back by anyone; the change clock
    // cannot, so an equal time with a moved change clock was put back.
    bool putBack = d.Changed != 0 && o.Changed != 0 && d.When == o.When && d.Mode == o.Mode &&
                   d.Changed != o.Changed;
    if (d.When == o.When && !putBack) continue;
    if (changed.contains(d.Path) || changed.contains(inv::StripRoot(d.Path, root))) continue;
    // Files come and go there that no walk reads, so an unchanged set of
    // the files it does read says nothing.
    if (walk::PartlyRecorded(d.Path)) continue;
    auto n = perDir.find(d.Path);
    if (n == perDir.end() || n->second == 0) continue;
    out.push_back(Churn{d.Path, n->second, putBack});
  }
  std::stable_sort(out.begin(), out.end(), [](const Churn& a, const Churn& b) { return a.Dir < b.Dir; });
  return out;
}

}  // namespace compare

#include "kelt/report.h"

#include <fmt/format.h>

#include <set>

#include "console/ui.h"
#include "kelt/frontdoor.h"
#include "kelt/look.h"

namespace kelt {

using namespace console;
namespace {

// The non-container paths of one side, its shared top folder and the "/"
// after it taken off where a path is longer than that.
std::set<std::string> sidePaths(const inv::Inventory& inv) {
  const std::string top = sharedTop(inv);
  const std::string prefix = top.empty() ? "" : top + "/";
  std::set<std::string> out;
  for (const auto& e : inv.Entries) {
    if (e.Container) continue;
    if (!prefix.empty() && e.Path.size() > prefix.size() && e.Path.starts_with(prefix)) {
      out.insert(e.Path.substr(prefix.size()));
    } else {
      out.insert(e.Path);
    }
  }
  return out;
}

}  // namespace

std::pair<int64_t, int64_t> pathDelta(const inv::Inventory& current, const inv::Inventory& previous) {
  const std::set<std::string> cur = sidePaths(current);
  const std::set<std::string> prev = sidePaths(previous);
  int64_t added = 0, removed = 0;
  for (const auto& p : cur) {
    if (!prev.contains(p)) ++added;
  }
  for (const auto& p : prev) {
    if (!cur.contains(p)) ++removed;
  }
  return {added, removed};
}

std::string scanLine(const inv::Inventory& current, const inv::Inventory& previous) {
  int64_t files = 0;
  for (const auto& e : current.Entries) {
    if (!e.Container) ++files;
  }
  const auto [added, removed] = pathDelta(current, previous);
  std::string tail;
  if (added > 0 || removed > 0) {
    std::string parts;
    if (added > 0) parts = fmt::format("{} Added", added);
    if (removed > 0) parts += fmt::format("{}{} Removed", parts.empty() ? "" : ", ", removed);
    tail = " (" + parts + ")";
  }
  return fmt::format("files scanned: {}{}", files, tail);
}

platform::Result<int> lookSARIF(const std::string& path, const std::string& name) {
  (void)path;
  (void)name;
  lastDecision.reset();
  // Running the check and then printing no document would read as a clean
  // result to whatever reads standard output, so nothing runs at all.
  return std::unexpected(notInThisBuild("the SARIF output (--sarif)").error());
}

void writeReportPage(const compare::decision* d, const std::string& path, const std::string& name, bool say) {
  (void)path;
  (void)name;
  (void)say;
  if (d == nullptr) return;
  PrintErr("kelt: the report page could not be written: {}\n",
           notInThisBuild("the report page (--report)").error().message());
}

}  // namespace kelt

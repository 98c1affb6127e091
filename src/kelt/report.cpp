/*
 * Joins the run's shared state to the report writers. The decision comes from the caller, while
 * deny hits, alarm lines and the report path are read from globals, so those must be filled before
 * a document is built. deniedJSON feeds the diff record, the SARIF log and the report page alike.
 * Streamed documents go out through toStdout, and OutStatus then tells whether the writing worked.
 * lookSARIF keeps standard output turned away during the run and turns it back just for the
 * document.
 */
#include "kelt/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "console/ui.h"
#include "inv/watch.h"
#include "kelt/frontdoor.h"
#include "kelt/look.h"
#include "kelt/policy.h"
#include "kelt/self.h"
#include "platform/paths.h"
#include "report/reportpage.h"

namespace kelt {

using namespace console;
namespace {

// The non-container paths of one side, its shared top folder and the "/"
// after it taken off where a path is longer than that.
std::set<std::string> sidePaths(const inv::Inventory& inv) {
  const std::string top = inv::CommonRoot(inv);
  // The slash is part of the prefix, so a top of "app" cuts "app/bin/x" to "bin/x" and could not
  // cut into a name such as "apple". Equal paths fold into one in the set.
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

// Writes a document to standard output piece by piece, as it is made.
const report::Pieces& toStdout() {
  static const report::Pieces out = [](std::string piece) { PrintRaw(piece); };
  return out;
}

// Points standard output at the null device, or at standard error when
// that cannot be opened, so nothing of the screen reaches it, and back to
// where it pointed; both kinds of buffered output are flushed on either
// side of each switch.
class screenAway {
 public:
  // If dup fails, saved_ is -1 and both switches do nothing, since there would be no way back to
  // the first target.
  screenAway() : saved_(::dup(1)) { away(); }
  ~screenAway() {
    back();
    if (saved_ >= 0) ::close(saved_);
  }
  screenAway(const screenAway&) = delete;
  screenAway& operator=(const screenAway&) = delete;

  void away() {
    if (saved_ < 0 || isAway_) return;
    // Bytes still buffered would otherwise follow descriptor 1 to its new target.
    flush();
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(sink >= 0 ? sink : 2, 1);
    if (sink >= 0) ::close(sink);
    isAway_ = true;
  }
  void back() {
    if (saved_ < 0 || !isAway_) return;
    flush();
    ::dup2(saved_, 1);
    isAway_ = false;
  }

 private:
  static void flush() {
    Out().flush();
    std::fflush(stdout);
  }
  int saved_;
  bool isAway_ = false;
};

bool pageTried = false;

}  // namespace

// Takes the set difference both ways: a rename counts as one added and one removed, and a change
// of content alone counts as neither. Paths {a, b} now and {b, c} before give {1, 1}.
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
  // This counts entries, where pathDelta counts distinct paths. Twelve files with two new and one
  // gone give "files scanned: 12 (2 Added, 1 Removed)".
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

std::vector<report::jsonDenied> deniedJSON() {
  std::vector<report::jsonDenied> out;
  out.reserve(deniedHits.size());
  for (const auto& h : deniedHits) out.push_back({h.Path, h.Archive, h.Rule.Cap, h.Rule.String(), h.At});
  return out;
}

report::diffJSON buildDiffJSON(const compare::decision& d, const std::string& target) {
  return report::buildDiffJSON(d, target, deniedJSON());
}

platform::Status writeDiffJSON(const compare::decision& d, const std::string& target) {
  report::streamDiffJSON(d, target, deniedJSON(), {}, toStdout());
  return OutStatus();
}

report::sarifLog buildSARIF(const compare::decision& d, const std::string& target) {
  return report::buildSARIF(d, target, deniedJSON(), programVersion);
}

platform::Status writeSARIF(const compare::decision& d, const std::string& target) {
  report::streamSARIF(d, target, deniedJSON(), programVersion, nullptr, toStdout());
  return OutStatus();
}

platform::Result<int> lookSARIF(const std::string& path, const std::string& name) {
  // Cleared first, so that a run which keeps no decision is not reported with an earlier one's.
  lastDecision.reset();
  runAlarms.clear();
  const std::string target = name.empty() ? platform::paths::Base(mustAbs(path)) : name;
  screenAway screen;
  bool written = false;
  // The document of what the run kept. A run that ended before its walk (a
  // busy or wiped record, an unchanged tree) kept no decision.
  const Deliver document = [&](int code) -> platform::Status {
    // Set before anything is written, so a failed write is not followed by a second document
    // below.
    written = true;
    screen.back();
    const compare::decision d = lastDecision ? *lastDecision : compare::decision{};
    // The middle value is false in one case, alarms without a decision; an unchanged tree with
    // neither still gets true.
    report::sarifRunNotes notes{runAlarms, lastDecision.has_value() || runAlarms.empty(), code};
    report::streamSARIF(d, target, deniedJSON(), programVersion, &notes, toStdout());
    platform::Status out = OutStatus();
    screen.away();
    return out;
  };
  platform::Result<int> r = lookOnce(path, name, &document);
  screen.back();
  // A failed run gets no document here. A run that succeeded without calling the callback gets its
  // document below, with the run's result as the code.
  if (!r || written) return r;
  if (auto out = document(*r); !out) return std::unexpected(out.error());
  screen.back();
  return r;
}

platform::Status checkReportPath(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link is refused even when it leads to a plain file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(platform::Error::FromErrno("lstat", path));
  }
  if (S_ISREG(st.st_mode)) return {};
  return platform::Fail("the report page goes only to a plain file or a new one, and " + path + " is neither");
}

void writeReportPage(const compare::decision* d, const std::string& path, const std::string& name, bool announce) {
  if (d == nullptr) return;
  // Set before the write, so a failed attempt counts as tried, while a null decision does not.
  pageTried = true;
  report::reportFacts facts;
  facts.targetPath = mustAbs(path);
  facts.name = name;
  facts.when = platform::Now();
  facts.fingerprint = selfID().substr(0, 16);
  facts.version = std::string(programVersion);
  facts.denied = deniedJSON();
  facts.alarms = runAlarms;
  if (auto s = report::writeReportHTML(reportPath, *d, facts); !s) {
    PrintErr("kelt: the report page could not be written: {}\n", s.error().message());
    return;
  }
  if (announce) Print("  {}\n\n", dim("report written to " + screenSafe(reportPath)));
}

bool reportPageTried() { return pageTried; }

}  // namespace kelt

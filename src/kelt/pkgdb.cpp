/*
 * Supplies the steps that package checks share: placing a recorded path under a root, telling a
 * missing file from other errors, and reporting findings as JSON or on the screen. Both reports
 * take the same list, and an empty one is the passing case. writeVerdict adds members to an object
 * the caller has open, and printRecord sends out the finished text.
 */
#include "kelt/pkgdb.h"

#include <cerrno>

#include <fmt/format.h>

#include "console/ui.h"
#include "platform/paths.h"

namespace kelt {

using namespace console;

std::string_view plural(size_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

bool notHere(const platform::Error& err) { return err.IsNotExist() || err.Is(ENOTDIR); }

std::string underRoot(const std::string& root, std::string_view recorded) {
  // The leading "/" makes Clean drop each ".." that would climb: "../../etc/x" becomes "/etc/x",
  // so the join stays under root.
  const std::string inside = platform::paths::Clean("/" + std::string(recorded));
  if (root.empty()) return inside == "/" ? "." : inside.substr(1);
  return platform::paths::Join({root, inside});
}

void writeVerdict(platform::json::Writer& w, const std::vector<pkgFinding>& findings) {
  w.Member("verdict", findings.empty() ? "OK" : "HEADS UP");
  w.Member("exit_code", findings.empty() ? 0 : 1);
  w.Key("findings");
  if (findings.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& f : findings) {
    w.BeginObject();
    w.Member("path", f.Path);
    if (!f.Package.empty()) w.Member("package", f.Package);
    w.Member("reason", f.Reason);
    w.EndObject();
  }
  w.EndArray();
}

platform::Status printRecord(platform::json::Writer& w) {
  w.Newline();
  if (auto s = w.status(); !s) return s;
  PrintRaw(w.text());
  Out().flush();
  // A failed write may show only once the buffer is flushed, so the stream is tested last.
  if (!Out()) return platform::Fail(platform::Error::Syscall("write /dev/stdout", EIO));
  return {};
}

void printFindings(const std::vector<pkgFinding>& findings, std::string_view mismatch, std::string_view ok,
                   size_t limit) {
  if (findings.empty()) {
    printVerdict(green("OK"), ok);
    Print("\n");
    return;
  }
  printVerdict(red("HEADS UP"), fmt::format("{} {} {}", findings.size(), plural(findings.size(), "file", "files"),
                                            mismatch));
  for (size_t i = 0; i < findings.size(); ++i) {
    if (limit != 0 && i == limit) {
      andMore(4, findings.size() - limit);
      break;
    }
    const auto& f = findings[i];
    itemClean(f.Path, {f.Package.empty() ? f.Reason : f.Reason + " (" + f.Package + ")"});
  }
  Print("\n");
}

}  // namespace kelt

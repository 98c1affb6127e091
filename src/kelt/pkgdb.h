// The checks of installed packages and software bills of materials: the
// dpkg, rpm and sbom commands, and what their reports share. Each ends the
// process with 1 through finish when it found something.
#ifndef KELT_KELT_PKGDB_H_
#define KELT_KELT_PKGDB_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kelt {

platform::Status dpkgCmd(const std::vector<std::string>& args);
platform::Status rpmCmd(const std::vector<std::string>& args);
platform::Status sbomCmd(const std::vector<std::string>& args);

// One reported file of a check; Package stays empty where the check names
// none.
struct pkgFinding {
  std::string Path;
  std::string Package;
  std::string Reason;
};

// one or many by the count.
std::string_view plural(size_t n, std::string_view one, std::string_view many);
// Whether a file's error says it, or a folder on its way, is not there.
bool notHere(const platform::Error& err);
// The recorded path as a path inside root: ".." never climbs above it.
// An empty root keeps the path relative.
std::string underRoot(const std::string& root, std::string_view recorded);
// The "verdict", "exit_code" and "findings" members every record ends with.
void writeVerdict(platform::json::Writer& w, const std::vector<pkgFinding>& findings);
// Writes the record and its closing newline on standard output.
platform::Status printRecord(platform::json::Writer& w);
// The HEADS UP line and an item per finding (at most limit, 0 for all),
// or the OK line; then a blank line.
void printFindings(const std::vector<pkgFinding>& findings, std::string_view mismatch, std::string_view ok,
                   size_t limit);

}  // namespace kelt

#endif  // KELT_KELT_PKGDB_H_

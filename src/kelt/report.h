// What the plain run asks of the reports: the files-scanned line over two
// inventories, the run with its screen sent away and the SARIF document
// written instead, and the static report page. The SARIF document and the
// report page are not in this build yet; asking for them says so.
#ifndef KELT_KELT_REPORT_H_
#define KELT_KELT_REPORT_H_

#include <cstdint>
#include <string>
#include <utility>

#include "inv/inventory.h"
#include "compare/decide.h"
#include "platform/error.h"

namespace kelt {

// "files scanned: %d", and " (a Added, r Removed)" when paths came or went.
std::string scanLine(const inv::Inventory& current, const inv::Inventory& previous);
// The numbers of paths added and removed, each side's shared top folder
// taken off first, members compared by their own names.
std::pair<int64_t, int64_t> pathDelta(const inv::Inventory& current, const inv::Inventory& previous);

// The plain run in SARIF mode.
platform::Result<int> lookSARIF(const std::string& path, const std::string& name);

// Writes the report page for a decision to reportPath; a failure is one
// line on standard error and the caller goes on.
void writeReportPage(const compare::decision* d, const std::string& path, const std::string& name, bool say);

// Whether this build writes the SARIF document and the report page.
inline constexpr bool kHasSARIF = false;
inline constexpr bool kHasReportPage = false;

}  // namespace kelt

#endif  // KELT_KELT_REPORT_H_

// What the commands ask of the reports, over the run's shared state (its
// deny hits, the alarm lines it printed, the report page path): the diff
// record and the SARIF log on standard output, the report page, the plain
// run in SARIF mode, and the files-scanned line over two inventories.
#ifndef KELT_KELT_REPORT_H_
#define KELT_KELT_REPORT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inv/inventory.h"
#include "compare/decide.h"
#include "platform/error.h"
#include "report/diffjson.h"
#include "report/sarif.h"

namespace kelt {

// "files scanned: %d", and " (a Added, r Removed)" when paths came or went.
std::string scanLine(const inv::Inventory& current, const inv::Inventory& previous);
// The numbers of paths added and removed, each side's shared top folder
// taken off first, members compared by their own names.
std::pair<int64_t, int64_t> pathDelta(const inv::Inventory& current, const inv::Inventory& previous);

// The run's deny hits as the documents list them.
std::vector<report::jsonDenied> deniedJSON();

// The diff record of a decision with the run's deny hits, and the same
// written to standard output with one closing newline; the write's error
// when not all of it got out.
report::diffJSON buildDiffJSON(const compare::decision& d, const std::string& target);
platform::Status writeDiffJSON(const compare::decision& d, const std::string& target);

// The SARIF log of a decision with the run's deny hits, and the same
// written to standard output with one closing newline; the write's error
// when not all of it got out.
report::sarifLog buildSARIF(const compare::decision& d, const std::string& target);
platform::Status writeSARIF(const compare::decision& d, const std::string& target);

// The plain run in SARIF mode: the screen goes to the null device (to
// standard error when that cannot be opened), then the log of the kept
// decision and of the alarm lines the run printed goes to standard output,
// while the run still holds its record: the run is remembered only once
// the whole document is out. A run error writes no document.
platform::Result<int> lookSARIF(const std::string& path, const std::string& name);

// Whether path can take the report page: a plain file or a name not yet
// taken. A link, folder, pipe or device is refused before the run starts,
// so that neither the run nor its lock waits on it.
platform::Status checkReportPath(const std::string& path);

// Writes the report page of a decision to reportPath; nothing for no
// decision. A failed write is one line on standard error and the caller
// goes on; with announce, success prints "  report written to <path>".
void writeReportPage(const compare::decision* d, const std::string& path, const std::string& name, bool announce);
// Whether this process has tried to write the report page.
bool reportPageTried();

}  // namespace kelt

#endif  // KELT_KELT_REPORT_H_

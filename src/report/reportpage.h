// The scan report page: one comparison as a static, self-contained HTML
// page a person can read and forward. It ranks what to read first, then
// lists what nobody could read, what came and went and what was checked
// and found quiet, and carries the diff record in a JSON data block that a
// script can pull out. Every text from outside the program is escaped.
#ifndef KELT_REPORT_REPORTPAGE_H_
#define KELT_REPORT_REPORTPAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "report/diffjson.h"

namespace report {

// What the page says about the run besides the decision.
struct reportFacts {
  std::string targetPath;   // absolute
  std::string name;         // "" names the page after the target's base name
  platform::Time when;      // shown in the local zone
  std::string fingerprint;  // the tool's, 16 hex digits; "" leaves the row out
  std::string version;
  std::vector<jsonDenied> denied;
  std::vector<std::string> alarms;  // the run's own alarm lines, for the data block
};

// The state words and sentences of one table row.
struct reportRowText {
  std::string state;
  std::vector<std::string> sentences;
};
// From the finding's reasons: the first reason's words before its first
// ". " in lower case ("changed", "new file"), the rest as sentences.
reportRowText reportState(const decision& d, const compare::Finding& f);

// Appends one table row. state and archive are escaped here; a member's
// state reads "changed &middot; inside pkg.zip".
void reportRow(std::string& page, int n, std::string_view rank, std::string_view path, std::string_view state,
               std::string_view archive, std::string_view hash, const std::vector<std::string>& sentences);

// Appends a collapsible list of at most 500 items, and a last item that
// counts the rest.
void reportList(std::string& page, std::string_view summary, const std::vector<std::string>& items);

// The findings' paths as the page shows them: the current side's shared
// top folder taken off, and "  (inside ARCHIVE)" after a member.
std::vector<std::string> pathsOf(const decision& d, const std::vector<compare::Finding>& findings);

// "5 March 2026 at 14:07 UTC" in the local zone.
std::string checkedTime(const platform::Time& t);

// The diff record as the page carries it: the document's text without its
// closing newline. The encoder already writes "<" and ">" as \u003c and
// \u003e, so the block can never close its script element.
std::string reportJSONBlock(const decision& d, std::string_view name, const std::vector<jsonDenied>& denied,
                            const std::vector<std::string>& alarms);

// The whole page, built in memory.
std::string buildReportPage(const decision& d, const reportFacts& facts);

// Builds the page and writes it to path in one piece (created or
// truncated, mode 0644).
platform::Status writeReportHTML(const std::string& path, const decision& d, const reportFacts& facts);

}  // namespace report

#endif  // KELT_REPORT_REPORTPAGE_H_

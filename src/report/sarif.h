// The comparison as a SARIF 2.1.0 log for security tooling: every finding
// of the diff record becomes one or more results under a fixed table of 18
// rules, so a pipeline that reads SARIF sees everything the screen shows.
// A plain run in SARIF mode also hands in the alarm lines its screen
// printed, so a tampered, wiped or busy record never reads as clean.
#ifndef KELT_REPORT_SARIF_H_
#define KELT_REPORT_SARIF_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "report/diffjson.h"

namespace report {

// The address OASIS publishes the SARIF 2.1.0 schema at (with Errata 01).
inline constexpr std::string_view kSarifSchema =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
inline constexpr std::string_view kSarifToolName = "Keltwatch";

struct sarifRule {
  std::string_view id;
  std::string_view name;
  std::string_view level;  // the default level
  std::string_view shortText;
  std::string_view fullText;
  std::string_view help;
};
inline constexpr size_t kSarifRuleCount = 18;
// The rules in their fixed order; a result's ruleIndex is a place here.
const std::array<sarifRule, kSarifRuleCount>& sarifRules();
// Rule id to its place in sarifRules, built once (at start-up) from it.
const std::unordered_map<std::string_view, int>& sarifRuleIndex();

// A value of a result's property map: a text, a yes/no, or a list of texts.
using sarifValue = std::variant<std::string, bool, std::vector<std::string>>;
// A map of a result (properties, fingerprints); written sorted by key.
using sarifMap = std::vector<std::pair<std::string_view, sarifValue>>;

struct sarifResult {
  std::string_view ruleId;
  int ruleIndex = 0;
  std::string_view level;  // "error", "warning" or "note"
  std::string message;
  std::string uri;  // already in URI form; "" for no location
  sarifMap fingerprints;
  sarifMap properties;
};

// What a plain run in SARIF mode adds to its document: the verdict lines
// it printed that its decision does not carry ("ALARM  ...", "COULD NOT
// READ  ..."), whether it compared anything, and its own exit code.
struct sarifRunNotes {
  std::vector<std::string> lines;
  bool compared = true;
  int exitCode = 0;
};

struct sarifLog {
  std::string version;         // the tool's version text
  std::string informationUri;  // "" leaves it out
  int64_t filesBefore = 0;
  int64_t filesNow = 0;
  std::string target;
  std::string verdict;
  bool executionSuccessful = true;
  int exitCode = 0;
  std::vector<std::string> notifications;  // each of level "error"
  std::vector<sarifResult> results;
};

// The product's home page as the build gave it, "" when it gave none.
std::string_view informationUri();

// Appends one result; the rule index comes from sarifRuleIndex and a non-
// empty uri (a path) becomes the single location through sarifURI.
void sarifAdd(std::vector<sarifResult>& results, std::string_view ruleId, std::string_view level, std::string message,
              std::string_view uri, sarifMap fingerprints, sarifMap properties);

// A path as a relative URI reference: every byte outside
// letters, digits and - _ . ~ $ & + , / : ; = @ percent-encoded, ":" also
// encoded before the first "/" (so no scheme can be read into it), and
// leading "/" and "./" dropped.
std::string sarifURI(std::string_view path);

// The document of a decision, from its diff record. run is given only by
// the plain run in SARIF mode.
sarifLog buildSARIF(const decision& d, std::string target, std::vector<jsonDenied> denied, std::string_view version,
                    const sarifRunNotes* run = nullptr);

// The document's text with one closing newline.
std::string encodeSARIF(const sarifLog& log);
// The same text as buildSARIF and encodeSARIF give, handed out in pieces
// while each finding's results are made, written and let go in turn.
void streamSARIF(const decision& d, std::string target, std::vector<jsonDenied> denied, std::string_view version,
                 const sarifRunNotes* run, const Pieces& out);

}  // namespace report

#endif  // KELT_REPORT_SARIF_H_

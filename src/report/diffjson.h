// The diff record: one comparison's decision as the versioned "kelt-diff"
// JSON document that scripts read, with the loudness of every reported
// file, which the SARIF levels and the page's rank column share. Building
// reads only its arguments; the caller hands in the run's deny hits and
// the alarm lines its screen printed that the decision does not carry.
#ifndef KELT_REPORT_DIFFJSON_H_
#define KELT_REPORT_DIFFJSON_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/decide.h"

namespace report {

using compare::decision;

// One reported file.
struct jsonFind {
  std::string path;
  std::string archive;  // "" on disk
  bool isNew = false;
  std::string_view loudness;  // "high", "medium" or "low"
  std::string sha256;
  int64_t size = 0;
  std::vector<std::string> powersGained;     // plain phrases
  std::vector<std::string> powersGainedRaw;  // power words
  std::vector<std::string> talksTo;
  std::vector<std::string> reasons;
};

// A deleted file that protected the release.
struct jsonGone {
  std::string path;  // the displayed comparison key
  std::string_view why;
};

// A file the change journal saw created and deleted again.
struct jsonCame {
  std::string name;
  std::string dir;  // "" when the journal kept none
};

// One deny hit of the run.
struct jsonDenied {
  std::string path;
  std::string archive;
  std::string power;
  std::string rule;  // the power, or the power ":" the glob
  // Not written: the file's own path, or its container's, where the other
  // results of the same file point; "" falls back to path.
  std::string at;
};

struct diffJSON {
  std::string target;
  int64_t filesNow = 0;
  int64_t filesBefore = 0;
  std::string verdict;             // "HEADS UP", "COULD NOT READ", "OK", or "ALARM" with alarm lines
  int exitCode = 0;                // 0, 1 or 5
  std::vector<jsonFind> findings;  // written as null when empty
  std::vector<jsonGone> deletedLoud;
  bool shrank = false;
  std::vector<std::string> churnFolders;
  std::vector<jsonCame> cameAndWent;
  std::vector<jsonDenied> denied;
  std::vector<std::string> alarms;
};

// How much attention a reported file earns: "high", "medium" or "low", by
// the powers the decision says the path gained, its mode gains and its new
// destinations.
std::string_view loudness(const decision& d, const std::string& id);

// What a deleted file that protected the release did.
std::string_view goneWhy(std::string_view path);

// Receives a large document's text in pieces of about a mebibyte, in
// order, so that neither the document nor its records are held whole.
using Pieces = std::function<void(std::string piece)>;
inline constexpr size_t kPieceSize = size_t{1} << 20;

// The files the documents report, in order: the decision's findings, then
// the changed files nothing could read, which the screen names too.
size_t reportedCount(const decision& d);
const compare::Finding& reported(const decision& d, size_t i);
// Whether the i-th reported file is one that nothing could read.
bool reportedUnread(const decision& d, size_t i);

// The object of one reported file; unread marks a changed file nothing
// could read, whose reasons say so.
jsonFind findingJSON(const decision& d, const compare::Finding& f, bool unread = false);
// Everything of a decision's document but its findings.
diffJSON diffJSONHead(const decision& d, std::string target, std::vector<jsonDenied> denied,
                      std::vector<std::string> alarms = {});

// The document of a decision. alarms are the run's own alarm lines
// ("ALARM  the record of earlier runs is gone"); any of them make the
// verdict "ALARM" and the exit code at least 1.
diffJSON buildDiffJSON(const decision& d, std::string target, std::vector<jsonDenied> denied,
                       std::vector<std::string> alarms = {});

// The document's text: two-space indent, keys in their fixed order, one
// closing newline.
std::string encodeDiffJSON(const diffJSON& doc);
// The same text as buildDiffJSON and encodeDiffJSON give, handed out in
// pieces while each finding is made, written and let go in turn.
void streamDiffJSON(const decision& d, std::string target, std::vector<jsonDenied> denied,
                    std::vector<std::string> alarms, const Pieces& out);

}  // namespace report

#endif  // KELT_REPORT_DIFFJSON_H_

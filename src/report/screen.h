// The screen report of a comparison: the verdict line, one item per file
// worth a look with the sentences that say why, and the notes on packed
// files, emptied folders and files that came and went; and the profile part
// of a first run's screen. Everything goes to Out().
#ifndef KELT_REPORT_SCREEN_H_
#define KELT_REPORT_SCREEN_H_

#include <string>
#include <vector>

#include "compare/decide.h"
#include "compare/profile.h"
#include "compare/reconcile.h"

namespace report {

// The screen report of a decision.
void printDecision(const compare::decision& d);
std::string headline(const compare::decision& d);
std::vector<std::string> reasons(const compare::decision& d, const compare::Finding& f);
// The sentences of a changed file nothing could read.
std::vector<std::string> couldNotReadReasons(const compare::decision& d, const compare::Finding& f);
void couldNotReadNote(const compare::decision& d, bool asVerdict);
void churnNote(const compare::decision& d);
void cameNote(const compare::decision& d);

void listDirs(const std::vector<compare::Churn>& churns);
std::string someHosts(const std::vector<std::string>& hosts);
std::string goneNote(const std::vector<compare::Gone>& gone);
// When the journal saw a file go: "09:05 on 3 Feb" in the zone its time
// carries; the month names are fixed English words, whatever the locale.
std::string goneTime(const journal::Gone& g);

// The profile part of a first run's screen: the files-scanned line, the NO
// HISTORY verdict, what stands out, compiled, unopened and marked files.
// The caller prints the header above it and the record's notes below.
// unread, when not empty, is said as the verdict in place of the first-time
// one: the target has earlier runs, but none this account may read.
void firstLookBody(const compare::Profile& p, std::string_view unread = {});

}  // namespace report

#endif  // KELT_REPORT_SCREEN_H_

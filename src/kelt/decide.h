// The verdict of one comparison: every changed file sorted into the files
// worth a look, the quiet ones and the packed ones nothing here can read,
// the alarming gone files, and the screen report that prints it all.
#ifndef KELT_KELT_DECIDE_H_
#define KELT_KELT_DECIDE_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "inv/profile.h"
#include "inv/reconcile.h"
#include "inv/splice.h"
#include "inv/watch.h"
#include "journal/journal.h"

namespace kelt {

// Glob lists of the decision, built once at start.
const inv::Watch& gitHookFiles();
const inv::Watch& autoRunFiles();
const inv::Watch& integrityArtifacts();
const inv::Watch& scheduledJobs();
const inv::Watch& installSources();
bool IsGitHook(std::string_view path);
bool RunsByItself(std::string_view path);
bool IsIntegrityArtifact(std::string_view path);
bool IsScheduledJob(std::string_view path);
bool NamesAnInstallSource(std::string_view path);

// The power list can reach out, or can run things.
bool reachCaps(const std::vector<std::string>& caps);
bool runCaps(const std::vector<std::string>& caps);

struct decision {
  std::vector<inv::Finding> LookHere;      // worth a look, by attackerScore
  std::vector<inv::Finding> Quiet;         // changed and gained nothing
  std::vector<inv::Finding> CouldNotRead;  // packed one-line files
  std::vector<inv::Gone> GoneLoud;         // gone signatures, checksums, jobs
  std::vector<inv::Gone> Gone;             // every previous file now missing
  bool Shrank = false;                     // lost more than half its files
  bool Tampered = false;                   // set by the plain run
  std::vector<inv::Churn> Churn;
  std::vector<journal::Gone> Came;         // created and deleted in between
  journal::Status CameStatus = journal::Status::kRead;

  std::map<std::string, std::vector<std::string>> gained;
  std::map<std::string, bool> arrivedWith;
  std::map<std::string, inv::SpliceNote> spliced;
  inv::PathHosts newDests;
  inv::PathSentences modeGain;
  inv::PathSentences countJumps;
  std::map<std::string, inv::LinkNote> movedLinks;
  inv::PathSentences sections;
  inv::PathSentences settings;
  std::map<std::string, bool> signedGone;
  std::set<std::string> known;
  std::set<std::string> knownHosts;
  inv::KeyRoot curRoot;
  int64_t prevFiles = 0;
  int64_t curFiles = 0;
  std::string dispRoot;
  std::string dispRootPrev;

  bool Loud() const;
  int findingCount() const;
  int attackerScore(const inv::Finding& f) const;
  void askTheDisk(const inv::Inventory& cur, const inv::Inventory& prev);
  std::vector<std::string> strangeSource(bool isNew, const inv::Finding& f) const;
  bool canDoMore(const inv::Finding& f) const;

  // Its comparison key was among the previous entries.
  bool isKnown(const inv::Entry& e) const;
  bool gainPromotes(const std::string& path) const;
  std::string linkNote(const std::string& path) const;
  bool unreadable(const inv::Finding& f) const;
  bool wasSpliced(const std::string& path) const;

  // The screen report on Out().
  void print() const;
  std::string headline() const;
  std::vector<std::string> reasons(const inv::Finding& f) const;
  void couldNotReadNote(bool asVerdict) const;
  void churnNote() const;
  void cameNote() const;
};

// Compares the current inventory with the previous one. Never fails.
decision decide(const inv::Inventory& cur, const inv::Inventory& prev);

void listDirs(const std::vector<inv::Churn>& churns);
std::string someHosts(const std::vector<std::string>& hosts);
std::string goneNote(const std::vector<inv::Gone>& gone);

// The profile part of a first run's screen: the files-scanned line, the NO
// HISTORY verdict, what stands out, compiled, unopened and marked files.
// The caller prints the header above it and the record's notes below.
void firstLookBody(const inv::Profile& p);

}  // namespace kelt

#endif  // KELT_KELT_DECIDE_H_

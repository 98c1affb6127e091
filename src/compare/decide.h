// The verdict of one comparison: every changed file sorted into the files
// worth a look, the quiet ones and the packed ones nothing here can read,
// and the alarming gone files. The screen report prints it (report/screen.h).
#ifndef KELT_COMPARE_DECIDE_H_
#define KELT_COMPARE_DECIDE_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compare/reconcile.h"
#include "compare/splice.h"
#include "inv/inventory.h"
#include "inv/watch.h"
#include "journal/journal.h"

namespace compare {

// Glob lists of the decision, built once at start.
const inv::Watch& gitHookFiles();
const inv::Watch& autoRunFiles();
const inv::Watch& integrityArtifacts();
const inv::Watch& scheduledJobs();
const inv::Watch& installSources();
bool IsGitHook(std::string_view path);
bool RunsByItself(std::string_view path);
// The same for an entry, which also holds for a Debian or ipk package's
// maintainer scripts: members of its control tarball, named "./postinst"
// and so on, that no glob of a folder's path can reach.
bool RunsByItself(const inv::Entry& e);
bool IsIntegrityArtifact(std::string_view path);
bool IsScheduledJob(std::string_view path);
bool NamesAnInstallSource(std::string_view path);

// Whether m holds a non-empty value, or a true flag, under key.
template <class M>
bool nonEmptyAt(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !it->second.empty();
}
bool flagAt(const std::map<std::string, bool>& m, const std::string& key);

// The power list can reach out, or can run things.
bool reachCaps(const std::vector<std::string>& caps);
bool runCaps(const std::vector<std::string>& caps);

struct decision {
  std::vector<compare::Finding> LookHere;      // worth a look, by attackerScore
  std::vector<compare::Finding> Quiet;         // changed and gained nothing
  std::vector<compare::Finding> CouldNotRead;  // packed one-line files
  std::vector<compare::Gone> GoneLoud;         // gone signatures, checksums, jobs
  std::vector<compare::Gone> Gone;             // every previous file now missing
  bool Shrank = false;                     // lost more than half its files
  bool Tampered = false;                   // set by the plain run
  std::vector<compare::Churn> Churn;
  std::vector<journal::Gone> Came;         // created and deleted in between
  journal::Status CameStatus = journal::Status::kRead;

  std::map<std::string, std::vector<std::string>> gained;
  std::map<std::string, bool> arrivedWith;
  std::map<std::string, compare::SpliceNote> spliced;
  compare::PathHosts newDests;
  compare::PathSentences modeGain;
  compare::PathSentences countJumps;
  std::map<std::string, compare::LinkNote> movedLinks;
  compare::PathSentences sections;
  compare::PathSentences settings;
  std::map<std::string, bool> signedGone;
  std::set<std::string> known;
  // The files on disk whose members the walk listed: their raw bytes being
  // unreadable says nothing, as their members were checked one by one.
  std::set<std::string> opened;
  std::set<std::string> knownHosts;
  inv::KeyRoot curRoot;
  int64_t prevFiles = 0;
  int64_t curFiles = 0;
  std::string dispRoot;
  std::string dispRootPrev;

  bool Loud() const;
  int findingCount() const;
  int attackerScore(const compare::Finding& f) const;
  void askTheDisk(const inv::Inventory& cur, const inv::Inventory& prev);
  std::vector<std::string> strangeSource(bool isNew, const compare::Finding& f) const;
  bool canDoMore(const compare::Finding& f) const;

  // Its comparison key was among the previous entries.
  bool isKnown(const inv::Entry& e) const;
  // The maps above and these lookups are keyed by the current entry's
  // inv::EntryID: its path, or its container, a NUL and its path.
  bool gainPromotes(const std::string& id) const;
  std::string linkNote(const std::string& id) const;
  bool unreadable(const compare::Finding& f) const;
  bool wasSpliced(const std::string& id) const;
};

// Compares the current inventory with the previous one. Never fails.
decision decide(const inv::Inventory& cur, const inv::Inventory& prev);

}  // namespace compare

#endif  // KELT_COMPARE_DECIDE_H_

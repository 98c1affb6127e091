// The user's own deny rules: a power that must never appear in the target,
// optionally limited to part of the tree by a glob. Rules come from --deny
// and --deny-from; they ask what is present, not what changed, so they
// answer on a first run too. Also the UNCOMMON block of profile, which
// names the uncommon combinations of powers found in one copy.
#ifndef KELT_KELT_POLICY_H_
#define KELT_KELT_POLICY_H_

#include <cstddef>
#include <string>
#include <vector>

#include "inv/inventory.h"
#include "compare/shapes.h"
#include "platform/error.h"

namespace kelt {

struct policyRule {
  std::string Cap;   // the power, lower case
  std::string Glob;  // empty when the rule covers the whole tree
  std::string Raw;   // the rule as the user wrote it, trimmed
  // Cap, or Cap ":" Glob.
  std::string String() const;
};

struct policyHit {
  std::string Path;     // the entry's path inside the shared top folder
  std::string Archive;  // the container it came from, empty on disk
  policyRule Rule;
  std::string At;       // the entry's own path, as the other findings name it
};

struct policy {
  std::vector<policyRule> Rules;
  bool empty() const { return Rules.empty(); }
  // The hits of the rules in inv (none for no inventory), sorted by power
  // and path; top is the shared top folder cut off the shown paths.
  std::vector<policyHit> check(const inv::Inventory* inv, const std::string& top) const;
};

// The deny rules and hits of this run, read by the JSON writer.
inline policy denyPolicy;
inline std::vector<policyHit> deniedHits;

struct DenyWords {
  std::vector<std::string> rest;   // the other words, in order
  std::vector<std::string> rules;  // the rule texts, in command-line order
  // Where each rule text was written: "" for the command line, the file
  // and line ("rules.txt:7") for a line of a deny-list.
  std::vector<std::string> wheres;
};
// Takes --deny, --deny=, --deny-from and --deny-from= off words.
platform::Result<DenyWords> takeDenyFlags(const std::vector<std::string>& words);

// The rule lines of a deny-list file (comments and empty lines skipped);
// wheres, when given, gets "path:line" for each.
platform::Result<std::vector<std::string>> loadPolicyFile(const std::string& path,
                                                          std::vector<std::string>* wheres = nullptr);

// Turns rule texts into a policy; a policy with no rules when every part
// was empty. wheres (parallel to texts, may be shorter) names where a text
// was written, and an error about it starts with that.
platform::Result<policy> parsePolicy(const std::vector<std::string>& texts,
                                     const std::vector<std::string>& wheres = {});

// The hint for a word that names no power.
std::string capsHint(const std::string& word);

// The powers a deny rule may name. Powers that only a comparison of two
// versions can show are left out, because a rule asks what is present.
std::vector<std::string> deniablePowers();

// The YOUR RULE block, or the note that the rules matched nothing.
void printPolicy(const std::vector<policyHit>& hits, const policy& p);

// The UNCOMMON block of profile: the shape findings of file_count files.
void printShapes(const std::vector<compare::ShapeFinding>& findings, size_t file_count);

}  // namespace kelt

#endif  // KELT_KELT_POLICY_H_

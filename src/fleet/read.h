// The fleet reader: a fleet folder turned into a judged picture of the
// fleet. Every line's signature and chain is checked, every way a
// machine's own record fails to add up becomes a note on it, the manager's
// acks and retirements are applied, machines that missed their window are
// dark, and the machines that need the manager come first. It only reads.
#ifndef KELT_FLEET_READ_H_
#define KELT_FLEET_READ_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/line.h"
#include "fleet/team.h"
#include "fleet/token.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/store.h"

namespace fleet {

// One enrolled machine as judged.
struct Machine {
  std::string ID;                  // from its enrolment line
  std::string Name;                // the latest name its lines gave
  platform::Time Enrolled = store::ZeroTime();  // its latest enrolment
  bool Invited = false;            // that enrolment matched an issued token
  Duration Every;                  // 24 hours when its lines gave none
  platform::Time LastSeen = store::ZeroTime();  // its last run line
  int64_t Runs = 0;                // good run lines
  Duration Silent;                 // how long it has been silent, when dark
  bool Dark = false;               // it missed its window
  std::vector<Finding> Gained;     // of its last run line
  std::vector<Finding> Denied;     // of its last run line
  std::string Verdict;             // of its last run line
  std::string Watched;             // of its last run line
  std::vector<std::string> Tools;  // distinct tool fingerprints, sorted
  bool Retired = false;
  std::string RetiredBy;
  platform::Time RetiredAt = store::ZeroTime();
  bool AfterDeath = false;         // it reported after it was retired
  bool Acked = false;              // the manager acknowledged its runs so far
  std::string AckedBy;
  platform::Time AckedAt = store::ZeroTime();
  std::vector<std::string> Broken;  // notes on its own record, in order found
};

// The judged fleet. The counts leave retired machines out.
struct Fleet {
  TeamPublic Team;
  std::vector<Machine> Machines;  // those that need the manager first
  int64_t Enrolled = 0;
  int64_t Reporting = 0;
  int64_t Dark = 0;
  int64_t Gained = 0;
  platform::Time Read = store::ZeroTime();  // the time judged for
};

// Reads and judges the fleet in the shared folder at now. tokens is the
// token list as LoadTokens gave it (none: nobody is judged invited). own is
// this account's team key when it holds one: a folder whose team record
// carries another key is refused. Fails only on the team record, the
// team key or listing the fleet folder; bad files and lines become notes.
platform::Result<Fleet> Read(const std::string& folder, const TokenList& tokens, const platform::Time& now,
                             const Team* own = nullptr);

// ---- shared by this library's files (and its tests)

// The part of a manager's ack or revoke that is kept.
struct managerLine {
  platform::Time When = store::ZeroTime();
  std::string By;
  int64_t About = 0;
};
struct managerLines {
  std::map<std::string, managerLine> revokes;  // by machine id: the last one
  std::map<std::string, managerLine> acks;     // by machine id: the highest
};
managerLines readManager(const std::string& fleet_dir, std::string_view team_key, std::string_view team_id);

// Where an enrolment stands among all enrolments of one fleet reading.
struct enrolAt {
  platform::Time when = store::ZeroTime();
  size_t file = 0;  // the machine file's place in name order
  size_t line = 0;  // the line's place in its file
  auto operator<=>(const enrolAt& o) const {
    if (auto c = when.unix_nanos <=> o.when.unix_nanos; c != 0) return c;
    if (auto c = file <=> o.file; c != 0) return c;
    return line <=> o.line;
  }
  bool operator==(const enrolAt& o) const = default;
};

// One machine file as read.
struct machineFile {
  Machine machine;
  bool listed = false;  // it holds a good enrolment
  // The single-machine token that invited its latest enrolment, if any,
  // and where that enrolment stands.
  std::string once_token;
  enrolAt latest;
  // The earliest good enrolment of this file for each single-machine token.
  std::map<std::string, enrolAt> once_uses;
};
machineFile readMachine(const std::string& path, std::string_view team_id, const TokenList& tokens,
                        const platform::Time& now);

// Fills a machine's Every, Dark and Silent for the time now.
void settle(Machine& m, const platform::Time& now);
// Whether sig_text (standard base64) is a good Ed25519 signature of data
// under a 32-byte public key.
bool verify(std::string_view public_key, std::string_view data, std::string_view sig_text);

// The most notes one machine keeps; the rest are counted.
inline constexpr size_t kMaxNotes = 100;
// The most distinct tool fingerprints one machine keeps.
inline constexpr size_t kMaxTools = 100;

}  // namespace fleet

#endif  // KELT_FLEET_READ_H_

// This machine's place in a fleet: its enrolled identity (the machine
// file), enrolment, and the signed, chained lines it appends to its own
// file in the fleet folder; and the manager's team-signed lines.
#ifndef KELT_FLEET_ENDPOINT_H_
#define KELT_FLEET_ENDPOINT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/line.h"
#include "fleet/team.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/store.h"

namespace fleet {

// This machine's fleet identity, kept in "endpoint.json".
struct Endpoint {
  std::string Team;   // the team id of the fleet it joined
  std::string ID;     // this machine's id in that fleet
  std::string Name;
  std::string Pub;    // 32 bytes, standard base64
  std::string Priv;   // 64 bytes (seed, then public key), standard base64
  std::string Dest;   // the shared folder, the one that holds "fleet"
  Duration Every;     // how often it is expected to report
  platform::Time Joined = store::ZeroTime();
  int64_t Seq = 0;    // the number of the last line it appended
  std::string Prev;   // the signature text of that line

  // The decoded private key; fails when it is not 64 bytes of base64.
  platform::Result<std::string> privateKey() const;
  bool operator==(const Endpoint&) const = default;
};

// Where the machine file may be, in the order it is looked for: the
// machine folder's "endpoint.json", then the per-user ".kelt" folder's
// when the home folder is known.
std::vector<std::string> EndpointPaths();
// What the machine file's readers say when this machine has none.
inline constexpr std::string_view kNotEnrolled = "this machine is not enrolled in a fleet";
// The machine file of the first place that can be read; kNotEnrolled when
// there is none.
platform::Result<Endpoint> LoadEndpoint();

// Joins this machine to the fleet in folder with a join token. A machine
// already enrolled in the same fleet, under the same id and into the same
// folder, only takes the new name and every; any other enrolment makes a
// new key and starts a new chain with an enrolment line. An empty name
// becomes the host name (else "unnamed machine"), an empty id the machine
// identity, an every of zero or less 24 hours.
platform::Result<Endpoint> Enroll(std::string_view token, std::string_view folder, std::string_view name,
                                  Duration every, std::string_view id);

// Appends one "run" line for this machine and saves its machine file. The
// machine file is locked for the while, so runs at once chain their lines
// one after another; a machine file this account cannot write back gets no
// line at all.
platform::Status Report(const std::string& watched, const std::string& verdict, int64_t files,
                        const std::vector<Finding>& gained, const std::vector<Finding>& denied,
                        const std::string& tool, int64_t exit);

// Keeps the run line of one run waiting beside the machine file, to be sent
// by SendQueued. A run keeps its line before it commits, so a run that is
// ended after its commit, or whose fleet folder cannot be reached, has the
// line sent with the next one instead of losing it. At most kMaxQueued
// lines wait; beyond that the oldest quiet ones go first.
platform::Status Queue(const RunBody& run);
// Sends every waiting line, oldest first, signed and chained one after
// another, and saves the machine file. What cannot be sent stays waiting.
// Gives the number of lines sent; an error says why the rest were not.
platform::Result<int64_t> SendQueued();
inline constexpr size_t kMaxQueued = 1000;

// Appends one team-signed "ack" or "revoke" line about the machine target
// to the fleet's "manager.jsonl". about is the run count an ack covers.
platform::Status Manage(const std::string& folder, const Team& team, std::string_view kind,
                        std::string_view target, std::string_view by, std::string_view note, int64_t about);

// Whether id can name a machine: 1 to 64 ASCII letters, digits, ".", "_"
// or "-" (it names the machine's file), and not the manager's own name.
bool ValidMachineID(std::string_view id);

// How long a run waits for another to finish with the machine file.
inline constexpr std::chrono::seconds kEndpointLockWait{10};

// ---- shared by this library's files (and its tests)

// Signs, chains and appends one machine line to the machine's file, in one
// write; only when it is written do ep's Seq and Prev move on.
platform::Status appendSigned(Endpoint& ep, Line line);
// The machine file's text.
std::string endpointJSON(const Endpoint& ep);

}  // namespace fleet

#endif  // KELT_FLEET_ENDPOINT_H_

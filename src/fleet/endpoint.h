// This machine's place in a fleet: its enrolled identity and the signed run
// line it appends to its file in the fleet folder after every answered run.
// This build has no enrolment yet, so every machine reads as not enrolled
// and no run line is sent.
#ifndef KELT_FLEET_ENDPOINT_H_
#define KELT_FLEET_ENDPOINT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace fleet {

// A file reported in a run line: its path and the powers it gained.
struct Finding {
  std::string Path;
  std::vector<std::string> Powers;
  bool operator==(const Finding&) const = default;
};

// The run part of a fleet run line.
struct RunBody {
  std::string Watched;
  std::string Verdict;
  int64_t Files = 0;
  std::vector<Finding> Gained;
  std::vector<Finding> Denied;
  std::string Tool;
  int64_t Exit = 0;
  bool operator==(const RunBody&) const = default;
};

// This machine's fleet identity.
struct Endpoint {
  std::string Machine;
};

// Reads this machine's fleet identity; fails when it is not enrolled.
platform::Result<Endpoint> LoadEndpoint();

// Appends one signed run line for this machine; fails when it is not
// enrolled or the line cannot be written.
platform::Status Report(const std::string& watched, const std::string& verdict, int64_t files,
                        const std::vector<Finding>& gained, const std::vector<Finding>& denied,
                        const std::string& tool, int64_t exit);

// The run body as its JSON object (compact), as the run line carries it.
std::string EncodeRunBody(const RunBody& body);

}  // namespace fleet

#endif  // KELT_FLEET_ENDPOINT_H_

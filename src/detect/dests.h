// URL hosts: the host names an entry's bytes name after URL schemes, plain
// or UTF-16LE, kept when they look like real hosts.
#ifndef KELT_DETECT_DESTS_H_
#define KELT_DETECT_DESTS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace detect {

using hostSet = std::unordered_set<std::string>;

// The schemes looked for, in this order.
extern const std::array<std::string_view, 9> urlSchemes;
// Hosts that documents carry only as schema or namespace identifiers.
const std::unordered_set<std::string>& schemaHosts();

// Adds to set every host found after a scheme in bytes.
void hostsIn(std::string_view bytes, hostSet& set);
// The work of hostsIn for one scheme written one way: step 1 plain, step 2
// UTF-16LE.
void collectHosts(std::string_view bytes, std::string_view scheme, int step, hostSet& set);
// Like hostsIn, but a host whose reading ran into the end of the bytes before
// it ended is put into cut instead of set (when cut is given): in a
// streaming scan the next buffer shows it again whole.
void hostsInBuffer(std::string_view bytes, hostSet& set, hostSet* cut);

// One host as found, in the order of the bytes; cut when its reading ran
// into the end of the bytes.
struct foundHost {
  std::string name;
  bool cut;
};
void hostsInOrder(std::string_view bytes, std::vector<foundHost>& out);

// The set's hosts sorted ascending by bytes; empty for an empty set.
std::vector<std::string> sortedHosts(const hostSet& set);
std::vector<std::string> sortedHosts(const hostSet* set);

bool plausibleHost(std::string_view name);
bool isIPv4(std::string_view name);
bool knownTLD(std::string_view name);
// First occurrence of pattern at or after from, or -1.
int64_t indexFrom(std::string_view bytes, std::string_view pattern, int64_t from);

}  // namespace detect

#endif  // KELT_DETECT_DESTS_H_

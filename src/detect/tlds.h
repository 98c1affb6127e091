// The known top-level domains: the published root-zone list and the private
// names used inside networks and for testing.
#ifndef KELT_DETECT_TLDS_H_
#define KELT_DETECT_TLDS_H_

#include <string>
#include <unordered_set>

namespace detect {

const std::unordered_set<std::string>& knownTLDs();

}  // namespace detect

#endif  // KELT_DETECT_TLDS_H_

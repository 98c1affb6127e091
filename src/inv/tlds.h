// The known top-level domains: the published root-zone list and the private
// names used inside networks and for testing.
#ifndef KELT_INV_TLDS_H_
#define KELT_INV_TLDS_H_

#include <string>
#include <unordered_set>

namespace inv {

const std::unordered_set<std::string>& knownTLDs();

}  // namespace inv

#endif  // KELT_INV_TLDS_H_

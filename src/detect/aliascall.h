// A fetching function called through another name.
#ifndef KELT_DETECT_ALIASCALL_H_
#define KELT_DETECT_ALIASCALL_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// ["fetch"] or nothing.
std::vector<std::string> aliasCaps(std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_ALIASCALL_H_

// A fetching function called through another name.
#ifndef KELT_INV_ALIASCALL_H_
#define KELT_INV_ALIASCALL_H_

#include <string>
#include <string_view>
#include <vector>

namespace inv {

// ["fetch"] or nothing.
std::vector<std::string> aliasCaps(std::string_view data);

}  // namespace inv

#endif  // KELT_INV_ALIASCALL_H_

// Reverse shells: a shell handed to a remote machine over a connection.
#ifndef KELT_DETECT_REVSHELL_H_
#define KELT_DETECT_REVSHELL_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// ["network-shell"] or nothing.
std::vector<std::string> revShellCaps(std::string_view path, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_REVSHELL_H_

// A command name written as a hex or base64 literal next to a decoding call.
#ifndef KELT_DETECT_HEXNAME_H_
#define KELT_DETECT_HEXNAME_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"

namespace detect {

// ["encoded-command"] or nothing.
std::vector<std::string> hexNameCaps(std::string_view data);
// The decoding calls (Buffer.from hex or base64, atob, unhexlify...), built
// on first use.
const platform::Regex& decodeCallPattern();

}  // namespace detect

#endif  // KELT_DETECT_HEXNAME_H_

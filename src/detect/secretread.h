// Code that reads where saved passwords and access keys are kept, or sends
// away who and where it runs.
#ifndef KELT_DETECT_SECRETREAD_H_
#define KELT_DETECT_SECRETREAD_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// ["secrets"] or nothing; documents and test data give nothing.
std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data);

// ["recon"] when the machine's or the user's name is read and sent away
// (a web request, a webhook, a datagram or a DNS lookup within a few lines);
// documents and test data give nothing.
std::vector<std::string> identitySentCaps(std::string_view path, std::string_view data);

// The matches of the identity pattern in text, in order, as the rule's own
// search finds them (tests hold them to the engine's).
std::vector<std::string_view> identitySentMatches(std::string_view text);

}  // namespace detect

#endif  // KELT_DETECT_SECRETREAD_H_

// PowerShell markers matched without regard to case, as PowerShell itself
// reads its words.
#ifndef KELT_DETECT_PSFOLD_H_
#define KELT_DETECT_PSFOLD_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// The powers of the markers found in a PowerShell file or in a text that
// calls PowerShell, in marker-row order, without repeats.
std::vector<std::string> psFoldedCaps(std::string_view path, std::string_view data);
bool isPowerShellFile(std::string_view path);
// lowered: the text already lower-cased.
bool invokesPowerShell(std::string_view lowered);

}  // namespace detect

#endif  // KELT_DETECT_PSFOLD_H_

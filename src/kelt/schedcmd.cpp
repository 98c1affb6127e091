#include "kelt/schedcmd.h"

#include "kelt/frontdoor.h"

namespace kelt {

platform::Status setup(const std::vector<std::string>&) { return notInThisBuild("setup"); }
platform::Status watchCmd(const std::vector<std::string>&) { return notInThisBuild("watch"); }
platform::Status hookCmd(const std::vector<std::string>&) { return notInThisBuild("hook"); }

}  // namespace kelt

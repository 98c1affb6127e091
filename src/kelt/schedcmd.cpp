/*
 * Answers the hook command with the not-in-this-build status.
 */
#include "kelt/schedcmd.h"

#include "kelt/frontdoor.h"

namespace kelt {

platform::Status hookCmd(const std::vector<std::string>&) { return notInThisBuild("hook"); }

}  // namespace kelt

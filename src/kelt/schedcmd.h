// The commands of the scheduling subsystem: setup installs the scheduled
// checks, watch keeps one folder watched, hook runs the package-manager
// hooks. None of them is in this build yet.
#ifndef KELT_KELT_SCHEDCMD_H_
#define KELT_KELT_SCHEDCMD_H_

#include <string>
#include <vector>

#include "platform/error.h"

namespace kelt {

platform::Status setup(const std::vector<std::string>& args);
platform::Status watchCmd(const std::vector<std::string>& args);
platform::Status hookCmd(const std::vector<std::string>& args);

}  // namespace kelt

#endif  // KELT_KELT_SCHEDCMD_H_

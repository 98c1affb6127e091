// Answers for the commands this build does not have yet.
#include <fmt/format.h>

#include "kelt/frontdoor.h"

namespace kelt {

platform::Status notInThisBuild(std::string_view what) {
  return platform::Fail(fmt::format("this build of kelt does not have {} yet, so nothing was done", what));
}

}  // namespace kelt

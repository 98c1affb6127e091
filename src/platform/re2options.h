// The RE2 options every Regex compiles with, for the code that compiles the
// same patterns again (the screen's prefilter).
#ifndef KELT_PLATFORM_RE2OPTIONS_H_
#define KELT_PLATFORM_RE2OPTIONS_H_

#include <re2/re2.h>

#include "platform/regex.h"

namespace platform {

RE2::Options RegexOptions(Regex::Mode mode);

}  // namespace platform

#endif  // KELT_PLATFORM_RE2OPTIONS_H_

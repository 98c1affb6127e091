// Build files (make, CMake, Ant, Maven, Gradle, MSBuild) that make another
// program load foreign code.
#ifndef KELT_DETECT_BUILDRUN_H_
#define KELT_DETECT_BUILDRUN_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// Whether the path names a build file (its base name, case-blind).
bool buildFile(std::string_view path);
// ["hijack-loader"] for a build file that loads foreign code, else nothing.
std::vector<std::string> buildRunCaps(std::string_view path, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_BUILDRUN_H_

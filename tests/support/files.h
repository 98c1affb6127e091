// A test's own files read whole.
#ifndef KELT_TESTS_SUPPORT_FILES_H_
#define KELT_TESTS_SUPPORT_FILES_H_

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The bytes of path; nothing when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_FILES_H_

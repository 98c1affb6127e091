// The compiled programs that tests/data/binary/calls/make.sh builds.
#ifndef KELT_TESTS_BINARY_CALLS_FIXTURE_H_
#define KELT_TESTS_BINARY_CALLS_FIXTURE_H_

#include <fstream>
#include <sstream>
#include <string>

namespace binary::testing {

inline std::string callsPath(const std::string& name) { return std::string(KELT_TEST_DATA) + "/binary/calls/" + name; }

inline std::string callsFixture(const std::string& name) {
  std::ifstream in(callsPath(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace binary::testing

#endif  // KELT_TESTS_BINARY_CALLS_FIXTURE_H_

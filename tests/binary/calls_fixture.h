// The compiled programs that tests/data/binary/calls/make.sh builds, and
// the standard output of the tools the oracle tests check them against.
#ifndef KELT_TESTS_BINARY_CALLS_FIXTURE_H_
#define KELT_TESTS_BINARY_CALLS_FIXTURE_H_

#include <cstdio>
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

// A shell command's standard output.
inline std::string toolOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool haveTool(const std::string& tool) { return !toolOutput("command -v " + tool + " 2>/dev/null").empty(); }

}  // namespace binary::testing

#endif  // KELT_TESTS_BINARY_CALLS_FIXTURE_H_

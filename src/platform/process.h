// Running a system tool as a child process: by absolute path only, with its
// arguments as separate words (no shell, no search path), its standard
// output and standard error captured together, and a time limit.
#ifndef KELT_PLATFORM_PROCESS_H_
#define KELT_PLATFORM_PROCESS_H_

#include <chrono>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

struct ProcessResult {
  // The combined standard output and standard error, in arrival order.
  std::string output;
  // Standard output alone (filled by RunWith).
  std::string out;
  // The exit status when the child exited by itself, else -1.
  int exit_code = -1;
  // The child was killed because it ran past its time limit.
  bool timed_out = false;
  bool ok() const { return exit_code == 0 && !timed_out; }
};

// Whether path names a regular file that this process may execute.
bool IsExecutable(const std::string& path);

// Runs tool (an absolute path) with args, standard input from /dev/null,
// and waits at most limit; a child still running then is killed. Output
// beyond max_output bytes is read and dropped so the child never blocks.
// Fails only when the child cannot be started.
Result<ProcessResult> RunCapture(const std::string& tool, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit,
                                 size_t max_output = 16 << 20);
// The same with only standard output kept; standard error is read and
// dropped, so a warning never reads as part of the answer.
Result<ProcessResult> RunStdout(const std::string& tool, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit, size_t max_output = 16 << 20);

// What RunWith hands the child besides its arguments.
struct ProcessInput {
  // Written to the child's standard input, which is then closed; the
  // child reads nothing when it is empty.
  std::string stdin_text;
};

// RunCapture that also keeps standard output apart (in out) and feeds the
// child a text on its standard input.
Result<ProcessResult> RunWith(const std::string& tool, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, const ProcessInput& in,
                              size_t max_output = 16 << 20);

}  // namespace platform

#endif  // KELT_PLATFORM_PROCESS_H_

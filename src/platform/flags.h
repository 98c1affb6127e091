// Command options: a flag set per command, parsed the way the program's
// options have always been read (one or two dashes, name=value or the next
// word, bare switches, stop at the first word that is not an option), with
// the usage text and problem lines its users know.
#ifndef KELT_PLATFORM_FLAGS_H_
#define KELT_PLATFORM_FLAGS_H_

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// A span of time in nanoseconds in the "1h30m" text form: decimal numbers
// with optional fractions, each followed by ns, us, µs, μs, ms, s, m or h,
// an optional sign; "0" alone is zero. Errors read `time: invalid duration "x"`.
Result<int64_t> ParseDuration(std::string_view s);
// "1h30m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(int64_t nanos);

namespace flags {

// What a parse ended with. The caller decides how the process ends: with
// kHelp exit 0, with kBad exit 2 (or return the error, for the commands
// whose flag sets return their problems).
enum class Outcome { kOk, kHelp, kBad };
// The exit code a command ends with after a parse that was not kOk.
constexpr int ExitCode(Outcome o) { return o == Outcome::kBad ? 2 : 0; }

class FlagSet {
 public:
  // name is the command word shown in "Usage of <name>:". Problems and the
  // usage go to err (standard error when null).
  explicit FlagSet(std::string name, std::ostream* err = nullptr);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Options bound to the caller's variables, which take their defaults now.
  void String(std::string* target, std::string name, std::string def, std::string usage);
  void Bool(bool* target, std::string name, bool def, std::string usage);
  void Int(int64_t* target, std::string name, int64_t def, std::string usage);
  void Duration(int64_t* target_nanos, std::string name, int64_t def, std::string usage);
  // A repeatable option: every value in order ("value" in the usage).
  void List(std::vector<std::string>* target, std::string name, std::string usage);

  // Parses args (the words after the command word). On kBad the problem
  // line and the usage have been written; on kHelp the usage.
  Outcome Parse(const std::vector<std::string>& args);
  // The problem of the last kBad parse ("flag provided but not defined: -x").
  const std::string& problem() const { return problem_; }
  // The words left after the options.
  const std::vector<std::string>& args() const { return rest_; }
  // Whether the option was given on the command line.
  bool Given(std::string_view name) const;

  // The usage text: "Usage of <name>:" and one block per option.
  std::string Usage() const;
  const std::string& name() const { return name_; }

 private:
  struct Flag;
  Flag* find(std::string_view name);
  const Flag* find(std::string_view name) const;
  Outcome fail(std::string problem);
  void add(std::unique_ptr<Flag> f);

  std::string name_;
  std::ostream* err_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
  std::string problem_;
};

}  // namespace flags
}  // namespace platform

#endif  // KELT_PLATFORM_FLAGS_H_

// The program's own identity: the fingerprint of the running program file,
// whether this account could swap that file for another, the facts the
// build recorded, and the self screen in its full and short forms.
#ifndef KELT_KELT_SELF_H_
#define KELT_KELT_SELF_H_

#include <string>
#include <string_view>

namespace kelt {

inline constexpr std::string_view programVersion = "0.1.49";

// The lower-case hex SHA-256 of the running program's file, read once per
// process; empty when the file cannot be found or read.
std::string selfID();

struct Replaceable {
  std::string sentence;
  bool can = false;
  bool others = false;  // another account can, not this one (asked as root)
};
// Whether this account can overwrite the running program, or replace it
// through its folder; asked as root, whether any other account can.
Replaceable selfWritable();
// The same test for the program file at path.
Replaceable selfWritableAt(const std::string& path);

// Whether this account can create a file in folder (a probe that is made
// and removed again).
bool writableByMe(const std::string& folder);

struct BuildFacts {
  std::string version;
  std::string revision;  // 12 characters, "+dirty" added; empty when unknown
};
BuildFacts buildInfo();

// The facts the self screen shows, gathered apart so tests can give their own.
struct SelfFacts {
  BuildFacts build;
  std::string platform;  // "linux/amd64, g++ 12.2.0"
  std::string id;        // selfID()
  Replaceable writable;
};
SelfFacts gatherSelf();

// The self screen when full is set, else the short line after a remembered run.
void printSelf(bool full);
void printSelfFacts(bool full, const SelfFacts& facts);

}  // namespace kelt

#endif  // KELT_KELT_SELF_H_

// The fleet's commands: team (run on the managing machine), enroll (run on
// each watched machine) and fleet (the view over a fleet folder or a
// copies folder).
#ifndef KELT_KELT_FLEETCMD_H_
#define KELT_KELT_FLEETCMD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/read.h"
#include "platform/error.h"
#include "platform/flags.h"

namespace kelt {

platform::Status teamCmd(const std::vector<std::string>& words);
platform::Status enrollCmd(const std::vector<std::string>& words);
platform::Status fleetCmd(const std::vector<std::string>& words);

// ---- shared by the fleet's command files (and their tests)

// s without white space at either end.
std::string trimmed(std::string_view s);
// Parses words with a flag set that returns its problems: a bad option or
// -h has already printed the usage on standard error and fails the command.
platform::Status parseFlags(platform::flags::FlagSet& fs, const std::vector<std::string>& words);
// The shared folder a team command works in: --to, else this machine's
// enrolment folder, else the copies folder.
platform::Result<std::string> teamDest(const std::string& to);
// Who is writing a manager's line: USER, USERNAME or LOGNAME, else "the manager".
std::string whoAmI();
// The machine word of retire and ack, and the words left for the flag set.
std::pair<std::string, std::vector<std::string>> firstBare(const std::vector<std::string>& words);
// The machine a word names: its id, else the one machine whose name (any
// case) is the word or whose id begins with it.
platform::Result<const fleet::Machine*> resolveMachine(const fleet::Fleet& f, const std::string& word);
// The watch interval for a machine that checks in every so often.
std::string watchInterval(int64_t every_nanos);

}  // namespace kelt

#endif  // KELT_KELT_FLEETCMD_H_

// enroll: a watched machine's side of a fleet.
#include <unistd.h>

#include <fmt/format.h>

#include "console/ui.h"
#include "fleet/endpoint.h"
#include "fleet/words.h"
#include "kelt/fleetcmd.h"
#include "kelt/schedcmd.h"
#include "platform/quote.h"
#include "platform/unicode.h"

namespace kelt {

using namespace console;
using platform::Error;
using platform::Fail;
using platform::Status;

namespace {

constexpr std::string_view kNotInFleet = "This machine is not in a fleet.\n";

// The machine file, or none (after saying so) when this machine has none.
platform::Result<std::optional<fleet::Endpoint>> loadOwn() {
  auto ep = fleet::LoadEndpoint();
  if (ep) return std::optional<fleet::Endpoint>(std::move(*ep));
  // The message text is the only thing that separates a machine outside a fleet from a real load
  // failure. If that error were ever wrapped or reworded apart from kNotEnrolled, a plain "not in
  // a fleet" would turn into a failed command.
  if (ep.error().message() != fleet::kNotEnrolled) return std::unexpected(ep.error());
  PrintRaw(kNotInFleet);
  // An empty optional inside a successful result means the notice is already printed. Callers
  // therefore test twice: !ep for an error, then !*ep for nothing to work on.
  return std::optional<fleet::Endpoint>();
}

Status enrollStatus() {
  auto ep = loadOwn();
  if (!ep) return std::unexpected(ep.error());
  if (!*ep) return {};
  const fleet::Endpoint& e = **ep;
  Print("{} is in fleet {}.\n\n", screenSafe(e.Name), screenSafe(e.Team));
  Print("  id       {}\n", screenSafe(e.ID));
  Print("  writes   {}\n", screenSafe(e.Dest));
  Print("  every    {}\n", e.Every.String());
  Print("  joined   {}\n", fleet::LocalDate(e.Joined, fleet::DateForm::kLong));
  Print("  receipts {}\n", e.Seq);
  return {};
}

// The identity is loaded before its files are deleted, because the closing text still needs the
// name and the ID from memory.
Status enrollRemove() {
  auto ep = loadOwn();
  if (!ep) return std::unexpected(ep.error());
  if (!*ep) return {};
  size_t removed = 0;
  for (const auto& p : fleet::EndpointPaths()) {
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  // loadOwn has just found an identity, so removing nothing is an error here and not a case of
  // nothing to do.
  if (removed == 0) return Fail("could not remove this machine's fleet identity");
  const fleet::Endpoint& e = **ep;
  Print("{} stopped writing receipts.\n\n", screenSafe(e.Name));
  Print("It is still on the fleet page and will read as missing, which is correct:\n");
  Print("an agent that went quiet looks the same whether somebody meant it or not.\n");
  Print("On the machine you manage from, run:\n\n  kelt team retire {}\n", screenSafe(e.ID));
  return {};
}

}  // namespace

// Rounds up to the nearest of four steps and stops at 24h. For example, 90 minutes is over 1h but
// within 6h and gives "6h", exactly 6h stays "6h", and 48h gives "24h".
std::string watchInterval(int64_t every_nanos) {
  if (every_nanos <= fleet::kHour) return "1h";
  if (every_nanos <= 6 * fleet::kHour) return "6h";
  if (every_nanos <= 12 * fleet::kHour) return "12h";
  return "24h";
}

Status enrollCmd(const std::vector<std::string>& words) {
  std::string team, to, name, every_text, watch, id;
  bool status = false, remove = false;
  platform::flags::FlagSet fs("enroll", &Err());
  fs.String(&team, "team", "", "the join token from 'kelt team token'");
  fs.String(&to, "to", "", "the local folder this machine writes its receipts into");
  fs.String(&name, "name", "", "what to call this machine (default: its hostname)");
  fs.String(&every_text, "every", "24h", "how often this machine will check in");
  fs.String(&watch, "watch", "", "a folder to start watching now");
  fs.String(&id, "id", "", "name this machine yourself, for a fleet built from one image");
  fs.Bool(&status, "status", false, "say whether this machine is enrolled, and stop");
  fs.Bool(&remove, "remove", false, "take this machine out of the fleet");
  if (auto s = parseFlags(fs, words); !s) return s;
  // Both modes come before the checks on --team and --to, so they work without a token or folder.
  // If both are given, status wins and nothing is removed.
  if (status) return enrollStatus();
  if (remove) return enrollRemove();
  // Trimming makes a token of nothing but spaces count as absent; Enroll itself gets the text as
  // typed.
  if (trimmed(team).empty()) {
    return Fail("no join token. Run 'kelt team token' on the machine you manage from, and pass what it prints");
  }
  if (trimmed(to).empty()) return Fail("no folder to write receipts into. Pass --to");
  auto every = platform::ParseDuration(every_text);
  // The order matters, since the value may be read only once parsing has succeeded. A zero or
  // negative duration parses but is refused here.
  if (!every || *every <= 0) {
    return Fail(fmt::format("--every wants something like 6h or 24h, not {}", platform::Quote(every_text)));
  }
  // Past this point the machine is enrolled, and no later failure in this function undoes that.
  auto ep = fleet::Enroll(team, to, name, fleet::Duration{*every}, id);
  if (!ep) return std::unexpected(ep.error());
  Print("{} joined the fleet.\n\n", screenSafe(ep->Name));
  Print("  id       {}\n", screenSafe(ep->ID));
  Print("  writes   {}\n", screenSafe(to));
  Print("  every    {}\n\n", ep->Every.String());
  // The interval comes from the duration the endpoint holds, not from the flag text. An endpoint
  // at 8h, for instance, leads to a watch at 12h.
  const std::string interval = watchInterval(ep->Every.nanos);
  if (std::string folder = trimmed(watch); !folder.empty()) {
    // The watch command is called directly with words as they would stand on its command line, so
    // it parses them itself.
    if (auto s = watchCmd({folder, "--every=" + interval, "--yes"}); !s) {
      // The wording tells the user that joining did succeed and only the watch is left to set up.
      return Fail(Error::Wrap(fmt::format("enrolled, but could not start watching {}", folder), s.error()));
    }
    return {};
  }
  // Joining without --watch is still a success, so this is advice and not an error. The suggested
  // command carries the interval worked out above.
  Print("Nothing is being watched on this machine yet, so it will read as missing\n");
  Print("on the fleet page. Point it at something:\n\n");
  Print("  kelt setup\n");
  Print("  kelt watch /opt/app --every={}\n", interval);
  return {};
}

}  // namespace kelt

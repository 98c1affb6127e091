// team: the managing machine's side of a fleet.
#include <fmt/format.h>

#include <cstdlib>

#include "console/ui.h"
#include "fleet/endpoint.h"
#include "fleet/team.h"
#include "fleet/token.h"
#include "fleet/words.h"
#include "kelt/fleetcmd.h"
#include "platform/quote.h"
#include "platform/unicode.h"
#include "witness/external.h"

namespace kelt {

using namespace console;
using platform::Fail;
using platform::Status;

namespace {

// Far enough for any token, and short of where the expiry would overflow.
constexpr int64_t kMostDays = 36500;
// Shared by the --to flag of init, token, retire and ack, so their help texts stay the same.
constexpr const char* kToHelp = "the folder every machine writes its receipts into";

// Can be run again: a key already on this machine is published unchanged, and --name has no effect
// then. A new team is made only when no key exists.
Status teamInit(const std::vector<std::string>& words) {
  std::string to, name;
  platform::flags::FlagSet fs("team init", &Err());
  fs.String(&to, "to", "", kToHelp);
  fs.String(&name, "name", "", "what to call this fleet");
  if (auto s = parseFlags(fs, words); !s) return s;
  auto dest = teamDest(to);
  if (!dest) return std::unexpected(dest.error());
  auto team = fleet::LoadTeam();
  if (team) {
    Print("This machine already holds the key for {} ({}).\n", platform::Quote(team->Name), team->ID);
    Print("Publishing it to the folder again. Nothing else changed.\n");
    return fleet::PublishTeam(*dest, *team);
  }
  // Any other load error stops here. Going on could put a new key in place of one that exists but
  // could not be read.
  if (team.error().message() != fleet::kNoTeamKey) return std::unexpected(team.error());
  auto made = fleet::NewTeam(name);
  if (!made) return std::unexpected(made.error());
  // The key is saved before it is published. If publishing fails, the next run finds the key and
  // takes the republish branch above instead of making a second fleet.
  if (auto s = fleet::SaveTeam(*made); !s) return s;
  if (auto s = fleet::PublishTeam(*dest, *made); !s) return s;
  auto path = fleet::TeamPath();
  Print("Fleet {} is ready.\n\n", platform::Quote(made->Name));
  Print("  id      {}\n", made->ID);
  Print("  folder  {}\n", screenSafe(*dest));
  Print("  key     {}\n\n", path ? screenSafe(*path) : "");
  Print("That key file is the only secret in this. It never goes on a machine you\n");
  Print("are watching, because a machine that held it could retire itself and stop\n");
  Print("being counted as missing. Back it up somewhere only you can read.\n\n");
  Print("Next: 'kelt team token' to get the line your machines enrol with.\n");
  return {};
}

Status teamToken(const std::vector<std::string>& words) {
  int64_t days = 30;
  bool once = false;
  std::string note, to;
  platform::flags::FlagSet fs("team token", &Err());
  fs.Int(&days, "for", 30, "how many days the token is good for");
  fs.Bool(&once, "once", false, "the token enrols one machine and no more");
  fs.String(&note, "note", "", "your own word about what it is for");
  fs.String(&to, "to", "", kToHelp);
  if (auto s = parseFlags(fs, words); !s) return s;
  if (days <= 0) return Fail("--for wants a number of days above zero");
  if (days > kMostDays) return Fail(fmt::format("--for wants at most {} days", kMostDays));
  // The team must load before a token is issued, though the token is made without it: only the
  // team's name is used, in the message.
  auto team = fleet::LoadTeam();
  if (!team) return std::unexpected(team.error());
  // The folder only goes into the printed enroll line, but it is settled before the token is made,
  // so a missing folder leaves the token list unchanged.
  auto dest = teamDest(to);
  if (!dest) return std::unexpected(dest.error());
  // At the cap of 36500 days this is 876000 hours. Even counted in nanoseconds that is about
  // 3.15e18, below the int64 limit of about 9.22e18.
  auto token = fleet::NewToken(fleet::Duration{days * 24 * fleet::kHour}, once, note);
  if (!token) return std::unexpected(token.error());
  auto list = fleet::LoadTokens();
  if (!list) return std::unexpected(list.error());
  // A list that does not exist yet counts as empty, so the first token starts it.
  std::vector<fleet::Token> tokens = list->value_or(std::vector<fleet::Token>{});
  tokens.push_back(*token);
  // Saved before it is shown, so a token on the screen is always one the
  // list holds.
  if (auto s = fleet::SaveTokens(tokens); !s) return s;
  Print("A join token for {}, good until {}.\n\n", platform::Quote(team->Name),
        fleet::LocalDate(token->Expires, fleet::DateForm::kLong));
  Print("  kelt enroll --team {} --to {}\n\n", token->String(), screenSafe(*dest));
  Print("Ship that line with Intune, Jamf, a GPO, or in the image. It is a shared\n");
  Print("secret, so treat it like one: anybody holding it can add a machine to\n");
  if (once) {
    Print("this fleet. This one enrols a single machine and then stops working.\n");
  } else {
    Print("this fleet until it expires. Use --once for a token that enrols one machine.\n");
  }
  return {};
}

Status teamList(const std::vector<std::string>& words) {
  bool as_json = false;
  platform::flags::FlagSet fs("team list", &Err());
  fs.Bool(&as_json, "json", false, "print the tokens as JSON");
  if (auto s = parseFlags(fs, words); !s) return s;
  auto team = fleet::LoadTeam();
  if (!team) return std::unexpected(team.error());
  auto list = fleet::LoadTokens();
  if (!list) return std::unexpected(list.error());
  if (as_json) {
    PrintRaw(fleet::TokensJSON(*list));
    return {};
  }
  Print("{} ({})\n\n", screenSafe(team->Name), screenSafe(team->ID));
  // No list at all and a list without tokens read the same on screen. The JSON branch above passes
  // the difference on as it is.
  if (!*list || (*list)->empty()) {
    Print("No join tokens issued. Run 'kelt team token' to make one.\n");
    return {};
  }
  const platform::Time now = platform::NowUTC();
  for (const auto& t : **list) {
    // The comparison is strict, so a token still counts as good at the exact moment of its expiry.
    const bool expired = now.unix_nanos > t.Expires.unix_nanos;
    std::string line = fmt::format("  {}  {}{}", t.ID, expired ? "expired " : "good until ",
                                   fleet::LocalDate(t.Expires, fleet::DateForm::kShort));
    if (t.Once) line += ", one machine";
    if (!t.Note.empty()) line += "  " + screenSafe(t.Note);
    Print("{}\n", line);
  }
  return {};
}

// Retire and ack share this body: kind selects the verb, the run count sent along and the closing
// message.
Status teamMark(const std::vector<std::string>& words, std::string_view kind) {
  const std::string_view verb = kind == fleet::kRevoke ? "retire" : "ack";
  // The machine is picked out before the flags are parsed, so it may stand before or after them.
  // For "web1 --note gone" the word is web1 and the rest is "--note gone".
  auto [word, rest] = firstBare(words);
  if (word.empty()) return Fail(fmt::format("kelt team {} <machine>. Run 'kelt fleet' for the list", verb));
  std::string by, note, to;
  platform::flags::FlagSet fs(fmt::format("team {}", verb), &Err());
  fs.String(&by, "by", "", "who is saying this");
  fs.String(&note, "note", "", "why");
  fs.String(&to, "to", "", kToHelp);
  if (auto s = parseFlags(fs, rest); !s) return s;
  auto team = fleet::LoadTeam();
  if (!team) return std::unexpected(team.error());
  auto dest = teamDest(to);
  if (!dest) return std::unexpected(dest.error());
  std::string author = trimmed(by);
  if (author.empty()) author = whoAmI();
  auto f = fleet::Read(*dest, std::nullopt, platform::NowUTC(), &*team);
  if (!f) return std::unexpected(f.error());
  auto m = resolveMachine(*f, word);
  if (!m) return std::unexpected(m.error());
  // An ack carries the run count seen now, say 12, which ties it to that run; a retirement is not
  // tied to a run and sends 0.
  const int64_t about = kind == fleet::kAck ? (*m)->Runs : 0;
  // The resolved ID is written, not the word typed, which may be a name or just the start of an
  // ID.
  if (auto s = fleet::Manage(*dest, *team, kind, (*m)->ID, author, note, about); !s) return s;
  if (kind == fleet::kRevoke) {
    Print("{} is retired. The page stops expecting it, and any receipt that\n", screenSafe(word));
    Print("arrives from it after now is flagged rather than counted.\n");
  } else {
    Print("{} is acknowledged, by {}. It reads as seen until its next run.\n", screenSafe(word), screenSafe(author));
  }
  return {};
}

}  // namespace

std::string trimmed(std::string_view s) { return std::string(platform::utf8::TrimSpace(s)); }

// Help and bad flags both come back as failures, so each caller returns before it has loaded the
// key or written anything.
Status parseFlags(platform::flags::FlagSet& fs, const std::vector<std::string>& words) {
  switch (fs.Parse(words)) {
    case platform::flags::Outcome::kOk:
      return {};
    case platform::flags::Outcome::kHelp:
      return Fail("flag: help requested");
    case platform::flags::Outcome::kBad:
      break;
  }
  return Fail(fs.problem());
}

// Tries --to, then the folder this machine is enrolled with, then the folder for receipt copies. A
// blank --to counts as not given, and an endpoint that fails to load is passed over without an
// error.
platform::Result<std::string> teamDest(const std::string& to) {
  if (std::string t = trimmed(to); !t.empty()) return t;
  if (auto ep = fleet::LoadEndpoint(); ep && !ep->Dest.empty()) return ep->Dest;
  if (std::string copies = witness::ExternalDir(); !copies.empty()) return copies;
  return Fail("no folder to work in. Pass --to");
}

std::string whoAmI() {
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = std::getenv(var);
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    if (v == nullptr) continue;
    if (std::string t = trimmed(v); !t.empty()) return t;
  }
  return "the manager";
}

// Splits off the first word that is not a flag or a flag's value and keeps the others in order. An
// empty first result means that no machine was named.
std::pair<std::string, std::vector<std::string>> firstBare(const std::vector<std::string>& words) {
  std::string machine;
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with("-")) {
      rest.push_back(w);
      // Must name every flag of teamMark that takes a value, in both dash forms. With "--by ann
      // web1" the match moves ann to the rest along with --by; without it, ann would be taken for
      // the machine.
      static constexpr std::string_view kValued[] = {"--by", "--note", "--to", "-by", "-note", "-to"};
      for (std::string_view v : kValued) {
        // A valued flag at the very end has no word to take, so it is passed on alone and left to
        // the parser.
        if (w == v && i + 1 < words.size()) {
          rest.push_back(words[++i]);
          break;
        }
      }
    } else if (machine.empty() && !w.empty()) {
      machine = w;
    } else {
      rest.push_back(w);
    }
  }
  return {machine, rest};
}

// The result points into f.Machines, so the fleet must outlive it and its list must not change
// meanwhile.
platform::Result<const fleet::Machine*> resolveMachine(const fleet::Fleet& f, const std::string& word) {
  const std::string w = trimmed(word);
  std::vector<const fleet::Machine*> candidates;
  const std::string lower = platform::utf8::ToLower(w);
  // A full ID is tried first and wins outright. With machines ab1 and ab12, the word ab1 would
  // otherwise match both and be refused.
  for (const auto& m : f.Machines) {
    if (m.ID == w) return &m;
  }
  for (const auto& m : f.Machines) {
    // Names must match in full but in either case; IDs match by their beginning and with exact
    // case. One test covers both, so a machine that fits both ways is listed once.
    if (platform::utf8::ToLower(m.Name) == lower || m.ID.starts_with(w)) candidates.push_back(&m);
  }
  if (candidates.size() == 1) return candidates[0];
  if (candidates.empty()) {
    return Fail(fmt::format("no machine here called {}. Run 'kelt fleet' for the list", platform::Quote(w)));
  }
  std::string names;
  for (const auto* m : candidates) {
    if (!names.empty()) names += ", ";
    names += screenSafe(m->Name) + " (" + screenSafe(m->ID) + ")";
  }
  return Fail(fmt::format("{} matches more than one machine: {}. Use the id", platform::Quote(w), names));
}

// Only the first word picks the subcommand, and it is removed before the rest is parsed.
Status teamCmd(const std::vector<std::string>& words) {
  if (words.empty()) return Fail("kelt team init | token | retire | ack | list");
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  const std::string& sub = words[0];
  if (sub == "init") return teamInit(rest);
  if (sub == "token") return teamToken(rest);
  if (sub == "list") return teamList(rest);
  if (sub == "retire") return teamMark(rest, fleet::kRevoke);
  if (sub == "ack") return teamMark(rest, fleet::kAck);
  return Fail(fmt::format("kelt team has no {}. It has init, token, retire, ack and list", platform::Quote(sub)));
}

}  // namespace kelt

// The fleet's root of trust: the team key pair kept on the managing
// machine, its public record in the fleet folder, the fleet folder itself
// and the owner-only file write that every secret of the fleet goes
// through.
#ifndef KELT_FLEET_TEAM_H_
#define KELT_FLEET_TEAM_H_

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/store.h"

namespace fleet {

// The public team record, "team.json" in the fleet folder. It never holds
// the private key.
struct TeamPublic {
  std::string ID;    // fingerprint of the public key
  std::string Name;
  std::string Pub;   // 32 bytes, standard base64
  platform::Time Made = store::ZeroTime();

  // The decoded public key; fails when it is not 32 bytes of base64.
  platform::Result<std::string> publicKey() const;
  bool operator==(const TeamPublic&) const = default;
};

// The team key record, "team.json" in the per-user ".kelt" folder of the
// managing machine.
struct Team {
  std::string ID;
  std::string Name;
  std::string Pub;
  std::string Priv;  // 64 bytes (seed, then public key), standard base64
  platform::Time Made = store::ZeroTime();

  // The decoded private key; fails when it is not 64 bytes of base64.
  platform::Result<std::string> privateKey() const;
  TeamPublic Public() const;
  bool operator==(const Team&) const = default;
};

// A new team key named name (trimmed; "fleet" when that leaves nothing).
platform::Result<Team> NewTeam(std::string_view name);
// <home>/.kelt/team.json.
platform::Result<std::string> TeamPath();
// Writes the team key file, owner-only, in an owner-only folder.
platform::Status SaveTeam(const Team& team);
// What LoadTeam says when this account holds no team key file.
inline constexpr std::string_view kNoTeamKey =
    "no team key here. Run 'kelt team init' on the machine you manage from";
// The team key of this account; kNoTeamKey when it has none.
platform::Result<Team> LoadTeam();

// Publishes the public half of team as <folder>/fleet/team.json (0644).
platform::Status PublishTeam(const std::string& folder, const Team& team);
// The public team record of the shared folder.
platform::Result<TeamPublic> ReadTeamPublic(const std::string& folder);
// The public key of a fleet's team record, checked against its own id and,
// when this account holds the team key (own), against that key: a folder
// anyone can write must not be able to swap in a key of its own.
platform::Result<std::string> TrustedTeamKey(const TeamPublic& team, const std::string& folder,
                                             const Team* own);

// The fleet folder of a shared folder: <folder>/fleet, made (0755) when
// make is set.
platform::Result<std::string> Dir(const std::string& folder, bool make);

// ---- shared by this library's files

// The largest key or identity file read (a team key, a machine's fleet
// identity, the shared folder's public team record): each is a few
// hundred bytes as the program writes it, so a planted giant, a pipe or a
// link to /dev/zero in the shared folder ends at once with a sentence.
inline constexpr size_t kMaxKeyFile = size_t{1} << 20;
// The first 16 hex digits of the SHA-256 of a public key.
std::string fingerprint(std::string_view public_key);
// The per-user ".kelt" folder; fails when the home folder is unknown.
platform::Result<std::string> userDir();
// Replaces path with data by way of path + ".new": a stale ".new" is
// removed, the new one is created owner-only without following a link,
// synced and renamed onto path, so a reader sees the old file or the new
// one and never a torn one. Any failure removes the ".new" file again.
platform::Status writeFilePrivate(const std::string& path, std::string_view data);
// Makes the per-user ".kelt" folder (0700).
platform::Status makeUserDir(const std::string& dir);

}  // namespace fleet

#endif  // KELT_FLEET_TEAM_H_

/*
 * Makes the team's Ed25519 key pair, keeps it in a file of this account, publishes its public half
 * in the shared folder and decides whether a public record found there is accepted. The secret
 * path runs from NewTeam through SaveTeam to LoadTeam; the public one runs from PublishTeam to
 * ReadTeamPublic. ReadTeamPublic only parses, so TrustedTeamKey has to pass before a key from the
 * shared folder is relied on. Records carry keys as base64 text, which is decoded and checked for
 * length at each use.
 */
#include "fleet/team.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fleet/line.h"
#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "store/machine.h"

namespace fleet {
namespace json = platform::json;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr json::FieldSpec<Team> kTeamFields[] = {
    json::Field<&Team::ID>("id"),   json::Field<&Team::Name>("name"), json::Field<&Team::Pub>("pub"),
    json::Field<&Team::Priv>("priv"), store::TimeField<&Team::Made>("made"),
};
constexpr json::FieldSpec<TeamPublic> kPublicFields[] = {
    json::Field<&TeamPublic::ID>("id"),
    json::Field<&TeamPublic::Name>("name"),
    json::Field<&TeamPublic::Pub>("pub"),
    store::TimeField<&TeamPublic::Made>("made"),
};

// One writer serves both files, and with_private decides which: SaveTeam passes true, PublishTeam
// passes false, which keeps the private key out of the shared folder.
std::string teamJSON(const Team& t, bool with_private) {
  json::Writer w;
  w.BeginObject();
  w.Member("id", t.ID);
  w.Member("name", t.Name);
  w.Member("pub", t.Pub);
  if (with_private && !t.Priv.empty()) w.Member("priv", t.Priv);
  store::WriteTime(w, "made", t.Made);
  w.EndObject();
  w.Newline();
  return w.Take();
}

// A key of size bytes in standard base64, with the messages of the team key.
Result<std::string> decodeKey(std::string_view text, size_t size) {
  auto raw = platform::Base64Decode(text, platform::kStdBase64);
  if (!raw) {
    return Fail(Error::Wrap("the team key is not readable", Error::New("illegal base64 data")));
  }
  // Sizes count decoded bytes, so valid base64 of another length stops here and callers can rely
  // on exactly 32 or 64 bytes.
  if (raw->size() != size) return Fail("the team key is the wrong length");
  return *raw;
}

}  // namespace

Result<std::string> TeamPublic::publicKey() const {
  return decodeKey(Pub, platform::ed25519::kPublicKeySize);
}

Result<std::string> Team::privateKey() const { return decodeKey(Priv, platform::ed25519::kPrivateKeySize); }

// The values are matched by position and the first three are all strings, so reordering the fields
// of TeamPublic would still compile and mix them up.
TeamPublic Team::Public() const { return TeamPublic{ID, Name, Pub, Made}; }

// Takes the raw key bytes, not their base64 text; hashing the text would give another id.
std::string fingerprint(std::string_view public_key) { return platform::Sha256Hex(public_key).substr(0, 16); }

Result<Team> NewTeam(std::string_view name) {
  auto priv = platform::ed25519::NewPrivateKey();
  if (!priv) return std::unexpected(priv.error());
  // The private key is 64 bytes, a 32-byte seed and then the public key, so this is its second
  // half. It is a view into priv and holds only as long as priv does.
  std::string_view pub = std::string_view(*priv).substr(platform::ed25519::kSeedSize);
  Team t;
  t.ID = fingerprint(pub);
  t.Name = std::string(platform::utf8::TrimSpace(name));
  if (t.Name.empty()) t.Name = "fleet";
  t.Pub = platform::Base64Encode(pub);
  t.Priv = platform::Base64Encode(*priv);
  t.Made = clockNow();
  return t;
}

Result<std::string> userDir() {
  auto home = store::HomeDir();
  if (!home) return Fail("cannot find a home folder for the fleet's files");
  return platform::paths::Join({*home, ".kelt"});
}

Result<std::string> TeamPath() {
  auto dir = userDir();
  if (!dir) return dir;
  return platform::paths::Join({*dir, "team.json"});
}

Status makeUserDir(const std::string& dir) {
  if (auto s = store::MkdirAll(dir, 0700); !s) return s;
  // Other parts of the program may have made the folder first, open to
  // all; the folder that holds this account's secrets is its own.
  struct stat st;
  // Group and other bits are what count: 0755 leaves 055 and is tightened, while 0700 leaves 0 and
  // needs no chmod.
  if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), 0700) != 0) {
    return Fail(Error::FromErrno("chmod", dir));
  }
  return {};
}

Status SaveTeam(const Team& team) {
  auto path = TeamPath();
  if (!path) return std::unexpected(path.error());
  if (auto s = makeUserDir(platform::paths::Dir(*path)); !s) return s;
  return writeFilePrivate(*path, teamJSON(team, true));
}

Result<Team> LoadTeam() {
  auto path = TeamPath();
  if (!path) return std::unexpected(path.error());
  auto text = platform::ReadBoundedFile(*path, kMaxKeyFile);
  if (!text) {
    if (text.error().IsNotExist()) {
      return Fail(std::string(kNoTeamKey));
    }
    return std::unexpected(text.error());
  }
  Team t;
  if (auto s = decodeRecord(std::move(*text), t, kTeamFields, "Team"); !s) {
    return Fail(Error::Wrap("the team key file is not readable", s.error()));
  }
  // A record without a private key can still parse; stopping here gives a clear message before
  // privateKey fails on the empty text.
  if (t.Priv.empty()) return Fail("the team key file holds no key");
  return t;
}

// With make unset the disk is not touched, so a missing folder only shows when a file in it is
// read. A name of nothing but spaces counts as unset.
Result<std::string> Dir(const std::string& folder, bool make) {
  std::string_view trimmed = platform::utf8::TrimSpace(folder);
  if (trimmed.empty()) return Fail("no fleet folder set");
  std::string dir = platform::paths::Join({trimmed, "fleet"});
  if (make) {
    if (auto s = store::MkdirAll(dir, 0755); !s) return Fail(Error::Wrap("cannot make " + dir, s.error()));
  }
  return dir;
}

Status PublishTeam(const std::string& folder, const Team& team) {
  auto dir = Dir(folder, true);
  if (!dir) return std::unexpected(dir.error());
  return platform::ReplaceFile(platform::paths::Join({*dir, "team.json"}), teamJSON(team, false), 0644);
}

Result<TeamPublic> ReadTeamPublic(const std::string& folder) {
  auto dir = Dir(folder, false);
  if (!dir) return std::unexpected(dir.error());
  auto text = platform::ReadBoundedFile(platform::paths::Join({*dir, "team.json"}), kMaxKeyFile);
  if (!text) {
    if (text.error().IsNotExist()) return Fail(*dir + " holds no fleet. Run 'kelt team init' and point it here");
    return std::unexpected(text.error());
  }
  TeamPublic t;
  if (auto s = decodeRecord(std::move(*text), t, kPublicFields, "TeamPublic"); !s) {
    return Fail(Error::Wrap("the fleet's team file is not readable", s.error()));
  }
  return t;
}

Result<std::string> TrustedTeamKey(const TeamPublic& team, const std::string& folder, const Team* own) {
  auto pub = team.publicKey();
  if (!pub) return pub;
  const std::string where(platform::utf8::TrimSpace(folder));
  // Recomputing the id shows only that id and key belong together. Another key with its own
  // matching id passes here, which is why the comparison with own follows.
  if (fingerprint(*pub) != team.ID) {
    return Fail("the fleet's team file in " + where +
                " does not match its own key. Run 'kelt team init --to " + where +
                "' on the machine you manage from");
  }
  if (own != nullptr) {
    // Decoded bytes are compared, not the base64 texts. An own key that cannot be decoded also
    // refuses the folder, since nothing could then be matched.
    auto mine = own->Public().publicKey();
    if (!mine || *mine != *pub) {
      return Fail("the fleet's team file in " + where +
                  " holds another key than this machine's team key. Run 'kelt team init --to " + where +
                  "' on the machine you manage from");
    }
  }
  return pub;
}

Status writeFilePrivate(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".new";
  // A ".new" left by a crash (or planted as a link) goes first, so the
  // exclusive create below never writes through anything but its own file.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return Fail(Error::FromErrno("remove", tmp));
  using platform::WriteFaultAt;
  using platform::WriteStep;
  // A nonzero result is handled as the errno of a real failure of that step. At this point no
  // ".new" file exists, so there is nothing to clean up yet.
  if (int e = WriteFaultAt(WriteStep::kOpen, path); e != 0) return Fail(Error::Path("open", tmp, e));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error::FromErrno("open", tmp));
  // Callers build the error before this runs, because close and unlink may change errno. fd is
  // captured by reference, so setting it to -1 below also stops a second close.
  auto failed = [&](Error e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  size_t off = 0;
  if (int e = WriteFaultAt(WriteStep::kWrite, path); e != 0) return failed(Error::Path("write", tmp, e));
  // One write may take only part of the data: of 300 bytes it may accept 200, and the next round
  // then asks for the remaining 100. An interrupted call is repeated from the same offset.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Error::FromErrno("write", tmp));
    }
    off += static_cast<size_t>(n);
  }
  // The umask can take bits away from the mode given to open, for example 0277 would leave 0400;
  // this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) return failed(Error::FromErrno("chmod", tmp));
  if (int e = WriteFaultAt(WriteStep::kSync, path); e != 0) return failed(Error::Path("sync", tmp, e));
  // Synced before the rename, so that after a crash path does not name a file whose contents never
  // reached the disk.
  if (::fsync(fd) != 0) return failed(Error::FromErrno("sync", tmp));
  int rc = ::close(fd);
  // The descriptor is given up even when close reports an error, and its number may already belong
  // to another file.
  fd = -1;
  if (rc != 0) return failed(Error::FromErrno("close", tmp));
  if (int e = WriteFaultAt(WriteStep::kRename, path); e != 0) return failed(Error::Path("rename " + tmp, path, e));
  // The ".new" file lies in the same folder as path, hence on the same file system, where rename
  // replaces the old file in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = Error::Path("rename " + tmp, path, errno);
    return failed(e);
  }
  return {};
}

}  // namespace fleet

#include "fleet/endpoint.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "fleet/identity.h"
#include "fleet/read.h"
#include "fleet/team.h"
#include "fleet/token.h"
#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "platform/unicode.h"
#include "store/lock.h"
#include "store/machine.h"

namespace fleet {
namespace json = platform::json;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr json::FieldSpec<Endpoint> kEndpointFields[] = {
    json::Field<&Endpoint::Team>("team"),
    json::Field<&Endpoint::ID>("id"),
    json::Field<&Endpoint::Name>("name"),
    json::Field<&Endpoint::Pub>("pub"),
    json::Field<&Endpoint::Priv>("priv"),
    json::Field<&Endpoint::Dest>("dest"),
    durationField<&Endpoint::Every>("every"),
    store::TimeField<&Endpoint::Joined>("joined"),
    json::Field<&Endpoint::Seq>("seq"),
    json::Field<&Endpoint::Prev>("prev"),
};

// One place a machine file may be kept.
struct Place {
  std::string dir;
  std::string path;
  bool machine = false;  // the machine folder rather than the per-user one
};

std::vector<Place> places() {
  std::vector<Place> out;
  std::string machine = store::MachineDir();
  if (!machine.empty()) out.push_back({machine, platform::paths::Join({machine, "endpoint.json"}), true});
  if (auto dir = userDir()) out.push_back({*dir, platform::paths::Join({*dir, "endpoint.json"}), false});
  return out;
}

Result<Endpoint> parseEndpoint(const std::string& path, std::string text) {
  Endpoint ep;
  if (auto s = decodeRecord(std::move(text), ep, kEndpointFields, "Endpoint"); !s) {
    return Fail(Error::Wrap(path + " is not readable", s.error()));
  }
  return ep;
}

// The first place whose machine file can be read, with its text.
std::optional<std::pair<Place, std::string>> firstReadable() {
  for (auto& p : places()) {
    if (auto text = platform::ReadBoundedFile(p.path, kMaxKeyFile)) return std::make_pair(std::move(p), std::move(*text));
  }
  return std::nullopt;
}

Status makePlaceDir(const Place& p) {
  // The machine folder is made as the rest of the program makes it; the
  // per-user folder holds secrets and is this account's alone.
  return p.machine ? store::MkdirAll(p.dir, 0755) : makeUserDir(p.dir);
}

bool writable(const std::string& dir) { return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

Status cannotWrite(const Place& p) {
  return Fail(p.path + " cannot be written back by this account, so no line was sent");
}

// The machine file's lock, taken for the span of one load, append and save.
Result<store::Held> lockPlace(const Place& p) {
  store::Held h = store::HoldFile(platform::paths::Join({p.dir, "endpoint.lock"}), kEndpointLockWait);
  if (!h.got()) {
    return Fail("this machine's fleet identity could not be locked (another kelt may hold it), so no line was sent");
  }
  return h;
}

Status appendLine(const std::string& path, std::string_view line) {
  auto fd = platform::OpenPlain(path, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (!fd) return std::unexpected(fd.error());
  // A line cut short before (a full disk, a crash) has no newline; without
  // one of its own this line would be glued to it and lost with it.
  std::string text;
  struct stat st;
  char last = '\n';
  if (::fstat(*fd, &st) == 0 && st.st_size > 0 && ::pread(*fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    text.push_back('\n');
  }
  text.append(line);
  if (auto s = platform::WriteOnce(*fd, text, path); !s) {
    ::close(*fd);
    return s;
  }
  if (::close(*fd) != 0) return Fail(Error::FromErrno("close", path));
  return {};
}

std::string trimmed(std::string_view s) { return std::string(platform::utf8::TrimSpace(s)); }

// The machine identity id with this account's name (or number) after it,
// cut to what a machine id may hold.
std::string accountID(const std::string& id) {
  std::string who;
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) who = pw->pw_name;
  std::string out = id + "-" + who;
  if (who.empty() || !ValidMachineID(out)) out = id + "-u" + std::to_string(::geteuid());
  return out.size() > 64 ? out.substr(0, 64) : out;
}

// Signs line with key and puts the signature into it.
Status sign(Line& line, std::string_view key) {
  makeValid(line);
  auto sig = platform::ed25519::Sign(key, signable(line));
  if (!sig) return std::unexpected(sig.error());
  line.Sig = platform::Base64Encode(*sig);
  return {};
}

}  // namespace

Result<std::string> Endpoint::privateKey() const {
  auto raw = platform::Base64Decode(Priv, platform::kStdBase64);
  if (!raw) return Fail(Error::Wrap("this machine's key is not readable", Error::New("illegal base64 data")));
  if (raw->size() != platform::ed25519::kPrivateKeySize) return Fail("this machine's key is the wrong length");
  return *raw;
}

std::string endpointJSON(const Endpoint& ep) {
  json::Writer w;
  w.BeginObject();
  w.Member("team", ep.Team);
  w.Member("id", ep.ID);
  w.Member("name", ep.Name);
  w.Member("pub", ep.Pub);
  w.Member("priv", ep.Priv);
  w.Member("dest", ep.Dest);
  writeDuration(w, "every", ep.Every);
  store::WriteTime(w, "joined", ep.Joined);
  w.Member("seq", ep.Seq);
  if (!ep.Prev.empty()) w.Member("prev", ep.Prev);
  w.EndObject();
  w.Newline();
  return w.Take();
}

std::vector<std::string> EndpointPaths() {
  std::vector<std::string> out;
  for (auto& p : places()) out.push_back(std::move(p.path));
  return out;
}

Result<Endpoint> LoadEndpoint() {
  auto found = firstReadable();
  if (!found) return Fail(std::string(kNotEnrolled));
  return parseEndpoint(found->first.path, std::move(found->second));
}

bool ValidMachineID(std::string_view id) {
  if (id.empty() || id.size() > 64 || id == "manager") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Status appendSigned(Endpoint& ep, Line line) {
  auto key = ep.privateKey();
  if (!key) return std::unexpected(key.error());
  if (!ValidMachineID(ep.ID)) return Fail("this machine's id cannot name a file in the fleet folder");
  line.Format = kFormat;
  line.FormatVersion = kFormatVersion;
  line.Team = ep.Team;
  line.ID = ep.ID;
  line.Seq = ep.Seq + 1;
  line.Prev = ep.Prev;
  if (store::IsZero(line.When)) line.When = clockNow();
  if (auto s = sign(line, *key); !s) return s;
  std::string text = Marshal(line);
  text.push_back('\n');
  auto dir = Dir(ep.Dest, true);
  if (!dir) return std::unexpected(dir.error());
  if (auto s = appendLine(platform::paths::Join({*dir, ep.ID + ".jsonl"}), text); !s) return s;
  ep.Seq = line.Seq;
  ep.Prev = line.Sig;
  return {};
}

Result<Endpoint> Enroll(std::string_view token, std::string_view folder, std::string_view name, Duration every,
                        std::string_view id) {
  auto parts = ParseToken(token);
  if (!parts) return std::unexpected(parts.error());
  std::string shared = trimmed(folder);
  if (shared.empty()) return Fail("no folder to write receipts into. Pass --to");
  // Every later run appends from whatever folder it was started in, so the
  // folder is kept as an absolute path.
  auto abs = platform::paths::Abs(shared);
  if (!abs) return std::unexpected(abs.error());
  shared = *abs;
  auto team = ReadTeamPublic(shared);
  if (!team) return std::unexpected(team.error());
  if (auto key = TrustedTeamKey(*team, shared, nullptr); !key) return std::unexpected(key.error());

  std::string machine_name = trimmed(name);
  if (machine_name.empty()) machine_name = HostName();
  if (machine_name.empty()) machine_name = "unnamed machine";
  std::string machine_id = trimmed(id);
  const bool derived = machine_id.empty();
  if (derived) machine_id = Fingerprint();
  if (!ValidMachineID(machine_id)) {
    return Fail("a machine id is 1 to 64 letters, digits, \".\", \"_\" or \"-\" (and not \"manager\"), not " +
                platform::Quote(machine_id));
  }
  if (every.nanos <= 0) every.nanos = 24 * kHour;

  // The machine file this account reads is the one it enrols in: the first
  // that can be read, else the first place that can be made and written.
  std::optional<Place> place;
  std::optional<Endpoint> current;
  if (auto found = firstReadable()) {
    place = found->first;
  } else {
    for (auto& p : places()) {
      if (makePlaceDir(p) && writable(p.dir)) {
        place = p;
        break;
      }
    }
  }
  if (!place) return Fail("nowhere to write this machine's identity");
  if (auto s = makePlaceDir(*place); !s) return std::unexpected(s.error());
  auto held = lockPlace(*place);
  if (!held) return std::unexpected(held.error());
  if (!writable(place->dir)) return Fail("cannot write " + place->path);
  if (auto text = platform::ReadBoundedFile(place->path, kMaxKeyFile)) {
    if (auto ep = parseEndpoint(place->path, std::move(*text))) current = std::move(*ep);
  }
  if (derived) {
    if (current && current->Team == team->ID && current->Dest == shared) {
      // Enrolled before under the id derived then: the same enrolment.
      machine_id = current->ID;
    } else if (!place->machine) {
      // One machine identity, several accounts: each account that keeps its
      // own machine file is a machine of its own to the fleet, or the
      // newest enrolment's key would make the others' lines read as forged.
      machine_id = accountID(machine_id);
    }
  }

  if (current && current->Team == team->ID && current->ID == machine_id && current->Dest == shared) {
    current->Name = machine_name;
    current->Every = every;
    if (auto s = writeFilePrivate(place->path, endpointJSON(*current)); !s) return std::unexpected(s.error());
    return *current;
  }

  // One id belongs to one enrolment: a file of that id that another account
  // keeps is that account's chain, which a second key would break.
  if (auto dir = Dir(shared, false)) {
    struct stat st;
    const std::string file = platform::paths::Join({*dir, machine_id + ".jsonl"});
    if (::lstat(file.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
      return Fail("the machine id " + platform::Quote(machine_id) +
                  " is already enrolled in this fleet by another account, and one id belongs to one enrolment. "
                  "Give this one its own with --id");
    }
  }

  auto priv = platform::ed25519::NewPrivateKey();
  if (!priv) return std::unexpected(priv.error());
  Endpoint ep;
  ep.Team = team->ID;
  ep.ID = machine_id;
  ep.Name = machine_name;
  ep.Pub = platform::Base64Encode(std::string_view(*priv).substr(platform::ed25519::kSeedSize));
  ep.Priv = platform::Base64Encode(*priv);
  ep.Dest = shared;
  ep.Every = every;
  ep.Joined = clockNow();

  Line line;
  line.Kind = kEnroll;
  line.Name = ep.Name;
  line.When = ep.Joined;
  line.Key = ep.Pub;
  line.Join = joinProof(parts->id, parts->secret, ep.ID, ep.Pub);
  line.Every = ep.Every;
  if (auto s = appendSigned(ep, std::move(line)); !s) return std::unexpected(s.error());
  if (auto s = writeFilePrivate(place->path, endpointJSON(ep)); !s) return std::unexpected(s.error());
  return ep;
}

namespace {

// The machine file read again under its lock (a run that held it before
// has moved the chain on), with the lock, in a place this account can
// write it back to.
struct LockedEndpoint {
  Place place;
  store::Held held;
  Endpoint ep;
  // The last lines of the machine's own line file that carry its id, as
  // read (their signatures not yet checked).
  std::vector<Line> tail;
  // Lines of the tail past the chain the machine file held, which ep now
  // counts; the machine file is behind until it is saved.
  std::vector<Line> caught;
};

// How much of the end of the machine's own line file is read back for
// lines it sent and did not count: far more than one send appends.
constexpr int64_t kTailRead = int64_t{1} << 20;

// The lines with ep's id at the end of its line file, in file order.
std::vector<Line> ownTail(const Endpoint& ep) {
  std::vector<Line> out;
  auto dir = Dir(ep.Dest, false);
  if (!dir || !ValidMachineID(ep.ID)) return out;
  auto file = platform::PlainFile::Open(platform::paths::Join({*dir, ep.ID + ".jsonl"}));
  if (!file) return out;
  auto size = file->Size();
  if (!size) return out;
  const int64_t from = std::max<int64_t>(0, *size - kTailRead);
  std::string tail(static_cast<size_t>(*size - from), '\0');
  const ssize_t n = ::pread(file->fd(), tail.data(), tail.size(), from);
  if (n < 0) return out;
  tail.resize(static_cast<size_t>(n));
  std::string_view rest = tail;
  // A read from the middle of the file starts inside a line.
  if (from > 0) rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view one = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (auto line = ParseLine(std::string(one)); line && line->ID == ep.ID) out.push_back(std::move(*line));
  }
  return out;
}

// Whether line carries ep's own signature: nothing another account wrote
// into the fleet folder may move the chain or stop a line going out.
bool signedBy(const Endpoint& ep, const Line& line) {
  auto pub = platform::Base64Decode(ep.Pub, platform::kStdBase64);
  return pub && verify(*pub, signable(line), line.Sig);
}

// The lines of tail that chain on from ep's last one: a run that ended
// after appending them and before saving the machine file back.
std::vector<Line> sentPast(const Endpoint& ep, const std::vector<Line>& tail) {
  std::vector<Line> out;
  int64_t seq = ep.Seq;
  std::string prev = ep.Prev;
  for (const Line& line : tail) {
    if (line.Seq != seq + 1 || line.Prev != prev || !signedBy(ep, line)) continue;
    seq = line.Seq;
    prev = line.Sig;
    out.push_back(line);
  }
  return out;
}

Result<LockedEndpoint> lockEndpoint() {
  auto found = firstReadable();
  if (!found) return Fail(std::string(kNotEnrolled));
  LockedEndpoint l{found->first, {}, {}, {}, {}};
  auto held = lockPlace(l.place);
  if (!held) return std::unexpected(held.error());
  l.held = std::move(*held);
  // Read again under the lock: a run that held it before has moved the
  // chain on.
  auto text = platform::ReadBoundedFile(l.place.path, kMaxKeyFile);
  if (!text) return Fail(std::string(kNotEnrolled));
  auto ep = parseEndpoint(l.place.path, std::move(*text));
  if (!ep) return std::unexpected(ep.error());
  l.ep = std::move(*ep);
  // A machine file that cannot be saved again would leave the next run at
  // the same number; better no line than a chain that reads as tampered.
  if (!writable(l.place.dir)) return std::unexpected(cannotWrite(l.place).error());
  l.tail = ownTail(l.ep);
  l.caught = sentPast(l.ep, l.tail);
  if (!l.caught.empty()) {
    l.ep.Seq = l.caught.back().Seq;
    l.ep.Prev = l.caught.back().Sig;
  }
  return l;
}

}  // namespace

Status Report(const std::string& watched, const std::string& verdict, int64_t files,
              const std::vector<Finding>& gained, const std::vector<Finding>& denied, const std::string& tool,
              int64_t exit) {
  auto l = lockEndpoint();
  if (!l) return std::unexpected(l.error());
  Line line;
  line.Kind = kRun;
  line.Name = l->ep.Name;
  line.Every = l->ep.Every;
  line.Run = RunBody{watched, verdict, files, gained, denied, tool, exit};
  if (auto s = appendSigned(l->ep, std::move(line)); !s) {
    if (!l->caught.empty()) (void)writeFilePrivate(l->place.path, endpointJSON(l->ep));
    return s;
  }
  return writeFilePrivate(l->place.path, endpointJSON(l->ep));
}

namespace {

std::string queuePath(const Place& p) { return platform::paths::Join({p.dir, "endpoint.queue"}); }

// The largest queue read: kMaxQueued lines with room to spare.
constexpr size_t kMaxQueueFile = size_t{64} << 20;

std::vector<Line> readQueue(const Place& p) {
  std::vector<Line> out;
  auto text = platform::ReadPlainFile(queuePath(p), kMaxQueueFile);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view one = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A line cut short by a crash does not parse and is dropped.
    if (auto line = ParseLine(std::string(one)); line && line->Kind == kRun && line->Run) out.push_back(std::move(*line));
  }
  return out;
}

Status writeQueue(const Place& p, const std::vector<Line>& lines) {
  if (lines.empty()) {
    if (::unlink(queuePath(p).c_str()) != 0 && errno != ENOENT) return Fail(Error::FromErrno("remove", queuePath(p)));
    return {};
  }
  std::string text;
  for (const Line& l : lines) {
    text += Marshal(l);
    text.push_back('\n');
  }
  return writeFilePrivate(queuePath(p), text);
}

// Keeps the queue within kMaxQueued: the oldest quiet runs go first, then
// the oldest of the rest.
void trimQueue(std::vector<Line>& lines) {
  for (auto it = lines.begin(); lines.size() > kMaxQueued && it != lines.end();) {
    it = it->Run->Verdict == "quiet" ? lines.erase(it) : it + 1;
  }
  if (lines.size() > kMaxQueued) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(kMaxQueued));
}

}  // namespace

Status Queue(const RunBody& run) {
  auto l = lockEndpoint();
  if (!l) return std::unexpected(l.error());
  std::vector<Line> lines = readQueue(l->place);
  Line line;
  line.Kind = kRun;
  // Dated when the run answered, not when the line finally goes out.
  line.When = clockNow();
  line.Run = run;
  lines.push_back(std::move(line));
  trimQueue(lines);
  return writeQueue(l->place, lines);
}

Result<int64_t> SendQueued() {
  auto l = lockEndpoint();
  if (!l) return std::unexpected(l.error());
  const Place& place = l->place;
  Endpoint* ep = &l->ep;
  std::vector<Line> lines = readQueue(place);
  // Lines that went out before a run ended, the machine file or the queue
  // not yet saved: they are not sent again.
  const size_t waiting = lines.size();
  std::erase_if(lines, [&](const Line& q) {
    return std::any_of(l->tail.begin(), l->tail.end(), [&](const Line& out) {
      return out.Kind == kRun && out.When == q.When && out.Run == q.Run && signedBy(*ep, out);
    });
  });
  const bool dropped = lines.size() != waiting;
  int64_t sent = 0;
  Status failed;
  for (Line& queued : lines) {
    Line line;
    line.Kind = kRun;
    line.Name = ep->Name;
    line.Every = ep->Every;
    line.When = queued.When;
    line.Run = queued.Run;
    if (auto s = appendSigned(*ep, std::move(line)); !s) {
      failed = s;
      break;
    }
    ++sent;
  }
  if (sent > 0 || dropped || !l->caught.empty()) {
    // The chain has moved on: the machine file first, so a line is never
    // signed twice under one number, then what is left waiting.
    if (auto s = writeFilePrivate(place.path, endpointJSON(*ep)); !s) return std::unexpected(s.error());
    lines.erase(lines.begin(), lines.begin() + sent);
    if (auto s = writeQueue(place, lines); !s) return std::unexpected(s.error());
  }
  if (!failed) return std::unexpected(failed.error());
  return sent;
}

Status Manage(const std::string& folder, const Team& team, std::string_view kind, std::string_view target,
              std::string_view by, std::string_view note, int64_t about) {
  if (kind != kRevoke && kind != kAck) return Fail("only a revoke or an ack goes in the manager's file");
  auto key = team.privateKey();
  if (!key) return std::unexpected(key.error());
  auto dir = Dir(folder, true);
  if (!dir) return std::unexpected(dir.error());
  Line line;
  line.Format = kFormat;
  line.FormatVersion = kFormatVersion;
  line.Kind = kind;
  line.Team = team.ID;
  line.ID = team.ID;
  line.When = clockNow();
  line.Target = trimmed(target);
  line.By = trimmed(by);
  line.Note = trimmed(note);
  // A retirement covers no runs.
  line.About = kind == kAck ? about : 0;
  if (auto s = sign(line, *key); !s) return s;
  std::string text = Marshal(line);
  text.push_back('\n');
  return appendLine(platform::paths::Join({*dir, "manager.jsonl"}), text);
}

}  // namespace fleet

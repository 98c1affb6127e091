/*
 * Reads the shared folder of an enrolled fleet and judges each machine in it. Read settles which
 * team key to use before it looks at any line, then collects the manager's revocations and
 * acknowledgements, then replays each machine file through readMachine. Only after all files are
 * read can it decide who used a single-machine token first, so invitations are finished in a
 * second pass, along with retirement, acknowledgement and silence. Lines count only when their
 * signature fits; in a machine file, the ones turned away leave a note on that machine.
 */
#include "fleet/read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace fleet {
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Time;
using platform::ed25519::Verifier;

namespace {

// Line lengths: a machine file's run line carries the run's findings, the
// manager's lines carry only a note.
constexpr size_t kMachineLineLimit = 8 << 20;
constexpr size_t kManagerLineLimit = 1 << 20;
constexpr size_t kFirstBuffer = 64 << 10;

// Reads a file line by line with a buffer that starts small and grows to
// the limit; a line that does not fit (with its newline) in the limit, or
// a failed read, ends the reading with failed() set.
class lineReader {
 public:
  lineReader(int fd, size_t limit) : fd_(fd), limit_(limit), buf_(std::min(kFirstBuffer, limit)) {}

  // The next line without its newline; false at the end or on failure.
  bool Next(std::string_view* line) {
    // The line handed out points into buf_, which the next call may shift or reallocate. Both
    // readers copy it into a string for ParseLine before they go on.
    for (;;) {
      if (const void* nl = std::memchr(buf_.data() + begin_, '\n', end_ - begin_)) {
        size_t at = static_cast<const char*>(nl) - buf_.data();
        *line = std::string_view(buf_.data() + begin_, at - begin_);
        begin_ = at + 1;
        return true;
      }
      if (eof_) {
        // A last line without a newline is still handed out; a file that ends in a newline gives
        // no extra empty line.
        if (begin_ == end_) return false;
        *line = std::string_view(buf_.data() + begin_, end_ - begin_);
        begin_ = end_;
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool failed() const { return failed_; }

 private:
  bool fill() {
    // Moving the unfinished line to the front frees the space of lines already handed out, so the
    // buffer grows only when a single line fills it.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buf_.size()) {
      // The buffer is full, holds no newline and may not grow. With a limit of 8 MiB, the longest
      // line that passes is one byte shorter, as its newline needs room too.
      if (buf_.size() >= limit_) {
        failed_ = true;
        return false;
      }
      buf_.resize(std::min(buf_.size() * 2, limit_));
    }
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failed_ = true;
      return false;
    }
    // Still returns true, so that Next goes round once more and hands out what is left in the
    // buffer.
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
    return true;
  }

  int fd_;
  size_t limit_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false, failed_ = false;
};

// A regular file opened for reading, never through a link and never
// blocking on a pipe; -1 for anything else.
int openPlain(const std::string& path) {
  auto fd = platform::OpenPlain(path, O_RDONLY);
  return fd ? *fd : -1;
}

// Owns one descriptor and accepts -1 for a failed open. A copy would close the same descriptor
// twice.
struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Checks the signature against the line serialised again by signable, not the raw text, so spacing
// or key order in the file does not matter. A signature that is not base64 counts as a mismatch.
bool verifyLine(const Verifier& v, const Line& l) {
  auto sig = platform::Base64Decode(l.Sig, platform::kStdBase64);
  return sig && v.Verify(signable(l), *sig);
}

// The notes of one machine, the first kMaxNotes kept and the rest counted.
class notes {
 public:
  explicit notes(std::vector<std::string>* out) : out_(out) {}
  template <class... Args>
  void add(fmt::format_string<Args...> f, Args&&... args) {
    if (out_->size() < kMaxNotes) {
      out_->push_back(fmt::format(f, std::forward<Args>(args)...));
    } else {
      ++more_;
    }
  }
  // Call once, after the last add. The summary comes on top of the cap: 3 notes over it give one
  // closing note, "and 3 more notes like these".
  void finish() {
    if (more_ > 0) out_->push_back(fmt::format("and {} more notes like these", more_));
  }

 private:
  std::vector<std::string>* out_;
  size_t more_ = 0;
};

// Lower ranks are listed first. The first match decides, so a machine that is both dark and has
// denied findings ranks 0, and a retired one goes last whatever else it shows.
int rank(const Machine& m) {
  if (m.Retired) return 5;
  if (!m.Denied.empty()) return 0;
  if (!m.Gained.empty()) return 1;
  if (!m.Broken.empty()) return 2;
  if (m.Dark) return 3;
  return 4;
}

}  // namespace

bool verify(std::string_view public_key, std::string_view data, std::string_view sig_text) {
  auto sig = platform::Base64Decode(sig_text, platform::kStdBase64);
  return sig && platform::ed25519::Verify(public_key, data, *sig);
}

// A later revocation of the same target replaces an earlier one, while acknowledgements keep the
// highest About: 3, then 7, then 5 leaves 7. Unfit lines are skipped without a note, and a file
// that cannot be opened gives an empty result.
managerLines readManager(const std::string& fleet_dir, std::string_view team_key, std::string_view team_id) {
  managerLines out;
  fdCloser f{openPlain(platform::paths::Join({fleet_dir, "manager.jsonl"}))};
  if (f.fd < 0) return out;
  const Verifier key(team_key);
  lineReader r(f.fd, kManagerLineLimit);
  std::string_view raw;
  while (r.Next(&raw)) {
    std::string_view t = platform::utf8::TrimSpace(raw);
    if (t.empty()) continue;
    auto l = ParseLine(std::string(t));
    if (!l || l->Format != kFormat || l->Team != team_id || l->Target.empty() || !verifyLine(key, *l)) continue;
    managerLine kept{l->When, l->By, l->About};
    if (l->Kind == kRevoke) {
      out.revokes[l->Target] = std::move(kept);
    } else if (l->Kind == kAck) {
      auto it = out.acks.find(l->Target);
      if (it == out.acks.end()) {
        out.acks.emplace(l->Target, std::move(kept));
      } else if (it->second.About < kept.About) {
        it->second = std::move(kept);
      }
    }
  }
  return out;
}

machineFile readMachine(const std::string& path, std::string_view team_id, const TokenList& tokens,
                        const Time& now) {
  machineFile out;
  Machine& m = out.machine;
  fdCloser f{openPlain(path)};
  if (f.fd < 0) return out;
  notes note(&m.Broken);
  std::optional<Verifier> current;
  std::string current_key;
  // Counting starts at 1, and prev is empty because the first line has none before it. Lines
  // rejected below leave both untouched, so the next accepted line also shows the gap.
  int64_t expected = 1;
  std::string prev;
  std::set<std::string> tools;

  lineReader r(f.fd, kMachineLineLimit);
  std::string_view raw;
  size_t line_no = 0;
  while (r.Next(&raw)) {
    ++line_no;
    std::string_view t = platform::utf8::TrimSpace(raw);
    if (t.empty()) continue;
    auto parsed = ParseLine(std::string(t));
    if (!parsed) {
      note.add("a line in this machine's file is not readable");
      continue;
    }
    Line& l = *parsed;
    if (l.Format != kFormat || l.FormatVersion > kFormatVersion) {
      note.add("a line was written by a newer kelt ({} v{}) and was not read", l.Format, l.FormatVersion);
      continue;
    }
    if (l.Team != team_id) {
      note.add("a line belongs to a different fleet and was not counted");
      continue;
    }
    const bool enrol = l.Kind == kEnroll;
    std::optional<Verifier> offered;
    std::string offered_key;
    if (enrol) {
      auto key = platform::Base64Decode(l.Key, platform::kStdBase64);
      if (key && key->size() == platform::ed25519::kPublicKeySize) offered.emplace(*key);
      if (!offered || !offered->usable()) {
        note.add("the enrolment line carries no usable key");
        continue;
      }
      offered_key = std::move(*key);
    } else if (!current) {
      note.add("a line arrived before this machine ever enrolled");
      continue;
    }
    // An enrolment proves itself under the key it brings before it may
    // change anything, so a forged one cannot re-key or rename a machine.
    if (!verifyLine(enrol ? *offered : *current, l)) {
      note.add("line {} does not match this machine's key", l.Seq);
      continue;
    }
    if (enrol) {
      if (current && offered_key != current_key) note.add("this machine enrolled again with a different key");
      current = std::move(offered);
      current_key = std::move(offered_key);
      m.ID = l.ID;
      m.Name = l.Name;
      m.Enrolled = l.When;
      m.Every = l.Every;
      if (tokens) {
        const Token* by = checkJoin(l.Join, l.ID, l.Key, *tokens, l.When, now);
        m.Invited = by != nullptr;
        // Overwritten by each accepted enrolment, so it describes the last one. The file index is
        // 0 until Read fills it in.
        out.latest = enrolAt{l.When, 0, line_no};
        out.once_token = by != nullptr && by->Once ? by->ID : "";
        if (!out.once_token.empty()) {
          auto [it, fresh] = out.once_uses.try_emplace(out.once_token, out.latest);
          if (!fresh && out.latest < it->second) it->second = out.latest;
        }
      }
    }
    if (l.Seq > expected) {
      note.add("lines {} to {} are missing", expected, l.Seq - 1);
    } else if (l.Seq < expected) {
      note.add("line {} was written twice", l.Seq);
    } else if (l.Prev != prev) {
      note.add("line {} does not follow the line before it", l.Seq);
    }
    prev = l.Sig;
    expected = addSaturating(l.Seq, 1);
    if (!l.Name.empty()) m.Name = l.Name;
    if (l.Every.nanos > 0) m.Every = l.Every;
    // Verdict and findings are replaced, not added up, so they are those of the last accepted run
    // in the file.
    if (l.Kind == kRun && l.Run) {
      ++m.Runs;
      m.LastSeen = l.When;
      m.Verdict = std::move(l.Run->Verdict);
      m.Watched = std::move(l.Run->Watched);
      m.Gained = std::move(l.Run->Gained);
      m.Denied = std::move(l.Run->Denied);
      if (!l.Run->Tool.empty() && tools.size() < kMaxTools) tools.insert(std::move(l.Run->Tool));
    }
  }
  if (r.failed()) note.add("this machine's file could not be read to the end");
  note.finish();
  // Without an accepted enrolment that carries an ID, Read leaves the file out.
  out.listed = !m.ID.empty();
  m.Tools.assign(tools.begin(), tools.end());
  return out;
}

// After a report a machine may be silent for two intervals and an hour: 3 hours when Every is 1
// hour, 49 hours for the default of 24. Silence equal to the window is not yet dark, and a date in
// the future gives a negative silence, so it is not dark either.
void settle(Machine& m, const Time& now) {
  if (m.Every.nanos <= 0) m.Every.nanos = 24 * kHour;
  m.Dark = false;
  m.Silent = Duration{};
  int64_t silent = 0, window = 0;
  if (!store::IsZero(m.LastSeen)) {
    silent = subSaturating(now.unix_nanos, m.LastSeen.unix_nanos);
    window = addSaturating(addSaturating(m.Every.nanos, m.Every.nanos), kHour);
  } else if (!store::IsZero(m.Enrolled)) {
    // One window, not two, for the first report.
    silent = subSaturating(now.unix_nanos, m.Enrolled.unix_nanos);
    window = addSaturating(m.Every.nanos, kHour);
  } else {
    return;
  }
  if (silent > window) {
    m.Dark = true;
    m.Silent.nanos = silent;
  }
}

Result<Fleet> Read(const std::string& folder, const TokenList& tokens, const Time& now, const Team* own) {
  auto team = ReadTeamPublic(folder);
  if (!team) return std::unexpected(team.error());
  auto key = TrustedTeamKey(*team, folder, own);
  if (!key) return std::unexpected(key.error());
  auto dir = Dir(folder, false);
  if (!dir) return std::unexpected(dir.error());

  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir->c_str()), &::closedir);
    if (!d) return Fail(Error::FromErrno("open", *dir));
    // readdir returns null both at the end and on an error, so only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
      std::string_view name = e->d_name;
      if (name.ends_with(".jsonl") && name != "manager.jsonl") names.emplace_back(name);
    }
    if (errno != 0) return Fail(Error::FromErrno("readdirent", *dir));
  }
  // Directory order is arbitrary. Sorting fixes the file indexes used below and the order of
  // machines of equal rank.
  std::sort(names.begin(), names.end());

  managerLines manager = readManager(*dir, *key, team->ID);
  std::vector<machineFile> files;
  std::map<std::string, enrolAt> earliest;  // of each single-machine token
  for (size_t i = 0; i < names.size(); ++i) {
    machineFile mf = readMachine(platform::paths::Join({*dir, names[i]}), team->ID, tokens, now);
    // Both this and the token uses take the index in names, as they are compared with each other
    // in the second pass.
    mf.latest.file = i;
    for (auto& [token, at] : mf.once_uses) {
      at.file = i;
      auto [it, fresh] = earliest.try_emplace(token, at);
      if (!fresh && at < it->second) it->second = at;
    }
    if (mf.listed) files.push_back(std::move(mf));
  }

  Fleet fleet;
  fleet.Team = *team;
  fleet.Read = now;
  for (auto& mf : files) {
    Machine& m = mf.machine;
    // A single-machine token invites the first machine that used it.
    if (m.Invited && !mf.once_token.empty()) m.Invited = earliest.at(mf.once_token) == mf.latest;
    if (auto r = manager.revokes.find(m.ID); r != manager.revokes.end()) {
      m.Retired = true;
      m.RetiredBy = r->second.By;
      m.RetiredAt = r->second.When;
      if (!store::IsZero(m.LastSeen) && m.LastSeen.unix_nanos > m.RetiredAt.unix_nanos) m.AfterDeath = true;
    }
    // An acknowledgement covers the runs up to its About: one for 12 holds while Runs is 12 and
    // lapses with the 13th.
    if (auto a = manager.acks.find(m.ID); a != manager.acks.end() && a->second.About >= m.Runs) {
      m.Acked = true;
      m.AckedBy = a->second.By;
      m.AckedAt = a->second.When;
    }
    settle(m, now);
    fleet.Machines.push_back(std::move(m));
  }
  std::stable_sort(fleet.Machines.begin(), fleet.Machines.end(),
                   [](const Machine& a, const Machine& b) { return rank(a) < rank(b); });
  // Retired machines are in no total. One that is not dark but has no runs counts as enrolled and
  // as neither dark nor reporting, so those two need not add up to Enrolled.
  for (const Machine& m : fleet.Machines) {
    if (m.Retired) continue;
    ++fleet.Enrolled;
    if (m.Dark) {
      ++fleet.Dark;
    } else if (m.Runs > 0) {
      ++fleet.Reporting;
    }
    if (!m.Gained.empty() || !m.Denied.empty()) ++fleet.Gained;
  }
  return fleet;
}

}  // namespace fleet

#include "store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <set>

#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "store/machine.h"
#include "store/owner.h"
#include "store/recordfile.h"

namespace store {
namespace json = platform::json;
namespace paths = platform::paths;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::Time;

namespace {

constexpr size_t kMaxName = 60;

std::string hexOf(const std::string& abs) { return platform::Sha256Hex(abs); }

std::string join(const std::string& dir, std::string_view name) { return paths::Join({dir, name}); }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder this account may keep a record in: a real folder (no link), owned
// by this account. Others lose every right to it, and its parent loses the
// write bits of others, so nobody else can swap or plant files in it.
bool secureRecordDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) return false;
  std::string parent = paths::Dir(dir);
  struct stat pst;
  if (::lstat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return false;
  if (pst.st_uid != ::geteuid()) return false;
  if ((pst.st_mode & 022) != 0 && ::chmod(parent.c_str(), pst.st_mode & 07755) != 0) return false;
  return true;
}

// Makes a record folder and the folder that holds it (".kelt" or
// "records"), never through a link: a planted link there would have the
// record made, and then written, wherever it points. What lies above is
// made as MkdirAll makes it.
Status makeRecordDirs(const std::string& dir, unsigned perm) {
  const std::string clean = paths::Clean(dir);
  const std::string parent = paths::Dir(clean);
  if (auto s = MkdirAll(paths::Dir(parent), perm); !s) return s;
  for (const std::string& p : {parent, clean}) {
    if (::mkdir(p.c_str(), perm) != 0 && errno != EEXIST) return platform::Fail(Error::FromErrno("mkdir", p));
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return platform::Fail(Error::FromErrno("mkdir", p));
    if (S_ISLNK(st.st_mode)) return platform::Fail(linkSentence(p));
    if (!S_ISDIR(st.st_mode)) return platform::Fail(Error::Path("mkdir", p, ENOTDIR));
  }
  return {};
}

// Opens path for writing, creating it with perm; a stale probe of the same
// name (left by a run that died, or made read-only) is removed and the
// creation tried once more, so it cannot make a folder look unwritable.
bool probe(const std::string& dir, std::string_view name, unsigned perm) {
  std::string p = join(dir, name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm);
    if (fd >= 0) {
      struct stat st;
      bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      ::close(fd);
      ::unlink(p.c_str());
      if (regular) return true;
      continue;
    }
    if (!exists(p) || ::unlink(p.c_str()) != 0) return false;
  }
  return false;
}

std::string runFile(int64_t height) { return fmt::format("run-{:04d}.json", height); }
std::string sealFile(int64_t height) { return fmt::format("seal-{:04d}.json", height); }

Status readRun(const json::Value& v, Run& r, json::Where& w) {
  static constexpr json::FieldSpec<Run> fields[] = {
      json::Field<&Run::Height>("height"), TimeField<&Run::When>("when"),
      json::Field<&Run::Target>("target"), json::Field<&Run::File>("file"),
      json::Field<&Run::Seal>("seal"),     json::Field<&Run::Files>("files"),
  };
  return json::ReadObject(v, r, fields, "Run", w);
}

}  // namespace

// Found by argument-dependent lookup when a list of runs is read.
Status Read(const json::Value& v, Run& r, json::Where& w) { return readRun(v, r, w); }

namespace {

Status readHistory(const json::Value& v, History& h, json::Where& w) {
  static constexpr json::FieldSpec<History> fields[] = {
      json::Field<&History::Target>("target"),
      json::Field<&History::Runs>("runs"),
  };
  return json::ReadObject(v, h, fields, "History", w);
}

Status readAnswerObj(const json::Value& v, Answer& a, json::Where& w) {
  static constexpr json::FieldSpec<Answer> fields[] = {
      TimeField<&Answer::When>("when"),
      json::Field<&Answer::Height>("height"),
      json::Field<&Answer::Accepted>("accepted"),
      TimeField<&Answer::Scheduled>("scheduled"),
  };
  return json::ReadObject(v, a, fields, "answer", w);
}

std::string encodeAnswer(const Answer& a) {
  json::Writer w;
  w.BeginObject();
  WriteTime(w, "when", a.When);
  w.Member("height", a.Height);
  if (a.Accepted != 0) w.Member("accepted", a.Accepted);
  WriteTime(w, "scheduled", a.Scheduled);
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

Status writeAnswer(const std::string& dir, const Answer& a) {
  return WriteRecordFile(dir, "last-answer.json", encodeAnswer(a), 0644);
}

// Run files and the lock of the machine record are its owner's alone;
// everything else there may be read by every account.
unsigned runMode(const std::string& dir) { return underSystemRecords(dir) ? 0600 : 0644; }

// A file name a history may give for a run: a plain name in the record
// folder, so an edited history cannot point a run anywhere else.
bool plainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The height in a "run-%04d.json" name, or 0.
int64_t heightOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".json")) return 0;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 5);
  if (digits.size() < 4 || digits.size() > 18) return 0;
  int64_t h = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    h = h * 10 + (c - '0');
  }
  return h;
}

// One file of the record's "seals" folder: its name and, when it reads and
// decodes, its seal.
struct LedgerFile {
  std::string name;
  std::optional<store::Seal> seal;
  // Below the checkpoint: found by name and not read.
  bool below = false;
};

// The ".json" files of the seals folder in name order. A linked or
// unreadable folder is an error; a file that does not read or decode is
// listed without its seal (it is damage, told by Damage).
Result<std::vector<LedgerFile>> readLedger(const std::string& dir, int64_t from = 0) {
  std::vector<LedgerFile> out;
  switch (RecordFileKind(dir, "seals")) {
    case FileKind::kMissing:
      return out;
    case FileKind::kFolder:
      break;
    case FileKind::kLink:
      return platform::Fail(linkSentence(join(dir, "seals")));
    default:
      return platform::Fail(join(dir, "seals") + " is not a folder");
  }
  for (const std::string& n : RecordFolderNames(dir, "seals")) {
    if (!n.ends_with(".json")) continue;
    if (const int64_t h = heightOf(n, "seal-"); h > 0 && h < from) {
      out.push_back(LedgerFile{n, std::nullopt, true});
      continue;
    }
    const std::string rel = "seals/" + n;
    if (RecordFileKind(dir, rel) == FileKind::kFolder) continue;
    LedgerFile f{n, std::nullopt, false};
    if (auto text = ReadRecordFile(dir, rel)) {
      if (auto seal = store::DecodeSeal(std::move(*text))) f.seal = std::move(*seal);
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<store::Seal> goodSeals(const std::vector<LedgerFile>& files) {
  std::vector<store::Seal> out;
  for (const auto& f : files) {
    if (f.seal) out.push_back(*f.seal);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const store::Seal& a, const store::Seal& b) { return a.Height < b.Height; });
  return out;
}

// Copies the beside record's tree into the machine record. Best effort: the
// first failure ends the copy. Links and special files are never followed.
void adopt(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> todo{{from, to}};
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    DIR* d = ::opendir(src.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::string s = join(src, n), t = join(dst, n);
      struct stat st;
      if (::lstat(s.c_str(), &st) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        if (::mkdir(t.c_str(), 0755) != 0 && errno != EEXIST) return;
        todo.emplace_back(s, t);
      } else if (S_ISREG(st.st_mode)) {
        auto data = platform::ReadPlainFile(s, kMaxRecordFile);
        if (!data) return;
        const bool own = n == "lock" || heightOf(n, "run-") > 0;
        if (!writeFileNoFollow(t, *data, own ? 0600 : 0644)) return;
      }
    }
  }
}

}  // namespace

Status MkdirAll(const std::string& dir, unsigned perm) {
  std::string clean = paths::Clean(dir);
  struct stat st;
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(Error::Path("mkdir", clean, ENOTDIR));
  }
  std::vector<std::string> todo;
  std::string cur = clean;
  while (!cur.empty() && cur != "/" && cur != ".") {
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::Path("mkdir", cur, ENOTDIR));
      break;
    }
    todo.push_back(cur);
    cur = paths::Dir(cur);
  }
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    if (::mkdir(it->c_str(), perm) != 0 && errno != EEXIST) {
      return std::unexpected(Error::FromErrno("mkdir", *it));
    }
  }
  return {};
}

Time ZeroTime() { return Time{INT64_MIN, 0}; }
bool IsZero(const Time& t) { return t.unix_nanos == INT64_MIN; }

void WriteTime(json::Writer& w, std::string_view key, const Time& t) {
  w.Key(key);
  if (IsZero(t)) {
    w.String(kZeroTimeText);
  } else {
    w.String(platform::FormatRFC3339Nano(t));
  }
}

Status ReadTime(const json::Value& v, Time& out, json::Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != json::Kind::kString) return std::unexpected(json::TypeError(v, "Time", w));
  std::string scratch;
  std::string_view s = v.StringView(&scratch);
  if (s == kZeroTimeText) {
    out = ZeroTime();
    return {};
  }
  auto t = platform::ParseRFC3339(s);
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

bool mkdirAll(const std::string& dir, unsigned perm) { return MkdirAll(dir, perm).has_value(); }

Status writeFileNoFollow(const std::string& path, std::string_view data, unsigned perm) {
  return platform::WritePlainFile(path, data, perm);
}

std::string safeName(std::string_view base) {
  std::string out;
  for (size_t i = 0; i < base.size();) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
      out += keep ? static_cast<char>(c) : '-';
      ++i;
      continue;
    }
    size_t len = 1;
    platform::utf8::Decode(base, i, &len);
    out += '-';
    i += len;
  }
  size_t b = out.find_first_not_of("-.");
  if (b == std::string::npos) return "target";
  size_t e = out.find_last_not_of("-.");
  out = out.substr(b, e - b + 1);
  if (out.size() > kMaxName) out.resize(kMaxName);
  return out;
}

std::string absOrSelf(const std::string& target) {
  auto abs = paths::Abs(target);
  return abs ? *abs : target;
}

std::string Tag(const std::string& target) { return hexOf(absOrSelf(target)).substr(0, 8); }

namespace {

// A target's record folder in the machine's records and the one beside it.
struct recordPlaces {
  std::string machine, beside;
};

recordPlaces placesOf(const std::string& abs) {
  const std::string hex = hexOf(abs);
  const std::string name = safeName(paths::Base(abs));
  return {join(MachineRecords(), hex.substr(0, 16) + "-" + name),
          join(join(paths::Dir(abs), ".kelt"), name + "-" + hex.substr(0, 8))};
}

}  // namespace

Result<Located> Locate(const std::string& target) {
  auto absr = paths::Abs(target);
  if (!absr) return std::unexpected(absr.error());
  const std::string abs = *absr;
  const auto [machine, beside] = placesOf(abs);
  // The sentence for a record found and passed over, because this account
  // did not make it: the run says so and keeps its own record elsewhere.
  std::string passed;
  if (isDir(machine)) {
    auto why = NotOurs(machine, abs, RecordForm::kMachine);
    if (!why) return Located{machine, false};
    passed = *why;
  }

  const bool besideKept = isRegularNoFollow(join(beside, "history.json"));
  std::optional<std::string> besideWhy;
  if (besideKept) besideWhy = NotOurs(beside, abs, RecordForm::kBeside);

  if (passed.empty() && KeepsMachineRecord() && makeRecordDirs(machine, 0755) && writable(machine)) {
    // Only a record this account made is carried into the machine's: one
    // laid beside the target by anybody else would become the machine's
    // baseline.
    if (!exists(join(machine, "history.json")) && besideKept && !besideWhy) adopt(beside, machine);
    return Located{machine, false};
  }

  if (besideKept && !besideWhy && makeRecordDirs(beside, 0700) && secureRecordDir(beside)) {
    // A record this account kept here stays its record even when it can no
    // longer be written: a fresh record elsewhere would make the anchor call
    // it gone on every run. The plain run then says that nothing is recorded.
    return Located{beside, true, passed};
  }
  if (besideWhy && passed.empty()) passed = *besideWhy;

  auto homeRec = HomeRecordDir(abs);
  std::optional<std::string> homeWhy;
  // A record kept under the home folder while the parent could not be
  // written stays the record once it can be.
  if (homeRec && isRegularNoFollow(join(*homeRec, "history.json"))) {
    if (auto why = NotOurs(*homeRec, abs, RecordForm::kHome); !why) {
      if (makeRecordDirs(*homeRec, 0700)) secureRecordDir(*homeRec);
      return Located{*homeRec, false, passed};
    } else {
      homeWhy = why;
    }
  }

  if (!besideKept && makeRecordDirs(beside, 0700) && secureRecordDir(beside) && writable(beside)) {
    return Located{beside, true, passed};
  }

  if (!homeRec) return std::unexpected(Error::New("cannot write beside " + target + " and cannot find a home folder"));
  // Nowhere is left that this account may keep a record of its own in.
  if (homeWhy) return std::unexpected(Error::New(*homeWhy));
  if (auto s = makeRecordDirs(*homeRec, 0700); !s) return std::unexpected(s.error());
  secureRecordDir(*homeRec);
  return Located{*homeRec, false, passed};
}

std::optional<std::string> HomeRecordDir(const std::string& target) {
  const std::string abs = absOrSelf(target);
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return join(join(*home, ".kelt"), hexOf(abs).substr(0, 16) + "-" + safeName(paths::Base(abs)));
}

Result<std::string> MachineRecordFor(const std::string& target) {
  auto absr = paths::Abs(target);
  if (!absr) return std::unexpected(absr.error());
  const auto [machine, beside] = placesOf(*absr);
  if (auto s = makeRecordDirs(machine, 0755); !s) return std::unexpected(s.error());
  if (!exists(join(machine, "history.json")) && isRegularNoFollow(join(beside, "history.json")) &&
      !NotOurs(beside, *absr, RecordForm::kBeside)) {
    adopt(beside, machine);
  }
  return machine;
}

bool underSystemRecords(const std::string& dir) {
  auto d = paths::Abs(dir);
  auto r = paths::Abs(MachineRecords());
  if (!d || !r) return false;
  auto rel = paths::Rel(*r, *d);
  if (!rel) return false;
  return *rel != ".." && !rel->starts_with("../");
}

unsigned RecordMode(const std::string& dir) { return underSystemRecords(dir) ? 0644 : 0600; }

bool writable(const std::string& dir) { return probe(dir, ".probe", 0644); }

bool ReadOnly(const std::string& dir) {
  if (!writable(dir)) return true;
  std::string h = join(dir, "history.json");
  int fd = ::open(h.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno != ENOENT;
}

// ---- history

std::string EncodeHistory(const History& h) {
  json::Writer w;
  w.BeginObject();
  w.Member("target", h.Target);
  w.Key("runs");
  if (h.Runs.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Run& r : h.Runs) {
      w.BeginObject();
      w.Member("height", r.Height);
      WriteTime(w, "when", r.When);
      w.Member("target", r.Target);
      w.Member("file", r.File);
      w.Member("seal", r.Seal);
      w.Member("files", r.Files);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

Status DecodeHistory(std::string text, History& h) {
  auto doc = json::Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  json::Where w;
  return readHistory(doc->root(), h, w);
}

Result<History> Load(const std::string& dir, const std::string& target) {
  const std::string abs = absOrSelf(target);
  History h(abs, dir);
  auto text = ReadRecordFile(dir, "history.json", kMaxHistoryFile);
  if (!text) {
    if (text.error().IsNotExist()) return h;
    return std::unexpected(text.error());
  }
  History stored;
  if (auto s = DecodeHistory(std::move(*text), stored); !s) {
    return std::unexpected(Error::Wrap("the history file is damaged", s.error()));
  }
  if (stored.Target.empty()) stored.Target = abs;
  if (stored.Target != abs) {
    auto sa = paths::Abs(stored.Target);
    if (!sa || *sa != abs) {
      // Another target's record: what lies in the folder is its runs, not
      // something an interrupted run of this one left behind.
      History other(abs, dir);
      other.foreign_ = true;
      return other;
    }
  }
  h.Runs = std::move(stored.Runs);
  std::stable_sort(h.Runs.begin(), h.Runs.end(),
                   [](const Run& a, const Run& b) { return a.Height < b.Height; });
  return h;
}

std::optional<Run> History::Last() const {
  if (Runs.empty()) return std::nullopt;
  return Runs.back();
}

std::vector<std::string> History::Damage() const {
  std::vector<std::string> out;
  int64_t expected = 1;
  for (const Run& r : Runs) {
    // A run of missing heights is one sentence: a history that claims a
    // height of millions must not cost a sentence for each.
    if (r.Height == expected + 1) {
      out.push_back(fmt::format("run {} is gone from the record", expected));
    } else if (r.Height > expected + 1) {
      out.push_back(fmt::format("runs {} to {} are gone from the record", expected, r.Height - 1));
    }
    expected = std::max(expected, r.Height + 1);
  }
  for (const Run& r : Runs) {
    // Below the checkpoint StartAt found every run file and receipt by name.
    if (r.Height < from_) continue;
    const FileKind kind = plainName(r.File) ? RecordFileKind(dir_, r.File) : FileKind::kMissing;
    if (kind == FileKind::kLink) {
      out.push_back(fmt::format("run {} is listed but its record file is a link, which a record never holds",
                                r.Height));
    } else if (kind != FileKind::kFile) {
      out.push_back(fmt::format("run {} is listed but its record file is gone", r.Height));
    }
  }
  // A receipt is found by its id: its file is named by the seal's own
  // height, which differs from the run's when the history was started again
  // over an older ledger, and a receipt deleted and then replaced by a
  // newer one of the same name must still count as gone.
  auto ledger = readLedger(dir_, from_);
  std::set<std::string> ids;
  std::set<std::string> cut;
  // Receipts whose contents no longer fit their id: the chain check says
  // so already.
  std::set<std::string> edited;
  if (ledger) {
    for (const auto& f : *ledger) {
      if (f.below) continue;
      if (f.seal) {
        ids.insert(f.seal->ID);
        if (f.seal->computeID() != f.seal->ID) edited.insert(f.name);
      } else {
        cut.insert(f.name);
      }
    }
  }
  const bool keepsSeals =
      (ledger && !ledger->empty()) || std::any_of(Runs.begin(), Runs.end(), [](const Run& r) { return !r.Seal.empty(); });
  for (const Run& r : Runs) {
    if (r.Height < from_) continue;
    if (r.Seal.empty()) {
      if (keepsSeals) {
        out.push_back(fmt::format("run {} has no receipt, though this record keeps one for every run", r.Height));
      }
      continue;
    }
    if (ids.contains(r.Seal) || edited.contains(sealFile(r.Height))) continue;
    if (cut.contains(sealFile(r.Height))) {
      out.push_back(fmt::format("run {} is listed but its receipt is damaged", r.Height));
    } else {
      out.push_back(fmt::format("run {} is listed but its receipt is gone", r.Height));
    }
  }
  std::set<int64_t> seen;
  for (const Run& r : Runs) {
    if (!seen.insert(r.Height).second) out.push_back(fmt::format("run {} is listed twice", r.Height));
  }
  return out;
}

Result<inv::Inventory> History::LoadInventory(const Run& run) const {
  const std::string path = join(dir_, run.File);
  if (!plainName(run.File)) return platform::Fail(path + " is not a file of this record");
  auto text = ReadRecordFile(dir_, run.File);
  if (!text) return std::unexpected(text.error());
  auto inv = inv::DecodeInventory(std::move(*text));
  if (!inv) return std::unexpected(Error::Wrap(path, inv.error()));
  return inv;
}

Result<std::vector<store::Seal>> History::Seals() const {
  auto ledger = readLedger(dir_, from_);
  if (!ledger) return std::unexpected(ledger.error());
  return goodSeals(*ledger);
}

Result<std::vector<std::string>> History::ClearLeftovers() {
  std::vector<std::string> cleared;
  if (foreign_) return cleared;
  const auto remove = [&](const std::string& rel) -> Status {
    if (auto s = RemoveRecordFile(dir_, rel); !s) return s;
    cleared.push_back(rel);
    return {};
  };
  const int64_t top = Runs.empty() ? 0 : Runs.back().Height;
  const auto ours = [](std::string_view n) {
    return n == "history.json" || n == "last-answer.json" || heightOf(n, "run-") > 0;
  };
  for (const std::string& n : RecordFolderNames(dir_, "")) {
    std::string_view v = n;
    if (v.ends_with(kAsideSuffix) && ours(v.substr(0, v.size() - kAsideSuffix.size()))) {
      if (auto s = remove(n); !s) return std::unexpected(s.error());
    } else if (heightOf(v, "run-") > top && RecordFileKind(dir_, n) != FileKind::kFolder) {
      if (auto s = remove(n); !s) return std::unexpected(s.error());
    }
  }
  if (RecordFileKind(dir_, "seals") != FileKind::kFolder) return cleared;
  for (const std::string& n : RecordFolderNames(dir_, "seals")) {
    std::string_view v = n;
    if (v.ends_with(kAsideSuffix) && heightOf(v.substr(0, v.size() - kAsideSuffix.size()), "seal-") > 0) {
      if (auto s = remove("seals/" + n); !s) return std::unexpected(s.error());
    }
  }
  // The receipt an interrupted run wrote before its line in the history:
  // the newest of the ledger, listed by no run, chained to the newest
  // receipt that is listed (or to none when no run is).
  auto ledger = readLedger(dir_, from_);
  if (!ledger) return std::unexpected(ledger.error());
  std::set<std::string> listed;
  for (const Run& r : Runs) {
    if (!r.Seal.empty()) listed.insert(r.Seal);
  }
  const LedgerFile* newest = nullptr;
  const store::Seal* newestListed = nullptr;
  for (const auto& f : *ledger) {
    if (!f.seal) continue;
    if (newest == nullptr || f.seal->Height > newest->seal->Height) newest = &f;
    if (listed.contains(f.seal->ID) && (newestListed == nullptr || f.seal->Height > newestListed->Height)) {
      newestListed = &*f.seal;
    }
  }
  if (newest != nullptr && !listed.contains(newest->seal->ID) &&
      newest->seal->Prev == (newestListed != nullptr ? newestListed->ID : std::string()) &&
      newest->seal->Height > (newestListed != nullptr ? newestListed->Height : 0)) {
    if (auto s = remove("seals/" + newest->name); !s) return std::unexpected(s.error());
  }
  return cleared;
}

namespace {

// The digest of the runs up to height as the history lists them.
std::string runsDigest(const std::vector<Run>& runs, int64_t height) {
  std::string text;
  for (const Run& r : runs) {
    if (r.Height > height) break;
    text += fmt::format("{}\x1f{}\x1f{}\x1e", r.Height, r.Seal, r.File);
  }
  return platform::Sha256Hex(text);
}

}  // namespace

Checkpoint History::CheckpointHere() const {
  auto last = Last();
  if (!last || last->Seal.empty() || foreign_) return {};
  return Checkpoint{last->Height, last->Seal, runsDigest(Runs, last->Height)};
}

bool History::StartAt(const Checkpoint& cp) {
  from_ = below_ = 0;
  if (cp.Height <= 0 || cp.Seal.empty() || foreign_) return false;
  const auto at = std::find_if(Runs.begin(), Runs.end(), [&](const Run& r) { return r.Height == cp.Height; });
  if (at == Runs.end() || at->Seal != cp.Seal || runsDigest(Runs, cp.Height) != cp.Runs) return false;
  // The checkpoint's own receipt is read: the chain above goes on from it.
  auto text = ReadRecordFile(dir_, "seals/" + sealFile(cp.Height));
  if (!text) return false;
  auto seal = store::DecodeSeal(std::move(*text));
  if (!seal || seal->ID != cp.Seal || seal->computeID() != seal->ID || seal->Height != cp.Height) return false;
  // Below it, every listed run's file and receipt is looked for by name.
  std::set<std::string> files, receipts;
  for (auto& n : RecordFolderNames(dir_, "")) files.insert(std::move(n));
  for (auto& n : RecordFolderNames(dir_, "seals")) receipts.insert(std::move(n));
  int64_t below = 0;
  for (const std::string& n : receipts) {
    if (const int64_t h = heightOf(n, "seal-"); h > 0 && h < cp.Height) ++below;
  }
  for (const Run& r : Runs) {
    if (r.Height >= cp.Height) break;
    if (!plainName(r.File) || !files.contains(r.File)) return false;
    if (r.Seal.empty() || !receipts.contains(sealFile(r.Height))) return false;
  }
  from_ = cp.Height;
  below_ = below;
  return true;
}

Result<Run> History::Append(const inv::Inventory& inventory, const std::optional<store::Seal>& seal,
                            const Time& when) {
  if (auto c = ClearLeftovers(); !c) return std::unexpected(c.error());
  auto last = Last();
  Run run;
  run.Height = last ? last->Height + 1 : 1;
  run.When = when;
  run.Target = Target;
  run.File = runFile(run.Height);
  run.Files = static_cast<int64_t>(inventory.Entries.size());
  if (seal) run.Seal = seal->ID;

  // A link of that name counts as a file on disk too.
  if (RecordFileKind(dir_, run.File) != FileKind::kMissing) {
    return std::unexpected(Error::New(fmt::format(
        "run {} is already on disk but not in the list of runs. Somebody edited {}. Compare against a copy you hold yourself",
        run.Height, join(dir_, "history.json"))));
  }
  // The history is the one write that commits a run. What this call wrote
  // before it is taken back when a later step fails, and what a killed
  // run left is cleared by the next one (ClearLeftovers).
  std::vector<std::string> written;
  const auto undo = [&](const Error& e) -> Result<Run> {
    for (const auto& rel : written) (void)RemoveRecordFile(dir_, rel);
    return std::unexpected(e);
  };
  // The run file is written as it is encoded: a large inventory's text is
  // never held whole beside the inventory.
  const auto encode = [&](const PieceSink& put) { inv::EncodeInventory(inventory, put); };
  if (auto s = WriteRecordFile(dir_, run.File, encode, runMode(dir_)); !s) {
    return std::unexpected(s.error());
  }
  written.push_back(run.File);
  if (seal) {
    if (auto s = MakeRecordFolder(dir_, "seals", 0755); !s) return undo(s.error());
    // Named by the seal's own height, so a seal never replaces an older one
    // of the ledger when the history and the ledger went apart.
    const std::string rel = "seals/" + sealFile(seal->Height);
    const bool sealWasThere = RecordFileKind(dir_, rel) != FileKind::kMissing;
    if (auto s = WriteRecordFile(dir_, rel, store::EncodeSeal(*seal), 0644); !s) return undo(s.error());
    if (!sealWasThere) written.push_back(rel);
  }
  Runs.push_back(run);
  if (auto s = WriteRecordFile(dir_, "history.json", EncodeHistory(*this), RecordMode(dir_)); !s) {
    // The run is not on record, so it must not be answered for either.
    Runs.pop_back();
    return undo(s.error());
  }
  return run;
}

// ---- answers

Status StampAnswer(const std::string& dir, const Time& when, int64_t height, bool scheduled) {
  Answer a;
  a.Scheduled = ZeroTime();
  if (auto cur = readAnswer(dir)) {
    a.Accepted = cur->Accepted;
    a.Scheduled = cur->Scheduled;
  }
  a.When = when;
  a.Height = height;
  if (scheduled) a.Scheduled = when;
  return writeAnswer(dir, a);
}

std::optional<Answer> readAnswer(const std::string& dir) {
  auto text = ReadRecordFile(dir, "last-answer.json");
  if (!text) return std::nullopt;
  auto doc = json::Parse(std::move(*text));
  if (!doc) return std::nullopt;
  Answer a;
  a.When = ZeroTime();
  a.Scheduled = ZeroTime();
  json::Where w;
  if (!readAnswerObj(doc->root(), a, w)) return std::nullopt;
  if (IsZero(a.When)) return std::nullopt;
  return a;
}

int64_t Accepted(const std::string& dir) {
  auto a = readAnswer(dir);
  return a ? a->Accepted : 0;
}

std::optional<Time> LastScheduled(const std::string& dir) {
  auto a = readAnswer(dir);
  if (!a || IsZero(a->Scheduled)) return std::nullopt;
  return a->Scheduled;
}

Status MarkAccepted(const std::string& dir, int64_t count) {
  Answer a;
  a.When = ZeroTime();
  a.Scheduled = ZeroTime();
  if (auto cur = readAnswer(dir)) a = *cur;
  if (a.Accepted >= count) return {};
  a.Accepted = count;
  if (IsZero(a.When)) a.When = platform::Now();
  return writeAnswer(dir, a);
}

std::optional<WhenHeight> LastAnswer(const std::string& dir) {
  if (auto a = readAnswer(dir)) return WhenHeight{a->When, a->Height};
  auto text = ReadRecordFile(dir, "history.json");
  if (!text) return std::nullopt;
  History h;
  if (!DecodeHistory(std::move(*text), h) || h.Runs.empty()) return std::nullopt;
  return WhenHeight{h.Runs.back().When, h.Runs.back().Height};
}

}  // namespace store

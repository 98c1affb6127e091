/*
 * Keeps the record of a scheduled check, "schedule.json" in its record folder, and answers
 * questions from it. A record's text goes through parseSched, which decodes it, sets Store to the
 * folder it came from and drops it unless validate accepts every field; loadSched, and through it
 * startedByScheduler, scheduleBrokenAt and installed, see records that passed this. Two index
 * files, the user's and the machine's, list the record folders, and installed walks them to find
 * the records. The end of the code finds this program's own path and the system tools, the latter
 * through systemDirs, which has to be filled before systemCmd can find a tool by its bare name.
 */
#include "schedule/schedule.h"

#include "store/recordfile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "console/ui.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "platform/unicode.h"
#include "schedule/installer.h"
#include "store/machine.h"
#include "store/recordfile.h"
#include "store/store.h"

namespace schedule {

using namespace console;

namespace {

// The intervals a schedule can have, in the order their names are listed.
constexpr interval kIntervals[] = {
    {"15m", 900, "every 15 minutes"}, {"30m", 1800, "every 30 minutes"}, {"1h", 3600, "every hour"},
    {"6h", 21600, "every six hours"}, {"12h", 43200, "twice a day"},     {"24h", 86400, "once a day"},
};

// Seven days, 604800 seconds. The cap also keeps the product in scheduleBrokenAt small: 2 * 604800
// * 1000000000 is about 1.2e15, far inside int64_t.
constexpr int64_t kMaxSeconds = 7 * 24 * 3600;

// A null leaves out as it was and counts as success. A value that is neither null nor a string is
// a type error, and text that is not an RFC 3339 time passes the parser's error on.
platform::Status readTime(const platform::json::Value& v, platform::Time& out, platform::json::Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != platform::json::Kind::kString) return std::unexpected(platform::json::TypeError(v, "Time", w));
  auto t = platform::ParseRFC3339(v.AsString());
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

// Gives readTime the shape the field table below needs, a function that takes the whole record,
// since Installed is parsed from text.
platform::Status readInstalled(const platform::json::Value& v, sched& s, platform::json::Where& w) {
  return readTime(v, s.Installed, w);
}

}  // namespace
}  // namespace schedule

namespace platform::json {
// Maps the JSON keys to the record's fields. The "store" value read here does not last when the
// text comes through parseSched, which overwrites it with the folder the record was found in.
Status Read(const Value& v, schedule::sched& s, Where& w) {
  static const FieldSpec<schedule::sched> fields[] = {
      Field<&schedule::sched::Kind>("kind"),       Field<&schedule::sched::Every>("every"),
      Field<&schedule::sched::Seconds>("seconds"), {"installed", &schedule::readInstalled},
      Field<&schedule::sched::Unit>("unit"),       Field<&schedule::sched::Timer>("timer"),
      Field<&schedule::sched::Watch>("watch"),     Field<&schedule::sched::WatchSum>("watchSum"),
      Field<&schedule::sched::Runner>("runner"),   Field<&schedule::sched::Log>("log"),
      Field<&schedule::sched::Label>("label"),     Field<&schedule::sched::Target>("target"),
      Field<&schedule::sched::Tool>("tool"),       Field<&schedule::sched::System>("system"),
      Field<&schedule::sched::Store>("store"),     Field<&schedule::sched::Report>("report"),
  };
  return ReadObject(v, s, fields, "sched", w);
}
}  // namespace platform::json

namespace schedule {

namespace {

// A code point as a single-quoted character literal with escapes.
std::string quoteRune(char32_t c) {
  switch (c) {
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    // At least two hex digits, so code point 27 gives '\x1b' and 127 gives '\x7f'.
    default: return fmt::format("'\\x{:02x}'", static_cast<unsigned>(c));
  }
}

// An empty label passes, since a record may have none. Otherwise each code point must be an ASCII
// letter, digit, space, dot, hyphen, underscore or backslash, which keeps line breaks out of the
// crontab comment that carries the label. A hyphen is refused in first place, where a tool could
// read the label as an option: "kelt-1a" passes, "-r" does not.
platform::Status safeLabel(std::string_view label) {
  if (label.empty()) return {};
  bool ok = label[0] != '-' && label[0] != '/';
  for (size_t i = 0; ok && i < label.size();) {
    size_t n;
    const char32_t c = platform::utf8::Decode(label, i, &n);
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
         c == '-' || c == '_' || c == '\\';
    i += n;
  }
  if (!ok) return platform::Fail(fmt::format("{} is not a job name this tool writes", platform::Quote(label)));
  return {};
}

// Compares the two as absolute paths, so different spellings of one folder can match. An empty b
// matches nothing, and a path that cannot be made absolute makes the answer false.
bool sameDir(const std::string& a, const std::string& b) {
  if (b.empty()) return false;
  auto x = platform::paths::Abs(a);
  auto y = platform::paths::Abs(b);
  return x && y && *x == *y;
}

// Follows links, so a link to a regular file counts; a folder, a device, a missing file or a
// dangling link does not.
bool isRegular(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A runner script is required, unlike the unit files. Its path must be absolute, free of control
// characters, and be one of the name and folder pairs tested below; anything else fails, so a
// record cannot point the job at some other file.
platform::Status checkRunner(const sched& s) {
  if (s.Runner.empty()) return platform::Fail("the record names no runner script");
  if (auto st = schedulablePath("runner", s.Runner); !st) return st;
  if (!platform::paths::IsAbs(s.Runner)) return platform::Fail(fmt::format("{} is not a full path", platform::Quote(s.Runner)));
  const std::string dir = platform::paths::Dir(s.Runner);
  const std::string base = platform::paths::Base(s.Runner);
  for (std::string_view suffix : {".sh", ".cmd"}) {
    // The record's own folder with the fixed name. This relies on Store being set by the reader
    // and not by the file, which is why parseSched assigns it before it validates.
    if (!s.Store.empty() && sameDir(dir, s.Store) && base == "scheduled-run" + std::string(suffix)) return {};
    // In the machine folder a prefix before "-run" is allowed, so scripts of several targets can
    // lie side by side there.
    if (sameDir(dir, store::MachineDir()) && base.ends_with("-run" + std::string(suffix))) return {};
    // A per-user runner lives in the account's own record folder of the
    // target, never beside the target, where others may write.
    if (auto home = store::HomeRecordDir(s.Target); home && !s.Target.empty() && sameDir(dir, *home) &&
        base == "scheduled-run" + std::string(suffix)) {
      return {};
    }
  }
  return platform::Fail(fmt::format("{} is not where this tool puts a runner script", s.Runner));
}

// Accepts a job file by both name and place: the base name needs one of the three prefixes, and
// its folder must be exactly one of unitDirs(). A file in a subfolder fails, so with
// /etc/systemd/system in the list, /etc/systemd/system/x/kelt-a.service is refused.
platform::Status checkUnitFile(const std::string& path) {
  if (auto st = schedulablePath("job", path); !st) return st;
  if (!platform::paths::IsAbs(path)) return platform::Fail(fmt::format("{} is not a full path", platform::Quote(path)));
  const std::string base = platform::paths::Base(path);
  if (!base.starts_with("kelt-") && !base.starts_with("kelt.") && !base.starts_with("com.keltwatch.")) {
    return platform::Fail(fmt::format("{} is not a file this tool writes", path));
  }
  const std::string dir = platform::paths::Dir(path);
  for (const auto& d : unitDirs()) {
    if (sameDir(dir, d)) return {};
  }
  return platform::Fail(fmt::format("{} is not in a folder this tool installs jobs into", path));
}

const std::string kIndent(kVerdictIndent, ' ');

// "root's" (the account that owns path, possessive), or "the machine's"
// when the file or its owner cannot be looked up.
std::string ownerOf(const std::string& path) {
  // lstat looks at the entry itself, so for a link this is the link's owner and not that of the
  // file it leads to.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "the machine's";
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with a null result when the account has no entry, so both have to be
  // tested. The name points into buf and is copied into the returned string before buf goes away.
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "the machine's";
  return std::string(found->pw_name) + "'s";
}

}  // namespace

platform::Status schedulablePath(std::string_view what, std::string_view path) {
  return pathFitsLine(what, path, "a scheduled job");
}

// Looks for control characters first and for emptiness after the loop. Code points below 32 and
// 127 are refused, so "/srv/a" followed by a line feed and "b" fails with '\n' named in the
// message, while accented and other non-ASCII letters pass. The message shows the character
// escaped, so it does not break the line it is printed on.
platform::Status pathFitsLine(std::string_view what, std::string_view path, std::string_view into) {
  for (size_t i = 0; i < path.size();) {
    size_t n;
    const char32_t c = platform::utf8::Decode(path, i, &n);
    if (c < 32 || c == 127) {
      return platform::Fail(fmt::format("the {} path holds a control character ({}), so it cannot be put in {}: {}",
                                        what, quoteRune(c), into, platform::Quote(path)));
    }
    i += n;
  }
  if (path.empty()) return platform::Fail(fmt::format("the {} path is empty", what));
  return {};
}

// The match is exact, so "1H" finds nothing. The pointer leads into the constant table and stays
// valid for the whole run; callers must test it for null.
const interval* findInterval(std::string_view every) {
  for (const auto& i : kIntervals) {
    if (i.name == every) return &i;
  }
  return nullptr;
}

std::string intervalNames() {
  std::string out;
  for (const auto& i : kIntervals) {
    if (!out.empty()) out += ", ";
    out += i.name;
  }
  return out;
}

bool machineJob(const sched& s) {
  return s.System || (!s.Runner.empty() && sameDir(platform::paths::Dir(s.Runner), store::MachineDir()));
}

// A set Unit wins whatever the kind, because a file path is the most exact answer. Cron and Task
// Scheduler jobs are told by their label, and a record with neither falls back to its runner
// script.
std::string schedWhere(const sched& s) {
  if (!s.Unit.empty()) return s.Unit;
  if (s.Kind == "cron") {
    // Seen from another account, the machine's check is in the crontab of
    // the account that owns its runner script.
    if (machineJob(s) && !store::OwnsMachine()) return ownerOf(s.Runner) + " crontab, marked '# " + s.Label + "'";
    return "your crontab, marked '# " + s.Label + "'";
  }
  if (s.Kind == "schtasks") return "Task Scheduler, under " + s.Label;
  return s.Runner;
}

// Stops at the first field that fails and returns that error. Kind, Every and Runner must be
// present and valid; the label, the three plain paths and the three unit files may be empty, but
// are tested when set.
platform::Status sched::validate() const {
  static constexpr std::string_view kinds[] = {"cron", "launchd", "systemd", "schtasks"};
  if (std::find(std::begin(kinds), std::end(kinds), Kind) == std::end(kinds)) {
    return platform::Fail(fmt::format("{} is not a scheduler this tool installs", platform::Quote(Kind)));
  }
  if (findInterval(Every) == nullptr) {
    return platform::Fail(fmt::format("{} is not an interval this tool installs", platform::Quote(Every)));
  }
  // Zero passes and means there is no interval to be late against; scheduleBrokenAt then reports
  // no overdue run.
  if (Seconds < 0 || Seconds > kMaxSeconds) {
    return platform::Fail(fmt::format("{} seconds is not an interval this tool installs", Seconds));
  }
  if (auto st = safeLabel(Label); !st) return st;
  const std::pair<std::string_view, const std::string*> paths[] = {
      {"folder", &Target}, {"program", &Tool}, {"log", &Log}};
  for (const auto& [what, p] : paths) {
    if (p->empty()) continue;
    if (auto st = schedulablePath(what, *p); !st) return st;
  }
  if (auto st = checkRunner(*this); !st) return st;
  for (const std::string* unit : {&Unit, &Timer, &Watch}) {
    if (unit->empty()) continue;
    if (auto st = checkUnitFile(*unit); !st) return st;
  }
  return {};
}

// checkUnitFile accepts job files in these folders alone, so a new install place has to be added
// here or its records stop loading. Without a home folder the two per-user places are left out,
// and records naming units there are refused.
std::vector<std::string> unitDirs() {
  std::vector<std::string> dirs = {"/Library/LaunchDaemons", systemUnitDir(), "/etc/cron.d"};
  if (auto home = store::HomeDir()) {
    dirs.push_back(platform::paths::Join({*home, "Library", "LaunchAgents"}));
    dirs.push_back(platform::paths::Join({*home, ".config", "systemd", "user"}));
  }
  return dirs;
}

std::optional<sched> parseSched(std::string text, const std::string& record_folder) {
  sched s;
  if (!platform::json::Decode(std::move(text), s)) return std::nullopt;
  // The folder it was found in, whatever the file claims.
  s.Store = record_folder;
  // Has to follow the assignment of Store, which checkRunner compares the runner's folder with.
  if (!s.validate()) return std::nullopt;
  return s;
}

std::optional<sched> loadSched(const std::string& record_folder) {
  // Reads at most 1 MiB (1 << 20 bytes) of record.
  auto text = store::ReadRecordFile(record_folder, "schedule.json", size_t{1} << 20);
  if (!text) return std::nullopt;
  return parseSched(std::move(*text), record_folder);
}

std::string intervalPhrase(std::string_view every) {
  const interval* i = findInterval(every);
  return i ? std::string(i->phrase) : "";
}

// Any failure of stat counts as missing, a dangling link included. Empty fields are skipped, since
// which of them are set depends on the kind of job.
std::string missingUnit(const sched& s) {
  for (const std::string* p : {&s.Unit, &s.Timer, &s.Runner}) {
    if (p->empty()) continue;
    struct stat st;
    if (stat(p->c_str(), &st) != 0) return *p;
  }
  return "";
}

// The variable alone is not enough, since any shell can set it: the folder must also hold a valid
// record whose runner is a regular file. A record marked as the machine's counts only for an
// account that owns the machine records.
bool startedByScheduler(const std::string& record_folder) {
  const char* v = std::getenv("KELT_SCHEDULED");
  if (v == nullptr || std::string_view(v) != "1") return false;
  const auto s = loadSched(record_folder);
  if (!s || !isRegular(s->Runner)) return false;
  return !s->System || store::OwnsMachine();
}

// Tests for a missing job file first, then for a late run, and returns an empty state when neither
// applies or there is no valid record. Nothing is printed here; the caller gets a note to run when
// it wants the text shown. Only the missing file sets switched_off.
ScheduleState scheduleBrokenAt(const std::string& record_folder, const platform::Time& last_answer,
                               const platform::Time& now) {
  const auto rec = loadSched(record_folder);
  if (!rec) return {};
  const sched s = *rec;
  if (const std::string gone = missingUnit(s); !gone.empty()) {
    // The note can run after this function has returned, so it captures copies of the record and
    // the path, not references.
    return {true, [s, gone] {
              verdictAlarm("the scheduled check was switched off");
              Print("{}this folder was being checked {} and that job is gone\n", kIndent, intervalPhrase(s.Every));
              Print("{}{}\n", kIndent, dim(gone + " is missing"));
              Print("{}{}\n\n", kIndent, dim("put it back with: kelt setup"));
            }};
  }
  // The last scheduled run is the better reference and replaces last_answer when one is on record.
  // With neither there is nothing to measure from, so no lateness is reported.
  platform::Time ref = last_answer;
  if (auto t = store::LastScheduled(record_folder); t && !store::IsZero(*t)) ref = *t;
  if (s.Seconds <= 0 || store::IsZero(ref)) return {};
  const int64_t passed = now.unix_nanos - ref.unix_nanos;
  // One missed run is tolerated. For "1h" the limit is 2 * 3600 seconds: exactly two hours is
  // still quiet, and one second more gives a note saying "2 hours". A reference later than now
  // gives a negative span and stays quiet too.
  if (passed <= 2 * s.Seconds * 1'000'000'000LL) return {};
  const std::string span = overdue(std::chrono::nanoseconds(passed));
  return {false, [s, span] {
            verdictAlarm("the scheduled check has not run for {}", span);
            Print("{}it is set to run {}, so nothing has been watching\n", kIndent, intervalPhrase(s.Every));
            Print("{}{}\n\n", kIndent, dim("the schedule is in " + schedWhere(s)));
          }};
}

ScheduleState scheduleBroken(const std::string& record_folder, const platform::Time& last_answer) {
  return scheduleBrokenAt(record_folder, last_answer, platform::Now());
}

// The unit paths, the digest and the report are left out when empty, and "system" is written only
// when true. The other fields are written even when empty. A new field needs a line here and one
// in the table of Read, or it is lost between saving and loading.
std::string encodeSched(const sched& s) {
  platform::json::Writer w;
  w.BeginObject();
  w.Member("kind", s.Kind);
  w.Member("every", s.Every);
  w.Member("seconds", s.Seconds);
  w.Member("installed", platform::FormatRFC3339Nano(s.Installed));
  const std::pair<const char*, const std::string*> optional[] = {
      {"unit", &s.Unit}, {"timer", &s.Timer}, {"watch", &s.Watch}, {"watchSum", &s.WatchSum}};
  for (const auto& [key, v] : optional) {
    if (!v->empty()) w.Member(key, *v);
  }
  w.Member("runner", s.Runner);
  w.Member("log", s.Log);
  w.Member("label", s.Label);
  w.Member("target", s.Target);
  w.Member("tool", s.Tool);
  if (s.System) w.Member("system", true);
  w.Member("store", s.Store);
  if (!s.Report.empty()) w.Member("report", s.Report);
  w.EndObject();
  w.Newline();
  return w.Take();
}

// Store chooses both the folder and the file mode, so it must be set before the call.
platform::Status saveSched(const sched& s) {
  return store::writeFileNoFollow(platform::paths::Join({s.Store, "schedule.json"}), encodeSched(s),
                                  store::RecordMode(s.Store));
}

namespace {

// The index at path: none when it is missing, unreadable or null.
std::optional<std::vector<std::string>> readIndexList(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto text = platform::ReadBoundedFile(path, size_t{64} << 20);
  if (!text) return std::nullopt;
  auto doc = platform::json::Parse(std::move(*text));
  // A null document is told apart from an empty list. writeIndex writes null for a missing list,
  // so that state survives a write and a read.
  if (!doc || doc->root().is_null()) return std::nullopt;
  std::vector<std::string> got;
  platform::json::Where where;
  if (!platform::json::Read(doc->root(), got, where)) return std::nullopt;
  return got;
}

}  // namespace

std::string indexPath() {
  auto home = store::HomeDir();
  return home ? platform::paths::Join({*home, ".kelt", "scheduled.json"}) : "";
}

std::string systemIndexPath() { return platform::paths::Join({store::MachineDir(), "scheduled.json"}); }

std::string myIndexPath() { return store::OwnsMachine() ? systemIndexPath() : indexPath(); }

// Creates the index's folder when needed and gives up quietly on failure. The machine's index gets
// 0755 and 0644 because readIndex reads it from every account; the user's own stays private with
// 0700 and 0600.
void writeIndex(const std::optional<std::vector<std::string>>& list) {
  const std::string path = myIndexPath();
  if (path.empty()) return;
  const bool machine = path == systemIndexPath();
  if (!store::MkdirAll(platform::paths::Dir(path), machine ? 0755 : 0700)) return;
  platform::json::Writer w;
  if (list) {
    w.Strings(*list);
  } else {
    w.Null();
  }
  w.Newline();
  (void)store::writeFileNoFollow(path, w.text(), machine ? 0644 : 0600);
}

// A folder already listed leaves the file untouched, so repeated installs add no duplicates. With
// no index yet, the list starts with this one entry.
void rememberStore(const std::string& store) {
  auto list = readIndexList(myIndexPath());
  if (list && std::find(list->begin(), list->end(), store) != list->end()) return;
  if (!list) list.emplace();
  list->push_back(store);
  writeIndex(list);
}

// Removes every copy of the folder and writes the file back even if nothing matched. Removing the
// last entry leaves an empty list, while an absent index is written as null.
void forgetStore(const std::string& store) {
  auto list = readIndexList(myIndexPath());
  if (list) std::erase(*list, store);
  writeIndex(list);
}

std::vector<std::string> readIndexAt(const std::string& path) {
  auto list = readIndexList(path);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// The user's entries come first, and a folder in both indexes keeps its first place. An index that
// cannot be read adds nothing.
std::vector<std::string> readIndex() {
  std::vector<std::string> out;
  for (const std::string& path : {indexPath(), systemIndexPath()}) {
    for (auto& d : readIndexAt(path)) {
      if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(std::move(d));
    }
  }
  return out;
}

// An indexed folder whose record is missing or invalid is skipped, but its entry stays in the
// index.
std::vector<sched> installed() {
  std::vector<sched> out;
  for (const auto& folder : readIndex()) {
    if (auto s = loadSched(folder)) out.push_back(std::move(*s));
  }
  return out;
}

// The limits are tested on the exact span, not the rounded hours: 1 h 59 min gives "119 minutes",
// 47 h 59 min gives "47 hours", and 49 h gives 49 / 24, "2 days".
std::string overdue(std::chrono::nanoseconds span) {
  using namespace std::chrono;
  const auto hours = duration_cast<std::chrono::hours>(span).count();
  if (span >= std::chrono::hours(48)) return fmt::format("{} days", hours / 24);
  if (span < std::chrono::hours(2)) return fmt::format("{} minutes", duration_cast<minutes>(span).count());
  return fmt::format("{} hours", hours);
}

namespace {
// A static inside a function is built on first use, so it is ready even when called during
// start-up.
std::string& toolPathSeam() {
  static std::string path;
  return path;
}
}  // namespace

void SetToolPathForTest(const std::string& path) { toolPathSeam() = path; }

platform::Result<std::string> toolPath() {
  if (!toolPathSeam().empty()) return toolPathSeam();
  char buf[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return platform::Fail(platform::Error::Syscall("readlink /proc/self/exe", errno));
  std::string path(buf, static_cast<size_t>(n));
  // realpath allocates its result, which has to be freed here. When it fails, the path from the
  // link is kept.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return platform::paths::Abs(path);
}

// Compares path text, so tool should be the absolute, link-free path toolPath gives. A non-empty
// TMPDIR stands in for /tmp, while /var/tmp is tested in either case. The first match decides the
// reason returned.
std::string unstableTool(const std::string& tool) {
  std::vector<std::string> temps;
  const char* tmpdir = std::getenv("TMPDIR");
  temps.push_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  temps.push_back("/var/tmp");
  for (const auto& t : temps) {
    auto abs = platform::paths::Abs(t);
    if (abs && within(tool, *abs)) return "this copy of kelt is in a temporary folder, which gets cleared";
  }
  if (auto home = store::HomeDir()) {
    for (const char* name : {"Downloads", "Desktop"}) {
      if (within(tool, platform::paths::Join({*home, name}))) {
        return std::string("this copy of kelt is in your ") + name + " folder";
      }
    }
  }
  return "";
}

// Works on the relative path from folder to path. For folder /a/b, /a/b/c gives "c" and is inside,
// and /a/bc gives "../bc" and is outside. Testing for ".." and "../" rather than any leading dots
// keeps a file named "..c" inside.
bool within(const std::string& path, const std::string& folder) {
  auto rel = platform::paths::Rel(folder, path);
  return rel && *rel != ".." && !rel->starts_with("../");
}

std::string tagFor(const std::string& target) { return store::Tag(target); }

std::string whenText(const platform::Time& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = static_cast<std::time_t>(t.unix_nanos / 1000000000);
  // Division rounds toward zero, so times before 1970 need a step down: -1 nanosecond divides to 0
  // and becomes second -1.
  if (t.unix_nanos < 0 && t.unix_nanos % 1000000000 != 0) --secs;
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  return fmt::format("{} {} {} {:02d}:{:02d}", tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min);
}

std::vector<std::string> defaultBinDirs() { return {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}; }

// An absolute name is returned without looking at the disk. For other names the order of
// systemDirs decides, and a folder of that name is passed over; an empty name therefore ends in
// the error, since it only matches the folders themselves.
platform::Result<std::string> systemCmd(std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  for (const auto& dir : systemDirs) {
    const std::string p = dir + "/" + std::string(name);
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return p;
  }
  return platform::Fail(fmt::format("this machine has no {} in the folders kelt runs one from", name));
}

}  // namespace schedule

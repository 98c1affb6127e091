#include "schedule/hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <variant>

#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "store/machine.h"
#include "store/store.h"
#include "walk/walk.h"

namespace schedule {

namespace json = platform::json;
namespace paths = platform::paths;
using platform::Error;
using platform::Fail;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string block(const std::vector<std::string>& body) {
  std::string out(kBlockStart);
  out += '\n';
  for (const auto& line : body) {
    out += line;
    out += '\n';
  }
  out += kBlockEnd;
  out += '\n';
  return out;
}

// One hook's comment lines, label and whether it records.
struct hookRow {
  std::string_view name;
  std::vector<std::string_view> comments;
  std::string_view label;
  bool records;
  // A checkout also runs for a single file; only a branch switch (its
  // third argument 1) is checked. The test sits on the check line, not on
  // an exit of its own, so the user's lines after the block still run.
  bool branchOnly;
};

const std::vector<hookRow>& hookRows() {
  static const std::vector<hookRow> rows = {
      {"pre-commit",
       {"# What this working tree can do that the last commit could not.",
        "# It reports and never records: the change being reported must not",
        "# become the copy the next commit is compared against."},
       "what you are about to commit",
       false,
       false},
      {"post-commit",
       {"# The commit went ahead, so this becomes the copy to compare against.",
        "# It reports first. Somebody who replaced the pre-commit hook stopped",
        "# the check before the commit, and this is the last chance to say so",
        "# before what they planted is recorded as trusted."},
       "what the commit left behind",
       true,
       false},
      {"post-merge",
       {"# A merge brings in code somebody else wrote. Report it, then record it."},
       "what the merge brought in",
       true,
       false},
      {"post-checkout",
       {"# Branch switches only. A single-file checkout passes 0 here."},
       "what this branch has that the last one did not",
       true,
       true},
  };
  return rows;
}

bool isNotExist(const Error& e) { return e.IsNotExist(); }

}  // namespace

// ------------------------------------------------------------- baselines

platform::Result<std::string> hookStateDir() {
  const auto home = store::HomeDir();
  if (!home) return Fail(Error::Wrap("cannot find a home folder", Error::New("$HOME is not defined")));
  const std::string dir = paths::Join({*home, ".kelt", "hooks"});
  if (auto s = store::MkdirAll(dir, 0755); !s) return std::unexpected(s.error());
  return dir;
}

std::string hookKeyFor(std::string_view workingFolder, std::string_view folder) {
  std::string input(workingFolder);
  input.push_back('\0');
  input += paths::Clean(folder);
  return platform::HexEncode(platform::Sha256Raw(input).substr(0, 6));
}

platform::Result<std::string> hookKey(const std::string& folder) {
  auto wd = paths::Abs(".");
  if (!wd) return std::unexpected(wd.error());
  return hookKeyFor(*wd, folder);
}

platform::Result<std::string> hookStatePath(const std::string& folder) {
  auto dir = hookStateDir();
  if (!dir) return dir;
  auto key = hookKey(folder);
  if (!key) return key;
  return paths::Join({*dir, *key + ".json"});
}

platform::Status snapshotBaseline(const std::string& folder) {
  auto path = hookStatePath(folder);
  if (!path) return std::unexpected(path.error());
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    walk::Options opts;
    opts.Unpack = true;
    auto walked = walk::Walk("installed", folder, opts);
    // A walk that failed says nothing about the folder: the baseline
    // before it is still the best one there is.
    if (!walked) return {};
    if (!walked->Entries.empty()) return walked->Write(*path);
  }
  ::unlink(path->c_str());
  return {};
}

std::string hookReportRel(const std::string& folder, const std::string& report) {
  auto dir = paths::Abs(folder);
  auto page = paths::Abs(report);
  if (!dir || !page) return "";
  auto rel = paths::Rel(*dir, *page);
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return "";
  return *rel;
}

platform::Result<hookComparison> hookCompare(const std::string& folder, const std::string& report) {
  auto path = hookStatePath(folder);
  if (!path) return std::unexpected(path.error());
  auto baseline = inv::Load(*path);
  if (!baseline) return std::unexpected(baseline.error());
  walk::Options opts;
  opts.Unpack = true;
  auto walked = walk::Walk("update", folder, opts);
  if (!walked) return std::unexpected(walked.error());
  hookComparison out;
  out.current = std::move(*walked);
  if (!report.empty()) {
    if (const std::string rel = hookReportRel(folder, report); !rel.empty()) {
      auto& entries = out.current.Entries;
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const inv::Entry& e) { return e.Path == rel && e.Archive.empty(); });
      if (it != entries.end()) entries.erase(it);
    }
  }
  if (!out.current.Entries.empty()) out.decision = compare::decide(out.current, *baseline);
  return out;
}

// ----------------------------------------------------------- shell words

std::string singleQuoted(std::string_view x) {
  std::string out = "'";
  for (char c : x) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string toolWordDoubleQuoted(std::string_view tool) { return fmt::format("\"{}\"", tool); }

std::string toolWord(std::string_view tool) {
  if (tool.find_first_of("$`\\\"") != std::string_view::npos) return singleQuoted(tool);
  return toolWordDoubleQuoted(tool);
}

// ------------------------------------------------------------ npm scripts

std::vector<npmScript> npmScripts(std::string_view tool) {
  const std::string q = toolWord(tool);
  return {{"preinstall", q + " hook snapshot"}, {"postinstall", q + " hook check --record"}};
}

bool npmPreinstallAfterInstall(std::string_view event, std::string_view userAgent) {
  if (event != "preinstall" || !userAgent.starts_with("npm/")) return false;
  int major = 0;
  size_t i = 4;
  for (; i < userAgent.size() && userAgent[i] >= '0' && userAgent[i] <= '9' && major < 1000; ++i) {
    major = major * 10 + (userAgent[i] - '0');
  }
  return i > 4 && major >= 7;
}

std::string addScript(const scriptValue& current, std::string_view body) {
  const std::string v = current.value_or("");
  if (v.empty()) return std::string(body);
  if (v.find(body) == std::string::npos) return v + " && " + std::string(body);
  return v;
}

scriptValue removeScript(const scriptValue& current, const std::vector<std::string>& bodies) {
  scriptValue v = current;
  for (const auto& body : bodies) {
    if (!v) break;
    const std::string tail = " && " + body;
    const std::string head = body + " && ";
    if (*v == body) {
      v.reset();
    } else if (v->ends_with(tail)) {
      v->resize(v->size() - tail.size());
    } else if (v->starts_with(head)) {
      v->erase(0, head.size());
    }
  }
  return v;
}

namespace {

// A member of the scripts object being edited: its key and value as read,
// or a new text.
struct scriptMember {
  std::string key;
  std::optional<json::Value> rawKey;
  std::variant<json::Value, std::string> value;
};

std::optional<std::string> stringOf(const scriptMember& m) {
  if (const auto* s = std::get_if<std::string>(&m.value)) return *s;
  const json::Value& v = std::get<json::Value>(m.value);
  if (v.kind() != json::Kind::kString) return std::nullopt;
  return v.AsString();
}

// Index of the last member with key, or npos.
size_t lastOf(const std::vector<scriptMember>& members, std::string_view key) {
  for (size_t i = members.size(); i-- > 0;) {
    if (members[i].key == key) return i;
  }
  return std::string::npos;
}

// Gives the script its new text at the place of its last member; earlier
// members of the same key (read by nobody, since the last one wins) go.
void setScript(std::vector<scriptMember>& members, const std::string& key, std::string text) {
  const size_t last = lastOf(members, key);
  if (last == std::string::npos) {
    members.push_back({key, std::nullopt, std::move(text)});
    return;
  }
  members[last].value = std::move(text);
  std::vector<scriptMember> kept;
  kept.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i == last || members[i].key != key) kept.push_back(std::move(members[i]));
  }
  members = std::move(kept);
}

void dropScript(std::vector<scriptMember>& members, const std::string& key) {
  std::erase_if(members, [&](const scriptMember& m) { return m.key == key; });
}

void writeScripts(json::Writer& w, const std::vector<scriptMember>& members) {
  w.BeginObject();
  for (const auto& m : members) {
    if (m.rawKey) {
      w.Key(*m.rawKey);
    } else {
      w.Key(m.key);
    }
    if (const auto* s = std::get_if<std::string>(&m.value)) {
      w.String(*s);
    } else {
      w.Copy(std::get<json::Value>(m.value));
    }
  }
  w.EndObject();
}

}  // namespace

platform::Result<npmEdit> editPackageJSON(std::string text, const std::vector<npmScript>& scripts,
                                          const std::vector<std::pair<std::string, std::vector<std::string>>>& older,
                                          bool remove) {
  constexpr std::string_view kNotJSON = "package.json is not valid JSON";
  auto doc = json::Parse(std::move(text));
  if (!doc) return Fail(Error::Wrap(std::string(kNotJSON), doc.error()));
  const json::Value root = doc->root();
  if (root.kind() != json::Kind::kObject) {
    return Fail(Error::Wrap(std::string(kNotJSON),
                            Error::New(fmt::format("the file holds {} {}, not an object",
                                                   root.kind() == json::Kind::kArray ? "an" : "a",
                                                   json::KindName(root.kind())))));
  }

  // The last "scripts" member is the one npm reads.
  std::optional<size_t> scriptsAt;
  std::string scratch;
  size_t i = 0;
  for (auto m : root.members()) {
    if (m.key.StringView(&scratch) == "scripts") scriptsAt = i;
    ++i;
  }
  std::vector<scriptMember> members;
  if (scriptsAt) {
    i = 0;
    for (auto m : root.members()) {
      if (i++ != *scriptsAt) continue;
      if (m.value.kind() == json::Kind::kObject) {
        for (auto s : m.value.members()) members.push_back({s.key.AsString(), s.key, s.value});
      }
    }
  }

  bool changed = false;
  for (const auto& s : scripts) {
    const size_t at = lastOf(members, s.Name);
    const bool found = at != std::string::npos;
    const scriptValue current = found ? stringOf(members[at]) : std::nullopt;
    if (!remove) {
      std::string next = addScript(current, s.Body);
      if (current && next == *current) continue;
      setScript(members, s.Name, std::move(next));
      changed = true;
      continue;
    }
    if (!current) continue;
    std::vector<std::string> bodies = {s.Body};
    for (const auto& [name, texts] : older) {
      if (name == s.Name) bodies.insert(bodies.end(), texts.begin(), texts.end());
    }
    const scriptValue next = removeScript(current, bodies);
    if (next == current) continue;
    if (next) {
      setScript(members, s.Name, *next);
    } else {
      dropScript(members, s.Name);
    }
    changed = true;
  }
  if (!changed) return npmEdit{};

  json::Writer w;
  w.BeginObject();
  i = 0;
  for (auto m : root.members()) {
    const size_t at = i++;
    if (m.key.StringView(&scratch) == "scripts") {
      if (at != *scriptsAt) continue;
      w.Key(m.key);
      writeScripts(w, members);
      continue;
    }
    w.Key(m.key);
    w.Copy(m.value);
  }
  if (!scriptsAt) {
    w.Key("scripts");
    writeScripts(w, members);
  }
  w.EndObject();
  w.Newline();
  if (auto st = w.status(); !st) return std::unexpected(st.error());
  return npmEdit{true, w.Take()};
}

std::vector<std::pair<std::string, std::vector<std::string>>> npmOlderBodies(
    std::string_view tool, const std::vector<std::pair<std::string, std::vector<std::string>>>& known) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  const std::vector<npmScript> now = npmScripts(tool);
  for (const auto& s : now) {
    std::vector<std::string> bodies;
    // The same script with the tool in double quotes, as builds before the
    // single-quoted form wrote it, and the check that did not record.
    const std::string suffix = s.Body.substr(toolWord(tool).size());
    std::vector<std::string> suffixes = {suffix};
    if (suffix.ends_with(" --record")) suffixes.push_back(suffix.substr(0, suffix.size() - 9));
    for (const auto& x : suffixes) {
      for (const auto& word : {toolWord(tool), toolWordDoubleQuoted(tool)}) {
        const std::string b = word + x;
        if (b != s.Body && std::find(bodies.begin(), bodies.end(), b) == bodies.end()) bodies.push_back(b);
      }
    }
    for (const auto& [name, texts] : known) {
      if (name == s.Name) bodies.insert(bodies.end(), texts.begin(), texts.end());
    }
    out.emplace_back(s.Name, std::move(bodies));
  }
  return out;
}

// -------------------------------------------------------------- git hooks

std::vector<gitHook> gitHooks(std::string_view tool, std::string_view report) {
  const std::string q = toolWord(tool);
  std::vector<gitHook> out;
  for (const auto& row : hookRows()) {
    gitHook h;
    h.Name = std::string(row.name);
    for (auto c : row.comments) h.Body.emplace_back(c);
    std::string line = q + " hook check --dir . --label " + singleQuoted(row.label);
    if (row.records) line += " --record";
    if (!report.empty()) line += " --report " + singleQuoted(report);
    line += " || true";
    if (row.branchOnly) line = "[ \"$3\" = \"1\" ] && " + line;
    h.Body.push_back(std::move(line));
    out.push_back(std::move(h));
  }
  return out;
}

std::pair<std::string, bool> stripBlock(std::string_view text) {
  const size_t start = text.find(kBlockStart);
  if (start == std::string_view::npos) return {std::string(text), false};
  const size_t end = text.find(kBlockEnd, start);
  if (end == std::string_view::npos) return {std::string(text), false};
  size_t cut = end + kBlockEnd.size();
  if (cut < text.size() && text[cut] == '\n') ++cut;
  std::string out(text.substr(0, start));
  out += text.substr(cut);
  return {out, true};
}

std::string insertBlock(std::string_view text, std::string_view /*name*/, const std::vector<std::string>& body) {
  const std::string b = block(body);
  if (!text.starts_with("#!")) return b + std::string(text);
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text) + "\n" + b;
  std::string out(text.substr(0, nl + 1));
  out += b;
  out += text.substr(nl + 1);
  return out;
}

std::string hookInterpreter(std::string_view text) {
  if (!text.starts_with("#!")) return "";
  std::string_view line = text.substr(2, text.find('\n') == std::string_view::npos ? std::string_view::npos
                                                                                  : text.find('\n') - 2);
  std::vector<std::string_view> words;
  for (size_t p = 0;;) {
    p = line.find_first_not_of(kSpace, p);
    if (p == std::string_view::npos) break;
    const size_t e = line.find_first_of(kSpace, p);
    words.push_back(line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) break;
    p = e;
  }
  if (words.empty()) return "#!";
  std::string name = paths::Base(words[0]);
  if (name != "env") return name;
  // env's own options and variable settings come before the program.
  for (size_t k = 1; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w.starts_with("-") || w.find('=') != std::string_view::npos) continue;
    return paths::Base(w);
  }
  return name;
}

bool shellInterpreter(std::string_view interpreter) {
  static constexpr std::string_view kShells[] = {"", "sh", "bash", "dash", "ksh", "zsh"};
  return std::find(std::begin(kShells), std::end(kShells), interpreter) != std::end(kShells);
}

platform::Result<bool> writeGitHook(const std::string& folder, const std::string& name,
                                    const std::vector<std::string>& body, bool remove) {
  const std::string path = paths::Join({folder, name});
  auto text = platform::ReadBoundedFile(path, kMaxHookFile);
  if (!text) {
    if (!isNotExist(text.error())) return std::unexpected(text.error());
    if (remove) return false;
    if (auto s = platform::WriteFile(path, "#!/bin/sh\n" + block(body), 0755); !s) return std::unexpected(s.error());
    return true;
  }
  auto [without, had] = stripBlock(*text);
  if (!remove) {
    // sh lines in a hook of another language would break it, and a broken
    // pre-commit stops every commit.
    if (const std::string runs = hookInterpreter(*text); !shellInterpreter(runs)) {
      return Fail(fmt::format("the {} hook runs {}, not a shell, so kelt left it as it is", name, runs));
    }
    const std::string next = insertBlock(had ? without : *text, name, body);
    if (next == *text) return false;
    if (auto s = platform::WriteFile(path, next, 0755); !s) return std::unexpected(s.error());
    return true;
  }
  if (!had) return false;
  std::string_view left = trim(without);
  if (left.starts_with("#!/bin/sh")) left.remove_prefix(9);
  if (!trim(left).empty()) {
    if (auto s = platform::WriteFile(path, without, 0755); !s) return std::unexpected(s.error());
    return true;
  }
  if (::unlink(path.c_str()) != 0) return Fail(Error::FromErrno("remove", path));
  return true;
}

platform::Result<std::string> gitDir() {
  struct stat st;
  if (::stat(".git", &st) != 0) {
    return Fail(Error::Wrap("this is not the top of a git repository", Error::FromErrno("stat", ".git")));
  }
  if (S_ISDIR(st.st_mode)) return std::string(".git");
  // A ".git" file holds one line naming the git folder.
  auto text = platform::ReadBoundedFile(".git", 1 << 16);
  if (!text) return std::unexpected(text.error());
  const std::string_view t = trim(*text);
  if (!t.starts_with("gitdir:")) return Fail(".git is a file and does not name a git folder");
  std::string dir(trim(t.substr(7)));
  if (!paths::IsAbs(dir)) dir = paths::Join({".", dir});
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(fmt::format(".git points at {}, which is not there", dir));
  }
  return dir;
}

std::string gitCommonDir(const std::string& gitFolder) {
  auto text = platform::ReadPlainFile(paths::Join({gitFolder, "commondir"}), 1 << 16);
  if (!text) return gitFolder;
  const std::string_view t = trim(*text);
  if (t.empty()) return gitFolder;
  return paths::IsAbs(t) ? paths::Clean(t) : paths::Join({gitFolder, t});
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// git's reading of a yes-or-no setting: true, yes, on, or a number other
// than 0.
bool gitTrue(std::string_view v) {
  const std::string l = lower(trim(v));
  if (l == "true" || l == "yes" || l == "on") return true;
  if (l.empty()) return false;
  char* end = nullptr;
  const long n = std::strtol(l.c_str(), &end, 10);
  return end != nullptr && *end == '\0' && n != 0;
}

}  // namespace

std::vector<gitConfigSource> gitConfigFiles(const std::string& gitFolder) {
  constexpr std::string_view kMachine = "the machine's git config";
  constexpr std::string_view kYours = "your git config";
  std::vector<gitConfigSource> out;
  if (!gitTrue(env("GIT_CONFIG_NOSYSTEM"))) {
    if (const std::string sys = env("GIT_CONFIG_SYSTEM"); !sys.empty()) {
      out.push_back({std::string(kMachine), sys});
    } else {
      out.push_back({std::string(kMachine), "/usr/local/etc/gitconfig"});
      out.push_back({std::string(kMachine), "/etc/gitconfig"});
    }
  }
  const auto home = store::HomeDir();
  if (const std::string global = env("GIT_CONFIG_GLOBAL"); !global.empty()) {
    out.push_back({std::string(kYours), global});
  } else {
    if (const std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty()) {
      out.push_back({std::string(kYours), paths::Join({xdg, "git", "config"})});
    } else if (home) {
      out.push_back({std::string(kYours), paths::Join({*home, ".config", "git", "config"})});
    }
    if (home) out.push_back({std::string(kYours), paths::Join({*home, ".gitconfig"})});
  }
  out.push_back({"this repository's git config", paths::Join({gitFolder, "config"})});
  return out;
}

bool configLines::next(std::string& line) {
  for (;;) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (nl - pos_ > kMaxConfigLine) break;
      line.assign(buf_, pos_, nl - pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = nl + 1;
      return true;
    }
    if (buf_.size() - pos_ > kMaxConfigLine) break;
    if (done_) {
      if (pos_ >= buf_.size()) return false;
      line.assign(buf_, pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      return true;
    }
    buf_.erase(0, pos_);
    pos_ = 0;
    // Never more than one byte past the longest line, so a file of one
    // endless line costs no more than that.
    const size_t room = kMaxConfigLine + 1 - buf_.size();
    const size_t at = buf_.size();
    buf_.resize(at + std::min<size_t>(room, 16384));
    const long n = read_(buf_.data() + at, buf_.size() - at);
    if (n <= 0) {
      buf_.resize(at);
      done_ = true;
      if (n < 0) {
        buf_.clear();
        return false;
      }
    } else {
      buf_.resize(at + static_cast<size_t>(n));
    }
    most_ = std::max(most_, buf_.size());
  }
  done_ = true;
  buf_.clear();
  pos_ = 0;
  return false;
}

std::string hooksPathIn(configLines& lines) {
  std::string value;
  bool core = false;
  std::string raw;
  while (lines.next(raw)) {
    std::string_view line = trim(raw);
    if (const size_t c = line.find_first_of("#;"); c != std::string_view::npos) line = trim(line.substr(0, c));
    if (line.starts_with("[")) {
      // git reads section names without regard to case.
      core = lower(line) == "[core]";
      continue;
    }
    if (!core) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(line.substr(0, eq))) != "hookspath") continue;
    std::string_view v = trim(line.substr(eq + 1));
    const size_t b = v.find_first_not_of('"');
    v = b == std::string_view::npos ? std::string_view{} : v.substr(b, v.find_last_not_of('"') - b + 1);
    value = std::string(v);
  }
  return value;
}

std::string coreHooksPath(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  // A link here is the user's own (a shared ~/.gitconfig); a pipe or
  // device is never read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "";
  }
  configLines lines([fd](char* buf, size_t n) -> long {
    for (;;) {
      const ssize_t got = ::read(fd, buf, n);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  });
  std::string v = hooksPathIn(lines);
  ::close(fd);
  return v;
}

std::pair<std::string, std::string> hooksPathOverride(const std::string& gitFolder) {
  std::pair<std::string, std::string> out;
  for (const auto& src : gitConfigFiles(gitFolder)) {
    if (std::string v = coreHooksPath(src.file); !v.empty()) out = {std::move(v), src.name};
  }
  return out;
}

}  // namespace schedule

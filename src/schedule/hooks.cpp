/*
 * Takes and compares baselines of a folder, edits kelt's lines into and out of package.json and
 * git hook files, and works out which hooks folder git's config sets. A baseline is found by a key
 * made from the working folder and the target, so snapshotBaseline and hookCompare meet only when
 * both run from the same place with the same target. The script and hook edits work on text and
 * leave it alone when nothing would change; writeGitHook then does the file access for hooks. For
 * the config, gitConfigFiles lists the sources in rising priority, configLines and configChars
 * feed hooksPathIn, and hooksPathOverride keeps the last value found.
 */
#include "schedule/hooks.h"

#include <fcntl.h>
#include <pwd.h>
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

// The blanks of the C locale, spelled out so that trimming and word splitting do not depend on the
// locale in force.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// The result is a view into s, so the text behind s has to outlive it. Text of blanks alone gives
// an empty view.
std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Changes ASCII letters only; bytes above 127 pass through, so UTF-8 text stays intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both markers stand alone on their lines, which is what stripBlock needs to find the block again.
// The closing line feed keeps whatever text follows from running into the end marker.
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
  // The views point at string literals in hookRows, so they stay valid for the whole run; a row
  // built from temporary strings would not.
  std::string_view name;
  std::vector<std::string_view> comments;
  std::string_view label;
  // Adds --record to the check line. It is off for pre-commit, where recording would make the
  // change under report its own baseline.
  bool records;
  // A checkout also runs for a single file; only a branch switch (its
  // third argument 1) is checked. The test sits on the check line, not on
  // an exit of its own, so the user's lines after the block still run.
  bool branchOnly;
};

// Built once, on the first call. The order of the rows is the order gitHooks returns them in.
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

// The NUL cannot occur in a path, so it keeps the two parts apart: "/a" with "bc" and "/ab" with
// "c" would otherwise hash the same text. Six bytes of the digest give the 12 hex digits.
std::string hookKeyFor(std::string_view workingFolder, std::string_view folder) {
  std::string input(workingFolder);
  input.push_back('\0');
  input += paths::Clean(folder);
  return platform::HexEncode(platform::Sha256Raw(input).substr(0, 6));
}

// The working folder goes into the key even when folder is absolute, so running from another
// directory looks for a different baseline.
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

// The earlier baseline is touched only after the folder has proved to be gone or empty, or the
// walk has succeeded. Errors come from finding the baseline's path or from the write.
platform::Status snapshotBaseline(const std::string& folder) {
  auto path = hookStatePath(folder);
  if (!path) return std::unexpected(path.error());
  struct stat st;
  // A stat that fails and a walk without entries both end at the unlink below. Its result is
  // ignored, since having had no baseline to remove is not an error.
  if (::stat(folder.c_str(), &st) == 0) {
    walk::Options opts;
    // hookCompare sets the same option. Changing it in one place alone would compare two
    // inventories taken in different ways.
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

// With folder "/p", the report "/p/out/r.html" gives "out/r.html", while "/q/r.html" gives
// "../q/r.html" and so "". The test is for "../" with its slash, so a folder inside whose name
// merely starts with two dots still counts as inside. A path that cannot be resolved also gives
// "".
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
  // Loaded before the walk, so a missing baseline is reported without the cost of walking the
  // folder.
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
      // An entry inside an archive can carry the same path as the page; asking for an empty
      // Archive restricts the match to the file on disk.
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const inv::Entry& e) { return e.Path == rel && e.Archive.empty(); });
      if (it != entries.end()) entries.erase(it);
    }
  }
  // Tested after the page was taken out, so a folder holding nothing but the report counts as
  // empty and gets no decision.
  if (!out.current.Entries.empty()) out.decision = compare::decide(out.current, *baseline);
  return out;
}

// ----------------------------------------------------------- shell words

std::string singleQuoted(std::string_view x) {
  // Nothing is special to sh inside single quotes, not even a backslash, so a quote has to close
  // the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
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

// Plain paths keep the double-quoted form, so scripts already written that way still match as they
// are.
std::string toolWord(std::string_view tool) {
  if (tool.find_first_of("$`\\\"") != std::string_view::npos) return singleQuoted(tool);
  return toolWordDoubleQuoted(tool);
}

// ------------------------------------------------------------ npm scripts

std::vector<npmScript> npmScripts(std::string_view tool) {
  // Both bodies start with the same tool word; npmOlderBodies cuts it off by its length to get at
  // the arguments, so anything put in front of it would break that.
  const std::string q = toolWord(tool);
  return {{"preinstall", q + " hook snapshot"}, {"postinstall", q + " hook check --record"}};
}

// The user agent starts like "npm/10.2.3 node/...": the digits from index 4 up to the first other
// character give 10, so the answer is true, while "npm/6.14.0" gives 6 and false. Another package
// manager's agent fails the prefix test.
bool npmPreinstallAfterInstall(std::string_view event, std::string_view userAgent) {
  if (event != "preinstall" || !userAgent.starts_with("npm/")) return false;
  int major = 0;
  size_t i = 4;
  // The bound on major stops the loop after four significant digits at the latest, so a long run
  // of digits cannot overflow the int.
  for (; i < userAgent.size() && userAgent[i] >= '0' && userAgent[i] <= '9' && major < 1000; ++i) {
    major = major * 10 + (userAgent[i] - '0');
  }
  return i > 4 && major >= 7;
}

// Adding twice gives the same text as adding once, which editPackageJSON relies on to see that
// nothing changed. An empty script counts as none, so no stray " && " is put in front of the body.
std::string addScript(const scriptValue& current, std::string_view body) {
  const std::string v = current.value_or("");
  if (v.empty()) return std::string(body);
  if (v.find(body) == std::string::npos) return v + " && " + std::string(body);
  return v;
}

// With B as the body, "tsc && B" becomes "tsc", "B && tsc" becomes "tsc", and "B" alone becomes
// nullopt. Each body is taken out at most once, and the next one is tried on what the previous one
// left.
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
  // The decoded key, used for comparing; rawKey below is the one written back.
  std::string key;
  // Empty for a script added here, which has no spelling in the file to preserve.
  std::optional<json::Value> rawKey;
  std::variant<json::Value, std::string> value;
};

// nullopt means the member holds something other than a string. Adding then replaces that value
// with the script, and removing leaves it alone.
std::optional<std::string> stringOf(const scriptMember& m) {
  if (const auto* s = std::get_if<std::string>(&m.value)) return *s;
  const json::Value& v = std::get<json::Value>(m.value);
  if (v.kind() != json::Kind::kString) return std::nullopt;
  return v.AsString();
}

// Index of the last member with key, or npos.
size_t lastOf(const std::vector<scriptMember>& members, std::string_view key) {
  // The test runs before the decrement takes effect in the body, so the unsigned index stops at 0
  // and an empty list gives npos.
  for (size_t i = members.size(); i-- > 0;) {
    if (members[i].key == key) return i;
  }
  return std::string::npos;
}

// Gives the script its new text at the place of its last member; earlier
// members of the same key (read by nobody, since the last one wins) go.
void setScript(std::vector<scriptMember>& members, const std::string& key, std::string text) {
  // A name not there yet goes to the end. key must not refer to a string inside members, because
  // the loop below moves those strings away while still comparing against key.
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

// Takes out every member of that name. Dropping only the last would let an earlier duplicate
// become the one in force.
void dropScript(std::vector<scriptMember>& members, const std::string& key) {
  std::erase_if(members, [&](const scriptMember& m) { return m.key == key; });
}

// Members not edited are written from their parsed key and value, so only a changed script gets
// newly made text.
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

// Works in three steps: copy the members of the effective "scripts" object into a list, edit that
// list, and write the whole document out again with the list in place. If no edit changed anything
// the third step is skipped and text stays empty, so callers must look at changed before using it.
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
  // A "scripts" that is not an object leaves the list empty. Adding then writes an object in its
  // place; removing finds nothing to take out and reports no change.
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
      // current is tested first because a missing script and one that is not a string have no text
      // to compare; both count as a change.
      if (current && next == *current) continue;
      setScript(members, s.Name, std::move(next));
      changed = true;
      continue;
    }
    if (!current) continue;
    // The present body is tried before the older ones. All are tried on the same value, so a
    // script holding several forms, one after the other at its ends, loses each of them.
    std::vector<std::string> bodies = {s.Body};
    for (const auto& [name, texts] : older) {
      if (name == s.Name) bodies.insert(bodies.end(), texts.begin(), texts.end());
    }
    const scriptValue next = removeScript(current, bodies);
    if (next == current) continue;
    // Only the script itself is dropped. If it was the last one, the file keeps an empty "scripts"
    // object.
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
      // Earlier duplicates of "scripts" are left out of the new text, so the one written is the
      // one that was edited. scriptsAt is set whenever this key is met, because the first pass
      // made the same test.
      if (at != *scriptsAt) continue;
      w.Key(m.key);
      writeScripts(w, members);
      continue;
    }
    w.Key(m.key);
    w.Copy(m.value);
  }
  // Reached only when adding: without a "scripts" member a removal has changed nothing and
  // returned above.
  if (!scriptsAt) {
    w.Key("scripts");
    writeScripts(w, members);
  }
  w.EndObject();
  w.Newline();
  if (auto st = w.status(); !st) return std::unexpected(st.error());
  return npmEdit{true, w.Take()};
}

// For a tool at /usr/bin/kelt, whose word is already double-quoted, "preinstall" gets no extra
// form of its own and "postinstall" gets the check without --record. A path holding a $ also gets
// the double-quoted forms of both scripts.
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
    // 9 is the length of " --record" with its leading space.
    if (suffix.ends_with(" --record")) suffixes.push_back(suffix.substr(0, suffix.size() - 9));
    for (const auto& x : suffixes) {
      for (const auto& word : {toolWord(tool), toolWordDoubleQuoted(tool)}) {
        const std::string b = word + x;
        // Both words are the same for a plain path, so the search keeps a form from being listed
        // twice. The present body is left out because editPackageJSON puts it first itself.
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
  // A pre-commit line for /usr/bin/kelt reads: "/usr/bin/kelt" hook check --dir . --label 'what
  // you are about to commit' || true. The "." fits because git runs these hooks from the top of
  // the working tree.
  const std::string q = toolWord(tool);
  std::vector<gitHook> out;
  for (const auto& row : hookRows()) {
    gitHook h;
    h.Name = std::string(row.name);
    for (auto c : row.comments) h.Body.emplace_back(c);
    std::string line = q + " hook check --dir . --label " + singleQuoted(row.label);
    if (row.records) line += " --record";
    if (!report.empty()) line += " --report " + singleQuoted(report);
    // The check line never fails, so a finding, or a tool that has since been removed, does not
    // stop a commit or end a hook that runs under set -e.
    line += " || true";
    // sh reads "a && b || true" from left to right, so a single-file checkout fails the test,
    // skips the check and still ends with success.
    if (row.branchOnly) line = "[ \"$3\" = \"1\" ] && " + line;
    h.Body.push_back(std::move(line));
    out.push_back(std::move(h));
  }
  return out;
}

namespace {

// Where the first line from at on that is exactly line begins, or npos. A
// marker's text inside a longer line (a quoted report path, say) is not a
// marker.
size_t wholeLine(std::string_view text, std::string_view line, size_t at) {
  // Looks again one byte after a match that is not a whole line, so a marker quoted inside an
  // earlier line does not hide the real one further down.
  for (size_t p = text.find(line, at); p != std::string_view::npos; p = text.find(line, p + 1)) {
    const size_t after = p + line.size();
    if ((p == 0 || text[p - 1] == '\n') && (after == text.size() || text[after] == '\n')) return p;
  }
  return std::string_view::npos;
}

}  // namespace

// A start marker without an end marker after it leaves the text untouched, since there is no
// telling where the user's own lines begin again. With both, "a", block, "b" becomes "a", "b".
std::pair<std::string, bool> stripBlock(std::string_view text) {
  const size_t start = wholeLine(text, kBlockStart, 0);
  if (start == std::string_view::npos) return {std::string(text), false};
  // Searching from the start marker on passes over an end marker that stands before it.
  const size_t end = wholeLine(text, kBlockEnd, start);
  if (end == std::string_view::npos) return {std::string(text), false};
  size_t cut = end + kBlockEnd.size();
  if (cut < text.size() && text[cut] == '\n') ++cut;
  std::string out(text.substr(0, start));
  out += text.substr(cut);
  return {out, true};
}

// The "#!" has to remain the first two bytes of the file, or the system no longer sees which
// interpreter to run. The caller takes an old block out first; this function does not look for
// one.
std::string insertBlock(std::string_view text, std::string_view /*name*/, const std::vector<std::string>& body) {
  const std::string b = block(body);
  if (!text.starts_with("#!")) return b + std::string(text);
  const size_t nl = text.find('\n');
  // A lone "#!" line without a line feed gets one, otherwise the start marker would become part of
  // the interpreter line.
  if (nl == std::string_view::npos) return std::string(text) + "\n" + b;
  std::string out(text.substr(0, nl + 1));
  out += b;
  out += text.substr(nl + 1);
  return out;
}

// "#!/bin/sh -e" gives "sh", and "#!/usr/bin/env -S LANG=C bash" gives "bash", since the option
// and the setting are passed over.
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
  // Returned instead of "", which would mean there is no "#!" line and let the hook pass as a
  // shell script. In the same way an env line without a program gives "env", which
  // shellInterpreter refuses.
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

// Compares whole names, so "fish" or a name with a version on its end is not taken for a shell.
bool shellInterpreter(std::string_view interpreter) {
  static constexpr std::string_view kShells[] = {"", "sh", "bash", "dash", "ksh", "zsh"};
  return std::find(std::begin(kShells), std::end(kShells), interpreter) != std::end(kShells);
}

// Adding takes an old block out and puts the new one in, so a changed label or report path
// replaces the old line instead of piling up. true means the file was written or deleted.
platform::Result<bool> writeGitHook(const std::string& folder, const std::string& name,
                                    const std::vector<std::string>& body, bool remove) {
  const std::string path = paths::Join({folder, name});
  auto text = platform::ReadBoundedFile(path, kMaxHookFile);
  if (!text) {
    // Only a missing file may lead to a new hook. Any other read error stops here, so a hook that
    // could not be read is not overwritten.
    if (!isNotExist(text.error())) return std::unexpected(text.error());
    if (remove) return false;
    // 0755 because git passes over a hook that is not executable.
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
    // Running the same installation again gives the same text, so the file is not rewritten and
    // false is reported.
    if (next == *text) return false;
    if (auto s = platform::WriteFile(path, next, 0755); !s) return std::unexpected(s.error());
    return true;
  }
  if (!had) return false;
  std::string_view left = trim(without);
  // 9 is the length of "#!/bin/sh". If only that line and blanks remain, the hook does nothing and
  // is deleted; "#!/bin/sh -e" leaves " -e" behind, so that file is kept.
  if (left.starts_with("#!/bin/sh")) left.remove_prefix(9);
  if (!trim(left).empty()) {
    if (auto s = platform::WriteFile(path, without, 0755); !s) return std::unexpected(s.error());
    return true;
  }
  if (::unlink(path.c_str()) != 0) return Fail(Error::FromErrno("remove", path));
  return true;
}

// Paths are relative to the current folder, which must be the top of the repository; the search
// does not climb to parent folders. The plain case returns ".git" itself.
platform::Result<std::string> gitDir() {
  struct stat st;
  if (::stat(".git", &st) != 0) {
    return Fail(Error::Wrap("this is not the top of a git repository", Error::FromErrno("stat", ".git")));
  }
  if (S_ISDIR(st.st_mode)) return std::string(".git");
  // A ".git" file holds one line; a pipe or device there is refused
  // rather than waited on.
  auto text = platform::ReadBoundedFile(".git", size_t{1} << 16);
  if (!text) return std::unexpected(text.error());
  const std::string_view t = trim(*text);
  if (!t.starts_with("gitdir:")) return Fail(".git is a file and does not name a git folder");
  std::string dir(trim(t.substr(7)));
  // A relative "gitdir:" counts from the folder holding the ".git" file, which here is the current
  // one.
  if (!paths::IsAbs(dir)) dir = paths::Join({".", dir});
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(fmt::format(".git points at {}, which is not there", dir));
  }
  return dir;
}

// A linked worktree's folder such as .git/worktrees/w holds "../..", which leads back to .git. An
// unreadable or empty file means the folder is its own common folder.
std::string gitCommonDir(const std::string& gitFolder) {
  auto text = platform::ReadPlainFile(paths::Join({gitFolder, "commondir"}), 1 << 16);
  if (!text) return gitFolder;
  const std::string_view t = trim(*text);
  if (t.empty()) return gitFolder;
  return paths::IsAbs(t) ? paths::Clean(t) : paths::Join({gitFolder, t});
}

namespace {

// An unset variable and an empty one look the same to the callers.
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
  // The whole text must be a number: "2" is true, "0" and "off" are false.
  return end != nullptr && *end == '\0' && n != 0;
}

}  // namespace

// The order matters, because hooksPathOverride lets later entries replace earlier ones. Files are
// listed without checking that they exist; coreHooksPath reads a missing one as having no setting.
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
  // GIT_CONFIG_GLOBAL stands in for both per-user files, so neither of them is listed when it is
  // set.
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
  // Last, so the repository's own setting wins. For a linked worktree the folder passed in should
  // be the common one, where this file is kept.
  out.push_back({"this repository's git config", paths::Join({gitFolder, "config"})});
  return out;
}

// Hands out a complete line if the buffer holds one, otherwise reads more and looks again. pos_
// marks the start of the text not yet handed out. After the end, an error or an overlong line the
// buffer is empty and done_ is set, so later calls keep returning false.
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
    // The line is already over the limit without its line feed in sight, so reading on could only
    // make it longer.
    if (buf_.size() - pos_ > kMaxConfigLine) break;
    // The last line may lack a line feed; it is handed out once, and the next call finds nothing
    // left.
    if (done_) {
      if (pos_ >= buf_.size()) return false;
      line.assign(buf_, pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      return true;
    }
    // Drops the lines already handed out, so the buffer holds just the unfinished one. That is at
    // most kMaxConfigLine bytes by the test above, which leaves room for at least 1 byte: a read
    // of 0 therefore means the end and not a full buffer.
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
      // On an error the unfinished line is thrown away, since a cut-off setting could read as a
      // different value.
      if (n < 0) {
        buf_.clear();
        return false;
      }
    } else {
      buf_.resize(at + static_cast<size_t>(n));
    }
    most_ = std::max(most_, buf_.size());
  }
  // Ends the stream for good. Going on after an overlong line would take its tail for a line of
  // its own.
  done_ = true;
  buf_.clear();
  pos_ = 0;
  return false;
}

namespace {

// The characters of a config text as git's own reader takes them: every
// line ends with a line feed (a CR before it dropped), and kEnd follows
// the last.
class configChars {
 public:
  // Lies outside the 0 to 255 that next gives for real characters, which is why next casts to
  // unsigned char: a plain char of 0xFF could otherwise come out as -1.
  static constexpr int kEnd = -1;
  explicit configChars(configLines& lines) : lines_(lines) {}
  int next() {
    if (!open_) {
      if (!lines_.next(line_)) return kEnd;
      open_ = true;
      at_ = 0;
    }
    if (at_ < line_.size()) return static_cast<unsigned char>(line_[at_++]);
    open_ = false;
    return '\n';
  }

 private:
  configLines& lines_;
  std::string line_;
  size_t at_ = 0;
  bool open_ = false;
};

// These tests take an int so that kEnd can be passed in; it belongs to none of the classes and so
// ends the loops that use them.
bool configSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool configAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool configKeyChar(int c) { return configAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char configLower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// A section header after its "[": the section's name, lower-cased, with
// ".subsection" after it for the quoted form; none for a header git
// refuses.
std::optional<std::string> configSection(configChars& in) {
  // [Core] gives "core" and [Remote "Fork"] gives "remote.Fork": the quoted part keeps its case. A
  // subsection thus makes a different name, so [core "x"] does not pass for "core".
  std::string name;
  for (;;) {
    int c = in.next();
    if (c == configChars::kEnd || c == '\n') return std::nullopt;
    if (c == ']') return name;
    if (configSpace(c)) {
      do c = in.next();
      while (configSpace(c));
      if (c != '"') return std::nullopt;
      name += '.';
      for (;;) {
        c = in.next();
        if (c == configChars::kEnd || c == '\n') return std::nullopt;
        if (c == '"') break;
        // A backslash in a subsection takes the next character as it is, so \" does not end the
        // name and \t is a plain t, unlike in a value.
        if (c == '\\') {
          c = in.next();
          if (c == configChars::kEnd || c == '\n') return std::nullopt;
        }
        name += static_cast<char>(c);
      }
      if (in.next() != ']') return std::nullopt;
      return name;
    }
    if (!configKeyChar(c) && c != '.') return std::nullopt;
    name += configLower(c);
  }
}

// A value after its "=", up to the end of its line: blanks outside quotes
// trimmed at both ends and each one inside made a space, comments
// dropped, quotes taken off, \\ \" \t \b \n unescaped and a backslash at the line's end
// continuing it. None where git refuses the line.
std::optional<std::string> configValue(configChars& in) {
  // Blanks are counted in space and written only once another character follows. For "a  b  # c"
  // the two blanks before b are added when b arrives, and those before the # never are, which
  // gives "a  b".
  std::string v;
  bool quote = false, comment = false;
  size_t space = 0;
  for (;;) {
    int c = in.next();
    // A quote still open at the end of the line makes git refuse it. A comment ends here too, with
    // the value read before it.
    if (c == configChars::kEnd || c == '\n') {
      if (quote) return std::nullopt;
      return v;
    }
    // Comes before the tests for quotes and backslashes, so that neither has an effect inside a
    // comment.
    if (comment) continue;
    if (configSpace(c) && !quote) {
      if (!v.empty()) ++space;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    v.append(space, ' ');
    space = 0;
    if (c == '\\') {
      c = in.next();
      switch (c) {
        // Goes on with the outer loop, so the next line adds to the same value and an open quote
        // stays open across the break.
        case '\n': continue;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case '\\':
        case '"': break;
        default: return std::nullopt;
      }
      v += static_cast<char>(c);
      continue;
    }
    // A quote switches the mode and adds nothing itself, so "a b"c with its quotes gives a bc.
    if (c == '"') {
      quote = !quote;
      continue;
    }
    v += static_cast<char>(c);
  }
}

}  // namespace

// Each turn of the loop starts at a blank, a comment, a section header or a key. Where the text is
// refused, the value found up to that point is returned.
std::string hooksPathIn(configLines& lines) {
  // Read the way git reads it: a key may follow its section's header on
  // the same line, section and key names go without regard to case, and a
  // value is unquoted before a "#" in it could start a comment. A line git
  // refuses makes git refuse the whole file, so the reading stops there.
  configChars in(lines);
  std::string value, section;
  bool first = true;
  for (;;) {
    int c = in.next();
    if (first) {
      first = false;
      // A byte-order mark is skipped.
      if (c == 0xEF) {
        if (in.next() != 0xBB || in.next() != 0xBF) return value;
        c = in.next();
      }
    }
    if (c == configChars::kEnd) return value;
    if (configSpace(c)) continue;
    if (c == '#' || c == ';') {
      do c = in.next();
      while (c != '\n' && c != configChars::kEnd);
      continue;
    }
    if (c == '[') {
      auto name = configSection(in);
      if (!name) return value;
      section = std::move(*name);
      // The loop goes on right after the "]", so "[core] hooksPath = x" on one line works.
      continue;
    }
    if (!configAlpha(c)) return value;
    std::string key(1, configLower(c));
    for (c = in.next(); configKeyChar(c); c = in.next()) key += configLower(c);
    while (c == ' ' || c == '\t') c = in.next();
    // A key alone is a yes; a path setting must have a value.
    if (c == '\n' || c == configChars::kEnd) continue;
    if (c != '=') return value;
    // The value is read for every key, wanted or not: that carries the reading past continued
    // lines and notices a line git would refuse.
    auto v = configValue(in);
    if (!v) return value;
    if (section == "core" && key == "hookspath") value = std::move(*v);
  }
}

std::string coreHooksPath(const std::string& file) {
  // git follows a link to a config file (a home folder's dotfiles often
  // are links), so the reading does too; a pipe or device is refused
  // without waiting on it.
  auto text = platform::ReadSystemFile(file, kMaxConfigFile);
  if (!text) return "";
  size_t at = 0;
  // Plays the part of a read on the text already in memory. at moves on with each call, and once
  // everything is handed out k is 0, which configLines takes as the end.
  configLines lines([&](char* buf, size_t n) -> long {
    const size_t k = std::min(n, text->size() - at);
    std::copy_n(text->data() + at, k, buf);
    at += k;
    return static_cast<long>(k);
  });
  return hooksPathIn(lines);
}

namespace {

// A path setting as git takes it: "~" or "~/..." under the home folder,
// "~name/..." under that account's.
std::string expandHome(const std::string& v) {
  // With the home folder /home/u, "~/hooks" becomes "/home/u/hooks" and "~" becomes "/home/u". The
  // value comes back unchanged when the home folder or the named account cannot be found.
  if (!v.starts_with("~")) return v;
  const size_t slash = v.find('/');
  const std::string who = v.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : v.substr(slash);
  if (who.empty()) {
    const auto home = store::HomeDir();
    return home ? *home + rest : v;
  }
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwnam_r puts the strings that pw points at into this buffer, so pw_dir has to be copied
  // into the result before the buffer goes.
  std::vector<char> buf(16384);
  // An unknown account can come back as success with found left null, so both have to be tested.
  if (::getpwnam_r(who.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return v;
  return std::string(found->pw_dir) + rest;
}

}  // namespace

// A source without a value leaves the earlier answer standing. The path and the source's name are
// set together, so the name belongs to the path returned.
std::pair<std::string, std::string> hooksPathOverride(const std::string& gitFolder) {
  std::pair<std::string, std::string> out;
  for (const auto& src : gitConfigFiles(gitFolder)) {
    if (std::string v = coreHooksPath(src.file); !v.empty()) out = {expandHome(v), src.name};
  }
  return out;
}

}  // namespace schedule

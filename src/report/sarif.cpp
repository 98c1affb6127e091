/*
 * Turns a decision into a SARIF 2.1.0 log. headOf fills in what concerns the whole run,
 * findingResults makes the results of one reported file, and trailerResults adds those for
 * deletions, a shrunken tree, files that came and went and denied powers. They all build results
 * through sarifAdd, which looks up the rule, encodes the place and sorts the maps. encodeLog
 * writes the JSON for both ways out: encodeSARIF gives it a finished log, and streamSARIF feeds it
 * one file's results at a time so a large log need not be held whole.
 */
#include "report/sarif.h"

#include <algorithm>
#include <functional>

#include "compare/decide.h"
#include "console/ui.h"
#include "inv/powers.h"
#include "platform/json.h"

// The product's home page, a build setting with no default.
#ifndef KELT_INFORMATION_URI
#define KELT_INFORMATION_URI ""
#endif

namespace report {
namespace {

// The separator goes in only once there is some text, so an empty item at the front leaves no
// stray separator: "" and "a" give "a".
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// A loudness other than "high" or "medium", an unknown word included, becomes "note".
std::string_view levelOf(std::string_view loudness) {
  if (loudness == "high") return "error";
  if (loudness == "medium") return "warning";
  return "note";
}

// The percent sign, "?" and "#" are missing from the set on purpose of the encoding: a name such
// as "a#b" has to become "a%23b", or a reader would take "b" for a fragment.
bool isURIByte(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The results of one reported file, tested in a fixed order; several may
// hold, and when none does the file still gets one, so no file the screen
// shows is missing here.
void findingResults(std::vector<sarifResult>& out, const decision& d, const compare::Finding& f, jsonFind& j,
                    bool unread) {
  const std::string& path = j.path;
  const std::string id = inv::EntryID(f.Entry);
  std::string display = j.archive.empty() ? path : path + " (inside " + j.archive + ")";
  // A member of an archive is located at its container, which is the file that lies in the tree.
  // The member's own path still appears in the message and the properties.
  const std::string_view uri = j.archive.empty() ? std::string_view(path) : std::string_view(j.archive);
  const std::string_view level = levelOf(j.loudness);
  // buildSARIF passes a vector that already holds other files' results, so "nothing was added for
  // this file" can only be seen by comparing sizes at the end.
  const size_t first = out.size();

  // Adds what the results of this file share: the fingerprint when there is a hash, the loudness,
  // the new-file flag and the archive place. The order of appending does not matter, since
  // sarifAdd sorts by key.
  const auto add = [&](std::string_view rule, std::string_view lvl, std::string_view tail, sarifMap own) {
    sarifMap fp;
    if (!j.sha256.empty()) fp.emplace_back("keltContent/v1", j.sha256);
    sarifMap props = std::move(own);
    props.emplace_back("loudness", std::string(j.loudness));
    props.emplace_back("newFile", j.isNew);
    if (!j.archive.empty()) {
      props.emplace_back("archive", j.archive);
      props.emplace_back("member", path);
    }
    std::string msg;
    msg.reserve(display.size() + 2 + tail.size());
    msg.append(display).append(": ").append(tail);
    sarifAdd(out, rule, lvl, std::move(msg), uri, std::move(fp), std::move(props));
  };

  // An unread file gets this one result and skips the tests below.
  if (unread) {
    add("kelt/unreadable", "warning", joined(j.reasons, " "), {});
    return;
  }
  if (!j.powersGained.empty()) {
    // The message lists the powers in their display wording, while the property carries the raw
    // form, so a script need not parse the sentence.
    add("kelt/gained-power", level, (j.isNew ? "It " : "It now ") + joined(j.powersGained, ", ") + ".",
        {{"powersGained", j.powersGainedRaw}});
  }
  if (!j.talksTo.empty()) {
    add("kelt/new-destination", "warning", "it now talks to " + joined(j.talksTo, ", ") + ". It did not before.",
        {{"hosts", j.talksTo}});
  }
  if (auto hosts = d.strangeSource(j.isNew, f); !hosts.empty()) {
    // The sentence has to be built before the next line, which moves the hosts away.
    std::string tail = "it names a new place to fetch software from: " + joined(hosts, ", ") + ".";
    add("kelt/new-install-source", "error", tail, {{"hosts", std::move(hosts)}});
  }
  if (auto it = d.modeGain.find(id); it != d.modeGain.end()) {
    // Each line becomes its own result, so one file can appear several times under this rule; the
    // call-count rule below works the same way.
    for (const auto& line : it->second)
      add("kelt/permission-gained", "error", "its bytes are the same, but " + line + ".", {});
  }
  if (auto it = d.countJumps.find(id); it != d.countJumps.end()) {
    for (const auto& line : it->second)
      add("kelt/call-count-jump", "warning", "it kept the same powers, but " + line + ".", {});
  }
  // An entry in the map is not enough: its value must be true as well.
  if (auto it = d.signedGone.find(id); it != d.signedGone.end() && it->second) {
    add("kelt/signature-gone", "error", "it was signed before, and it is not now.", {});
  }
  if (auto it = d.spliced.find(id); it != d.spliced.end()) {
    std::string tail = "code was slipped into this packed file, and the rest of it was left untouched.";
    // When explain has no words for the added code, the sentence about it is left out rather than
    // written with a gap.
    if (std::string says = inv::explain(it->second.Caps); !says.empty()) tail += " The added code " + says + ".";
    sarifMap own;
    if (!it->second.Hosts.empty()) own.emplace_back("hosts", it->second.Hosts);
    add("kelt/spliced-payload", "error", tail, std::move(own));
  }
  if (std::string note = d.linkNote(id); !note.empty()) add("kelt/link-moved", "error", note, {});
  if (inv::AgentInstruction(path)) {
    add("kelt/agent-instruction", level, "an AI assistant reads this file and obeys it, and it changed.", {});
  }
  if (inv::IsImageSettings(path)) {
    auto it = d.settings.find(id);
    if (it != d.settings.end() && !it->second.empty()) {
      std::string lines = joined(it->second, "; ");
      // The joined lines start the sentence, so an ASCII lower-case first letter is raised. If the
      // join is empty, lines[0] is the terminating null character, which fails the range test.
      if (lines[0] >= 'a' && lines[0] <= 'z') lines[0] = static_cast<char>(lines[0] - 'a' + 'A');
      add("kelt/image-settings-changed", "error", lines + ".", {{"settingsChanged", it->second}});
    } else {
      add("kelt/image-settings-changed", "error", "what this image runs on start-up changed.", {});
    }
  }
  // A new hook matches here and so skips the "runs by itself" test, which keeps one fact from
  // being reported twice.
  if (compare::IsGitHook(path)) {
    add("kelt/git-hook-changed", "error",
        std::string("a script git runs on every commit ") + (j.isNew ? "is new" : "changed") + ".", {});
  } else if (j.isNew && compare::RunsByItself(f.Entry)) {
    add("kelt/runs-by-itself", level, "a new file at a path that runs during an install or a build.", {});
  }
  // Reached with no growth when none of the tests added a result. The rule is then picked from the
  // wording of the reasons, so rewording "was checked" or "unreadable" where the reasons are made
  // would change the rule and level given here.
  if (out.size() == first) {
    std::string r = joined(j.reasons, " ");
    const bool unread = r.find("was checked") != std::string::npos || r.find("unreadable") != std::string::npos;
    add(unread ? "kelt/unreadable" : "kelt/changed", unread ? "warning" : level, r, {});
  }
}

// An empty map writes no key at all. Entries go out in stored order, which is why sarifAdd sorts
// them beforehand.
void writeMap(platform::json::Writer& w, std::string_view key, const sarifMap& m) {
  if (m.empty()) return;
  w.Key(key);
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    if (const auto* s = std::get_if<std::string>(&v)) {
      w.String(*s);
    } else if (const auto* b = std::get_if<bool>(&v)) {
      w.Bool(*b);
    } else {
      // Whatever is neither text nor a flag is taken to be a list of strings. std::get throws for
      // another alternative, so a new value type needs its own branch above.
      w.Strings(std::get<std::vector<std::string>>(v));
    }
  }
  w.EndObject();
}

void writeText(platform::json::Writer& w, std::string_view key, std::string_view text) {
  w.Key(key);
  w.BeginObject();
  w.Member("text", text);
  w.EndObject();
}

// The log of a decision without its results, and the document it comes from.
struct Head {
  sarifLog log;
  diffJSON doc;
};

Head headOf(const decision& d, std::string target, std::vector<jsonDenied> denied, std::string_view version,
            const sarifRunNotes* run) {
  // Notes without lines count as no notes: the verdict and exit code then stay those of the
  // decision.
  const bool alarmed = run != nullptr && !run->lines.empty();
  Head h;
  // target and denied are moved into the document here, so the code below reads the target back
  // from it.
  h.doc = diffJSONHead(d, std::move(target), std::move(denied), alarmed ? run->lines : std::vector<std::string>{});
  sarifLog& log = h.log;
  log.version = std::string(version);
  log.informationUri = std::string(informationUri());
  log.filesBefore = h.doc.filesBefore;
  log.filesNow = h.doc.filesNow;
  log.target = h.doc.target;
  log.verdict = h.doc.verdict;
  log.exitCode = h.doc.exitCode;
  if (alarmed) {
    const std::string& first = run->lines.front();
    // The verdict is the part of the first alarm line before its first double space: "A  b" gives
    // "A". Without a double space, find returns npos and the whole line is used.
    log.verdict = first.substr(0, first.find("  "));
    log.exitCode = run->exitCode;
    log.executionSuccessful = run->compared;
    log.notifications = run->lines;
  }
  return h;
}

// The results that follow the findings' own.
void trailerResults(std::vector<sarifResult>& out, const diffJSON& doc) {
  for (const auto& g : doc.deletedLoud) {
    sarifAdd(out, "kelt/protection-deleted", "error", g.path + ": gone. " + std::string(g.why), g.path, {}, {});
  }
  // With 120 files before and 30 now, the message says "90 of 120 files are gone". The result
  // concerns the whole tree, so it gets an empty place.
  if (doc.shrank) {
    sarifAdd(out, "kelt/removal-not-update", "error",
             std::to_string(doc.filesBefore - doc.filesNow) + " of " + std::to_string(doc.filesBefore) +
                 " files are gone. This is a removal, not an update.",
             "", {}, {});
  }
  // The top folder "." is passed as an empty place, and the result then carries no location.
  for (const auto& dir : doc.churnFolders) {
    sarifAdd(out, "kelt/came-and-went", "warning",
             "A file was added to this folder and taken away again between the two checks. Nothing kept a copy, "
             "so nothing here can name it.",
             dir == "." ? std::string_view() : std::string_view(dir), {}, {});
  }
  for (const auto& c : doc.cameAndWent) {
    const std::string name = c.dir.empty() || c.dir == "." ? c.name : c.dir + "/" + c.name;
    sarifAdd(out, "kelt/came-and-went", "warning",
             name +
                 ": it arrived and went again since the last check. The disk's own journal kept the name and "
                 "nothing kept the contents.",
             name, {}, {});
  }
  for (const auto& h : doc.denied) {
    std::string msg = h.path + ": holds " + h.power + ", which this run was told must never ship here";
    if (!h.archive.empty()) msg += " (inside " + h.archive + ")";
    msg += ".";
    // The same place the file's other results point at: its container, or
    // its own path in the tree.
    const std::string& where = !h.archive.empty() ? h.archive : !h.at.empty() ? h.at : h.path;
    sarifAdd(out, "kelt/denied-power", "error", std::move(msg), where, {}, {{"power", h.power}, {"rule", h.rule}});
  }
}

void writeResult(platform::json::Writer& w, const sarifResult& r) {
  w.BeginObject();
  w.Member("ruleId", r.ruleId);
  w.Member("ruleIndex", r.ruleIndex);
  w.Member("level", r.level);
  writeText(w, "message", r.message);
  // SARIF allows a result without a location, and results about the whole tree use that.
  if (!r.uri.empty()) {
    w.Key("locations");
    w.BeginArray();
    w.BeginObject();
    w.Key("physicalLocation");
    w.BeginObject();
    w.Key("artifactLocation");
    w.BeginObject();
    w.Member("uri", r.uri);
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndArray();
  }
  writeMap(w, "partialFingerprints", r.fingerprints);
  writeMap(w, "properties", r.properties);
  w.EndObject();
}

// Writes the log with the results that next hands over, batch by batch,
// until it gives none; with out, the text goes out in pieces as it grows.
void encodeLog(platform::json::Writer& w, const sarifLog& log,
               const std::function<const std::vector<sarifResult>*()>& next, const Pieces* out) {
  w.BeginObject();
  w.Member("$schema", kSarifSchema);
  w.Member("version", "2.1.0");
  w.Key("runs");
  w.BeginArray();
  w.BeginObject();

  w.Key("tool");
  w.BeginObject();
  w.Key("driver");
  w.BeginObject();
  w.Member("name", kSarifToolName);
  w.Member("version", log.version);
  if (!log.informationUri.empty()) w.Member("informationUri", log.informationUri);
  w.Key("rules");
  w.BeginArray();
  // A result's ruleIndex is a position in this array, so the rules must be written in the order in
  // which sarifRuleIndex counts them.
  for (const auto& rule : sarifRules()) {
    w.BeginObject();
    w.Member("id", rule.id);
    w.Member("name", rule.name);
    writeText(w, "shortDescription", rule.shortText);
    writeText(w, "fullDescription", rule.fullText);
    w.Key("defaultConfiguration");
    w.BeginObject();
    w.Member("level", rule.level);
    w.EndObject();
    writeText(w, "help", rule.help);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();

  w.Key("invocations");
  w.BeginArray();
  w.BeginObject();
  w.Member("executionSuccessful", log.executionSuccessful);
  w.Member("exitCode", log.exitCode);
  if (!log.notifications.empty()) {
    w.Key("toolExecutionNotifications");
    w.BeginArray();
    // Each alarm line becomes an error notification of the run itself, apart from the results
    // about files.
    for (const auto& n : log.notifications) {
      w.BeginObject();
      writeText(w, "message", n);
      w.Member("level", "error");
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  w.EndArray();

  w.Key("results");
  w.BeginArray();
  // A batch is used only until the next call, so the supplier may reuse its storage. An empty
  // batch is fine; a null pointer alone ends the loop.
  for (const std::vector<sarifResult>* batch = next(); batch != nullptr; batch = next()) {
    for (const auto& r : *batch) writeResult(w, r);
    // The size is checked after a whole batch, so a piece can run past kPieceSize. Without out,
    // the text stays in the writer until the caller takes it.
    if (out != nullptr && w.size() >= kPieceSize) (*out)(w.TakePiece());
  }
  w.EndArray();

  w.Key("properties");
  w.BeginObject();
  w.Member("filesBefore", log.filesBefore);
  w.Member("filesNow", log.filesNow);
  w.Member("target", log.target);
  w.Member("verdict", log.verdict);
  w.EndObject();
  w.Member("columnKind", "utf16CodeUnits");
  w.Key("automationDetails");
  w.BeginObject();
  w.Member("id", "kelt/diff/");
  w.EndObject();

  w.EndObject();
  w.EndArray();
  w.EndObject();
  w.Newline();
}

}  // namespace

const std::unordered_map<std::string_view, int>& sarifRuleIndex() {
  // Built once, on first use. The keys are views of the ids in the rule table, so that table must
  // stay in place as long as the program runs.
  static const std::unordered_map<std::string_view, int> kIndex = [] {
    std::unordered_map<std::string_view, int> m;
    for (size_t i = 0; i < sarifRules().size(); ++i) m.emplace(sarifRules()[i].id, static_cast<int>(i));
    return m;
  }();
  return kIndex;
}

std::string_view informationUri() { return KELT_INFORMATION_URI; }

std::string sarifURI(std::string_view path) {
  // On this platform a backslash is a character of a name, never a
  // separator: it is encoded like any other, so a file named a\b.sh never
  // points at a/b.sh.
  std::string_view s = path;
  // A reference that starts with "/" names a place on the machine that
  // ran the check, and one that starts with "//" a host.
  for (;;) {
    if (s.starts_with("/")) {
      s.remove_prefix(1);
    } else if (s.starts_with("./")) {
      s.remove_prefix(2);
    } else {
      break;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 8);
  // Remembers whether the first segment has ended. "C:x/y:z" becomes "C%3Ax/y:z": the first colon
  // is encoded and the one after the slash is kept.
  bool slash = false;
  for (char ch : s) {
    // As a signed char, a byte above 127 would be negative and index outside kHex. Unsigned, byte
    // 0xC3 splits into 12 and 3 and is written as "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/') slash = true;
    // A colon in the first segment would read as a scheme ("C:", "x.deb :: y").
    if (isURIByte(c) && (c != ':' || slash)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void sarifAdd(std::vector<sarifResult>& results, std::string_view ruleId, std::string_view level, std::string message,
              std::string_view uri, sarifMap fingerprints, sarifMap properties) {
  sarifResult r;
  const auto& index = sarifRuleIndex();
  auto it = index.find(ruleId);
  r.ruleId = it == index.end() ? ruleId : it->first;
  // A rule id that is not in the table keeps its text and gets index -1, which in SARIF means that
  // no index is given.
  r.ruleIndex = it == index.end() ? -1 : it->second;
  r.level = level;
  r.message = std::move(message);
  if (!uri.empty()) r.uri = sarifURI(uri);
  // Maps are written in the byte order of their keys.
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Properties added as powersGained, loudness, newFile, archive, member come out as archive,
  // loudness, member, newFile, powersGained. The stable sort keeps equal keys in the order they
  // were added.
  std::stable_sort(fingerprints.begin(), fingerprints.end(), byKey);
  std::stable_sort(properties.begin(), properties.end(), byKey);
  r.fingerprints = std::move(fingerprints);
  r.properties = std::move(properties);
  results.push_back(std::move(r));
}

sarifLog buildSARIF(const decision& d, std::string target, std::vector<jsonDenied> denied, std::string_view version,
                    const sarifRunNotes* run) {
  Head h = headOf(d, std::move(target), std::move(denied), version, run);
  // A lower estimate: findingResults adds at least one result per reported file and may add
  // several, in which case the vector grows as usual.
  h.log.results.reserve(reportedCount(d) + h.doc.deletedLoud.size() + h.doc.denied.size());
  for (size_t i = 0; i < reportedCount(d); ++i) {
    const compare::Finding& f = reported(d, i);
    jsonFind j = findingJSON(d, f, reportedUnread(d, i));
    findingResults(h.log.results, d, f, j, reportedUnread(d, i));
  }
  trailerResults(h.log.results, h.doc);
  // A member of a local object is not moved on return by itself, so the explicit move saves
  // copying the results.
  return std::move(h.log);
}

std::string encodeSARIF(const sarifLog& log) {
  platform::json::Writer w;
  bool given = false;
  encodeLog(
      w, log,
      [&]() -> const std::vector<sarifResult>* {
        // Offers the whole result list as a single batch, then ends the loop on the second call.
        if (given) return nullptr;
        given = true;
        return &log.results;
      },
      nullptr);
  return w.Take();
}

void streamSARIF(const decision& d, std::string target, std::vector<jsonDenied> denied, std::string_view version,
                 const sarifRunNotes* run, const Pieces& out) {
  const Head h = headOf(d, std::move(target), std::move(denied), version, run);
  std::vector<sarifResult> batch;
  size_t next = 0;
  bool trailer = false;
  platform::json::Writer w;
  encodeLog(
      w, h.log,
      [&]() -> const std::vector<sarifResult>* {
        // The encoder has finished with the previous batch by the time it asks again, so the same
        // vector is cleared and filled anew.
        batch.clear();
        if (next < reportedCount(d)) {
          // Read before next is advanced on the following line, so the flag and the finding belong
          // to the same file.
          const bool unread = reportedUnread(d, next);
          const compare::Finding& f = reported(d, next++);
          jsonFind j = findingJSON(d, f, unread);
          findingResults(batch, d, f, j, unread);
          return &batch;
        }
        // The trailing results go out once, after the last finding, which gives the same order as
        // buildSARIF.
        if (trailer) return nullptr;
        trailer = true;
        trailerResults(batch, h.doc);
        return &batch;
      },
      &out);
  // Hands over what the writer still holds, including the closing brackets; a log that never
  // reached kPieceSize goes out entirely here.
  out(w.Take());
}

}  // namespace report

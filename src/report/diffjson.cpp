/*
 * Turns a comparison's decision into the JSON text of the diff record, whole or in pieces.
 * diffJSONHead settles the verdict, the exit code and the lists around the findings, while
 * findingJSON makes one finding at a time from an index that runs over two lists of the decision.
 * Both routes end in the same encode, which asks a callback for the i-th finding, so their text
 * agrees. buildDiffJSON with encodeDiffJSON holds all findings at once; streamDiffJSON makes each
 * one when the writer asks for it.
 */
#include "report/diffjson.h"

#include <algorithm>
#include <initializer_list>

#include "console/ui.h"
#include "inv/powers.h"
#include "platform/json.h"
#include "report/screen.h"

namespace report {
namespace {

bool holdsAny(const std::vector<std::string>& caps, std::initializer_list<std::string_view> want) {
  return std::any_of(caps.begin(), caps.end(),
                     [&](const std::string& c) { return std::find(want.begin(), want.end(), c) != want.end(); });
}

// An id that is present with an empty list counts the same as a missing one.
template <class M>
bool someAt(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !it->second.empty();
}

// An empty value drops the key altogether, so readers must take a missing key as empty.
void optString(platform::json::Writer& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.Member(key, s);
}

void optStrings(platform::json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.Strings(list);
}

}  // namespace

diffJSON diffJSONHead(const decision& d, std::string target, std::vector<jsonDenied> denied,
                      std::vector<std::string> alarms) {
  diffJSON doc;
  doc.target = std::move(target);
  doc.filesNow = d.curFiles;
  doc.filesBefore = d.prevFiles;
  // The first match wins: alarm lines outrank loud findings, and those outrank unread files. A run
  // with both alarms and unread files is "ALARM" with exit code 1.
  if (!alarms.empty()) {
    doc.verdict = "ALARM";
    doc.exitCode = 1;
  } else if (d.Loud()) {
    doc.verdict = "HEADS UP";
    doc.exitCode = 1;
  } else if (!d.CouldNotRead.empty()) {
    // Unread is not clean: the verdict is the screen's, the exit code the
    // run's.
    doc.verdict = "COULD NOT READ";
    doc.exitCode = 0;
  } else {
    doc.verdict = "OK";
    doc.exitCode = 0;
  }
  // Deny hits replace the exit code but leave the verdict alone: a run with nothing else to report
  // says "OK" and still exits with 5.
  if (!denied.empty()) doc.exitCode = 5;
  // The record shows the comparison key, while the reason is judged by the entry's own path.
  for (const auto& g : d.GoneLoud) doc.deletedLoud.push_back({g.Path, goneWhy(g.Entry.Path)});
  doc.shrank = d.Shrank;
  for (const auto& c : d.Churn) doc.churnFolders.push_back(c.Dir);
  for (const auto& c : d.Came) doc.cameAndWent.push_back({c.Name, c.Dir});
  // Both lists are moved only after the tests above have looked at whether they are empty.
  doc.denied = std::move(denied);
  doc.alarms = std::move(alarms);
  return doc;
}

namespace {

// Path, new, loudness and size are written for each finding; the other keys appear only when they
// hold something.
void writeFinding(platform::json::Writer& w, const jsonFind& f) {
  w.BeginObject();
  w.Member("path", f.path);
  optString(w, "archive", f.archive);
  w.Member("new", f.isNew);
  w.Member("loudness", f.loudness);
  optString(w, "sha256", f.sha256);
  w.Member("size", f.size);
  optStrings(w, "powers_gained", f.powersGained);
  optStrings(w, "powers_gained_raw", f.powersGainedRaw);
  optStrings(w, "talks_to", f.talksTo);
  optStrings(w, "reasons", f.reasons);
  w.EndObject();
}

// Writes the document with n findings, each given by find; with out, the
// text goes out in pieces as it grows.
void encode(platform::json::Writer& w, const diffJSON& doc, size_t n,
            const std::function<const jsonFind&(size_t)>& find, const Pieces* out) {
  w.BeginObject();
  w.Member("format", "kelt-diff");
  w.Member("format_version", 1);
  w.Member("target", doc.target);
  w.Member("files_now", doc.filesNow);
  w.Member("files_before", doc.filesBefore);
  w.Member("verdict", doc.verdict);
  w.Member("exit_code", doc.exitCode);
  w.Key("findings");
  // Unlike the optional lists further down, this key is written even with nothing to list.
  if (n == 0) {
    w.Null();
  } else {
    w.BeginArray();
    for (size_t i = 0; i < n; ++i) {
      // The finding is fully written before find is called again, so find may hand out the same
      // object each time.
      writeFinding(w, find(i));
      // The size is tested between findings, so a piece can exceed kPieceSize by up to one
      // finding. What remains after the last piece stays in the writer for the caller to take.
      if (out != nullptr && w.size() >= kPieceSize) (*out)(w.TakePiece());
    }
    w.EndArray();
  }
  if (!doc.deletedLoud.empty()) {
    w.Key("deleted_loud");
    w.BeginArray();
    for (const auto& g : doc.deletedLoud) {
      w.BeginObject();
      w.Member("path", g.path);
      w.Member("why", g.why);
      w.EndObject();
    }
    w.EndArray();
  }
  // Written only when true; a missing key means false.
  if (doc.shrank) w.Member("shrank", true);
  optStrings(w, "churn_folders", doc.churnFolders);
  if (!doc.cameAndWent.empty()) {
    w.Key("came_and_went");
    w.BeginArray();
    for (const auto& c : doc.cameAndWent) {
      w.BeginObject();
      w.Member("name", c.name);
      optString(w, "dir", c.dir);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!doc.denied.empty()) {
    w.Key("denied");
    w.BeginArray();
    for (const auto& h : doc.denied) {
      w.BeginObject();
      w.Member("path", h.path);
      optString(w, "archive", h.archive);
      w.Member("power", h.power);
      w.Member("rule", h.rule);
      w.EndObject();
    }
    w.EndArray();
  }
  optStrings(w, "alarms", doc.alarms);
  w.EndObject();
  w.Newline();
}

}  // namespace

// The tests run from high to low and the first hit decides: gaining both "fetch" and "exec" is
// "high". A mode gain alone is enough for "high", a new destination alone for "medium". The views
// returned point to literals and stay valid.
std::string_view loudness(const decision& d, const std::string& id) {
  // A lasting empty list lets p be a plain reference whether or not the id is found.
  static const std::vector<std::string> kNone;
  auto it = d.gained.find(id);
  const std::vector<std::string>& p = it == d.gained.end() ? kNone : it->second;
  if (holdsAny(p, {"exec", "mining", "wallet", "secrets", "input-exec", "magic-gate", "shell-pipe", "doc-autorun",
                   "priv-assign", "auth-bypass", "code-inject", "self-publish", "blockchain-c2", "hijack-loader",
                   "network-shell"}) ||
      someAt(d.modeGain, id)) {
    return "high";
  }
  if (holdsAny(p, {"fetch", "recon", "decode-run", "user-files", "persistence", "encoded-command"}) ||
      someAt(d.newDests, id)) {
    return "medium";
  }
  return "low";
}

std::string_view goneWhy(std::string_view path) {
  // A path that is both a scheduled job and an integrity artifact gets the sentence about proof,
  // as does one that is neither.
  if (compare::IsScheduledJob(path) && !compare::IsIntegrityArtifact(path)) {
    return "A job that ran on a schedule is no longer here.";
  }
  return "It proved the release was untampered.";
}

size_t reportedCount(const decision& d) { return d.LookHere.size() + d.CouldNotRead.size(); }

// With three entries in LookHere and two in CouldNotRead, index 3 gives CouldNotRead[0]. There is
// no range check, so i must be below reportedCount.
const compare::Finding& reported(const decision& d, size_t i) {
  return i < d.LookHere.size() ? d.LookHere[i] : d.CouldNotRead[i - d.LookHere.size()];
}

bool reportedUnread(const decision& d, size_t i) { return i >= d.LookHere.size(); }

jsonFind findingJSON(const decision& d, const compare::Finding& f, bool unread) {
  const inv::Entry& e = f.Entry;
  jsonFind j;
  j.path = e.Path;
  j.archive = e.Archive;
  j.isNew = !d.isKnown(e);
  // The maps of gained powers, mode gains and new destinations are keyed by this id, not by the
  // path.
  const std::string id = inv::EntryID(e);
  j.loudness = loudness(d, id);
  j.sha256 = e.SHA256;
  j.size = e.Size;
  // Looked up with find, since the decision is const; a missing id leaves both lists empty and
  // their keys unwritten.
  if (auto it = d.gained.find(id); it != d.gained.end()) {
    j.powersGained = inv::meanings(it->second);
    j.powersGainedRaw = it->second;
  }
  if (auto it = d.newDests.find(id); it != d.newDests.end()) j.talksTo = it->second;
  j.reasons = unread ? couldNotReadReasons(d, f) : reasons(d, f);
  return j;
}

diffJSON buildDiffJSON(const decision& d, std::string target, std::vector<jsonDenied> denied,
                       std::vector<std::string> alarms) {
  diffJSON doc = diffJSONHead(d, std::move(target), std::move(denied), std::move(alarms));
  doc.findings.reserve(reportedCount(d));
  for (size_t i = 0; i < reportedCount(d); ++i) {
    doc.findings.push_back(findingJSON(d, reported(d, i), reportedUnread(d, i)));
  }
  return doc;
}

std::string encodeDiffJSON(const diffJSON& doc) {
  platform::json::Writer w;
  // With no receiver for pieces, the whole text gathers in the writer until Take.
  encode(
      w, doc, doc.findings.size(), [&doc](size_t i) -> const jsonFind& { return doc.findings[i]; }, nullptr);
  return w.Take();
}

void streamDiffJSON(const decision& d, std::string target, std::vector<jsonDenied> denied,
                    std::vector<std::string> alarms, const Pieces& out) {
  const diffJSON head = diffJSONHead(d, std::move(target), std::move(denied), std::move(alarms));
  // Lives outside the callback because that returns a reference to it. Each call overwrites the
  // previous finding, which keeps just one in memory.
  jsonFind one;
  platform::json::Writer w;
  encode(
      w, head, reportedCount(d),
      [&](size_t i) -> const jsonFind& {
        one = findingJSON(d, reported(d, i), reportedUnread(d, i));
        return one;
      },
      &out);
  // Hands over the tail: whatever followed the last full piece, with the closing keys and the
  // newline. A small document arrives in this single call.
  out(w.Take());
}

}  // namespace report

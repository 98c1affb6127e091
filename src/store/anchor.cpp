#include "store/anchor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "store/lock.h"
#include "store/machine.h"
#include "store/recordfile.h"
#include "store/store.h"

namespace store {
namespace json = platform::json;
using platform::Status;

namespace {

using AnchorMap = std::map<std::string, Anchor>;

std::optional<std::string> anchorsPath() {
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return platform::paths::Join({*home, ".kelt", "anchors.json"});
}

Status readAnchorObj(const json::Value& v, Anchor& a, json::Where& w) {
  static constexpr json::FieldSpec<Anchor> fields[] = {
      json::Field<&Anchor::Height>("height"),
      json::Field<&Anchor::Seal>("seal"),
      json::Field<&Anchor::Target>("target"),
      json::Field<&Anchor::Accepted>("accepted"),
      json::Field<&Anchor::CheckedHeight>("checked"),
      json::Field<&Anchor::CheckedSeal>("checked_seal"),
      json::Field<&Anchor::CheckedRuns>("checked_runs"),
  };
  return json::ReadObject(v, a, fields, "Anchor", w);
}

}  // namespace

// Found by argument-dependent lookup when the map of anchors is read.
Status Read(const json::Value& v, Anchor& a, json::Where& w) { return readAnchorObj(v, a, w); }

namespace {

AnchorMap readAll(const std::string& path) {
  AnchorMap m;
  auto text = ReadUserFile(platform::paths::Dir(path), "anchors.json");
  if (!text) return m;
  if (!json::Decode(std::move(*text), m)) return AnchorMap{};
  return m;
}

Status writeAll(const std::string& path, const AnchorMap& m) {
  if (auto s = MkdirAll(platform::paths::Dir(path), 0755); !s) return s;
  json::Writer w;
  w.BeginObject();
  for (const auto& [tag, a] : m) {
    w.Key(tag);
    w.BeginObject();
    w.Member("height", a.Height);
    w.Member("seal", a.Seal);
    w.Member("target", a.Target);
    if (a.Accepted != 0) w.Member("accepted", a.Accepted);
    if (a.CheckedHeight > 0) {
      w.Member("checked", a.CheckedHeight);
      w.Member("checked_seal", a.CheckedSeal);
      w.Member("checked_runs", a.CheckedRuns);
    }
    w.EndObject();
  }
  w.EndObject();
  std::string text = w.Take();
  text += '\n';
  // Written aside and renamed over the file, so neither a kill nor a run
  // of another target reading at the same moment ever sees it half written
  // and takes every anchor for gone.
  return WriteUserFile(platform::paths::Dir(path), "anchors.json", text, 0644);
}

}  // namespace

std::optional<std::string> UserFolder() {
  auto home = HomeDir();
  if (!home) return std::nullopt;
  std::string dir = platform::paths::Join({*home, ".kelt"});
  mkdirAll(dir, 0755);
  return dir;
}

std::optional<Anchor> ReadAnchor(const std::string& target) {
  auto path = anchorsPath();
  if (!path) return std::nullopt;
  AnchorMap m = readAll(*path);
  auto it = m.find(Tag(target));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

namespace {

// The wait for another run's update of anchors.json: each holds the lock
// only for one read and one write of a small file.
constexpr std::chrono::seconds kAnchorsWait{10};

// Runs change(map) as one read, change and write of anchors.json, under the
// file's own lock, so runs of different targets at once never lose each
// other's update. change gives false to leave the file as it is.
Status update(const std::function<bool(AnchorMap&)>& change) {
  auto path = anchorsPath();
  if (!path) return {};
  const std::string dir = platform::paths::Dir(*path);
  if (auto s = MkdirAll(dir, 0755); !s) return s;
  Held lock = HoldFile(platform::paths::Join({dir, "anchors.lock"}), kAnchorsWait);
  if (!lock.got()) return platform::Fail("another kelt is still writing " + *path + ", so it was left as it was");
  AnchorMap m = readAll(*path);
  if (!change(m)) return {};
  return writeAll(*path, m);
}

}  // namespace

Status WriteAnchor(const std::string& target, int64_t height, const std::string& seal,
                   const std::optional<Checkpoint>& checked) {
  const std::string tag = Tag(target);
  return update([&](AnchorMap& m) {
    auto it = m.find(tag);
    if (it != m.end() && height < it->second.Height) return false;
    Anchor a = it != m.end() ? it->second : Anchor{};
    a.Height = height;
    a.Seal = seal;
    a.Target = absOrSelf(target);
    if (checked && checked->Height > 0) {
      a.CheckedHeight = checked->Height;
      a.CheckedSeal = checked->Seal;
      a.CheckedRuns = checked->Runs;
    }
    m[tag] = std::move(a);
    return true;
  });
}

Status AcceptAnchor(const std::string& target, int64_t count) {
  const std::string tag = Tag(target);
  return update([&](AnchorMap& m) {
    auto [it, made] = m.try_emplace(tag, Anchor{0, "", absOrSelf(target), 0, 0, "", ""});
    if (it->second.Accepted >= count) return false;
    it->second.Accepted = count;
    return true;
  });
}

Status StartAcceptedChain(const std::string& target, int64_t count) {
  const std::string tag = Tag(target);
  return update([&](AnchorMap& m) {
    const int64_t kept = m.contains(tag) ? m[tag].Accepted : 0;
    m[tag] = Anchor{0, "", absOrSelf(target), std::max(kept, count), 0, "", ""};
    return true;
  });
}

Status ForgetAnchor(const std::string& target) {
  const std::string tag = Tag(target);
  return update([&](AnchorMap& m) {
    m.erase(tag);
    return true;
  });
}

}  // namespace store

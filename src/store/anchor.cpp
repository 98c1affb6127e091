#include "store/anchor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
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

Status WriteAnchor(const std::string& target, int64_t height, const std::string& seal) {
  auto path = anchorsPath();
  if (!path) return {};
  AnchorMap m = readAll(*path);
  std::string tag = Tag(target);
  auto it = m.find(tag);
  if (it != m.end() && height < it->second.Height) return {};
  const int64_t accepted = it != m.end() ? it->second.Accepted : 0;
  m[tag] = Anchor{height, seal, absOrSelf(target), accepted};
  return writeAll(*path, m);
}

Status AcceptAnchor(const std::string& target, int64_t count) {
  auto path = anchorsPath();
  if (!path) return {};
  AnchorMap m = readAll(*path);
  auto [it, made] = m.try_emplace(Tag(target), Anchor{0, "", absOrSelf(target), 0});
  if (it->second.Accepted >= count) return {};
  it->second.Accepted = count;
  return writeAll(*path, m);
}

Status ForgetAnchor(const std::string& target) {
  auto path = anchorsPath();
  if (!path) return {};
  AnchorMap m = readAll(*path);
  m.erase(Tag(target));
  return writeAll(*path, m);
}

}  // namespace store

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
  };
  return json::ReadObject(v, a, fields, "Anchor", w);
}

}  // namespace

// Found by argument-dependent lookup when the map of anchors is read.
Status Read(const json::Value& v, Anchor& a, json::Where& w) { return readAnchorObj(v, a, w); }

namespace {

AnchorMap readAll(const std::string& path) {
  AnchorMap m;
  auto text = platform::ReadFile(path);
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
    w.EndObject();
  }
  w.EndObject();
  std::string text = w.Take();
  text += '\n';
  // Written aside and renamed over the file, so a run of another target
  // reading at the same moment never sees it half written and takes every
  // anchor for gone.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return platform::Fail(path + " is not a plain file");
  }
  const std::string aside = fmt::format("{}.{}.tmp", path, ::getpid());
  if (auto s = writeFileNoFollow(aside, text, 0644); !s) {
    ::unlink(aside.c_str());
    return s;
  }
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    auto e = platform::Error::FromErrno("rename", path);
    ::unlink(aside.c_str());
    return std::unexpected(e);
  }
  return {};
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
  m[tag] = Anchor{height, seal, absOrSelf(target)};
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

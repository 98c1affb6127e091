// The asar reader: the 16-byte header, the JSON index read through the
// program's own JSON reader (keys matched without regard to case, a value of
// the wrong kind failing the index), then one member per packed file, its
// bytes a window of the archive.
#include "archive/asar.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "archive/numtext.h"
#include "formats/registry.h"
#include "formats/unpack.h"
#include "formats/window.h"
#include "platform/cursor.h"
#include "platform/json.h"

namespace archive {

namespace {

namespace json = platform::json;

constexpr uint32_t kMaxIndex = 64u << 20;
constexpr size_t kMaxMembers = 200000;
// Member paths are built from folder names, so nesting can make their
// total grow with the square of the index: past this, listing is refused.
constexpr uint64_t kMaxNameBytes = uint64_t{256} << 20;
const char kNamesTooLong[] = "asar: member names run past the read budget";

// The fields of one index node that the listing reads. A null member
// leaves a field absent, as a JSON null does to a pointer.
struct asarNode {
  bool hasFiles = false;
  // Names in byte order: which members fit under the walk's read limit
  // must not depend on the order the index happens to list them in.
  std::map<std::string, std::optional<json::Value>> files;
  std::optional<std::string> offset;
  std::optional<int64_t> size;
  bool unpacked = false;
  std::string link;
};

enum class field { files, offset, size, unpacked, link, other };

field fieldOf(std::string_view key) {
  static const std::pair<const char*, field> kFields[] = {{"files", field::files},
                                                          {"offset", field::offset},
                                                          {"size", field::size},
                                                          {"unpacked", field::unpacked},
                                                          {"link", field::link}};
  for (const auto& [name, f] : kFields)
    if (json::KeyFoldEqual(name, key)) return f;
  return field::other;
}

platform::Error kindError(const json::Value& v, std::string_view type, const char* key) {
  json::Where w{"asarNode", {key}};
  return json::TypeError(v, type, w);
}

// Checks every node of the index for values of the wrong kind before
// anything is listed, as a whole-document decode would; iterative, since
// the index's nesting is the file's to choose.
platform::Status checkKinds(const json::Value& root) {
  std::vector<json::Value> todo{root};
  std::string scratch;
  while (!todo.empty()) {
    json::Value v = todo.back();
    todo.pop_back();
    if (v.is_null()) continue;
    if (v.kind() != json::Kind::kObject) {
      json::Where w;
      return std::unexpected(json::TypeError(v, "asarNode", w));
    }
    for (auto m : v.members()) {
      const json::Value& x = m.value;
      if (x.is_null()) continue;
      switch (fieldOf(m.key.StringView(&scratch))) {
        case field::files:
          if (x.kind() != json::Kind::kObject) return std::unexpected(kindError(x, "map", "files"));
          for (auto kid : x.members()) todo.push_back(kid.value);
          break;
        case field::offset:
          if (x.kind() != json::Kind::kString) return std::unexpected(kindError(x, "string", "offset"));
          break;
        case field::size: {
          int64_t n = 0;
          json::Where w{"asarNode", {"size"}};
          if (auto s = json::Read(x, n, w); !s) return s;
          break;
        }
        case field::unpacked:
          if (x.kind() != json::Kind::kBool) return std::unexpected(kindError(x, "bool", "unpacked"));
          break;
        case field::link:
          if (x.kind() != json::Kind::kString) return std::unexpected(kindError(x, "string", "link"));
          break;
        case field::other: break;
      }
    }
  }
  return {};
}

// The fields of a node whose kinds checkKinds has passed. Later members
// win; a later "files" object adds to an earlier one, a null drops it.
asarNode readNode(const json::Value& v) {
  asarNode n;
  if (v.kind() != json::Kind::kObject) return n;
  std::string scratch;
  for (auto m : v.members()) {
    const json::Value& x = m.value;
    switch (fieldOf(m.key.StringView(&scratch))) {
      case field::files:
        if (x.is_null()) {
          n.hasFiles = false;
          n.files.clear();
          break;
        }
        n.hasFiles = true;
        for (auto kid : x.members()) {
          std::optional<json::Value> node;
          if (!kid.value.is_null()) node = kid.value;
          n.files.insert_or_assign(kid.key.AsString(), node);
        }
        break;
      case field::offset:
        if (x.is_null()) n.offset.reset();
        else n.offset = x.AsString();
        break;
      case field::size:
        if (x.is_null()) {
          n.size.reset();
        } else {
          int64_t s = 0;
          json::Where w;
          (void)json::Read(x, s, w);
          n.size = s;
        }
        break;
      case field::unpacked:
        if (!x.is_null()) n.unpacked = x.AsBool();
        break;
      case field::link:
        if (!x.is_null()) n.link = x.AsString();
        break;
      case field::other: break;
    }
  }
  return n;
}

}  // namespace

platform::Result<std::vector<formats::Member>> asarOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return asarAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> asarAt(std::shared_ptr<const platform::ReaderAt> file) {
  auto head = formats::ReadFullAt(*file, 0, 16);
  if (!head) return platform::Fail(platform::Error::Wrap("asar: read header", head.error()));
  if (platform::LoadU32LE(*head, 0) != 4) return platform::Fail("asar: not an asar header");
  const uint32_t jsonLen = platform::LoadU32LE(*head, 12);
  if (jsonLen == 0 || jsonLen > kMaxIndex) return platform::Fail(fmt::format("asar: header length {} out of range", jsonLen));
  const uint64_t dataStart = 8 + uint64_t{platform::LoadU32LE(*head, 4)};
  // An index longer than the file is refused before room is made for it,
  // as the full read would refuse it, so a few bytes never cost 64 MiB.
  if (file->Size() >= 0 && jsonLen > static_cast<uint64_t>(std::max<int64_t>(file->Size() - 16, 0)))
    return platform::Fail(
        platform::Error::Wrap("asar: read json", platform::Error::New(file->Size() <= 16 ? "EOF" : "unexpected EOF")));
  auto text = formats::ReadFullAt(*file, 16, jsonLen);
  if (!text) return platform::Fail(platform::Error::Wrap("asar: read json", text.error()));
  auto doc = json::Parse(std::move(*text));
  if (!doc) return platform::Fail(platform::Error::Wrap("asar: parse header", doc.error()));
  if (auto s = checkKinds(doc->root()); !s) return platform::Fail(platform::Error::Wrap("asar: parse header", s.error()));

  // One path string is shared by the whole walk: a frame knows only where
  // its folder's path ends in it, so deep nesting costs no copies.
  struct frame {
    size_t prefixLen;
    std::vector<std::pair<std::string, std::optional<json::Value>>> kids;
    size_t next = 0;
  };
  auto enter = [](size_t prefixLen, asarNode&& n) {
    frame f{prefixLen, {}, 0};
    f.kids.reserve(n.files.size());
    for (auto& kid : n.files) f.kids.emplace_back(kid.first, kid.second);
    return f;
  };
  std::vector<formats::Member> members;
  std::vector<frame> stack;
  std::string walked;
  uint64_t nameBytes = 0;
  bool cut = false;
  stack.push_back(enter(0, readNode(doc->root())));
  const uint64_t fileSize = static_cast<uint64_t>(file->Size());
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next >= f.kids.size()) {
      stack.pop_back();
      continue;
    }
    auto& [name, value] = f.kids[f.next++];
    if (members.size() >= kMaxMembers) return platform::Fail("asar: too many members");
    walked.resize(f.prefixLen);
    if (f.prefixLen) walked += '/';
    walked += name;
    if (!value) continue;  // a null node holds nothing
    asarNode n = readNode(*value);
    if (n.hasFiles) {
      stack.push_back(enter(walked.size(), std::move(n)));  // f is not used past this point
      continue;
    }
    if (!n.link.empty() || n.unpacked || !n.offset || !n.size) continue;
    auto off = ParseDecimal(*n.offset);
    if (!off || *off < 0 || *n.size < 0) continue;
    const uint64_t start = dataStart + static_cast<uint64_t>(*off);  // both below 2^63
    if (start > fileSize || static_cast<uint64_t>(*n.size) > fileSize - start) {
      // A cut archive: the file its index promises is not all there.
      cut = true;
      continue;
    }
    nameBytes += walked.size();
    if (nameBytes > kMaxNameBytes) return platform::Fail(kNamesTooLong);
    members.push_back(
        formats::StoredMember(walked.starts_with("/") ? walked.substr(1) : walked, file, static_cast<int64_t>(start), *n.size));
  }
  if (cut) members.push_back(formats::SealContainer(formats::kStoppedPartWay));
  return members;
}

}  // namespace archive

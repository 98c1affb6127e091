#include "detect/depsource.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "detect/deobfuscate.h"
#include "platform/json.h"
#include "platform/regex.h"

namespace detect {

namespace {

namespace json = platform::json;

const platform::Regex& depSourcePattern() {
  static const platform::Regex re(
      R"(^(?:(?:github|gitlab|bitbucket|gist):|(?:git|git\+ssh|git\+https?|ssh)://|(?:https?)://|file:|link:|portal:|[\w.-]+/[\w.-]+#))");
  return re;
}

// A spec with its address's user part (a name, a password or an access
// token before "@") left out: the source is kept in records and shown on
// screen, and a credential has no place there.
std::string withoutUserInfo(std::string_view spec) {
  size_t scheme = spec.find("://");
  if (scheme == std::string_view::npos) return std::string(spec);
  size_t from = scheme + 3;
  size_t end = spec.find_first_of("/?#", from);
  if (end == std::string_view::npos) end = spec.size();
  size_t at = spec.substr(from, end - from).rfind('@');
  if (at == std::string_view::npos) return std::string(spec);
  return std::string(spec.substr(0, from)) + std::string(spec.substr(from + at + 1));
}

}  // namespace

std::vector<std::string> depSources(std::string_view path, std::string_view data) {
  if (baseName(path) != "package.json" || data.empty()) return {};
  auto doc = json::Parse(std::string(data));
  if (!doc || doc->root().kind() != json::Kind::kObject) return {};
  static constexpr std::array<std::string_view, 6> kSections = {
      "dependencies", "optionalDependencies", "bundledDependencies", "bundleDependencies", "overrides", "resolutions"};
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto section : kSections) {
    auto v = doc->root().Find(section);
    if (!v || v->kind() != json::Kind::kObject) continue;
    // Repeated names keep their last spec; a section with any value that
    // is not a string is not a plain name-to-spec list and is passed over.
    std::map<std::string, std::string> specs;
    bool plain = true;
    for (const auto& m : v->members()) {
      if (m.value.kind() == json::Kind::kString) {
        specs[m.key.AsString()] = m.value.AsString();
      } else if (m.value.kind() == json::Kind::kNull) {
        specs[m.key.AsString()] = "";
      } else {
        plain = false;
        break;
      }
    }
    if (!plain) continue;
    for (const auto& [name, spec] : specs) {
      std::string_view trimmed = trimASCIISpace(spec);
      if (!depSourcePattern().Match(trimmed)) continue;
      std::string source = name + "@" + withoutUserInfo(trimmed);
      if (seen.insert(source).second) out.push_back(std::move(source));
    }
  }
  return out;
}

}  // namespace detect

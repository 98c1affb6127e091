/*
 * Cuts a manifest down to the parts that matter at install or build time. manifestExecBytes
 * chooses the reader by base name: package.json is parsed as JSON, while pyproject.toml is read
 * line by line with no TOML parser. Both readers fall back to the whole text when they cannot pick
 * parts out, so a malformed manifest is still read in full.
 */
#include "detect/manifest.h"

#include <array>
#include <map>
#include <vector>

#include "detect/deobfuscate.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace detect {

namespace {

namespace json = platform::json;

constexpr std::array<std::string_view, 11> kInstallKeys = {
    "bin",          "gypfile",       "binary",     "dependencies", "devDependencies",  "optionalDependencies",
    "peerDependencies", "bundledDependencies", "bundleDependencies", "overrides", "resolutions"};

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The members of an object whose values are all strings (null reads as
// the empty text), the last of repeated keys winning; nothing otherwise.
std::optional<std::map<std::string, std::string>> stringMap(const json::Value& v) {
  std::map<std::string, std::string> out;
  if (v.kind() == json::Kind::kNull) return out;
  if (v.kind() != json::Kind::kObject) return std::nullopt;
  for (const auto& m : v.members()) {
    if (m.value.kind() == json::Kind::kNull) {
      out[m.key.AsString()] = "";
    } else if (m.value.kind() == json::Kind::kString) {
      out[m.key.AsString()] = m.value.AsString();
    } else {
      // One value of another kind refuses the whole map, which makes packageJSONExec keep the raw
      // scripts value instead of dropping that entry.
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// At "npm run build" the first seven bytes become one space and the scan resumes at " build".
// Leaving a space rather than nothing keeps the text on either side from joining into a new word.
std::string npmRunBlanker(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kWords = {"npm run", "yarn run", "pnpm run",
                                                             "run-s",   "run-p",    "npm-run-all"};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool hit = false;
    for (auto w : kWords) {
      if (text.substr(i).starts_with(w)) {
        out.push_back(' ');
        i += w.size();
        hit = true;
        break;
      }
    }
    if (!hit) out.push_back(text[i++]);
  }
  return out;
}

std::string packageJSONExec(std::string_view data) {
  auto doc = json::Parse(std::string(data));
  if (!doc) return std::string(data);
  const json::Value root = doc->root();
  // A bare null gives empty bytes, which still replace the file; any other root that is not an
  // object gives the whole text back.
  if (root.kind() == json::Kind::kNull) return {};
  if (root.kind() != json::Kind::kObject) return std::string(data);
  std::vector<std::string> pieces;
  if (auto scripts = root.Find("scripts")) {
    if (auto named = stringMap(*scripts)) {
      // The map is sorted, so scripts come out in order of name, not in file order.
      for (const auto& [name, text] : *named) pieces.push_back(npmRunBlanker(text));
    } else {
      pieces.emplace_back(scripts->raw());
    }
  }
  // These follow in the order of kInstallKeys and as raw JSON, so names and values nested inside
  // them stay readable. A missing key adds no piece.
  for (auto key : kInstallKeys)
    if (auto v = root.Find(key)) pieces.emplace_back(v->raw());
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back('\n');
    out += pieces[i];
  }
  return out;
}

// For example, [ Project . "Scripts" ] first loses its outer brackets and blanks, then is lowered,
// then loses inner blanks and quotes, giving project.scripts, the form pyprojectRuns compares
// with.
std::string pyprojectTable(std::string_view header) {
  auto cut = [](unsigned char c) { return c == '[' || c == ']' || c == ' ' || c == '\t' || c == '\r'; };
  while (!header.empty() && cut(header.front())) header.remove_prefix(1);
  while (!header.empty() && cut(header.back())) header.remove_suffix(1);
  std::string lower = platform::utf8::ToLower(header);
  std::string out;
  for (char c : lower)
    if (c != ' ' && c != '\t' && c != '"' && c != '\'') out.push_back(c);
  return out;
}

bool pyprojectRuns(std::string_view name) {
  // These must match in full, so "project" does not let in project.urls.
  for (std::string_view exact : {"project", "build-system", "project.scripts", "project.gui-scripts",
                                 "project.optional-dependencies"})
    if (name == exact) return true;
  // These also cover the tables below them: "tool.poetry.group." accepts
  // tool.poetry.group.dev.dependencies.
  for (std::string_view prefix :
       {"project.entry-points", "tool.poetry.scripts", "tool.poetry.dependencies", "tool.poetry.dev-dependencies",
        "tool.poetry.group.", "tool.poetry.source", "tool.hatch.build", "tool.setuptools.cmdclass", "tool.pdm.build"})
    if (name.starts_with(prefix)) return true;
  return false;
}

std::string pyprojectExec(std::string_view data) {
  std::vector<std::string_view> kept;
  bool running = false, anyText = false;
  size_t start = 0;
  // The bound includes data.size() so that the empty line after a final newline is visited too;
  // when kept, it preserves that newline in the joined result.
  while (start <= data.size()) {
    size_t nl = data.find('\n', start);
    std::string_view line = data.substr(start, nl == std::string_view::npos ? data.npos : nl - start);
    std::string_view trimmed = trimSpace(line);
    if (trimmed.starts_with("[")) {
      // Each header decides anew whether the lines after it are kept. The header line itself is
      // left out, as are lines before the first header.
      running = pyprojectRuns(pyprojectTable(trimmed));
    } else if (running) {
      kept.push_back(line);
      if (!trimmed.empty()) anyText = true;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Blank lines alone do not count as content, so a file with nothing but blank lines in its
  // chosen tables is returned whole.
  if (!anyText) return std::string(data);
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

std::optional<std::string> manifestExecBytes(std::string_view path, std::string_view data) {
  const std::string_view base = baseName(path);
  if (base == "package.json") return packageJSONExec(data);
  if (base == "pyproject.toml") return pyprojectExec(data);
  return std::nullopt;
}

// Must name the same files as manifestExecBytes; change both together.
bool isManifest(std::string_view path) {
  const std::string_view base = baseName(path);
  return base == "package.json" || base == "pyproject.toml";
}

}  // namespace detect

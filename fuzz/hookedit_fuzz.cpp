// The hooks edit files that belong to the user: a git hook, package.json,
// and they read git's config files. Whatever those hold, taking kelt's
// lines out after putting them in gives the user's text back, a package
// keeps every member where it was, and a config line is never held past
// its limit. The first byte picks the part; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/json.h"
#include "schedule/hooks.h"

namespace {

namespace json = platform::json;

void hookText(const std::string& text) {
  if (text.find(schedule::kBlockStart) != std::string::npos || text.find(schedule::kBlockEnd) != std::string::npos) {
    return;
  }
  const std::vector<std::string> body = {"# body", "\"/usr/bin/kelt\" hook check --dir . || true"};
  const std::string in = schedule::insertBlock(text, "pre-commit", body);
  auto [out, had] = schedule::stripBlock(in);
  if (!had) std::abort();
  // A lone "#!" line gets the line feed the block needed after it.
  const bool loneShebang = text.starts_with("#!") && text.find('\n') == std::string::npos;
  if (out != (loneShebang ? text + "\n" : text)) std::abort();
}

// Each member of an object as compact text, key included.
std::vector<std::string> membersOf(const json::Value& v) {
  std::vector<std::string> out;
  for (auto m : v.members()) {
    json::Writer w(json::Writer::Style::kCompact);
    w.BeginObject();
    w.Key(m.key);
    w.Copy(m.value);
    w.EndObject();
    out.push_back(w.Take());
  }
  return out;
}

void packageJSON(const std::string& text) {
  auto doc = json::Parse(text);
  if (!doc || doc->root().kind() != json::Kind::kObject) return;
  const auto scripts = schedule::npmScripts("/usr/bin/kelt");
  const auto older = schedule::npmOlderBodies("/usr/bin/kelt", {{"preinstall", {"kelt hook snapshot"}}});
  // Scripts kelt would take over or could not give back as they were: a
  // scripts member that is not one object, a script that is repeated, not
  // a text, empty, or already holds a kelt line.
  int scriptsMembers = 0;
  std::string scratch;
  for (auto m : doc->root().members()) {
    if (m.key.StringView(&scratch) != "scripts") continue;
    if (++scriptsMembers > 1 || m.value.kind() != json::Kind::kObject) return;
    for (const auto& name : {"preinstall", "postinstall"}) {
      int seen = 0;
      for (auto s : m.value.members()) {
        if (s.key.AsString() != name) continue;
        if (++seen > 1 || s.value.kind() != json::Kind::kString) return;
        const std::string v = s.value.AsString();
        if (v.empty() || v.find("kelt") != std::string::npos) return;
        // An edited value is written anew: escapes and bytes that are not
        // UTF-8 come back in the writer's own form.
        json::Writer asRead(json::Writer::Style::kCompact), asWritten(json::Writer::Style::kCompact);
        asRead.Copy(s.value);
        asWritten.String(v);
        if (asRead.text() != asWritten.text()) return;
      }
    }
  }
  auto added = schedule::editPackageJSON(text, scripts, older, false);
  if (!added || !added->changed) std::abort();
  auto removed = schedule::editPackageJSON(added->text, scripts, older, true);
  if (!removed || !removed->changed) std::abort();
  auto back = json::Parse(removed->text);
  if (!back) std::abort();
  std::vector<std::string> want = membersOf(doc->root());
  if (scriptsMembers == 0) want.push_back("{\"scripts\":{}}");
  if (membersOf(back->root()) != want) std::abort();
}

void configText(const std::string& text, size_t repeat) {
  size_t at = 0, left = repeat;
  schedule::configLines lines([&](char* buf, size_t n) -> long {
    if (text.empty()) return 0;
    size_t k = 0;
    while (k < n && left > 0) {
      buf[k++] = text[at++];
      if (at == text.size()) {
        at = 0;
        --left;
      }
    }
    return static_cast<long>(k);
  });
  std::string line;
  while (lines.next(line)) {
    if (line.size() > schedule::kMaxConfigLine) std::abort();
  }
  if (lines.mostHeld() > schedule::kMaxConfigLine + 1) std::abort();
  schedule::configLines again([&, at2 = size_t{0}](char* buf, size_t n) mutable -> long {
    const size_t k = std::min(n, text.size() - at2);
    std::copy_n(text.data() + at2, k, buf);
    at2 += k;
    return static_cast<long>(k);
  });
  (void)schedule::hooksPathIn(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: hookText(text); break;
    case 1: packageJSON(text); break;
    default: configText(text, 1 + data[0] / 3 % 64 * 40); break;
  }
  return 0;
}

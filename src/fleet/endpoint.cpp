#include "fleet/endpoint.h"

#include "platform/json.h"

namespace fleet {
namespace json = platform::json;

namespace {

void writeFindings(json::Writer& w, std::string_view key, const std::vector<Finding>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& f : list) {
    w.BeginObject();
    w.Member("path", f.Path);
    w.Key("powers");
    if (f.Powers.empty()) {
      w.Null();
    } else {
      w.Strings(f.Powers);
    }
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

platform::Result<Endpoint> LoadEndpoint() {
  return platform::Fail("this machine is not enrolled in a fleet");
}

platform::Status Report(const std::string& watched, const std::string& verdict, int64_t files,
                        const std::vector<Finding>& gained, const std::vector<Finding>& denied,
                        const std::string& tool, int64_t exit) {
  RunBody body{watched, verdict, files, gained, denied, tool, exit};
  auto ep = LoadEndpoint();
  if (!ep) return std::unexpected(ep.error());
  (void)body;
  return {};
}

std::string EncodeRunBody(const RunBody& b) {
  json::Writer w(json::Writer::Style::kCompact);
  w.BeginObject();
  w.Member("watched", b.Watched);
  w.Member("verdict", b.Verdict);
  w.Member("files", b.Files);
  writeFindings(w, "gained", b.Gained);
  writeFindings(w, "denied", b.Denied);
  if (!b.Tool.empty()) w.Member("tool", b.Tool);
  w.Member("exit", b.Exit);
  w.EndObject();
  return w.Take();
}

}  // namespace fleet

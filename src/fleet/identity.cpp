/*
 * Reduces the first identity source that answers to a fixed-length hex id. The candidate files are
 * tried in order, then the system tools if the caller supplied a runner, and the host name ends
 * the chain; the text found is hashed before Fingerprint hands it out. The file list and the host
 * override live in one mutex-guarded object that the test seams rewrite.
 */
#include "fleet/identity.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/unicode.h"

namespace fleet {
namespace {

// A machine id is 32 hex digits and a line end; anything past a page is
// not one.
constexpr size_t kMaxMachineIDFile = 4096;

struct Sources {
  std::mutex mu;
  std::vector<std::string> files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  // While this is false, host is ignored; once it is true, an unset host stands for a name that
  // cannot be read.
  bool host_overridden = false;
  std::optional<std::string> host;
};

Sources& sources() {
  static Sources s;
  return s;
}

// The pieces are views into s, so s must outlive them. A final line end yields one more, empty
// piece: "a\nb\n" gives "a", "b" and "".
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// The fields of a line split at runs of white space, as Go's strings.Fields.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t len;
    while (i < line.size() && platform::utf8::IsSpace(platform::utf8::Decode(line, i, &len))) i += len;
    size_t start = i;
    while (i < line.size() && !platform::utf8::IsSpace(platform::utf8::Decode(line, i, &len))) i += len;
    // Trailing white space leaves i equal to start at the end of the line, and no empty field is
    // added for it.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Folds ASCII letters only; other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string HostName() {
  {
    std::lock_guard<std::mutex> g(sources().mu);
    if (sources().host_overridden) {
      return std::string(platform::utf8::TrimSpace(sources().host.value_or("")));
    }
  }
  // gethostname is told of one byte less than the buffer holds, so the zeroed last byte still ends
  // a name that was cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return std::string(platform::utf8::TrimSpace(buf));
}

std::string hashID(std::string_view raw) { return platform::Sha256Hex(raw).substr(0, 32); }

std::string registryValue(std::string_view output) {
  for (std::string_view line : splitLines(output)) {
    if (line.find("MachineGuid") == std::string_view::npos) continue;
    auto f = fields(line);
    // A line such as "MachineGuid REG_SZ abc" has the value as its third and last field; with
    // fewer fields, or with the name itself last, there is no value to take.
    if (f.size() >= 3 && !f.back().empty() && !equalFold(f.back(), "MachineGuid")) return std::string(f.back());
  }
  return "";
}

std::string csproductUUID(std::string_view output) {
  for (std::string_view line : splitLines(output)) {
    std::string_view t = platform::utf8::TrimSpace(line);
    if (t.empty() || equalFold(t, "UUID")) continue;
    std::string bare;
    for (char c : t) {
      if (c == '-') continue;
      bare.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    // bare serves only this comparison; the UUID is returned as printed, hyphens and case
    // included. A line of hyphens alone leaves bare empty and is skipped too.
    if (bare.find_first_not_of('0') == std::string::npos || bare.find_first_not_of('F') == std::string::npos) {
      continue;
    }
    return std::string(t);
  }
  return "";
}

std::string hardwareID(const ToolRunner& run, std::string_view system_root) {
  std::string system = system_root.empty() ? std::string("C:\\Windows") : std::string(system_root);
  const std::string reg = system + "\\System32\\reg.exe";
  std::vector<std::string> query = {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid",
                                    "/reg:64"};
  // The first pass asks with "/reg:64"; the pop at its end drops that argument for the second.
  for (int view = 0; view < 2; ++view) {
    if (auto out = run(reg, query)) {
      if (std::string v = registryValue(*out); !v.empty()) return v;
    }
    query.pop_back();  // then the view the tool picks itself
  }
  if (auto out = run(system + "\\System32\\wbem\\WMIC.exe", {"csproduct", "get", "uuid"})) {
    return csproductUUID(*out);
  }
  return "";
}

std::string rawMachineID(const ToolRunner* run) {
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> g(sources().mu);
    // Copied so that the files are read without the lock. HostName, called below, takes the same
    // non-recursive mutex, so this scope must end first.
    files = sources().files;
  }
  for (const auto& f : files) {
    // The system's own file, which may be a link to the other one.
    auto text = platform::ReadSystemFile(f, kMaxMachineIDFile);
    if (!text) continue;
    std::string_view id = platform::utf8::TrimSpace(*text);
    if (!id.empty()) return std::string(id);
  }
  if (run != nullptr) {
    const char* root = std::getenv("SystemRoot");
    if (std::string id = hardwareID(*run, root != nullptr ? root : ""); !id.empty()) return id;
  }
  return "host:" + HostName();
}

std::string Fingerprint() {
  // The registry and hardware tools are Windows's own; on this system the
  // machine-id files and the host name are all there is, and no tool path
  // is ever looked up.
  return hashID(rawMachineID(nullptr));
}

void SetMachineIDFilesForTest(std::vector<std::string> files) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().files = std::move(files);
}

void SetHostNameForTest(std::optional<std::string> host) {
  std::lock_guard<std::mutex> g(sources().mu);
  sources().host_overridden = true;
  sources().host = std::move(host);
}

void ResetIdentityForTest() {
  std::lock_guard<std::mutex> g(sources().mu);
  // Must stay equal to the initial list in Sources, or a reset would leave other paths than a
  // fresh start.
  sources().files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  sources().host_overridden = false;
  sources().host.reset();
}

}  // namespace fleet

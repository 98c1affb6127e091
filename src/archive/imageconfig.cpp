/*
 * Turns an image's JSON config document into an imageConfig and renders that record as line-based
 * texts. parseImageConfig binds keys through two field tables, the outer one handing the nested
 * "config" object to the inner, and a binding error drops the whole record. One function builds
 * both environment texts, so they differ only in how the env lines are written. Masking draws on a
 * process-wide key, obtained at first use under a mutex and kept until SetEnvironmentKeySource
 * sets a new source.
 */
#include "archive/imageconfig.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/digest.h"
#include "platform/json.h"

namespace archive {

namespace json = platform::json;

// Found by argument-dependent lookup from the binder's map reading.
platform::Status Read(const json::Value& v, imageEmpty& out, json::Where& w);

namespace {

platform::Status readRun(const json::Value& v, imageRunConfig& c, json::Where& w) {
  static constexpr json::FieldSpec<imageRunConfig> fields[] = {
      json::Field<&imageRunConfig::User>("User"),
      json::Field<&imageRunConfig::Env>("Env"),
      json::Field<&imageRunConfig::Cmd>("Cmd"),
      json::Field<&imageRunConfig::Entrypoint>("Entrypoint"),
      json::Field<&imageRunConfig::WorkingDir>("WorkingDir"),
      json::Field<&imageRunConfig::ExposedPorts>("ExposedPorts"),
      json::Field<&imageRunConfig::Volumes>("Volumes"),
  };
  return json::ReadObject(v, c, fields, "imageRunConfig", w);
}

// The outer field table needs a reader that takes the whole imageConfig, so this adapter picks out
// the member readRun fills.
platform::Status readConfigMember(const json::Value& v, imageConfig& c, json::Where& w) {
  return readRun(v, c.Config, w);
}

platform::Status readConfig(const json::Value& v, imageConfig& c, json::Where& w) {
  static constexpr json::FieldSpec<imageConfig> fields[] = {
      {"config", &readConfigMember},
      json::Field<&imageConfig::Architecture>("architecture"),
      json::Field<&imageConfig::OS>("os"),
  };
  return json::ReadObject(v, c, fields, "imageConfig", w);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(' ');
    out += escapeControls(parts[i]);
  }
  return out;
}

// mu guards both other fields. An unset key means nobody has asked yet; an empty one is a settled
// result, and it is not tried again.
struct keySource {
  std::mutex mu;
  std::function<std::string()> source;
  std::optional<std::string> key;
};

keySource& environmentKey() {
  static keySource k;
  return k;
}

// The source runs with the lock held, so it must not itself mask an element or set a new source.
// The key is returned as a copy, because another thread may reset it once the lock is gone.
std::string theKey() {
  keySource& k = environmentKey();
  std::lock_guard lock(k.mu);
  if (!k.key) {
    std::string key = k.source ? k.source() : std::string();
    if (key.empty()) key = platform::RandomBytes(32).value_or(std::string());
    k.key = std::move(key);
  }
  return *k.key;
}

// The first eight hex digits of the element's keyed digest; the name is
// part of what is keyed, so two variables of one value do not show it.
std::string keyedDigest(std::string_view element) {
  const std::string key = theKey();
  // With no randomness either, an empty key would make a digest anyone
  // can recompute: nothing of the value is shown then.
  if (key.empty()) return "--------";
  // Eight hex digits are the first 4 of the digest's 32 bytes, so two different elements can,
  // rarely, show the same mask.
  return platform::HexEncode(platform::HmacSha256(key, element)).substr(0, 8);
}

// Sorting happens on a copy and before masking, so both forms list the variables in the same
// order. Ports and volumes come from std::map and are already in key order.
std::string environment(const imageConfig& c, bool masked) {
  std::vector<std::string> env = c.Config.Env;
  std::sort(env.begin(), env.end());
  std::string out;
  for (const auto& e : env) out += "env " + (masked ? maskedEnv(e) : escapeControls(e)) + "\n";
  for (const auto& [port, _] : c.Config.ExposedPorts) out += "port " + escapeControls(port) + "\n";
  for (const auto& [vol, _] : c.Config.Volumes) out += "volume " + escapeControls(vol) + "\n";
  return out;
}

}  // namespace

platform::Status Read(const json::Value& v, imageEmpty&, json::Where& w) {
  if (v.is_null() || v.kind() == json::Kind::kObject) return {};
  return std::unexpected(json::TypeError(v, "struct {}", w));
}

platform::Result<imageConfig> parseImageConfig(std::string text) {
  auto doc = json::Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  imageConfig c;
  json::Where w;
  if (auto s = readConfig(doc->root(), c, w); !s) return std::unexpected(s.error());
  return c;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; the
    // cast keeps UTF-8 text unescaped.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The name ends at the first "=", so "A=b=c" has the value "b=c". An element without "=" is hidden
// whole, and "A=" stays as it is because there is no value to hide. The digest is taken over the
// raw element, not the escaped name.
std::string maskedEnv(std::string_view element) {
  size_t eq = element.find('=');
  const std::string mask = std::string(kKeyedMask);
  if (eq == std::string_view::npos) return mask + keyedDigest(element) + "]";
  std::string name = escapeControls(element.substr(0, eq));
  std::string_view value = element.substr(eq + 1);
  if (value.empty()) return name + "=";
  return name + "=" + mask + keyedDigest(element) + "]";
}

// A line is written even when its value is empty: no entrypoint still gives "runs ".
std::string settingsText(const imageConfig& c) {
  const imageRunConfig& r = c.Config;
  std::string out;
  out += "runs " + joined(r.Entrypoint) + "\n";
  out += "then " + joined(r.Cmd) + "\n";
  out += "as " + (r.User.empty() ? std::string("root") : escapeControls(r.User)) + "\n";
  out += "in " + escapeControls(r.WorkingDir) + "\n";
  out += "on " + escapeControls(c.OS) + " " + escapeControls(c.Architecture) + "\n";
  return out;
}

void SetEnvironmentKeySource(std::function<std::string()> source) {
  keySource& k = environmentKey();
  std::lock_guard lock(k.mu);
  k.source = std::move(source);
  // Dropping the key makes the next masking ask the new source; masks made under a different key
  // no longer compare equal.
  k.key.reset();
}

std::string environmentText(const imageConfig& c) { return environment(c, true); }
std::string environmentClearText(const imageConfig& c) { return environment(c, false); }

}  // namespace archive

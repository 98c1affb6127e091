// A saved container image's config record (what the image runs, as whom,
// where, with which environment, ports and volumes) and the two texts the
// image reader turns it into: the settings text and the environment text,
// kept as the pseudo-files "(image)/settings" and "(image)/environment".
#ifndef KELT_ARCHIVE_IMAGECONFIG_H_
#define KELT_ARCHIVE_IMAGECONFIG_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace archive {

// The value of a port or volume key: its members are never read, but it
// must be an object (or null).
struct imageEmpty {};

struct imageRunConfig {
  std::string User;
  std::vector<std::string> Env;
  std::vector<std::string> Cmd;
  std::vector<std::string> Entrypoint;
  std::string WorkingDir;
  std::map<std::string, imageEmpty> ExposedPorts;
  std::map<std::string, imageEmpty> Volumes;
};

struct imageConfig {
  imageRunConfig Config;
  std::string Architecture;
  std::string OS;
};

// Reads a config document; a value of the wrong kind for any key read
// makes the whole document unreadable.
platform::Result<imageConfig> parseImageConfig(std::string text);

// Five lines: "runs", "then", "as" ("root" when no user), "in", "on".
std::string settingsText(const imageConfig& c);
// One "env" line per environment element in byte order, then the sorted
// "port" and "volume" keys. Every environment value is hidden behind a
// short keyed digest ("NAME=[hidden keyed 1a2b3c4d]"), since images carry
// passwords and keys there: this text is what is stored and shown. The
// digest is an HMAC-SHA-256 under the environment key, so a change still
// shows while a short value ("1", a pin) cannot be found by guessing.
std::string environmentText(const imageConfig& c);
// The same lines with the values as they are, for reading powers and
// destinations in memory only; never stored.
std::string environmentClearText(const imageConfig& c);

// How a masked value begins; an older build wrote "[hidden " and a plain
// SHA-256 prefix, which the comparison still reads.
inline constexpr std::string_view kKeyedMask = "[hidden keyed ";
// One environment element as the stored text writes it.
std::string maskedEnv(std::string_view element);

// Where the environment key comes from: asked once, when the first image
// environment is masked, and never again until the source is set anew.
// Without a source, or when it gives nothing, a key of the process's own
// is made, so no value is ever kept under a digest anyone can recompute.
void SetEnvironmentKeySource(std::function<std::string()> source);
// A value with every control character written \xNN, so that no value can
// begin a line of its own.
std::string escapeControls(std::string_view s);

}  // namespace archive

#endif  // KELT_ARCHIVE_IMAGECONFIG_H_

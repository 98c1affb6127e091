#include "detect/decoderun.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "inv/watch.h"
#include "platform/regex.h"

namespace detect {

namespace {

using platform::Regex;

// How far after a decoded value is kept its run may lie: a loader decodes
// and runs within a few lines.
constexpr size_t kReach = 800;
// Decoding calls read per text: a bundle of thousands is data, and the
// first ones decide.
constexpr int kMaxDecodes = 2000;
// How much of a line on either side of a decoding call is read.
constexpr size_t kAround = 400;

struct patterns {
  Regex decode{deobf(stored::kDecodeCall), Regex::Mode::kLatin1, shortcut::kDecodeCall};
  Regex sink{deobf(stored::kRunSink), Regex::Mode::kLatin1};
  Regex pipe{deobf(stored::kPipeToShell), Regex::Mode::kLatin1};
  Regex kept{deobf(stored::kKeptAs), Regex::Mode::kLatin1};
};

const patterns& P() {
  static const patterns p;
  return p;
}

// Whether the Buffer.from call whose arguments start at from names a
// decoding (base64 or hex) before its statement ends.
bool decodingBuffer(std::string_view data, size_t from) {
  std::string_view args = data.substr(from, std::min<size_t>(200, data.size() - from));
  args = args.substr(0, std::min(args.find(';'), args.find('\n')));
  for (std::string_view enc : {"'base64", "\"base64", "`base64", "'hex'", "\"hex\"", "`hex`"})
    if (args.find(enc) != std::string_view::npos) return true;
  return false;
}

size_t lineStart(std::string_view data, size_t pos) {
  size_t ls = pos == 0 ? std::string_view::npos : data.rfind('\n', pos - 1);
  return ls == std::string_view::npos ? 0 : ls + 1;
}

size_t lineEnd(std::string_view data, size_t pos) {
  size_t le = data.find('\n', pos);
  return le == std::string_view::npos ? data.size() : le;
}

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Whether name stands as a whole word in text.
bool mentions(std::string_view text, std::string_view name) {
  for (size_t i = text.find(name); i != std::string_view::npos; i = text.find(name, i + 1)) {
    bool left = i == 0 || !wordByte(text[i - 1]) || (name[0] == '$');
    size_t e = i + name.size();
    bool right = e >= text.size() || !wordByte(text[e]);
    if (left && right) return true;
  }
  return false;
}

// Whether a runner opened earlier on the line is still open at pos: the
// decoded value is its argument (eval(atob(...)), iex (... FromBase64String
// ...)).
bool insideRunner(std::string_view line, size_t pos) {
  bool inside = false;
  P().sink.ForEach(line.substr(0, pos), [&](std::string_view m) {
    size_t end = static_cast<size_t>(m.data() - line.data()) + m.size();
    if (m.back() != '(') {
      inside = true;  // a runner that takes the rest of the line (iex, Invoke-Expression)
      return false;
    }
    int depth = 1;
    for (size_t i = end; i < pos; ++i) {
      if (line[i] == '(') ++depth;
      else if (line[i] == ')' && --depth == 0) break;
    }
    inside = depth > 0;
    return !inside;
  });
  return inside;
}

// Whether a runner within reach after from takes name among its
// arguments.
bool runsLater(std::string_view data, size_t from, std::string_view name) {
  std::string_view ahead = data.substr(from, std::min(kReach, data.size() - from));
  bool found = false;
  P().sink.ForEach(ahead, [&](std::string_view m) {
    size_t s = static_cast<size_t>(m.data() - data.data()) + m.size();
    std::string_view rest = data.substr(s, std::min(lineEnd(data, s), s + kAround) - s);
    found = mentions(rest, name);
    return !found;
  });
  return found;
}

}  // namespace

std::vector<std::string> decodedRunCaps(std::string_view path, std::string_view data) {
  // The screen has looked for the decoders' words already.
  if (!P().decode.MayMatch(data) || isDocPath(path)) return {};
  const patterns& p = P();
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  bool found = false;
  int seen = 0;
  p.decode.ForEach(data, [&](std::string_view m) {
    if (++seen > kMaxDecodes) return false;
    size_t at = offsetIn(data, m);
    if (m.substr(0, 6) == "Buffer" && !decodingBuffer(data, at + m.size())) return true;
    if (mentionAt(path, data, at, quoted)) return true;
    // The statement around the call, clipped so that a minified line
    // costs no more than a short one.
    size_t ls = std::max(lineStart(data, at), at > kAround ? at - kAround : 0);
    size_t after = at + m.size();
    size_t le = std::min(lineEnd(data, after), after + kAround);
    std::string_view before = data.substr(ls, at - ls);
    // Decoded and run in one expression, or piped into a shell.
    if (insideRunner(before, before.size()) || p.pipe.Match(data.substr(after, le - after))) {
      found = true;
      return false;
    }
    // Decoded into a name that a runner takes a little later.
    size_t stmt = before.find_last_of(";{}");
    auto kept = p.kept.FindSubmatch(stmt == std::string_view::npos ? before : before.substr(stmt + 1));
    if (kept.size() > 1 && !kept[1].empty()) found = runsLater(data, after, kept[1]);
    return !found;
  });
  if (found) return {"decode-run"};
  return {};
}

}  // namespace detect

#include "detect/decoderun.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "detect/wordset.h"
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
  Regex fetch{deobf(stored::kFetchSite), Regex::Mode::kLatin1, shortcut::kFetchSite};
  Regex runFile{deobf(stored::kRunFile), Regex::Mode::kLatin1};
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
  // memrchr reads a block at a time, where rfind reads a byte at a time
  // back along a minified line.
  const size_t upto = std::min(pos, data.size());
  const void* nl = upto == 0 ? nullptr : memrchr(data.data(), '\n', upto);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) + 1 : 0;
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


// How far around a download its file may be named, and after it the
// program run: a dropper fetches, writes and starts within a few lines.
constexpr size_t kFileNear = 400;
constexpr size_t kRunReach = 1200;

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

// The names a file argument is made of, from its first byte up to the
// comma or bracket that closes it: the variables it joins (not the
// modules and functions it calls through) and the last part of each
// quoted text (the file's own name, "x.exe" of "C:\\Temp\\x.exe").
void fileNames(std::string_view data, size_t from, std::vector<std::string_view>& out) {
  int depth = 0;
  for (size_t i = from; i < data.size() && i - from < 300; ++i) {
    char c = data[i];
    if (c == '\n' || ((c == ',' || c == ')' || c == ']' || c == '}') && depth == 0)) break;
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == '"' || c == '\'' || c == '`') {
      size_t e = data.find(c, i + 1);
      if (e == std::string_view::npos || data.find('\n', i + 1) < e) break;
      std::string_view lit = data.substr(i + 1, e - i - 1);
      size_t cut = lit.find_last_of("/\\");
      if (cut != std::string_view::npos) lit.remove_prefix(cut + 1);
      if (lit.size() >= 3 && lit.find_first_of("{}%$ ") == std::string_view::npos) out.push_back(lit);
      i = e;
    } else if (identStart(c) && (i == 0 || !wordByte(data[i - 1]))) {
      size_t e = i;
      while (e < data.size() && wordByte(data[e])) ++e;
      size_t n = e;
      while (n < data.size() && (data[n] == ' ' || data[n] == '\t')) ++n;
      bool member = i > 0 && data[i - 1] == '.';
      bool through = n < data.size() && (data[n] == '.' || data[n] == '(');
      if (!member && !through && e - i >= 2) out.push_back(data.substr(i, e - i));
      i = e - 1;
    }
  }
}

// The files a download near at writes: the first argument of a binary
// open around it, the target of urlretrieve, DownloadFile or
// wget.download, and the output of a curl, wget or Invoke-WebRequest on
// its line.
std::vector<std::string_view> downloadedFiles(std::string_view data, size_t at, size_t end, bool command) {
  std::vector<std::string_view> out;
  size_t lo = at > kFileNear ? at - kFileNear : 0;
  std::string_view near = data.substr(lo, std::min(data.size(), end + kFileNear) - lo);
  for (size_t i = near.find("open("); i != std::string_view::npos; i = near.find("open(", i + 1)) {
    if (i > 0 && wordByte(near[i - 1])) continue;
    // Only a binary open for writing: "wb", "ab", "w+b", "bw", "xb".
    size_t close = near.find(')', i);
    std::string_view args = near.substr(i, close == std::string_view::npos ? 0 : close - i);
    bool binary = false;
    for (std::string_view mode : {"'wb'", "\"wb\"", "'ab'", "\"ab\"", "'w+b'", "\"w+b\"", "'bw'", "\"bw\"",
                                  "'xb'", "\"xb\"", "'wb+'", "\"wb+\""})
      binary = binary || args.find(mode) != std::string_view::npos;
    if (binary) fileNames(data, lo + i + 5, out);
  }
  std::string_view site = data.substr(at, end - at);
  auto secondArg = [&](size_t from) {
    int depth = 0;
    for (size_t i = from; i < data.size() && i - from < 300; ++i) {
      char c = data[i];
      if (c == '\n') return;
      if (c == '(' || c == '[') ++depth;
      else if (c == ')' || c == ']') {
        if (--depth < 0) return;
      } else if (c == ',' && depth == 0) {
        fileNames(data, i + 1, out);
        return;
      }
    }
  };
  if (site.find("urlretrieve") != std::string_view::npos || site.find("Download") != std::string_view::npos ||
      site.find("download") != std::string_view::npos)
    secondArg(end);
  if (command) {
    // A command: its output option on its line.
    std::string_view rest = data.substr(at, std::min(lineEnd(data, at), end + kAround) - at);
    for (std::string_view opt : {"-o ", "-O ", "--output ", "--output-document ", "-OutFile ", "-outfile "}) {
      for (size_t i = rest.find(opt); i != std::string_view::npos; i = rest.find(opt, i + 1)) {
        if (i > 0 && rest[i - 1] != ' ' && rest[i - 1] != '\t') continue;
        size_t s = i + opt.size();
        while (s < rest.size() && (rest[s] == ' ' || rest[s] == '"' || rest[s] == '\'')) ++s;
        size_t e = s;
        while (e < rest.size() && std::string_view(" \t\"'&;|)`").find(rest[e]) == std::string_view::npos) ++e;
        std::string_view name = rest.substr(s, e - s);
        size_t cut = name.find_last_of("/\\");
        if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
        if (name.size() >= 3 && name != "-" && name != "/dev/null") out.push_back(name);
      }
    }
  }
  return out;
}

// Whether a command after a shell separator in text starts with name
// ("&& x.exe", "; ./x", "&& start x.exe", "&& bash x.sh").
bool startedAfterSeparator(std::string_view text, std::string_view name) {
  for (size_t i = text.find(name); i != std::string_view::npos; i = text.find(name, i + 1)) {
    size_t b = i;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '/' || text[b - 1] == '.' ||
                     text[b - 1] == '"' || text[b - 1] == '\''))
      --b;
    std::string_view head = text.substr(0, b);
    for (std::string_view word : {"start", "call", "bash", "sh", "nohup", "exec", "cmd /c", "-File"}) {
      if (head.ends_with(word)) {
        head.remove_suffix(word.size());
        while (!head.empty() && (head.back() == ' ' || head.back() == '"')) head.remove_suffix(1);
        break;
      }
    }
    if (head.ends_with("&&") || head.ends_with(";") || head.ends_with("&") || head.ends_with("||")) return true;
  }
  return false;
}

// Whether pos lies in a triple-quoted text that is a value (an argument
// or an assignment, f.write(b"""...""")) rather than a docstring: a stage
// a dropper writes out to run.
bool inWrittenText(std::string_view data, size_t pos, const std::vector<std::pair<size_t, size_t>>& quoted) {
  for (const auto& [s, e] : quoted) {
    if (pos < s || pos >= e) continue;
    size_t b = s;
    while (b > 0 && (data[b - 1] == '"' || data[b - 1] == '\'')) --b;
    while (b > 0 && std::string_view("bBrRfFuU").find(data[b - 1]) != std::string_view::npos) --b;
    while (b > 0 && (data[b - 1] == ' ' || data[b - 1] == '\t')) --b;
    if (b > 0 && data[b - 1] == '=') return !documentationNameAt(data, b - 1);
    return b > 0 && (data[b - 1] == '(' || data[b - 1] == ',');
  }
  return false;
}

// Whether a runner of code or programs within reach around from takes one
// of the names among its arguments, or a shell command there starts one.
bool runsFile(std::string_view data, size_t from, const std::vector<std::string_view>& names) {
  // The start may be written above the download, in a function the
  // download's caller runs next.
  size_t lo = from > kFileNear ? from - kFileNear : 0;
  std::string_view ahead = data.substr(lo, std::min(kRunReach + (from - lo), data.size() - lo));
  bool found = false;
  auto takes = [&](std::string_view m) {
    size_t s = static_cast<size_t>(m.data() - data.data()) + m.size();
    std::string_view rest = data.substr(s, std::min(lineEnd(data, s), s + kAround) - s);
    for (std::string_view n : names) found = found || mentions(rest, n);
    return !found;
  };
  P().sink.ForEach(ahead, takes);
  if (!found) P().runFile.ForEach(ahead, takes);
  for (size_t k = 0; !found && k < names.size(); ++k) found = startedAfterSeparator(ahead, names[k]);
  return found;
}

// The shortest encoded literal taken for a hidden program rather than a
// short value (a key, a name, a test vector).
constexpr size_t kPayloadMin = 40;

// Whether the quoted text that starts at q (after any string prefix) is a
// long encoded run: no blank, no line break, at least kPayloadMin bytes.
bool longLiteralAt(std::string_view data, size_t q) {
  if (q >= data.size() || (data[q] != '"' && data[q] != '\'')) return false;
  char quote = data[q];
  size_t i = q + 1;
  if (data.compare(q, 3, std::string(3, quote)) == 0) i = q + 3;
  size_t n = 0;
  while (i < data.size() && data[i] != quote && data[i] != ' ' && data[i] != '\n' && n < kPayloadMin) ++i, ++n;
  return n >= kPayloadMin;
}

// Whether the decoding call whose arguments start at from decodes a long
// literal carried in the text: written in the call (through more decoding
// calls and an encoder's wrapping), or kept in the name the call is given
// (payload = "..." anywhere before).
bool decodesLiteral(std::string_view data, size_t from) {
  std::string_view args = data.substr(from, std::min<size_t>(300, data.size() - from));
  size_t q = args.find_first_of("\"'");
  size_t close = args.find(')');
  if (q != std::string_view::npos && (close == std::string_view::npos || q < close)) {
    size_t b = q;
    while (b > 0 && std::string_view("bBrRuU").find(args[b - 1]) != std::string_view::npos) --b;
    // The literal is the call's own argument, not a later one.
    if ((b == 0 || args[b - 1] == '(' || args[b - 1] == ' ') && longLiteralAt(data, from + q)) return true;
  }
  size_t i = 0;
  while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
  size_t e = i;
  while (e < args.size() && wordByte(args[e])) ++e;
  if (e == i || !identStart(args[i])) return false;
  std::string_view name = args.substr(i, e - i);
  for (size_t at = data.find(name); at != std::string_view::npos && at < from; at = data.find(name, at + 1)) {
    if (at > 0 && wordByte(data[at - 1])) continue;
    size_t k = at + name.size();
    while (k < data.size() && (data[k] == ' ' || data[k] == '\t')) ++k;
    if (k >= data.size() || data[k] != '=' || (k + 1 < data.size() && data[k + 1] == '=')) continue;
    ++k;
    while (k < data.size() && (data[k] == ' ' || data[k] == '\t' || data[k] == '(')) ++k;
    while (k < data.size() && std::string_view("bBrRuU").find(data[k]) != std::string_view::npos) ++k;
    if (longLiteralAt(data, k)) return true;
  }
  return false;
}

// Whether the function kept in name is called on a long literal within
// reach after from: name(b'...') or (name)(b'...').
bool calledOnLiteral(std::string_view data, size_t from, std::string_view name) {
  if (name.empty()) return false;
  std::string_view ahead = data.substr(from, std::min(kReach, data.size() - from));
  for (size_t i = ahead.find(name); i != std::string_view::npos; i = ahead.find(name, i + 1)) {
    size_t at = from + i, e = at + name.size();
    if ((at > 0 && wordByte(data[at - 1])) || (e < data.size() && wordByte(data[e]))) continue;
    while (e < data.size() && (data[e] == ' ' || data[e] == ')')) ++e;
    if (e >= data.size() || data[e] != '(') continue;
    ++e;
    while (e < data.size() && std::string_view("bBrRuU ").find(data[e]) != std::string_view::npos) ++e;
    if (longLiteralAt(data, e)) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> decodedRunCaps(std::string_view path, std::string_view data) {
  // The screen has looked for the decoders' words already.
  if (!P().decode.MayMatch(data) || isDocPath(path)) return {};
  const patterns& p = P();
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  bool found = false, hidden = false;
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
    bool runs = insideRunner(before, before.size()) || p.pipe.Match(data.substr(after, le - after));
    std::string_view name;
    if (!runs) {
      // Decoded into a name that a runner takes a little later.
      size_t stmt = before.find_last_of(";{}");
      auto kept = p.kept.FindSubmatch(stmt == std::string_view::npos ? before : before.substr(stmt + 1));
      if (kept.size() > 1 && !kept[1].empty()) runs = runsLater(data, after, name = kept[1]);
    }
    // What runs is a program the text carries encoded: a hidden command,
    // decoded where it stands or by a decoder kept in a name and called on
    // it (_ = lambda s: zlib.decompress(b64decode(s)); exec(_(b'...'))).
    if (runs && m.back() == '(') hidden = decodesLiteral(data, after) || calledOnLiteral(data, after, name);
    found = found || runs;
    return !hidden;
  });
  if (hidden) return {"encoded-command"};
  if (found) return {"decode-run"};
  return {};
}

std::vector<std::string> fetchedRunCaps(std::string_view path, std::string_view data) {
  if (isDocPath(path)) return {};
  // Every download names a web address or its downloader somewhere. The
  // screen has looked for the pattern's own words already, so the text is
  // read for these only where it found some.
  static const wordSet kWords({"http", "curl", "wget", "urlopen", "urlretrieve", "Download", "requests"});
  const patterns& p = P();
  if (!p.fetch.MayMatch(data) || !kWords.holdsAny(data)) return {};
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  bool found = false;
  int seen = 0;
  p.fetch.ForEach(data, [&](std::string_view m) {
    if (++seen > kMaxDecodes) return false;
    size_t at = offsetIn(data, m);
    if (inCommentLine(data, at) || (mentionAt(path, data, at, quoted) && !inWrittenText(data, at, *quoted)))
      return true;
    size_t after = at + m.size();
    size_t ls = std::max(lineStart(data, at), at > kAround ? at - kAround : 0);
    std::string_view before = data.substr(ls, at - ls);
    // A call gives the fetched text; a command (curl, wget,
    // Invoke-WebRequest) is itself what a runner is handed.
    bool call = m.back() == '(' || m.back() == 't' || m.back() == 'd';
    // Fetched and run in one expression: exec(urlopen(u).read()).
    if (call && insideRunner(before, before.size())) {
      found = true;
      return false;
    }
    // Fetched into a name that a runner takes a little later.
    size_t stmt = before.find_last_of(";{}");
    auto kept = p.kept.FindSubmatch(stmt == std::string_view::npos ? before : before.substr(stmt + 1));
    if (call && kept.size() > 1 && kept[1].size() >= 2 && runsLater(data, after, kept[1])) {
      found = true;
      return false;
    }
    // Opened under a name for the block that follows:
    // with urlopen(req) as resp: exec(resp.read()).
    if (call && m.back() == '(') {
      std::string_view rest = data.substr(after, std::min(lineEnd(data, after), after + kAround) - after);
      size_t as = rest.rfind(" as ");
      if (as != std::string_view::npos && rest.find(':', as) != std::string_view::npos) {
        size_t s = as + 4, e = s;
        while (e < rest.size() && wordByte(rest[e])) ++e;
        if (e - s >= 2 && runsLater(data, after, rest.substr(s, e - s))) {
          found = true;
          return false;
        }
      }
    }
    // Written to a file that is then started.
    auto files = downloadedFiles(data, at, after, !call);
    found = !files.empty() && runsFile(data, after, files);
    return !found;
  });
  if (found) return {"shell-pipe"};
  return {};
}

}  // namespace detect

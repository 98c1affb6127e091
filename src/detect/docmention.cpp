#include "detect/docmention.h"

#include <algorithm>
#include <optional>
#include <cctype>
#include <set>

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "inv/watch.h"

namespace detect {
namespace {

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The names documentation goes by, as the part before the first dot, alone
// or with a suffix after a dash or underscore (README-ja, NEWS_old).
bool docStem(std::string_view stem) {
  static const std::set<std::string, std::less<>> stems = {
      "readme", "changelog", "changes", "news",    "history", "install", "authors",  "contributors",
      "contributing", "copying", "license", "licence", "notice", "thanks", "credits", "todo", "faq"};
  const size_t cut = stem.find_first_of("-_");
  return stems.contains(stem.substr(0, cut));
}

// Release notes are named by their version (v2.28-ReleaseNotes,
// RELEASE-NOTES-1.2.txt), so their word may stand anywhere in the name.
bool releaseNotes(std::string_view base) {
  for (std::string_view word : {"releasenotes", "release-notes", "release_notes"})
    if (base.find(word) != std::string_view::npos) return true;
  return false;
}

// A record of past changes (CHANGELOG.md, NEWS, HISTORY.rst, release
// notes) tells what was done, never what a reader should run.
bool changeRecord(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string base = lowerASCII(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string_view stem = std::string_view(base).substr(0, std::min(base.find('.'), base.find_first_of("-_")));
  return stem == "changelog" || stem == "changes" || stem == "news" || stem == "history" || releaseNotes(base);
}

// Extensions of files that run or configure something: a README.sh or an
// install.py is code, whatever its stem says.
bool codeExt(std::string_view ext) {
  static const std::set<std::string, std::less<>> exts = {
      "sh",   "bash", "zsh", "ksh",  "csh",  "fish", "py",  "pyw",  "js",   "mjs",     "cjs",    "ts",
      "mts",  "cts",  "jsx", "tsx",  "rb",   "pl",   "pm",  "php",  "ps1",  "psm1",    "psd1",   "bat",
      "cmd",  "vbs",  "vbe", "wsf",  "hta",  "go",   "c",   "h",    "cc",   "cpp",     "cxx",    "hpp",
      "cs",   "java", "kt",  "swift", "lua", "r",    "rs",  "json", "yml",  "yaml",    "toml",   "xml",
      "html", "htm",  "svg", "desktop", "service", "socket", "timer", "plist", "in", "exe", "dll", "so"};
  return exts.contains(ext);
}

// The loud powers that text can only name: a document describes a shell
// pipe, a secret store or a start-up entry without doing any of it.
bool mentioned(std::string_view cap) {
  static const std::set<std::string, std::less<>> caps = {
      "shell-pipe", "network-shell", "encoded-command", "user-files", "secrets",      "recon",
      "blockchain-c2", "wallet",     "mining",          "persistence", "self-publish", "hijack-loader",
      "hidden-url",    "magic-gate", "input-exec",      "auth-bypass", "priv-assign",  "runaway-loop"};
  return caps.contains(cap);
}

// The system's documentation folders (usr/share/doc, man and info): by the
// packaging rules nothing there runs, whatever its name, so what they hold
// is read as documentation.
bool systemDocFolder(std::string_view path) {
  for (std::string_view folder : {"usr/share/doc/", "usr/share/man/", "usr/share/info/"}) {
    const size_t at = path.find(folder);
    if (at != std::string_view::npos && (at == 0 || path[at - 1] == '/')) return true;
  }
  return false;
}

// The loud powers an option's name or help text can name; what a script
// does with its own commands (a pipe into a shell, a loop) stays.
bool optionNamed(std::string_view cap) {
  static const std::set<std::string, std::less<>> caps = {
      "encoded-command", "user-files",  "secrets",      "recon",         "blockchain-c2", "wallet",
      "mining",          "persistence", "self-publish", "hijack-loader", "hidden-url"};
  return caps.contains(cap);
}

// The signs a comment line of a file of this kind starts with.
std::vector<std::string_view> commentSigns(std::string_view path) {
  static const std::set<std::string, std::less<>> cLike = {
      ".js", ".ts",   ".mjs",   ".cjs", ".jsx",  ".tsx", ".mts", ".cts",   ".c",    ".h",
      ".cc", ".cpp",  ".cxx",   ".hpp", ".hh",   ".java", ".go", ".rs",    ".cs",   ".swift",
      ".kt", ".scala", ".css", ".scss", ".m",   ".mm",   ".groovy", ".gradle", ".dart"};
  const std::string ext = pathExt(path);
  if (cLike.contains(ext)) return {"//", "/*", "*"};
  if (ext == ".php") return {"//", "/*", "*", "#"};
  if (ext == ".bat" || ext == ".cmd") return {"rem ", "REM ", "Rem ", "::", "@rem ", "@REM "};
  if (ext == ".lua" || ext == ".sql") return {"--"};
  if (ext == ".ps1" || ext == ".psm1" || ext == ".psd1") return {"#", "<#"};
  if (ext == ".ini" || ext == ".cfg" || ext == ".conf" || ext == ".reg") return {"#", ";"};
  if (ext == ".xml" || ext == ".html" || ext == ".htm" || ext == ".svg" || ext == ".plist") return {"<!--"};
  // Python, shell, Ruby, Perl, YAML, TOML, unit files and files without an
  // extension.
  return {"#"};
}

size_t lineStartAt(std::string_view text, size_t pos) {
  const size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// The line's first byte that is no blank, from ls.
size_t firstNonBlank(std::string_view text, size_t ls) {
  while (ls < text.size() && (text[ls] == ' ' || text[ls] == '\t')) ++ls;
  return ls;
}

// Whether the line at ls starts with "|": one alternative of a list that
// runs over several lines (a case pattern's "| sh \\").
bool alternativeLine(std::string_view text, size_t ls) {
  const size_t f = firstNonBlank(text, ls);
  return f < text.size() && text[f] == '|';
}

// A triple-quoted text at [s, e) is a docstring when it stands as a
// statement of its own, or is the value of a name or option that holds
// documentation (an Ansible module's EXAMPLES, argparse's help=).
bool docString(std::string_view text, size_t s) {
  size_t b = s;
  while (b > 0 && std::string_view("bBrRuUfF").find(text[b - 1]) != std::string_view::npos) --b;
  while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  if (b == 0 || text[b - 1] == '\n' || text[b - 1] == '\r') return true;
  if (text[b - 1] != '=' || (b >= 2 && std::string_view("=!<>").find(text[b - 2]) != std::string_view::npos))
    return false;
  return documentationNameAt(text, b - 1);
}

// How much of a line before a marker the gate reads for its quotes and
// calls.
constexpr size_t kReadLine = 400;

// The words that show a string to the user (or log it) rather than run it.
bool showsText(std::string_view word) {
  static const std::set<std::string, std::less<>> words = {
      "echo",  "printf", "print", "println", "puts",    "say",    "log",     "info",       "warn",
      "warning", "error", "debug", "notice", "msg",     "message", "die",    "fail",       "abort",
      "help",  "usage",  "description", "ECHOCMD", "Write-Host", "Write-Output", "Write-Warning", "alert"};
  return words.contains(word);
}

// The quote that opens the string still open at upto, reading the line
// from ls; npos when upto is outside every string.
size_t openQuote(std::string_view text, size_t ls, size_t upto) {
  size_t open = std::string_view::npos;
  char quote = 0;
  for (size_t i = ls; i < upto; ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      open = i;
    }
  }
  return quote ? open : std::string_view::npos;
}

// Whether pos, on its line from ls, lies inside a quoted string that is
// shown to the user: a string handed to echo, print or a logger, or a
// command after a shell prompt ("$ curl ... | bash").
bool shownString(std::string_view text, size_t ls, size_t pos, size_t end) {
  const size_t f = firstNonBlank(text, ls);
  if (text.compare(f, 2, "$ ") == 0) return true;
  // The quotes of a long line (a minified bundle's) cannot be told from
  // its regular expressions and templates: only a line of code as people
  // write it is read for them.
  if (pos - ls > kReadLine) return false;
  // The quotes are read up to the marker's end: a marker may hold the
  // quote that closes a string ('" >> ~/.').
  const size_t open = openQuote(text, ls, end);
  if (open == std::string_view::npos) return false;
  const char quote = text[open];
  if (text.compare(open + 1, 2, "$ ") == 0) return true;
  // A string piped or written on ((echo "* * * * * curl ... | sh") |
  // crontab -, echo "..." >> ~/.bashrc) is what gets run, not shown.
  size_t close = end;
  while (close < text.size() && text[close] != quote && text[close] != '\n') close += text[close] == '\\' ? 2 : 1;
  size_t stop = close < text.size() ? text.find_first_of(";\n", close) : close;
  if (stop == std::string_view::npos) stop = text.size();
  if (close < text.size() && text.substr(close, stop - close).find_first_of("|>") != std::string_view::npos)
    return false;
  size_t e = open;
  while (e > ls && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '(' || text[e - 1] == '}' ||
                    text[e - 1] == '='))
    --e;
  size_t w = e;
  while (w > ls && (std::isalnum(static_cast<unsigned char>(text[w - 1])) || text[w - 1] == '_' || text[w - 1] == '-'))
    --w;
  return showsText(text.substr(w, e - w));
}

// Whether pos stands right inside a code span of markup.
bool inCodeSpan(std::string_view text, size_t pos) {
  for (std::string_view tag : {"<code>", "<tt>", "<literal>", "<command>", "<userinput>"})
    if (pos >= tag.size() && text.compare(pos - tag.size(), tag.size(), tag) == 0) return true;
  return false;
}

// Whether pos, on its line from ls, lies in the text of a command-line
// option being defined (parser.on("-r", "--require=LIB"),
// add_argument("--exec"), .option("--token <t>")): the option a program
// offers, not one it passes.
bool optionDefinition(std::string_view text, size_t ls, size_t pos) {
  if (pos - ls > kReadLine) return false;
  const std::string_view before = text.substr(ls, pos - ls);
  for (std::string_view call : {".on(", "add_argument(", "add_option(", ".option(", "addOption(", "Option("})
    if (before.find(call) != std::string_view::npos) return true;
  return false;
}

// The quote that opens the string holding pos, on its line from ls: the
// one still open there, or the one at pos (a marker may start with it:
// "/etc/ld.so.preload); npos when pos is in no string.
size_t stringAt(std::string_view text, size_t ls, size_t pos) {
  const size_t open = openQuote(text, ls, pos);
  if (open != std::string_view::npos) return open;
  return pos < text.size() && (text[pos] == '"' || text[pos] == '\'') ? pos : std::string_view::npos;
}

// Whether pos, on its line from ls, lies in a string that a test file
// holds as data: an element of a list, tuple or table of cases
// (("/home/user/.bashrc", ["home/user/.bashrc"])), not an argument a call
// is given.
bool testData(std::string_view path, std::string_view text, size_t ls, size_t pos) {
  if (pos - ls > kReadLine || !testFilePath(path)) return false;
  const size_t open = stringAt(text, ls, pos);
  if (open == std::string_view::npos) return false;
  // The element may stand on a line of its own below the list's opening.
  size_t b = open;
  const size_t reach = open > kReadLine ? open - kReadLine : 0;
  while (b > reach && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  if (b == 0) return false;
  const char before = text[b - 1];
  if (before == '(') {
    // A tuple's parenthesis stands alone; a call's follows its name.
    size_t n = b - 1;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (n > 0 && (std::isalnum(static_cast<unsigned char>(text[n - 1])) || text[n - 1] == '_' || text[n - 1] == '.' ||
                  text[n - 1] == ')' || text[n - 1] == ']'))
      return false;
  } else if (before != '[' && before != ',' && before != '{') {
    return false;
  }
  size_t close = std::max(pos, open + 1);
  while (close < text.size() && text[close] != text[open] && text[close] != '\n')
    close += text[close] == '\\' ? 2 : 1;
  if (close >= text.size() || text[close] != text[open]) return false;
  size_t a = close + 1;
  while (a < text.size() && (text[a] == ' ' || text[a] == '\t')) ++a;
  return a < text.size() && std::string_view(",)]}:\r\n").find(text[a]) != std::string_view::npos;
}

// Whether the string at pos, on its line from ls, is only tested for
// ([[ -f ".bashrc" ]], os.path.exists("..."), Test-Path "..."): whether a
// file is there says nothing of what is done to it.
bool fileTest(std::string_view text, size_t ls, size_t pos) {
  if (pos - ls > kReadLine) return false;
  const size_t open = stringAt(text, ls, pos);
  if (open == std::string_view::npos) return false;
  size_t b = open;
  while (b > ls && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  const std::string_view before = text.substr(ls, b - ls);
  for (std::string_view test : {" -f", " -e", " -r", " -s", "exists(", "isfile(", "existsSync(", "exist?(", "exists?(",
                                "Test-Path"})
    if (before.ends_with(test)) return true;
  return false;
}

// Whether the code of a text walks, lists, packs, copies, moves or sends
// files: what a program that reaches for the user's folders does with
// them. A library that only names the folders (to give their paths to its
// caller) does none of it. Comment lines are passed over.
bool handlesFiles(std::string_view path, std::string_view text) {
  static const std::vector<std::string_view> calls = {
      // Python
      "walk(", "listdir(", "scandir(", "glob(", "iterdir(", "copytree(", "make_archive(", "ZipFile(", "tarfile",
      "copyfile(", "shutil.copy", "shutil.move(", "rename(", "upload", "requests.", "urlopen(", "sendall(",
      "send_file", "ebhook",
      // JavaScript, Perl
      "readdir(", "readdirSync(", "opendir(", "opendirSync(", "opendir ", "readFile", "createReadStream", "fs.cp",
      "archiver", "fetch(", "axios",
      // Go, C#, PowerShell
      "filepath.Walk", "WalkDir(", "ReadDir(", "GetFiles(", "EnumerateFiles", "GetDirectories(", "FindFirstFile",
      "Get-ChildItem", "gci ", "Compress-Archive", "Copy-Item", "Move-Item", "Invoke-WebRequest", "Invoke-RestMethod",
      // Ruby, Perl
      "Dir[", "Dir.glob", "Dir.children", "Dir.entries", "Dir.each", "Find.find", "File::Find", "find(",
      // shell
      "find ", "tar ", "zip ", "rsync ", "scp ", "cp -", "mv ", "curl ", "wget ", "ls "};
  const std::vector<std::string_view> signs = commentSigns(path);
  for (std::string_view call : calls) {
    for (size_t at = text.find(call); at != std::string_view::npos; at = text.find(call, at + 1)) {
      // "opendir()" in prose names the call; a call is given something.
      if (call.ends_with("(") && at + call.size() < text.size() && text[at + call.size()] == ')') continue;
      // A shell command is a word of its own ("tools " is no "ls ").
      if (call.ends_with(" ") && at > 0 &&
          (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_' || text[at - 1] == '-'))
        continue;
      const size_t f = firstNonBlank(text, lineStartAt(text, at));
      if (std::none_of(signs.begin(), signs.end(),
                       [&](std::string_view sign) { return text.compare(f, sign.size(), sign) == 0; }))
        return true;
    }
  }
  return false;
}

// Whether the line at ls hands a value back to the caller: it returns it
// (return os.path.expanduser("~/Documents")), or sets a name that one of
// the next lines returns (documents_dir = ...; return documents_dir,
// my $desktop = ...; return $desktop if -d $desktop).
bool returnedLine(std::string_view text, size_t ls) {
  constexpr int kReturnLines = 8;
  auto nameByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  size_t f = firstNonBlank(text, ls);
  auto returnsAt = [&](size_t at) {
    return text.compare(at, 7, "return ") == 0 || text.compare(at, 7, "return(") == 0;
  };
  if (returnsAt(f)) return true;
  for (std::string_view decl : {"my ", "local ", "const ", "let ", "var "})
    if (text.compare(f, decl.size(), decl) == 0) f = firstNonBlank(text, f + decl.size());
  size_t e = f;
  while (e < text.size() && nameByte(text[e])) ++e;
  if (e == f) return false;
  const std::string_view name = text.substr(f, e - f);
  size_t eq = e;
  while (eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
  if (eq + 1 >= text.size() || text[eq] != '=' || text[eq + 1] == '=') return false;
  size_t line = text.find('\n', eq);
  for (int n = 0; n < kReturnLines && line != std::string_view::npos; ++n) {
    const size_t at = firstNonBlank(text, line + 1);
    if (returnsAt(at)) {
      const size_t v = firstNonBlank(text, at + 7);
      return text.compare(v, name.size(), name) == 0 &&
             (v + name.size() >= text.size() || !nameByte(text[v + name.size()]));
    }
    line = text.find('\n', line + 1);
  }
  return false;
}

// Whether the quoted name at pos is an element of a list of names (a
// handler's set of methods: ["eth_sendTransaction", "eth_call", ...]),
// not the method of a request.
bool listElement(std::string_view text, size_t pos) {
  size_t b = pos;
  while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r')) --b;
  return b > 0 && (text[b - 1] == ',' || text[b - 1] == '[');
}

// Whether the text is a client library of a chain's JSON-RPC protocol: it
// names many of the protocol's methods (a provider's table of them), so
// the reads among them are its users' calls, not orders it takes.
bool rpcLibrary(std::string_view text) {
  constexpr size_t kLibraryMethods = 6;
  std::set<std::string_view> names;
  for (size_t at = text.find("eth_"); at != std::string_view::npos; at = text.find("eth_", at + 4)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    size_t e = at + 4;
    while (e < text.size() && std::isalpha(static_cast<unsigned char>(text[e]))) ++e;
    if (e > at + 4) names.insert(text.substr(at, e - at));
    if (names.size() >= kLibraryMethods) return true;
  }
  return false;
}

// Whether the words from pos name an interpreter a pipe feeds, past the
// prefixes and options a pipe rule passes over (sudo -E bash, env python3).
bool pipesIntoInterpreter(std::string_view text, size_t pos) {
  static const std::set<std::string, std::less<>> interpreters = {"python3", "python", "bash", "fish",
                                                                  "dash",    "zsh",    "sh"};
  static const std::set<std::string, std::less<>> prefixes = {"sudo", "env", "command", "nohup", "exec"};
  constexpr std::string_view kDelims = "\t\n\r \"&'();<>`|";
  for (int word = 0; word < 4; ++word) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t e = pos;
    while (e < text.size() && kDelims.find(text[e]) == std::string_view::npos) ++e;
    if (e == pos) return false;
    std::string_view w = text.substr(pos, e - pos);
    const size_t slash = w.rfind('/');
    if (slash != std::string_view::npos) w = w.substr(slash + 1);
    if (interpreters.contains(w)) return true;
    if (w.empty() || (!w.starts_with("-") && !prefixes.contains(w))) return false;
    pos = e;
  }
  return false;
}

// The length of the marker's match at at, where the text holds its part
// before the first "(": the scanner allows blanks before each "(" of a
// marker, and a comment there too, so a comment sign after the blanks is
// taken for a match (the gate then reads it as a place, which keeps the
// power rather than drops it). 0 when the marker does not stand there:
// "home" is a place of "home() / 'D" only where the rest follows.
size_t markerLength(std::string_view text, size_t at, std::string_view marker) {
  size_t q = at;
  for (char mc : marker) {
    if (mc == '(') {
      while (q < text.size() && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
      if (q < text.size() && (text[q] == '/' || text[q] == '#')) return q - at;
    }
    if (q >= text.size() || text[q] != mc) return 0;
    ++q;
  }
  return q - at;
}

// The most places of a row's markers the gate reads before it keeps the
// power as it is.
constexpr int kMentionPlaces = 4096;

// Whether every place a marker of the power's row stands in text names it
// without doing it; false when no marker stands there in plain form.
bool onlyMentioned(std::string_view path, std::string_view text, const std::string& cap, bool runsPrograms) {
  const auto& rules = capRules();
  const auto row = std::find_if(rules.begin(), rules.end(), [&](const capRule& r) { return r.name == cap; });
  if (row == rules.end()) return false;
  if (cap == "blockchain-c2" && rpcLibrary(text)) return true;
  const bool names = cap == "blockchain-c2";
  // The user's folders, named by a file that touches no file of them, are
  // paths it hands back to its caller (a library of the platform's
  // folders), where it returns them.
  const bool paths = cap == "user-files" && !handlesFiles(path, text);
  // A command line that a file which runs no program hands back to its
  // caller is text for someone to read (an update hint a reporter prints):
  // what runs it would be another file, which then holds the power.
  const bool handedBack = cap == "shell-pipe" && !runsPrograms;
  const std::vector<std::string_view> signs = commentSigns(path);
  const bool py = isPyFile(path);
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  auto docstringAt = [&](size_t pos) {
    if (!py) return false;
    if (!quoted) quoted = tripleQuoted(text);
    for (const auto& [s, e] : *quoted)
      if (pos >= s && pos < e) return docString(text, s);
    return false;
  };
  auto mention = [&](size_t pos, size_t len) {
    const size_t ls = lineStartAt(text, pos);
    const size_t f = firstNonBlank(text, ls);
    for (std::string_view sign : signs)
      if (text.compare(f, sign.size(), sign) == 0) return true;
    if (inCodeSpan(text, pos) || shownString(text, ls, pos, pos + len) || optionDefinition(text, ls, pos) ||
        docstringAt(pos) || testData(path, text, ls, pos) || fileTest(text, ls, pos))
      return true;
    if (names && listElement(text, pos)) return true;
    if (paths && returnedLine(text, ls)) return true;
    if (handedBack && stringAt(text, ls, pos) != std::string_view::npos && returnedLine(text, ls)) return true;
    if (alternativeLine(text, ls)) {
      const size_t next = text.find('\n', pos);
      if ((ls > 0 && alternativeLine(text, lineStartAt(text, ls - 1))) ||
          (next != std::string_view::npos && alternativeLine(text, next + 1)))
        return true;
    }
    return false;
  };
  int places = 0;
  // The pipes into an interpreter the pipe rule reads ("| python",
  // "| sudo -E bash"): each is a place of the power too.
  if (cap == "shell-pipe") {
    for (size_t at = text.find('|'); at != std::string_view::npos; at = text.find('|', at + 1)) {
      if ((at > 0 && text[at - 1] == '|') || !pipesIntoInterpreter(text, at + 1)) continue;
      if (++places > kMentionPlaces || !mention(at, 1)) return false;
    }
  }
  for (const std::string& marker : row->markers) {
    // A marker that may match with a gap before its "(" is looked for by
    // what comes before the "(", so its gapped forms are seen too.
    const size_t paren = marker.find('(');
    const std::string_view needle = std::string_view(marker).substr(0, paren == std::string::npos || paren < 2 ? marker.size() : paren);
    std::string wide;
    for (char c : needle) {
      wide.push_back(c);
      wide.push_back('\0');
    }
    if (text.find(wide) != std::string_view::npos) return false;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
      const size_t len = markerLength(text, at, marker);
      if (len == 0) continue;
      if (++places > kMentionPlaces || !mention(at, len)) return false;
    }
  }
  return places > 0;
}

// Whether pos stands where a file only names things: a comment line, or
// in Python a docstring or a string that holds documentation.
bool proseAt(std::string_view path, std::string_view text, size_t pos,
             std::optional<std::vector<std::pair<size_t, size_t>>>& quoted) {
  const size_t f = firstNonBlank(text, lineStartAt(text, pos));
  for (std::string_view sign : commentSigns(path))
    if (text.compare(f, sign.size(), sign) == 0) return true;
  if (!isPyFile(path)) return false;
  if (!quoted) quoted = tripleQuoted(text);
  for (const auto& [s, e] : *quoted)
    if (pos >= s && pos < e) return docString(text, s);
  return false;
}

}  // namespace

bool hiddenURLsOnlyNamed(std::string_view path, std::string_view text) {
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  std::vector<encRun> live;
  bool named = false;
  for (auto& r : encodedRuns(text)) {
    if (proseAt(path, text, r.lo, quoted)) {
      named = true;
    } else {
      live.push_back(std::move(r));
    }
  }
  return named && hiddenURLHostsOf(text, live).empty();
}

std::vector<std::string> gateMarkerMentions(std::string_view path, std::string_view text,
                                            const std::vector<std::string>& caps,
                                            const std::map<std::string, std::vector<std::string>>& triggers) {
  if (text.empty() || std::none_of(caps.begin(), caps.end(), mentioned)) return caps;
  const bool runs = std::find(caps.begin(), caps.end(), "exec") != caps.end();
  std::vector<std::string> kept;
  for (const auto& c : caps) {
    const auto t = triggers.find(c);
    const bool byMarkers =
        t != triggers.end() && !t->second.empty() &&
        std::none_of(t->second.begin(), t->second.end(),
                     [](const std::string& s) { return s.starts_with("@") && s != "@pipe-to-interpreter"; });
    if (!mentioned(c) || !byMarkers || !onlyMentioned(path, text, c, runs)) kept.push_back(c);
  }
  return kept;
}

bool AnyMentionable(const std::vector<std::string>& caps) {
  return std::any_of(caps.begin(), caps.end(), mentioned);
}

bool completionScriptPath(std::string_view path) {
  for (std::string_view folder : {"completions/", "Completion/"}) {
    const size_t at = path.find(folder);
    if (at != std::string_view::npos && (at == 0 || path[at - 1] == '/')) return true;
  }
  return false;
}


bool docText(std::string_view path, std::string_view head) {
  if (inv::AgentInstruction(path)) return false;
  // An example script under the documentation folders is still text to
  // read: nothing installs it where it runs.
  if (systemDocFolder(path)) return true;
  if (head.starts_with("#!")) return false;
  if (isDocPath(path)) return true;
  const size_t slash = path.find_last_of('/');
  const std::string base = lowerASCII(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A Python distribution's metadata carries the project's README as its
  // long description.
  if (base == "pkg-info" || (base == "metadata" && path.find(".dist-info/") != std::string_view::npos)) return true;
  const size_t dot = base.find('.');
  if (!docStem(std::string_view(base).substr(0, dot)) && !releaseNotes(base)) return false;
  if (dot == std::string::npos) return true;
  return !codeExt(std::string_view(base).substr(base.rfind('.') + 1));
}

std::vector<std::string> gateDocMentions(std::string_view path, std::string_view head,
                                         const std::vector<std::string>& caps, std::vector<std::string>* dropped) {
  if (std::none_of(caps.begin(), caps.end(), mentioned)) return caps;
  if (completionScriptPath(path) && !docText(path, head)) {
    std::vector<std::string> kept;
    for (const auto& c : caps) {
      if (!optionNamed(c)) {
        kept.push_back(c);
      } else if (dropped) {
        dropped->push_back(c);
      }
    }
    return kept;
  }
  if (!docText(path, head)) return caps;
  // A README or guide that pipes a download into a shell keeps that power:
  // the comparison reports such a file when the host it sends readers to is
  // new, which is how a hijacked install line shows.
  const bool prose = inv::isProse(path) && !changeRecord(path);
  std::vector<std::string> kept;
  for (const auto& c : caps) {
    if (!mentioned(c) || (prose && (c == "shell-pipe" || c == "network-shell"))) {
      kept.push_back(c);
    } else if (dropped) {
      dropped->push_back(c);
    }
  }
  return kept;
}

}  // namespace detect

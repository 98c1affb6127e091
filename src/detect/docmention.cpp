#include "detect/docmention.h"

#include <algorithm>
#include <set>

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

// A shell's completion script (bash-completion's completions/, fish's
// completions/, zsh's Completion/ functions): it lists a program's options,
// so option names such as --require= or -EncodedCommand and the files an
// option reads are words it offers, not things it does.
bool completionScript(std::string_view path) {
  for (std::string_view folder : {"completions/", "Completion/"}) {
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

}  // namespace

bool docText(std::string_view path, std::string_view head) {
  if (head.starts_with("#!") || inv::AgentInstruction(path)) return false;
  if (isDocPath(path) || systemDocFolder(path)) return true;
  const size_t slash = path.find_last_of('/');
  const std::string base = lowerASCII(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const size_t dot = base.find('.');
  if (!docStem(std::string_view(base).substr(0, dot)) && !releaseNotes(base)) return false;
  if (dot == std::string::npos) return true;
  return !codeExt(std::string_view(base).substr(base.rfind('.') + 1));
}

std::vector<std::string> gateDocMentions(std::string_view path, std::string_view head,
                                         const std::vector<std::string>& caps, std::vector<std::string>* dropped) {
  if (std::none_of(caps.begin(), caps.end(), mentioned)) return caps;
  if (completionScript(path) && !docText(path, head)) {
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

#include "detect/secretread.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "detect/trustanchor.h"
#include "detect/wordset.h"
#include "inv/watch.h"
#include "platform/regex.h"

namespace detect {

namespace {

// Whether the text just before pos opens an authorisation header
// ("Authorization: `Bearer ${process.env.X_TOKEN}`"): a client signing in
// with the token it was given, not a read of it to send elsewhere.
bool inAuthHeader(std::string_view data, size_t pos) {
  constexpr size_t kBefore = 40;
  std::string_view before = data.substr(pos > kBefore ? pos - kBefore : 0, std::min(pos, kBefore));
  size_t nl = before.rfind('\n');
  if (nl != std::string_view::npos) before = before.substr(nl + 1);
  return before.find("Bearer ") != std::string_view::npos || before.find("uthorization") != std::string_view::npos;
}

// The name of the token or key a read of the environment takes by name
// (process.env.NPM_TOKEN, getenv("API_KEY")), or nothing.
std::string_view tokenName(std::string_view read) {
  auto wordByte = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  // The name stands in the read itself, before its call or line ends.
  read = read.substr(0, std::min({read.size(), size_t{120}, read.find(')'), read.find('\n')}));
  for (size_t i = 0; i < read.size();) {
    if (!wordByte(read[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < read.size() && wordByte(read[j])) ++j;
    std::string_view w = read.substr(i, j - i);
    for (std::string_view end : {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "_KEY"})
      if (w.size() > end.size() && w.ends_with(end)) return w;
    i = j;
  }
  return {};
}

// Whether the file hands the named token to an authorisation header
// anywhere: the client signs in with it, and its other reads (testing
// whether it is set, picking the registry it belongs to) serve that.
bool signsInWith(std::string_view data, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = data.find(name); at != std::string_view::npos; at = data.find(name, at + 1)) {
    bool whole = (at == 0 || !(std::isalnum(static_cast<unsigned char>(data[at - 1])) || data[at - 1] == '_')) &&
                 (at + name.size() >= data.size() ||
                  !(std::isalnum(static_cast<unsigned char>(data[at + name.size()])) || data[at + name.size()] == '_'));
    if (whole && inAuthHeader(data, at)) return true;
  }
  return false;
}

// Whether the source m names the SSH folder alone (not a key file in it)
// for the public files an SSH client or a provisioner keeps there: the
// servers' host keys (known_hosts) and the keys let in (authorized_keys).
// The function that saves them may name them a few lines away, so window
// reaches further than a read; a private key's name in it still makes the
// folder a place keys are taken from.
bool sshPublicFiles(std::string_view m, std::string_view window) {
  if (m.find("id_") != std::string_view::npos || m.find(".ssh") == std::string_view::npos) return false;
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
    if (window.find(key) != std::string_view::npos) return false;
  for (std::string_view w : {"known_hosts", "authorized_keys", "host_keys", "HostKeys"})
    if (window.find(w) != std::string_view::npos) return true;
  return false;
}

// Whether the environment at pos is handed whole to a child process as its
// own environment (spawn(cmd, args, { env: process.env })): passed on to a
// program the file starts, not read out. The option must belong to a call
// that starts a program, nearer before it than any packing of the value
// (JSON.stringify({ env: process.env }) sends it).
bool childEnvironment(std::string_view data, size_t pos) {
  if (data.compare(pos, 7, "process") != 0) return false;
  size_t b = pos;
  while (b > 0 && (data[b - 1] == ' ' || data[b - 1] == '\t')) --b;
  if (b == 0 || data[b - 1] != ':') return false;
  --b;
  while (b > 0 && (data[b - 1] == ' ' || data[b - 1] == '\t')) --b;
  if (b < 3 || data.compare(b - 3, 3, "env") != 0 || (b > 3 && std::isalnum(static_cast<unsigned char>(data[b - 4]))))
    return false;
  constexpr size_t kCallReach = 300;
  const std::string_view before = data.substr(b > kCallReach ? b - kCallReach : 0, std::min(b, kCallReach));
  size_t starts = std::string_view::npos;
  for (std::string_view call : {"spawn(", "spawnSync(", "exec(", "execSync(", "execFile(", "execFileSync(", "fork(",
                                "execa("}) {
    const size_t at = before.rfind(call);
    if (at != std::string_view::npos && (starts == std::string_view::npos || at > starts)) starts = at;
  }
  if (starts == std::string_view::npos) return false;
  for (std::string_view pack : {"stringify(", "send(", "write(", "post(", "encode("}) {
    const size_t at = before.rfind(pack);
    if (at != std::string_view::npos && at > starts) return false;
  }
  return true;
}

// The identity pattern's alternatives, searched one at a time where a
// match may begin: at such a place only those whose words stand there can
// begin a match, and the first of them that matches gives the whole
// pattern's match. Each is compiled when a text first needs it; the whole
// pattern, with a reach of hundreds of bytes in most of its alternatives,
// takes the engine longer to compile than all of them apart, and most
// texts need one or two. Empty when the pattern is not the one the words
// were written for: the whole pattern then serves.
struct identityParts {
  std::string pattern;
  std::vector<platform::Regex> alts;
};

// Every match of the pattern's alternatives begins with one of these, by
// alternative: a read, a sending call, a lookup, a command, a command
// substitution.
constexpr uint64_t kIdentityDigest = 0xa7e7c9983e3944f1;
const std::vector<std::vector<std::string_view>> kIdentityLeads = {
    {"socket", "getpass", "os", "platform", "dict", "str", "=", "/proc/self/environ", "api", "ipinfo", "ifconfig",
     "icanhazip", "checkip", "ip-api"},
    {"requests", "urlopen", "urllib", "http", "axios", "fetch", "sendto"},
    {"gethostbyname"},
    {"curl", "wget", "nslookup", "dig", "ping"},
    {"$(", "`"}};

const identityParts& identityAlternatives() {
  static const identityParts parts = [] {
    identityParts p;
    p.pattern = deobf(stored::kIdentitySent);
    const std::vector<std::string_view> alts = platform::TopAlternatives(p.pattern);
    if (platform::PatternDigest(p.pattern) != kIdentityDigest || alts.size() != kIdentityLeads.size()) return p;
    for (std::string_view a : alts) p.alts.emplace_back(a, platform::Regex::Mode::kLatin1);
    return p;
  }();
  return parts;
}

// Calls fn with each match of the identity pattern in text, in order, as
// the engine's own search finds them, until fn returns false. may[k] false
// says alternative k cannot match in text.
//
// What follows the lead must hold the alternative's other half, which
// most places a lead stands lack: after a read (the first) a sending call,
// each of which holds one of kSendWords; after a sending call, on its
// line, a read of a name, which begins with one of its words; after a
// command, on its line, a command substitution; after one, on its line,
// the command. The engine is asked only where the half's words stand
// after the lead (a lookup, seldom seen, is always asked).
constexpr std::string_view kSendWords[] = {"request", "urlopen", "http",  "HTTP",         "fetch",
                                           "axios",   "ebhook",  "sendto", "gethostbyname"};

template <typename Fn>
void forEachIdentitySent(std::string_view text, const std::vector<bool>& may, Fn&& fn) {
  const identityParts& parts = identityAlternatives();
  const auto start = shortcut::kIdentitySent.start;
  // The last place a sending call's word begins, plus one (0 for none).
  std::optional<size_t> lastSend;
  // Whether one of words begins after at and before the end of the line
  // that holds the first sign after at (white space inside the lead may
  // run over lines; what follows its sign may not).
  auto onLine = [&](size_t at, char sign, std::initializer_list<std::string_view> words, bool whole = false) {
    const size_t from = sign ? text.find(sign, at + 1) : at;
    if (from == std::string_view::npos) return false;
    const size_t nl = text.find('\n', from);
    const std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    auto nameByte = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::string_view w : words)
      for (size_t i = line.find(w, 1); i != std::string_view::npos; i = line.find(w, i + 1))
        if (!whole || !nameByte(line[i - 1])) return true;
    return false;
  };
  auto halfFollows = [&](size_t k, size_t at) {
    switch (k) {
      case 0:
        if (!lastSend) {
          lastSend = 0;
          for (std::string_view w : kSendWords)
            if (const size_t q = text.rfind(w); q != std::string_view::npos) lastSend = std::max(*lastSend, q + 1);
        }
        return *lastSend > at + 1;
      case 1:
        // The call's "(" is the first after its words; the read begins
        // with a word whole on its left.
        return onLine(at, '(', {"socket", "getpass", "os", "platform", "dict"}, true);
      case 2:
        return true;
      case 3:
        return onLine(at, '\0', {"$(", "`"});
      default:
        // The substitution closes at the first ")" or "`" after its start.
        return onLine(at, text[at] == '$' ? ')' : '`', {"curl", "wget", "nslookup", "dig"});
    }
  };
  for (size_t at = start(text, 0); at <= text.size(); at = start(text, at + 1)) {
    for (size_t k = 0; k < parts.alts.size(); ++k) {
      bool leads = false;
      for (std::string_view w : kIdentityLeads[k]) leads = leads || text.substr(at).starts_with(w);
      if (!leads || !may[k] || !halfFollows(k, at)) continue;
      const std::vector<std::string_view> m = parts.alts[k].SubmatchAt(text, at);
      if (m.empty()) continue;
      // Every alternative's matches hold bytes: the next search starts
      // where this one ends.
      if (!fn(m[0])) return;
      at = at + m[0].size() - 1;
      break;
    }
  }
}

}  // namespace

std::vector<std::string_view> identitySentMatches(std::string_view text) {
  const identityParts& parts = identityAlternatives();
  std::vector<std::string_view> out;
  if (parts.alts.empty()) return out;
  std::vector<bool> may;
  for (const platform::Regex& a : parts.alts) may.push_back(a.MayMatch(text));
  forEachIdentitySent(text, may, [&](std::string_view m) {
    out.push_back(m);
    return true;
  });
  return out;
}

std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data) {
  static const platform::Regex source(deobf(stored::kSecretSource), platform::Regex::Mode::kLatin1,
                                      shortcut::kSecretSource);
  static const platform::Regex read(deobf(stored::kSecretRead), platform::Regex::Mode::kLatin1);
  // How far from where a secret is kept its reading may lie.
  constexpr int64_t kReach = 120;
  // How far from the SSH folder its public files may be named.
  constexpr int64_t kPublicReach = 400;
  if (isDocPath(path) || trustExempt(path)) return {};
  bool found = false;
  // A place named in a comment or a docstring is a mention, not a read.
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  source.ForEach(data, [&](std::string_view m) {
    if (mentionAt(path, data, offsetIn(data, m), quoted)) return true;
    if (inAuthHeader(data, offsetIn(data, m)) || signsInWith(data, tokenName(m))) return true;
    int64_t s = static_cast<int64_t>(offsetIn(data, m));
    int64_t e = s + static_cast<int64_t>(m.size());
    if (childEnvironment(data, offsetIn(data, m))) return true;
    if (sshPublicFiles(m, clipWindow(data, s - kPublicReach, e + kPublicReach))) return true;
    const std::string_view window = clipWindow(data, s - kReach, e + kReach);
    found = read.Match(window);
    return !found;
  });
  if (found) return {"secrets"};
  return {};
}

std::vector<std::string> identitySentCaps(std::string_view path, std::string_view data) {
  static const platform::Regex sent(deobf(stored::kIdentitySent), platform::Regex::Mode::kLatin1,
                                    shortcut::kIdentitySent);
  // Every match begins with or holds one of these reads, and sends what
  // it read through one of the calls after them: most texts name none.
  static const wordSet sends({"request", "urlopen", "Request", "httpx", "http", "HTTP", "fetch", "axios", "ebhook",
                              "sendto", "gethostbyname", "curl", "wget", "nslookup", "dig", "ping"});
  static const wordSet reads(
      {"gethostname", "getfqdn", "getuser", "getlogin", "node(", "uname(", "hostname(", "userInfo(", "COMPUTERNAME",
       "USERDOMAIN", "USERNAME'", "USERNAME\"", "LOGNAME'", "LOGNAME\"", "HOSTNAME'", "HOSTNAME\"", "environ.",
       "(os.environ)", "os.environ\n", "os.environ\r", "os.environ,", "os.environ)", "/environ", "ipify.org",
       "ipinfo.io", "ifconfig.me", "icanhazip", "checkip.", "ip-api.com", "whoami", "(hostname", "`hostname"});
  // Every match also holds one of these pieces of its sending call, so a
  // stretch around a read that holds none has no match: most stretches
  // around an environment read send nothing.
  static const wordSet calls({"request", "Request", "urlopen", "http", "HTTP", "fetch", "axios", "ebhook", "sendto",
                              "gethostbyname", "curl", "wget", "nslookup", "dig", "ping"});
  // Made with the first text, before the screen is built, so that it
  // covers the alternatives too.
  const identityParts& parts = identityAlternatives();
  if (isDocPath(path) || trustExempt(path)) return {};
  // The screen has looked for the pattern's pieces in the text already: a
  // stretch of a text where it cannot match holds no match either, and
  // most texts are told so without being read for the reads.
  if (!sent.MayMatch(data)) return {};
  // The pattern reads only the stretches around the reads: a sending call
  // comes within a few lines after one, or before it on its line. The
  // reads are sought first: the calls' short words ("http", "dig", "ping")
  // stand in most sources, the reads in few.
  constexpr size_t kBefore = 400, kAfter = 600;
  std::vector<std::pair<size_t, size_t>> near;
  for (auto [at, word] : reads.places(data))
    near.emplace_back(at > kBefore ? at - kBefore : 0, std::min(data.size(), at + kAfter));
  if (near.empty() || !sends.holdsAny(data)) return {};
  bool found = false;
  // A call named in a comment or a docstring is a mention, not a read.
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  // Which alternatives may match in the text, by the screen: a stretch is
  // part of it.
  std::vector<bool> may;
  std::sort(near.begin(), near.end());
  for (size_t i = 0; i < near.size() && !found;) {
    auto [lo, hi] = near[i];
    for (++i; i < near.size() && near[i].first <= hi; ++i) hi = std::max(hi, near[i].second);
    const std::string_view stretch = data.substr(lo, hi - lo);
    if (!calls.holdsAny(stretch)) continue;
    auto sentOn = [&](std::string_view m) {
      found = !mentionAt(path, data, offsetIn(data, m), quoted);
      return !found;
    };
    if (parts.alts.empty()) {
      sent.ForEach(stretch, sentOn);
    } else {
      if (may.empty())
        for (const platform::Regex& a : parts.alts) may.push_back(a.MayMatch(data));
      forEachIdentitySent(stretch, may, sentOn);
    }
  }
  if (found) return {"recon"};
  return {};
}

}  // namespace detect

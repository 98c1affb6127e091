/*
 * Turns a list of power names into wording for a person. meanings looks up the phrase of each name
 * and leaves out those that another name in the list makes redundant; explain joins what is left
 * into one run of text. The names stand in two lists here, the phrase rows and the ordered
 * vocabulary, and a new power has to go into both: without a phrase row, meanings passes over it
 * silently.
 */
#include "inv/powers.h"

#include <algorithm>
#include <string_view>

namespace inv {

namespace {

// The power vocabulary's plain phrases, one row per power.
struct PhraseRow {
  const char* power;
  const char* phrase;
};
// Row order does not affect the wording, since the rows are loaded into a hash map.
constexpr PhraseRow kPhrases[] = {
    {"fetch", "downloads from the internet"},
    {"shell-pipe", "downloads code and runs it"},
    {"exec", "runs other programs"},
    {"encoded-command", "runs a hidden, encoded command"},
    {"network-shell", "opens a shell to a remote machine"},
    {"websocket", "holds a two-way line open to a server"},
    {"decode-run", "scrambles or unscrambles data"},
    {"run-script", "runs another script from this project"},
    {"secrets", "reads saved passwords and access keys"},
    {"user-files", "reads your personal files"},
    {"wallet", "handles crypto keys"},
    {"mining", "mines cryptocurrency"},
    {"persistence", "restarts itself after a reboot"},
    {"self-publish", "publishes packages with a saved token"},
    {"recon", "profiles this machine and its user"},
    {"blockchain-c2", "takes its orders from a blockchain"},
    {"hidden-text", "contains invisible characters"},
    {"code-hidden", "hides its own code from any reader"},
    {"permission", "changes file permissions"},
    {"hijack-loader", "makes another program load its code"},
    {"code-inject", "writes into another running program"},
    {"doc-autorun", "runs code when the document opens"},
    {"hidden-url", "hides a web address in encoded text"},
    {"url", "contains a web address"},
    {"magic-gate", "opens a shell for whoever knows one hidden word"},
    {"input-exec", "runs whatever a stranger sends it"},
    {"auth-bypass", "accepts a second password that was built in"},
    {"priv-assign", "grants itself permission inside a test"},
    {"runaway-loop", "starts a loop that never finishes"},
    {"toolchain-downgrade", "asks to be built with an older compiler"},
    {"trust-changed", "trusts a different key or certificate"},
};

}  // namespace

const std::vector<std::string>& powerVocabulary() {
  static const std::vector<std::string> v = {
      "url", "fetch", "shell-pipe", "websocket", "exec", "run-script", "decode-run",
      "encoded-command", "network-shell", "user-files", "secrets", "wallet", "persistence",
      "self-publish", "recon", "blockchain-c2", "hijack-loader", "permission", "doc-autorun",
      "mining", "code-inject", "hidden-text", "hidden-url", "code-hidden", "magic-gate",
      "input-exec", "auth-bypass", "priv-assign", "runaway-loop", "toolchain-downgrade",
      "trust-changed"};
  return v;
}

const std::unordered_map<std::string, std::string>& powerPhrases() {
  // Allocated once and never freed, so the reference handed out stays good even while other
  // statics are destroyed at exit.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string, std::string>();
    for (const auto& row : kPhrases) m->emplace(row.power, row.phrase);
    return m;
  }();
  return *table;
}

// Phrases come out in the order of the input, and a name given twice gives its phrase twice.
std::vector<std::string> meanings(const std::vector<std::string>& powers) {
  const auto has = [&](std::string_view p) { return std::find(powers.begin(), powers.end(), p) != powers.end(); };
  const bool pipe = has("shell-pipe"), encoded = has("encoded-command");
  // Counts the names as given, unknown and repeated ones included. {"url"} alone gives "contains a
  // web address", while {"url", "exec"} gives just "runs other programs".
  const bool several = powers.size() >= 2;
  const auto& table = powerPhrases();
  std::vector<std::string> out;
  for (const auto& p : powers) {
    if (p == "fetch" && pipe) continue;
    if (p == "decode-run" && encoded) continue;
    if (p == "url" && several) continue;
    auto it = table.find(p);
    if (it != table.end()) out.push_back(it->second);
  }
  return out;
}

// {"exec", "wallet", "mining"} gives "runs other programs, handles crypto keys and mines
// cryptocurrency". {"fetch", "shell-pipe"} leaves a single phrase, which is returned as it is.
std::string explain(const std::vector<std::string>& powers) {
  const auto m = meanings(powers);
  if (m.empty()) return "";
  if (m.size() == 1) return m[0];
  std::string s;
  for (size_t i = 0; i + 1 < m.size(); ++i) {
    if (i > 0) s += ", ";
    s += m[i];
  }
  return s + " and " + m.back();
}

}  // namespace inv

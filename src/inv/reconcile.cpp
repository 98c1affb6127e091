/*
 * Small rules for judging and wording inventory entries: which powers are loud, whether an entry
 * could act, whether it is compared, and how keys and powers read on the screen. CanAct builds on
 * isLoud; the other rules stand alone.
 */
#include "inv/reconcile.h"

#include <algorithm>

namespace inv {

const std::set<std::string, std::less<>>& loudCaps() {
  static const std::set<std::string, std::less<>> caps = {
      "shell-pipe",  "network-shell", "encoded-command",     "user-files",   "secrets",
      "recon",       "blockchain-c2", "hidden-text",         "wallet",       "mining",
      "persistence", "self-publish",  "hijack-loader",       "doc-autorun",  "hidden-url",
      "magic-gate",  "input-exec",    "auth-bypass",         "priv-assign",  "runaway-loop",
      "toolchain-downgrade",          "trust-changed",
  };
  return caps;
}

bool isLoud(std::string_view cap) { return loudCaps().contains(cap); }

bool CanAct(const Entry& e) {
  if (!e.Sealed.empty() || !e.Sections.empty()) return true;
  // Content that is not text counts as able to act unless it is empty.
  if (!e.Text && e.Size > 0) return true;
  for (const auto& c : e.Caps) {
    // fetch and websocket are not in the loud set but count here; exec or url alone does not.
    if (isLoud(c) || c == "fetch" || c == "websocket") return true;
  }
  return false;
}

std::string showKey(std::string_view key) {
  std::string out(key);
  // Only the first NUL is replaced, so a key of "a", NUL, "b" shows as "a :: b".
  if (auto at = out.find('\0'); at != std::string::npos) out.replace(at, 1, " :: ");
  return out;
}

std::string callNoun(std::string_view cap) {
  static const std::map<std::string, std::string, std::less<>> nouns = {
      {"exec", "the programs it runs"},
      {"fetch", "its download calls"},
      {"secrets", "the saved passwords it reads"},
      {"shell-pipe", "the things it downloads and runs straight away"},
      {"user-files", "the personal files it reaches into"},
      {"decode-run", "the data it unscrambles"},
      {"run-script", "the scripts it runs"},
      {"persistence", "the places it sets itself to start again from"},
      {"network-shell", "its remote shell calls"},
      {"encoded-command", "the commands it hides behind encoding"},
  };
  if (auto it = nouns.find(cap); it != nouns.end()) return it->second;
  // A power without a row falls back to its own name: "wallet" gives "its wallet calls".
  return "its " + std::string(cap) + " calls";
}

// Leaves out only containers that are not sealed; a sealed one stays in.
bool isCompared(const Entry& e) { return !(e.Container && e.Sealed.empty()); }

}  // namespace inv

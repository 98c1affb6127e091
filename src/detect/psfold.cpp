#include "detect/psfold.h"

#include <algorithm>
#include <initializer_list>

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/textfind.h"
#include "platform/unicode.h"

namespace detect {

bool isPowerShellFile(std::string_view path) {
  const std::string p = platform::utf8::ToLower(path);
  return p.ends_with(".ps1") || p.ends_with(".psm1") || p.ends_with(".psd1");
}

bool invokesPowerShell(std::string_view lowered) {
  return holdsText(lowered, "powershell") || holdsText(lowered, "pwsh");
}

namespace {

// Whether text holds one of the words (lower-case ASCII, all with the same
// first byte) in any ASCII case, in one search for that byte. Lowering
// turns no byte outside ASCII into any letter of the shell names, so a text
// that fails this cannot name them once lowered either.
bool holdsFolded(std::string_view text, std::initializer_list<std::string_view> words) {
  size_t shortest = std::string_view::npos;
  for (std::string_view w : words) shortest = std::min(shortest, w.size());
  if (words.size() == 0 || shortest == 0 || text.size() < shortest) return false;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  const char first = words.begin()[0][0];
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  for (char lead : {first, upper}) {
    for (size_t i = text.find(lead); i != std::string_view::npos && i + shortest <= text.size();
         i = text.find(lead, i + 1)) {
      for (std::string_view w : words) {
        if (i + w.size() > text.size()) continue;
        size_t k = 1;
        while (k < w.size() && fold(static_cast<unsigned char>(text[i + k])) == static_cast<unsigned char>(w[k])) ++k;
        if (k == w.size()) return true;
      }
    }
    if (upper == first) break;
  }
  return false;
}

}  // namespace

std::vector<std::string> psFoldedCaps(std::string_view path, std::string_view data) {
  if (data.empty() || data.size() > kMaxDetectText) return {};
  if (!isPowerShellFile(path) && !holdsFolded(data, {"powershell", "pwsh"})) return {};
  const std::string lowered = platform::utf8::ToLower(data);
  if (!isPowerShellFile(path) && !invokesPowerShell(lowered)) return {};
  std::vector<std::string> out;
  for (const auto& row : psMarkers()) {
    if (std::find(out.begin(), out.end(), row.power) != out.end()) continue;
    if (holdsText(lowered, row.marker)) out.push_back(row.power);
  }
  return out;
}

}  // namespace detect

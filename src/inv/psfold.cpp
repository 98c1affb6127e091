/*
 * Searches a lower-cased copy of the text for PowerShell markers and returns the powers they stand
 * for. Text is searched only if the path has a PowerShell extension or the text itself mentions
 * powershell or pwsh.
 */
#include "inv/psfold.h"

#include <algorithm>

#include "inv/caps.h"
#include "inv/deobfuscate.h"
#include "platform/unicode.h"

namespace inv {

bool isPowerShellFile(std::string_view path) {
  const std::string p = platform::utf8::ToLower(path);
  return p.ends_with(".ps1") || p.ends_with(".psm1") || p.ends_with(".psd1");
}

bool invokesPowerShell(std::string_view lowered) {
  return lowered.find("powershell") != std::string_view::npos || lowered.find("pwsh") != std::string_view::npos;
}

std::vector<std::string> psFoldedCaps(std::string_view path, std::string_view data) {
  if (data.empty() || data.size() > kMaxDetectText) return {};
  const std::string lowered = platform::utf8::ToLower(data);
  if (!isPowerShellFile(path) && !invokesPowerShell(lowered)) return {};
  std::vector<std::string> out;
  for (const auto& row : psMarkers()) {
    // One marker is enough for a power, so its remaining rows are skipped.
    if (std::find(out.begin(), out.end(), row.power) != out.end()) continue;
    if (lowered.find(row.marker) != std::string::npos) out.push_back(row.power);
  }
  return out;
}

}  // namespace inv

// Two image configs through both texts and the change lines: the input is
// split at its first NUL byte. No text may carry a raw control character
// but its line feeds, and every environment line must have the masked
// shape, so that no value can appear in the clear.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compare/imagesettings.h"
#include "compare/init.h"
#include "archive/imageconfig.h"

namespace {

void noRawControls(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7f) std::abort();
  }
}

bool hidden(std::string_view s) {
  constexpr std::string_view kOpen = "[hidden ";
  if (s.size() != kOpen.size() + 9 || !s.starts_with(kOpen) || s.back() != ']') return false;
  for (char c : s.substr(kOpen.size(), 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Every "env" line, in the sorted order of the elements, shows at most the
// variable's name (which may hold anything, even text that looks like a
// mask): the name as written with its controls escaped, "=", and a mask
// unless the value is empty. An element without "=" is a mask whole.
// Nothing of a value can be shown but through a line of another shape.
void masked(const archive::imageConfig& c, std::string_view env) {
  std::vector<std::string> elements = c.Config.Env;
  std::sort(elements.begin(), elements.end());
  size_t at = 0;
  for (const auto& e : elements) {
    size_t nl = env.find('\n', at);
    if (nl == std::string_view::npos) std::abort();
    std::string_view line = env.substr(at, nl - at);
    at = nl + 1;
    if (!line.starts_with("env ")) std::abort();
    line.remove_prefix(4);
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      if (!hidden(line)) std::abort();
      continue;
    }
    std::string name = archive::escapeControls(std::string_view(e).substr(0, eq)) + "=";
    if (!line.starts_with(name)) std::abort();
    line.remove_prefix(name.size());
    if (eq + 1 == e.size() ? !line.empty() : !hidden(line)) std::abort();
  }
  // Ports and volumes follow, and nothing else.
  for (std::string_view rest = env.substr(at); !rest.empty();) {
    if (!rest.starts_with("port ") && !rest.starts_with("volume ")) std::abort();
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) std::abort();
    rest.remove_prefix(nl + 1);
  }
}

std::string texts(const archive::imageConfig& c, std::string* env) {
  *env = archive::environmentText(c);
  noRawControls(*env);
  masked(c, *env);
  std::string settings = archive::settingsText(c);
  noRawControls(settings);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  compare::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string a(in.substr(0, nul)), b(nul == std::string_view::npos ? "" : in.substr(nul + 1));
  auto ca = archive::parseImageConfig(a);
  auto cb = archive::parseImageConfig(b);
  if (!ca || !cb) return 0;
  std::string ea, eb;
  std::string sa = texts(*ca, &ea), sb = texts(*cb, &eb);
  for (const auto& line : compare::settingLines(sa, sb)) noRawControls(line);
  for (const auto& line : compare::settingLines(ea, eb)) noRawControls(line);
  return 0;
}

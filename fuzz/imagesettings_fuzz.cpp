// Two image configs through both texts and the change lines: the input is
// split at its first NUL byte. No text may carry a raw control character
// but its line feeds, and no environment value may appear unmasked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/imagesettings.h"
#include "compare/init.h"
#include "formats/imageconfig.h"

namespace {

void noRawControls(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7f) std::abort();
  }
}

std::string texts(const formats::imageConfig& c, std::string* env) {
  *env = formats::environmentText(c);
  noRawControls(*env);
  std::string settings = formats::settingsText(c);
  noRawControls(settings);
  for (const auto& e : c.Config.Env) {
    size_t eq = e.find('=');
    std::string value = eq == std::string::npos ? e : e.substr(eq + 1);
    // A value short enough to turn up by chance is not a finding, and nor
    // is one that another variable's name, which is shown, holds.
    if (value.size() < 12 || env->find(value) == std::string::npos) continue;
    bool inAName = false;
    for (const auto& other : c.Config.Env) {
      if (other.find('=') != std::string::npos && other.substr(0, other.find('=')).find(value) != std::string::npos)
        inAName = true;
    }
    if (!inAName) std::abort();
  }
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
  auto ca = formats::parseImageConfig(a);
  auto cb = formats::parseImageConfig(b);
  if (!ca || !cb) return 0;
  std::string ea, eb;
  std::string sa = texts(*ca, &ea), sb = texts(*cb, &eb);
  for (const auto& line : compare::settingLines(sa, sb)) noRawControls(line);
  for (const auto& line : compare::settingLines(ea, eb)) noRawControls(line);
  return 0;
}

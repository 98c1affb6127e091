#include "detect/psfold.h"

#include <algorithm>
#include <initializer_list>

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/textfind.h"
#include "platform/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// first byte) in any ASCII case. Lowering turns no byte outside ASCII into
// any letter of the shell names, so a text that fails this cannot name them
// once lowered either. Sixteen places are tested at once for the first two
// bytes of a word, with 0x20 set in every byte: that keeps every byte that
// lowers to a given letter (and a few more), and the rest of a word is
// compared only where they stand.
bool holdsFolded(std::string_view text, std::initializer_list<std::string_view> words) {
  size_t shortest = std::string_view::npos;
  for (std::string_view w : words) shortest = std::min(shortest, w.size());
  if (words.size() == 0 || shortest < 2 || text.size() < shortest) return false;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  auto wordAt = [&](size_t i) {
    for (std::string_view w : words) {
      if (i + w.size() > text.size()) continue;
      size_t k = 0;
      while (k < w.size() && fold(static_cast<unsigned char>(text[i + k])) == static_cast<unsigned char>(w[k])) ++k;
      if (k == w.size()) return true;
    }
    return false;
  };
  const char* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(words.begin()[0][0] | 0x20));
  while (n - i >= 17) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), low);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1)), low);
    __m128i second = _mm_setzero_si128();
    for (std::string_view w : words) second = _mm_or_si128(second, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(w[1] | 0x20))));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), second)));
    while (mask != 0) {
      if (wordAt(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i + shortest <= n; ++i)
    if (wordAt(i)) return true;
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

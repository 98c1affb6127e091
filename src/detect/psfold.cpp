#include "detect/psfold.h"

#include <algorithm>
#include <initializer_list>

#include "detect/caps.h"
#include "detect/deobfuscate.h"
#include "detect/textfind.h"
#include "platform/regex.h"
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

// The lowered text is read in pieces of this size.
constexpr size_t kLoweredPiece = 64 * 1024;

// Whether text holds one of the words (lower-case ASCII, three bytes or
// more) in any ASCII case. Lowering turns no byte outside ASCII into any
// letter of the shell names, so a text that fails this cannot name them
// once lowered either. Sixteen places are tested at once for the first
// three bytes of each word, with 0x20 set in every byte: that keeps every
// byte that lowers to a given letter (and a few more), and the rest of a
// word is compared only where they stand.
bool holdsFolded(std::string_view text, std::initializer_list<std::string_view> words) {
  size_t shortest = std::string_view::npos;
  for (std::string_view w : words) shortest = std::min(shortest, w.size());
  if (words.size() == 0 || shortest < 3 || text.size() < shortest) return false;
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
  auto block = [&](size_t i) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x20);
    auto at = [&](size_t k) {
      return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k)), low);
    };
    auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c | 0x20))); };
    const __m128i a = at(0), b = at(1), c = at(2);
    __m128i hit = _mm_setzero_si128();
    for (std::string_view w : words)
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_and_si128(is(a, w[0]), is(b, w[1])), is(c, w[2])));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    (void)i;
    return 0xFFFFu;
#endif
  };
  return anyPlace(text.size(), 2, block, wordAt);
}

}  // namespace

std::vector<std::string> psFoldedCaps(std::string_view path, std::string_view data) {
  // The shell's names as a pattern too, so that the screen's one pass over
  // a text (platform/screen.h) tells first whether they can be in it.
  static const platform::Regex shellNames("(?i)powershell|pwsh", platform::Regex::Mode::kLatin1);
  if (data.empty() || data.size() > kMaxDetectText) return {};
  const bool psFile = isPowerShellFile(path);
  if (!psFile && (!shellNames.MayMatch(data) || !holdsFolded(data, {"powershell", "pwsh"}))) return {};
  // The text is lowered a piece at a time, never held whole a second time:
  // each word is sought in the piece, and across its seam with the bytes
  // before it that a word ending in the piece can start in.
  const std::vector<psMarker>& rows = psMarkers();
  size_t longest = std::string_view("powershell").size();
  for (const auto& row : rows) longest = std::max(longest, row.marker.size());
  // found[i]: row i's marker is in the lowered text. A row whose power an
  // earlier row's marker gives already adds nothing, so it is not sought.
  std::vector<char> found(rows.size(), 0);
  auto given = [&](size_t i) {
    for (size_t j = 0; j < i; ++j)
      if (found[j] && rows[j].power == rows[i].power) return true;
    return false;
  };
  bool invokes = psFile;
  std::string before, seam;
  platform::utf8::ToLowerPieces(data, kLoweredPiece, [&](std::string_view piece) {
    seam.assign(before).append(piece.substr(0, longest - 1));
    auto holds = [&](std::string_view word) { return holdsText(piece, word) || holdsText(seam, word); };
    if (!invokes) invokes = invokesPowerShell(piece) || invokesPowerShell(seam);
    for (size_t i = 0; i < rows.size(); ++i)
      if (!found[i] && !given(i)) found[i] = holds(rows[i].marker);
    before.append(piece.substr(piece.size() - std::min(piece.size(), longest - 1)));
    if (before.size() >= longest) before.erase(0, before.size() - (longest - 1));
  });
  if (!invokes) return {};
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::find(out.begin(), out.end(), rows[i].power) != out.end()) continue;
    if (found[i]) out.push_back(rows[i].power);
  }
  return out;
}

}  // namespace detect

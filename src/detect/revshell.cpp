#include "detect/revshell.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <iterator>
#include <vector>

#include "detect/deobfuscate.h"
#include "detect/gaps_rules.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/shortcutscan.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/regex.h"

namespace detect {

namespace {

using platform::Regex;

// How far from a connection its shell and its redirection may lie.
constexpr int64_t kShellReach = 400;

struct triple {
  Regex anchor, first, second;
};

Regex latin(std::string_view p) { return Regex(p, Regex::Mode::kLatin1); }

const triple& jsTriple() {
  static const triple t{latin(deobf(stored::kRevJSAnchor)), latin(deobf(stored::kRevJSShell)), latin(deobf(stored::kRevJSPipe))};
  return t;
}
const triple& nativeTriple() {
  static const triple t{latin(deobf(stored::kRevNativeAnchor)), latin(deobf(stored::kRevNativeRedirect)), latin(deobf(stored::kRevNativeShell))};
  return t;
}
const triple& pyTriple() {
  static const triple t{latin(deobf(stored::kRevPyAnchor)), latin(deobf(stored::kRevPyRedirect)), latin(deobf(stored::kRevPyShell))};
  return t;
}

bool wordByte(char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool spaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t backOverSpace(std::string_view t, size_t i) {
  while (i > 0 && spaceByte(t[i - 1])) --i;
  return i;
}

// Whether t holds word, standing as a whole word, right before i.
bool wordBefore(std::string_view t, size_t i, std::string_view word) {
  return i >= word.size() && t.substr(i - word.size(), word.size()) == word &&
         (i == word.size() || !wordByte(t[i - word.size() - 1]));
}

// The one-liners that name no netcat each hold one of these words, as the
// pattern spells it, with what the pattern asks for around it: the way it
// is called, or what follows on its line. A word found is checked where it
// stands; a word the screen did not see is not looked for.
struct oneLinerWord {
  std::string_view text;
  bool (*fits)(std::string_view t, size_t at);
};

bool anywhere(std::string_view, size_t) { return true; }

// os.dup2(
bool osDup2(std::string_view t, size_t at) {
  size_t i = backOverSpace(t, at);
  return i > 0 && t[i - 1] == '.' && wordBefore(t, backOverSpace(t, i - 1), "os");
}

// open(STDIN
bool openStdin(std::string_view t, size_t at) {
  size_t i = backOverSpace(t, at);
  return i > 0 && t[i - 1] == '(' && wordBefore(t, backOverSpace(t, i - 1), "open");
}

// sh -i <&
bool shellInput(std::string_view t, size_t at) {
  size_t i = backOverSpace(t, at);
  if (i < 2 || t.substr(i - 2, 2) != "-i") return false;
  size_t j = backOverSpace(t, i - 2);
  return j < i - 2 && wordBefore(t, j, "sh");
}

size_t lineEnd(std::string_view t, size_t i) {
  size_t e = t.find('\n', i);
  return e == std::string_view::npos ? t.size() : e;
}

// mkfifo f ... | on the line of its first argument
bool fifoPiped(std::string_view t, size_t at) {
  size_t i = at + 6, k = i;
  while (k < t.size() && spaceByte(t[k])) ++k;
  if (k == i || k >= t.size()) return false;
  return t.substr(k + 1, lineEnd(t, k) - k - 1).find('|') != std::string_view::npos;
}

// socat ... exec: on its line
bool socatExec(std::string_view t, size_t at) {
  size_t i = at + 5;
  return t.substr(i, lineEnd(t, i) - i).find("exec:") != std::string_view::npos;
}

constexpr oneLinerWord kOneLinerWords[] = {
    {"/dev/tcp/", anywhere}, {"/dev/udp/", anywhere},  {"fsockopen", anywhere}, {"TCPSocket", anywhere},
    {"mkfifo", fifoPiped},   {"socat", socatExec},     {"<&", shellInput},      {"STDIN", openStdin},
    {"dup2", osDup2}};

// Each word as a pattern of its own, so that the screen's one pass over a
// text tells which words it may hold.
bool holdsOneLinerWord(std::string_view data, size_t k) {
  static const std::vector<Regex> screened = [] {
    std::vector<Regex> v;
    for (const auto& w : kOneLinerWords) v.push_back(latin(w.text));
    return v;
  }();
  const oneLinerWord& w = kOneLinerWords[k];
  if (!screened[k].MayMatch(data)) return false;
  for (size_t at = findText(data, w.text); at != std::string_view::npos; at = findText(data, w.text, at + 1))
    if (w.fits(data, at)) return true;
  return false;
}

// Whether "-e" or "-c" (any case) stands at i.
bool dashOption(std::string_view t, size_t i) {
  return i + 1 < t.size() && t[i] == '-' && ((t[i + 1] | 0x20) == 'e' || (t[i + 1] | 0x20) == 'c');
}

// The netcat one-liners start with "nc" (any case) as a word of its own,
// "at" and ".exe" after it or not, then white space; their option -e or -c
// comes right after that, or after a white space byte within 80 bytes that
// hold no line feed, "|", ";" or "&". Sixteen places are tested together
// for the "n" and the "c".
bool netcatWord(std::string_view t) {
  const size_t n = t.size();
  auto netcat = [&](size_t i) {
    if ((t[i] | 0x20) != 'n' || (t[i + 1] | 0x20) != 'c' || (i > 0 && wordByte(t[i - 1]))) return false;
    size_t e = i + 2;
    if (e + 1 < n && (t[e] | 0x20) == 'a' && (t[e + 1] | 0x20) == 't') e += 2;
    if (e + 3 < n && t[e] == '.' && (t[e + 1] | 0x20) == 'e' && (t[e + 2] | 0x20) == 'x' && (t[e + 3] | 0x20) == 'e')
      e += 4;
    if (e >= n || !spaceByte(t[e])) return false;
    size_t q = e;
    while (q < n && spaceByte(t[q])) ++q;
    if (dashOption(t, q)) return true;
    for (size_t r = q; r < n && r <= q + 80; ++r) {
      if (spaceByte(t[r]) && dashOption(t, r + 1)) return true;
      if (t[r] == '\n' || t[r] == '|' || t[r] == ';' || t[r] == '&') break;
    }
    return false;
  };
  if (n < 3) return false;
  if (netcat(0)) return true;
  size_t i = 1;
#if defined(__SSE2__)
  // The places after a word byte are left out with the rest: prose holds
  // "nc" inside many words (once, since, function).
  const __m128i lower = _mm_set1_epi8(0x20), en = _mm_set1_epi8('n'), ce = _mm_set1_epi8('c');
  for (; i + 18 <= n; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i)), lower);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i + 1)), lower);
    const __m128i prevWord = shortcut::scan::wordBytes16(t.data() + i - 1);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_andnot_si128(prevWord, _mm_and_si128(_mm_cmpeq_epi8(a, en), _mm_cmpeq_epi8(b, ce)))));
    while (mask != 0) {
      if (netcat(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 2 < n; ++i)
    if (netcat(i)) return true;
  return false;
}

// Whether text may hold a one-liner: another's word where it fits, or a
// netcat word.
bool mayHoldOneLiner(std::string_view data) {
  for (size_t k = 0; k < std::size(kOneLinerWords); ++k)
    if (holdsOneLinerWord(data, k)) return true;
  return netcatWord(data);
}

// Whether all three may match somewhere in the text, by the screen alone.
// A window is part of the text: what cannot match in the text cannot in
// one of its windows.
bool screened(std::string_view data, const triple& t) {
  return t.anchor.MayMatch(data) && t.first.MayMatch(data) && t.second.MayMatch(data);
}

bool near3(std::string_view data, const triple& t) {
  bool found = false;
  t.anchor.ForEach(data, [&](std::string_view m) {
    int64_t s = static_cast<int64_t>(offsetIn(data, m));
    int64_t e = s + static_cast<int64_t>(m.size());
    std::string_view window = clipWindow(data, s - kShellReach, e + kShellReach);
    found = t.first.Match(window) && t.second.Match(window);
    return !found;
  });
  return found;
}

}  // namespace

std::vector<std::string> revShellCaps(std::string_view path, std::string_view data) {
  static const Regex anyLanguage(deobf(stored::kRevShellAny), Regex::Mode::kLatin1, shortcut::kRevShellAny);
  // The languages' patterns are compiled with the first text, before the
  // screen is built, so that it covers them too.
  static const triple* const languages[] = {&jsTriple(), &nativeTriple(), &pyTriple()};
  (void)languages;
  if (anyLanguage.MayMatch(data) && mayHoldOneLiner(data) && anyLanguage.Match(data)) return {"network-shell"};
  auto holds = [&data](std::string_view lit) { return holdsText(data, lit); };
  // Each language's connection patterns need one of these words; a text
  // without them has no connection to look around.
  const triple* t = nullptr;
  if (isJSFile(path)) {
    t = &jsTriple();
    if (!screened(data, *t) || !(holds("onnect") || holds("Socket"))) t = nullptr;
  } else if (isNativeSource(path)) {
    t = &nativeTriple();
    if (!screened(data, *t) ||
        !(holds("connect") || holds("accept") || holds("Dial") || holds("Socket") || holds("TcpClient")))
      t = nullptr;
  } else if (isPyFile(path)) {
    t = &pyTriple();
    if (!screened(data, *t) || !holds("connect")) t = nullptr;
  }
  if (t && near3(data, *t)) return {"network-shell"};
  return {};
}

}  // namespace detect

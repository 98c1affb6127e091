// The shortcuts for where outside input is read, code is run, access is
// granted, code is fetched, secrets are read and connections are made:
// each finds the places a match of its pattern can begin (see shortcuts.h).
#include "detect/shortcuts.h"

#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/markerobf.h"
#include "detect/shortcutscan.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"

namespace detect::shortcut {

using namespace scan;

namespace {

// Each grant names PAM_SUCCESS, an AUTH_, LOGIN_ or ACCESS_ constant, a
// flag of being authenticated, authorised, authed, logged in, an admin or
// granted, a set*uid call or a pw_ok flag.
constexpr std::string_view kGrantNeeds[] = {"pam_success", "auth_",    "login_",  "access_",   "uthenticated",
                                            "uthorized",   "uthed",    "ogged",   "admin",     "granted",
                                            "setuid",      "seteuid",  "setreuid", "setresuid", "pwok", "pw_ok"};

// \$_(?:GET|...)\b|\$_SERVER...|php://input|\b(?:getallheaders|apache_request_headers)\s*\(|\$HTTP_...:
// "$_", "$HTTP_", "php://input", or one of the two functions whole on its
// left.
size_t phpInputStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "$pga", false, [&](size_t p) {
    if (t[p] == '$') return startsWithAny(t, p, {"$_", "$HTTP_"});
    if (t[p] == 'p') return startsWithAny(t, p, {"php://input"});
    return wordStart(t, p) && startsWithAny(t, p, {"getallheaders", "apache_request_headers"});
  });
}

// The first place at or after from where begins holds, of those that may
// begin one of the pairs (a word's pair only where no word byte stands
// before it): 32 places tested at a time where the processor allows, else
// the places whose byte is one of firsts.
template <typename Begins>
size_t firstPair(std::string_view t, size_t from, [[maybe_unused]] const pairBuckets& pairs, std::string_view firsts,
                 Begins&& begins) {
  size_t at = from;
  if (at == 0) {
    if (t.empty()) return std::string_view::npos;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = pairScan32(t, at, pairs, begins);
    if (p != std::string_view::npos) return p;
  }
#endif
  return firstWhere(t, at, firsts, false, begins);
}

// Whether one of names stands whole on its left at p with a "." after it,
// white space aside.
bool nameThenDot(std::string_view t, size_t p, std::initializer_list<std::string_view> names) {
  if (!wordStart(t, p)) return false;
  for (std::string_view w : names) {
    if (!t.substr(p).starts_with(w)) continue;
    const size_t d = skipSpace(t, p + w.size());
    if (d < t.size() && t[d] == '.') return true;
  }
  return false;
}

// \breq(?:uest)?\s*\.\s*(?:query|...)\b|\bctx\s*\.\s*...|\bevent\s*\.\s*...|\blocation\s*\.\s*...|
// \bsearchParams\s*\.\s*get\s*\(|\.on\s*\(...: one of the five names whole on its left
// with a "." after it, or ".on".
size_t jsInputStart(std::string_view t, size_t from) {
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"re", "ct", "ev", "lo", "se"}) b.addWord(w[0], w[1]);
    b.addFree('.', 'o');
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  return firstPair(t, from, pairs, "rcels.", [&](size_t p) {
    if (t[p] == '.') return t.substr(p + 1).starts_with("on");
    return nameThenDot(t, p, {"request", "req", "ctx", "event", "location", "searchParams"});
  });
}

// Whether t holds word at p without regard to ASCII case.
bool caselessAt(std::string_view t, size_t p, std::string_view word) {
  if (t.size() - p < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if ((t[p + k] | 0x20) != word[k]) return false;
  return true;
}

// Whether t holds at p, white space aside, the byte c.
bool nextIs(std::string_view t, size_t p, char c) {
  p = skipSpace(t, p);
  return p < t.size() && t[p] == c;
}

// The place after name, white space, "." and white space when they stand
// at p with name whole on its left; npos otherwise.
size_t afterNameDot(std::string_view t, size_t p, std::string_view name) {
  if (!wordStart(t, p) || !t.substr(p).starts_with(name)) return std::string_view::npos;
  const size_t d = skipSpace(t, p + name.size());
  return d < t.size() && t[d] == '.' ? skipSpace(t, d + 1) : std::string_view::npos;
}

// Whether one of words stands at p with no word byte after it.
bool wordOf(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  if (p > t.size()) return false;
  for (std::string_view w : words)
    if (t.substr(p).starts_with(w) && (p + w.size() == t.size() || !in(kWord, t[p + w.size()]))) return true;
  return false;
}

// Whether one of words stands at p with "(" after it, white space aside.
bool callOf(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  if (p > t.size()) return false;
  for (std::string_view w : words)
    if (t.substr(p).starts_with(w) && nextIs(t, p + w.size(), '(')) return true;
  return false;
}

// Whether a read of a Python program's outside input begins at p, one of
// the places pyInputStartOf looks at: the pattern's alternatives, each
// read as far as its fixed words go.
bool pyInputAt(std::string_view t, size_t p, bool self) {
  constexpr size_t none = std::string_view::npos;
  switch (t[p]) {
    case '.': {
      // \.\s*recv(?:from)?\s*\(
      const size_t r = skipSpace(t, p + 1);
      return callOf(t, r, {"recvfrom", "recv"});
    }
    case 'r': {
      // \brequest\s*\.\s*(?:args|...|get_json)\b
      const size_t e = afterNameDot(t, p, "request");
      return e != none && wordOf(t, e, {"args", "form", "values", "json", "data", "files", "cookies", "headers",
                                        "GET", "POST", "body", "query_params", "get_json"});
    }
    case 'c': {
      // \bcgi\s*\.\s*FieldStorage\s*\(
      const size_t e = afterNameDot(t, p, "cgi");
      return e != none && callOf(t, e, {"FieldStorage"});
    }
    case 'o': {
      // \bos\s*\.\s*environ\s*(?:\.\s*get\s*\(|\[)\s*['"](?:QUERY_STRING|HTTP_\w+|REQUEST_URI)
      const size_t e = afterNameDot(t, p, "os");
      if (e == none || !t.substr(e).starts_with("environ")) return false;
      size_t k = skipSpace(t, e + 7);
      if (k < t.size() && t[k] == '.') {
        k = skipSpace(t, k + 1);
        if (!t.substr(k).starts_with("get")) return false;
        k = skipSpace(t, k + 3);
        if (k >= t.size() || t[k] != '(') return false;
      } else if (k >= t.size() || t[k] != '[') {
        return false;
      }
      k = skipSpace(t, k + 1);
      if (k >= t.size() || (t[k] != '\'' && t[k] != '"')) return false;
      ++k;
      return startsWithAny(t, k, {"QUERY_STRING", "REQUEST_URI"}) ||
             (t.substr(k).starts_with("HTTP_") && k + 5 < t.size() && in(kWord, t[k + 5]));
    }
    case 's': {
      // \bself\s*\.\s*(?:path|headers|rfile)\b
      if (!self) return false;
      const size_t e = afterNameDot(t, p, "self");
      return e != none && wordOf(t, e, {"path", "headers", "rfile"});
    }
    default:
      return false;
  }
}

// \brequest\s*\.\s*(...)\b|\bcgi\s*\.\s*FieldStorage\s*\(|\bos\s*\.\s*environ...|
// \.\s*recv(?:from)?\s*\(|\bself\s*\.\s*(?:path|headers|rfile)\b: one of the names whole on its
// left with a "." and what it reads after it, or a "." with a call of recv
// after it (pyInputAt); the form without the request handler's fields has
// no "self".
size_t pyInputStartOf(std::string_view t, size_t from, bool self) {
  auto begins = [&](size_t p) { return pyInputAt(t, p, self); };
  size_t at = from;
  if (at == 0) {
    if (t.empty()) return std::string_view::npos;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  // The names' first three bytes ("re" and "se" lead most words of
  // Python's own), and a "." before recv with white space between them
  // or not; "self" only where the handler's fields are read.
  auto prefixes = [](bool withSelf) {
    prefixBuckets<3> b;
    constexpr std::string_view kSpace = " \t\n\f\r";
    for (std::string_view w : {"req", "cgi", "os."}) b.addWord(w);
    if (withSelf) b.addWord("sel");
    for (char c : kSpace) b.addWord(std::string{'o', 's', c});
    b.addFree(".re");
    for (char c : kSpace) {
      b.addFree(std::string{'.', c, 'r'});
      for (char d : kSpace) b.addFree(std::string{'.', c, d});
    }
    return b;
  };
  static const prefixBuckets<3> handled = prefixes(true), unhandled = prefixes(false);
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, self ? handled : unhandled, begins);
    if (p != std::string_view::npos) return p;
  }
#endif
  return firstWhere(t, at, self ? "rcos." : "rco.", false, begins);
}
// Whether b may stand before a runner's name in the sinks' patterns: no
// word byte, ".", "$", ">" or ":".
bool sinkLead(char b) { return !in(kWord, b) && b != '.' && b != '$' && b != '>' && b != ':'; }

// (?:^|[^.\w$>:])(?:eval|execSync|...|spawn|Function|runInNewContext|runInThisContext)\s*\(:
// a match begins at the byte before a runner's name, or at the text's start
// where the name is the first.
size_t jsSinkStart(std::string_view t, size_t from) {
  auto named = [&](size_t q) { return startsWithAny(t, q, {"eval", "exec", "spawn", "Function", "runIn"}); };
  if (from == 0 && named(0)) return 0;
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"ev", "ex", "sp", "Fu", "ru"}) b.addWord(w[0], w[1]);
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  const size_t q = firstPair(t, from + 1, pairs, "esFr", [&](size_t q) { return sinkLead(t[q - 1]) && named(q); });
  return q == std::string_view::npos ? q : q - 1;
}

// (?:^|[^.\w$>:])(?:eval|exec)\s*\(|\b(?:os\.system|os\.popen|commands\.getoutput)\s*\(|
// \bsubprocess\.(?:...)\s*\(: the byte before eval or exec (or the text's start), or one of
// the modules' calls whole on its left.
size_t pySinkStart(std::string_view t, size_t from) {
  auto runs = [&](size_t q) { return startsWithAny(t, q, {"eval", "exec"}); };
  if (from == 0 && runs(0)) return 0;
#if defined(__x86_64__)
  static const pairBuckets pairs = [] {
    pairBuckets b;
    for (std::string_view w : {"ev", "ex", "os", "co", "su"}) b.addWord(w[0], w[1]);
    return b;
  }();
#else
  static const int pairs = 0;
#endif
  bool led = false;
  const size_t q = firstPair(t, from, pairs, "eocs", [&](size_t q) {
    // A match from the byte before the name begins no earlier than from.
    led = q > from && runs(q) && sinkLead(t[q - 1]);
    return led || (wordStart(t, q) && startsWithAny(t, q, {"os.system", "os.popen", "commands.getoutput", "subprocess."}));
  });
  return q == std::string_view::npos || !led ? q : q - 1;
}

size_t pyInputStart(std::string_view t, size_t from) { return pyInputStartOf(t, from, true); }
size_t pyInputNoHandlerStart(std::string_view t, size_t from) { return pyInputStartOf(t, from, false); }

// \bPAM_SUCCESS\b|\b(?:AUTH|LOGIN|ACCESS)_...|\b(?:is_?|m_?)?(?:[Aa]uthenticated|[Aa]uthorized|[Aa]uthed|
// [Ll]ogged_?[Ii]n|[Ii]s_?[Aa]dmin|[Aa]ccess_?[Gg]ranted)\s*=...|\bset(?:e|re|res)?uid\s*\(...|\bpw_?ok...:
// every form is whole on its left; a flag's name is read as far as its
// first word, after the prefix or without it.
bool grantFlagAt(std::string_view t, size_t q) {
  if (q >= t.size()) return false;
  switch (t[q] | 0x20) {
    case 'a':
      return startsWithAny(t, q + 1, {"uthenticated", "uthorized", "uthed", "ccess"});
    case 'l':
      return startsWithAny(t, q + 1, {"ogged"});
    case 'i': {
      if (q + 1 >= t.size() || t[q + 1] != 's') return false;
      const size_t r = q + 2 < t.size() && t[q + 2] == '_' ? q + 3 : q + 2;
      return eitherCase(t, r, 'a', "dmin");
    }
    default:
      return false;
  }
}

size_t grantStart(std::string_view t, size_t from) {
  // A flag's name after an "is" or "m" prefix, with or without "_".
  auto prefixed = [&](size_t q) { return grantFlagAt(t, q) || (q < t.size() && t[q] == '_' && grantFlagAt(t, q + 1)); };
  return firstWhere(t, from, "PALIailmsp", true, [&](size_t p) {
    switch (t[p]) {
      case 'P': return startsWithAny(t, p, {"PAM_SUCCESS"});
      case 'A': return startsWithAny(t, p, {"AUTH_", "ACCESS_"}) || grantFlagAt(t, p);
      case 'L': return startsWithAny(t, p, {"LOGIN_"}) || grantFlagAt(t, p);
      case 's': return startsWithAny(t, p, {"setuid", "seteuid", "setreuid", "setresuid"});
      case 'p': return startsWithAny(t, p, {"pwok", "pw_ok"});
      case 'i': return grantFlagAt(t, p) || (p + 1 < t.size() && t[p + 1] == 's' && prefixed(p + 2));
      case 'm': return prefixed(p + 1);
      default: return grantFlagAt(t, p);
    }
  });
}

// (?:->|\.)(?:(?:is_?|m_?)?(?:[Aa]dmin|[Ss]uper_?[Uu]ser|[Pp]rivileged|[Ee]levated)|[Ii]s[Aa]dmin|IsAdmin)...|
// (?:->|\.)(?:e|s|fs)?[ug]id...|(?:->|\.)cap_...: after the arrow or the
// dot, a field's first word, after the prefix or without it.
bool privWordAt(std::string_view t, size_t r) {
  return eitherCase(t, r, 'a', "dmin") || eitherCase(t, r, 's', "uper") || eitherCase(t, r, 'p', "rivileged") ||
         eitherCase(t, r, 'e', "levated");
}

size_t privFieldStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "-.", false, [&](size_t p) {
    size_t q = p + 1;
    if (t[p] == '-') {
      if (q >= t.size() || t[q] != '>') return false;
      ++q;
    }
    if (q >= t.size()) return false;
    if (t.substr(q).starts_with("cap_") || privWordAt(t, q)) return true;
    // An "is" or "m" prefix, with or without "_"; "Is" before "Admin" too.
    for (std::string_view pre : {"is_", "is", "Is", "m_", "m"})
      if (t.substr(q).starts_with(pre) && privWordAt(t, q + pre.size())) return true;
    // A user or group id, alone or after "e", "s" or "fs".
    auto id = [&](size_t r) { return startsWithAny(t, std::min(t.size(), r), {"uid", "gid"}); };
    return id(q) || ((t[q] == 'e' || t[q] == 's') && id(q + 1)) || (t.substr(q).starts_with("fs") && id(q + 2));
  });
}

// The words a fetch begins with after a word boundary: the web clients'
// names and the downloaders run as commands.
constexpr std::string_view kFetchLeads[] = {"requests", "urlopen", "urlretrieve", "http", "wget", "curl",
                                            "Download", "URI",     "file_get_contents"};

// Whether a curl or wget command, with or without ".exe", stands at p
// before white space.
bool fetchCommandAt(std::string_view t, size_t p) {
  if (!startsWithAny(t, p, {"curl", "wget"})) return false;
  size_t e = p + 4;
  if (t.substr(e).starts_with(".exe")) e += 4;
  return e < t.size() && space(t[e]);
}

// Whether a call of a web client's own name begins at p, as far as the
// bytes after its name tell.
bool fetchCallAt(std::string_view t, size_t p) {
  switch (t[p]) {
    case 'r': {
      const size_t e = afterNameDot(t, p, "requests");
      return e != std::string_view::npos && callOf(t, e, {"get", "post", "request"});
    }
    case 'u':
      return (t.substr(p).starts_with("urlopen") && nextIs(t, p + 7, '(')) ||
             (t.substr(p).starts_with("urlretrieve") && nextIs(t, p + 11, '('));
    case 'h': {
      // httpx . get|stream (, https? . get (, http . Get (
      if (size_t e = afterNameDot(t, p, "httpx"); e != std::string_view::npos) return callOf(t, e, {"get", "stream"});
      if (size_t e = afterNameDot(t, p, "https"); e != std::string_view::npos) return callOf(t, e, {"get"});
      const size_t e = afterNameDot(t, p, "http");
      return e != std::string_view::npos && callOf(t, e, {"get", "Get"});
    }
    case 'w': {
      const size_t e = afterNameDot(t, p, "wget");
      return e != std::string_view::npos && callOf(t, e, {"download"});
    }
    case 'D': return startsWithAny(t, p, {"DownloadString", "DownloadFile", "DownloadData"});
    case 'U': {
      const size_t e = afterNameDot(t, p, "URI");
      return e != std::string_view::npos && callOf(t, e, {"open"});
    }
    case 'f': return t.substr(p).starts_with("file_get_contents") && nextIs(t, p + 17, '(');
    default: {
      // Invoke-WebRequest or iwr in any case, then white space.
      for (std::string_view w : {"invoke-webrequest", "iwr"})
        if (caselessAt(t, p, w)) return p + w.size() < t.size() && space(t[p + w.size()]);
      return false;
    }
  }
}

// For the "(" at q: the start of the word before it (white space aside)
// when a quoted web address follows it, \s*['"]\s?http; npos when that
// word is missing or starts before from.
size_t fetchedWordBefore(std::string_view t, size_t q, size_t from) {
  const size_t n = t.size();
  size_t r = skipSpace(t, q + 1);
  if (r >= n || (t[r] != '"' && t[r] != '\'')) return std::string_view::npos;
  ++r;
  if (r < n && space(t[r])) ++r;
  if (!t.substr(r).starts_with("http")) return std::string_view::npos;
  size_t e = q;
  while (e > from && space(t[e - 1])) --e;
  size_t w = e;
  while (w > 0 && in(kWord, t[w - 1])) --w;
  return w == e || w < from ? std::string_view::npos : w;
}

// \brequests\s*\.\s*(?:get|post|request)\s*\(|...|\b\w+\s*\(\s*['"]\s?https?://...|
// (?:^|[\s'"`(;&|])(?:curl|wget)(?:\.exe)?\s+...|(?i:\b(?:Invoke-WebRequest|iwr)\s): a
// match begins at a lead whole on its left; at the byte before a curl or
// wget command (a separator) or at the text's start before one; or at the
// start of the word before a "(" that a quoted web address follows. The
// last is found from its "(", after the word's start: no other place a
// match can begin lies inside the word or the white space after it (a
// command would need a separator inside the word or a word inside the
// white space), so the places are still found in order.
size_t fetchSiteStart(std::string_view t, size_t from) {
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  size_t found = none;
  auto begins = [&](size_t p) {
    if (t[p] == '(') {
      found = fetchedWordBefore(t, p, from);
      return found != none;
    }
    if (p > 0 && in(kWord, t[p - 1])) return false;
    if (fetchCommandAt(t, p)) {
      if (p == 0) {
        found = 0;
        return true;
      }
      const char c = t[p - 1];
      if (p > from && (space(c) || c == '\'' || c == '"' || c == '`' || c == '(' || c == ';' || c == '&' || c == '|')) {
        found = p - 1;
        return true;
      }
    }
    if (!fetchCallAt(t, p)) return false;
    found = p;
    return true;
  };
  size_t at = from;
  if (at == 0) {
    if (n == 0) return none;
    if (begins(0)) return found;
    at = 1;
  }
#if defined(__x86_64__)
  // The leads' first three bytes (Invoke-WebRequest's and iwr's in every
  // case), and a "(" before white space or a quote and what may follow it.
  static const prefixBuckets<3> prefixes = [] {
    prefixBuckets<3> b;
    for (std::string_view w : kFetchLeads) b.addWord(w);
    for (std::string_view w : {"inv", "iwr"})
      for (int upper = 0; upper < 8; ++upper) {
        std::string v(w);
        for (size_t k = 0; k < 3; ++k)
          if (upper >> k & 1) v[k] = static_cast<char>(v[k] - 'a' + 'A');
        b.addWord(v);
      }
    // "(" then \s*['"]\s?h: a quote or white space, then "h", white space
    // or a quote.
    for (char c : {'"', '\'', ' ', '\t', '\n', '\f', '\r'})
      for (char d : {'h', '"', '\'', ' ', '\t', '\n', '\f', '\r'}) b.addFree(std::string{'(', c, d});
    return b;
  }();
  if (wideSearches.load(std::memory_order_relaxed)) {
    if (prefixScan32(t, at, prefixes, begins) != none) return found;
  }
#endif
#if defined(__SSE2__)
  // The leads' first bytes after a byte that is no word byte, and "(",
  // sixteen places at a time.
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    __m128i lead = _mm_setzero_si128();
    for (char c : {'r', 'u', 'h', 'w', 'c', 'D', 'U', 'f', 'i', 'I'})
      lead = _mm_or_si128(lead, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    const __m128i cand =
        _mm_or_si128(_mm_andnot_si128(wordBytes16(t.data() + at - 1), lead), _mm_cmpeq_epi8(cur, _mm_set1_epi8('(')));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand)); mask != 0; mask &= mask - 1)
      if (begins(at + static_cast<size_t>(__builtin_ctz(mask)))) return found;
  }
#endif
  for (; at < n; ++at)
    if (begins(at)) return found;
  return none;
}

// The places secrets are read from: files named in any case, then, as
// written, the environment read whole or a token read by name, with a
// sending call (or an encoding) after it. A match of the files' half holds
// one of its literal pieces, and the screen has looked for those already;
// so the files' half is asked of the screen as a pattern of its own. A
// match of the environment's half holds one of its readings' words with
// what follows it fixed as far as read here, and one of the sending calls'
// words stands after that word.
constexpr std::string_view kEnvWords[] = {"environ", "process", "etenv", "Environ", "ENV", "nv:"};

// Whether a reading of the environment may hold word k at p.
bool envReadingAt(std::string_view t, size_t p, size_t k) {
  const size_t e = p + kEnvWords[k].size(), n = t.size();
  auto next = [&](size_t i) {
    i = skipSpace(t, i);
    return i < n ? t[i] : '\0';
  };
  switch (k) {
    case 0:  // environ . items(), (os.)environ ), environ.get(
      return next(e) == '.' || next(e) == ')';
    case 1: {  // process . env
      const size_t d = skipSpace(t, e);
      return d < n && t[d] == '.' && t.substr(skipSpace(t, d + 1)).starts_with("env");
    }
    case 2:  // getenv (, Getenv (
      return next(e) == '(';
    case 3:  // os . Environ (, [System.Environment] ::, GetEnvironmentVariables (
      return next(e) == '(' || t.substr(e).starts_with("ment]") || t.substr(e).starts_with("mentVariables");
    case 4:  // ENV . to_h
      return next(e) == '.';
    default:  // gci env:, dir -Path Env: (a white space byte, then the E)
      return p >= 2 && (t[p - 1] == 'E' || t[p - 1] == 'e') && space(t[p - 2]);
  }
}

bool envThenSend(std::string_view t) {
  size_t first = std::string_view::npos;
  forEachText(t, {kEnvWords[0], kEnvWords[1], kEnvWords[2], kEnvWords[3], kEnvWords[4], kEnvWords[5]},
              [&](size_t p, size_t k) {
                if (!envReadingAt(t, p, k)) return true;
                first = p;
                return false;
              });
  if (first == std::string_view::npos) return false;
  // Every sending call holds one of these words, as the pattern spells it.
  const std::string_view after = t.substr(first + 1);
  bool sends = false;
  auto found = [&](size_t, size_t) {
    sends = true;
    return false;
  };
  forEachText(after, {"requests", "urlopen", "urllib", "http", "HTTP", "Invoke-", "UploadString"}, found);
  if (!sends) forEachText(after, {"curl", "wget", "fetch", "axios", "b64encode", "webhook", "sendall"}, found);
  return sends;
}

// The secret sources' pattern in its two halves, the files' names and the
// environment's readings, each screened on its own.
struct secretHalves {
  platform::Regex files, env;
};

const secretHalves& secretSourceHalves() {
  // Split where the environment's group starts; the digest of the whole
  // pattern is checked before this is ever asked.
  static const secretHalves h = [] {
    const std::string whole = deobf(stored::kSecretSource);
    const size_t cut = whole.find("|(?-i:");
    return secretHalves{platform::Regex(whole.substr(0, cut), platform::Regex::Mode::kLatin1),
                        platform::Regex(whole.substr(cut + 1), platform::Regex::Mode::kLatin1)};
  }();
  return h;
}

bool maySecretSource(std::string_view t) {
  const secretHalves& h = secretSourceHalves();
  return h.files.MayMatch(t) || (h.env.MayMatch(t) && envThenSend(t));
}

// Whether t holds at p one of the words without regard to ASCII case
// (each written in small letters).
bool caselessAny(std::string_view t, size_t p, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (caselessAt(t, p, w)) return true;
  return false;
}

// Whether a reading of the environment may begin at p, a word's start, as
// far as its words and the signs after them tell: environ . items ( ),
// dict ( os . environ ), process . env, gci env:, getenv (, os . Environ,
// ENV . to_h, environ.get (.
bool envReadingStartsAt(std::string_view t, size_t p) {
  auto word = [&](std::string_view w) { return t.substr(p).starts_with(w) ? p + w.size() : std::string_view::npos; };
  auto sign = [&](size_t e, char c) { return e != std::string_view::npos && nextIs(t, e, c); };
  auto after = [&](size_t e, std::string_view w) {
    return e != std::string_view::npos && t.substr(skipSpace(t, e)).starts_with(w);
  };
  switch (t[p]) {
    case 'e':
      return sign(word("environ"), '.');
    case 'd':
      if (size_t e = word("dir"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      [[fallthrough]];
    case 's':
    case 'r':
      for (std::string_view w : {"dict", "str", "repr"}) {
        const size_t e = word(w);
        if (!sign(e, '(')) continue;
        const size_t a = skipSpace(t, skipSpace(t, e) + 1);
        if (t.substr(a).starts_with("os") || t.substr(a).starts_with("environ")) return true;
      }
      return false;
    case 'p': {
      const size_t e = word("process");
      return sign(e, '.') && after(skipSpace(t, e) + 1, "env");
    }
    case 'G':
      if (size_t e = word("Get-ChildItem"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      return sign(word("Getenv"), '(');
    case 'g':
      if (size_t e = word("gci"); e != std::string_view::npos && e < t.size() && space(t[e])) return true;
      return sign(word("getenv"), '(');
    case 'l': {
      const size_t e = word("ls");
      return e != std::string_view::npos && e < t.size() && space(t[e]);
    }
    case 'o': {
      const size_t e = word("os");
      return sign(e, '.') && after(skipSpace(t, e) + 1, "Environ");
    }
    case 'E':
      return sign(word("ENV"), '.');
    default:
      return false;
  }
}

// Where a secret's source can begin, as far as its first bytes tell: the
// files' half's names (any case) at their dot, the quote, slash or tilde
// before it, a word's start or (login.keychain) anywhere; the
// environment's readings (as written) at a word's start, or at the "[" of
// [System.Environment] or [Environment].
bool secretSourceAt(std::string_view t, size_t p) {
  const size_t n = t.size();
  const char c = t[p];
  auto dotted = [&](size_t d, std::initializer_list<std::string_view> names) {
    return d + 1 < n && t[d] == '.' && caselessAny(t, d + 1, names);
  };
  switch (c) {
    case '.': {
      // All but two of the names lead to a "/" or "\\" right after them.
      if (caselessAny(t, p + 1, {"git-credentials", "password-store"})) return true;
      for (std::string_view name : {"aws", "ssh", "docker", "cargo", "kube", "config", "azure"}) {
        const size_t e = p + 1 + name.size();
        if (caselessAt(t, p + 1, name)) return e < n && (t[e] == '/' || t[e] == '\\');
      }
      return false;
    }
    case '"':
    case '\'':
      return dotted(p + 1, {"aws", "docker", "kube", "cargo", "config", "ssh", "npmrc", "pypirc", "netrc"});
    case '~':
      return (p + 1 < n && t[p + 1] == '/' && dotted(p + 2, {"ssh", "aws", "kube", "gnupg"})) ||
             dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '/':
      return caselessAt(t, p + 1, "etc/shadow") || dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '\\':
      return dotted(p + 1, {"npmrc", "pypirc", "netrc"});
    case '[':
      return startsWithAny(t, p + 1, {"System.Environment]", "Environment]"});
    default:
      break;
  }
  if (caselessAt(t, p, "login.keychain")) return true;
  if (!wordStart(t, p)) return false;
  if (caselessAny(t, p, {"login data", "logins.json", "key3.db", "key4.db", "cookies.sqlite", "wallet.dat",
                         "local state"}))
    return true;
  return envReadingStartsAt(t, p);
}

#if defined(__x86_64__)
// The prefixes of three bytes the places secretSourceAt takes begin with:
// the words' (their letters in every case where the half reads them so)
// that must start a word, and the others.
std::vector<std::pair<std::string, bool>> secretSourcePrefixes() {
  std::vector<std::pair<std::string, bool>> out;
  // Every spelling of w's letters in either case.
  auto cases = [&](std::string w, bool word) {
    std::vector<size_t> letters;
    for (size_t k = 0; k < w.size(); ++k)
      if (w[k] >= 'a' && w[k] <= 'z') letters.push_back(k);
    for (unsigned upper = 0; upper < 1u << letters.size(); ++upper) {
      std::string v = w;
      for (size_t k = 0; k < letters.size(); ++k)
        if (upper >> k & 1) v[letters[k]] = static_cast<char>(v[letters[k]] - 'a' + 'A');
      out.emplace_back(v, word);
    }
  };
  for (std::string_view w : {"aws", "ssh", "docker", "git-credentials", "cargo", "kube", "config", "azure",
                             "password-store"})
    cases(std::string{'.', w[0], w[1]}, false);
  for (char q : {'"', '\''})
    for (char l : std::string_view("adkcsnp")) cases(std::string{q, '.', l}, false);
  for (char q : {'~', '/', '\\'})
    for (char l : {'n', 'p'}) cases(std::string{q, '.', l}, false);
  out.emplace_back("~/.", false);
  cases("/et", false);
  out.emplace_back("[Sy", false);
  out.emplace_back("[En", false);
  cases("log", false);
  for (std::string_view w : {"key", "coo", "wal", "loc"}) cases(std::string(w), true);
  for (std::string_view w : {"env", "dic", "str", "rep", "pro", "Get", "gci", "dir", "get", "ENV"})
    out.emplace_back(w, true);
  for (char c : {' ', '\t', '\n', '\f', '\r'}) {
    out.emplace_back(std::string{'l', 's', c}, true);
    out.emplace_back(std::string{'o', 's', c}, true);
  }
  out.emplace_back("os.", true);
  return out;
}
#endif

// Where a reading of the environment can begin: at a word's start, or at
// the "[" of [System.Environment] or [Environment].
bool envSourceAt(std::string_view t, size_t p) {
  if (t[p] == '[') return startsWithAny(t, p + 1, {"System.Environment]", "Environment]"});
  return wordStart(t, p) && envReadingStartsAt(t, p);
}

// secretSourceStart for a text where no file's name can match: only the
// environment's readings begin a match, and their first bytes are fewer.
size_t envSourceStart(std::string_view t, size_t from) {
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  auto begins = [&](size_t p) { return envSourceAt(t, p); };
  size_t at = from;
  if (at == 0) {
    if (n == 0) return none;
    if (begins(0)) return 0;
    at = 1;
  }
#if defined(__x86_64__)
  // The readings' first three bytes, as secretSourcePrefixes has them.
  static const prefixBuckets<3> prefixes = [] {
    prefixBuckets<3> b;
    for (std::string_view w : {"env", "dic", "str", "rep", "pro", "Get", "gci", "dir", "get", "ENV", "os."})
      b.addWord(w);
    for (char c : {' ', '\t', '\n', '\f', '\r'}) {
      b.addWord(std::string{'l', 's', c});
      b.addWord(std::string{'o', 's', c});
    }
    b.addFree("[Sy");
    b.addFree("[En");
    return b;
  }();
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, prefixes, begins);
    if (p != none) return p;
  }
#endif
  return firstWhere(t, at, "edsrpGgloE[", false, begins);
}

size_t secretSourceStart(std::string_view t, size_t from) {
  constexpr size_t none = std::string_view::npos;
  const size_t n = t.size();
  // A text the screen rules the files' names out of (most of them) is
  // read for the environment's readings alone.
  if (!secretSourceHalves().files.MayMatch(t)) return envSourceStart(t, from);
  auto begins = [&](size_t p) { return secretSourceAt(t, p); };
  size_t at = from;
#if defined(__x86_64__)
  static const prefixBuckets<3, 4> prefixes = [] {
    prefixBuckets<3, 4> b;
    for (const auto& [w, word] : secretSourcePrefixes()) {
      if (word) {
        b.addWord(w);
      } else {
        b.addFree(w);
      }
    }
    return b;
  }();
  if (at == 0 && n > 0) {
    if (begins(0)) return 0;
    at = 1;
  }
  if (wideSearches.load(std::memory_order_relaxed)) {
    const size_t p = prefixScan32(t, at, prefixes, begins);
    if (p != none) return p;
  }
#endif
#if defined(__SSE2__)
  // The first bytes, those of the words only after a byte that is no word
  // byte, sixteen places at a time.
  if (at == 0 && n > 0) {
    if (begins(0)) return 0;
    at = 1;
  }
  for (; at + 17 <= n; at += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
    __m128i any = _mm_setzero_si128(), word = _mm_setzero_si128();
    for (char c : std::string_view("./\"'~\\[lL"))
      any = _mm_or_si128(any, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    for (char c : std::string_view("kKcCwWedsrpGgoE"))
      word = _mm_or_si128(word, _mm_cmpeq_epi8(cur, _mm_set1_epi8(c)));
    const __m128i cand = _mm_or_si128(any, _mm_andnot_si128(wordBytes16(t.data() + at - 1), word));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(cand)); mask != 0; mask &= mask - 1) {
      const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
      if (begins(p)) return p;
    }
  }
#endif
  for (; at < n; ++at)
    if (begins(at)) return at;
  return none;
}

// Where a read of who or where the machine is, sent on, can begin: at one
// of the reads, or at the sending call before one on its line, or at a
// lookup or command that carries one. Each begins at a word (a read,
// a client or a command), at the "=" that takes the whole environment, at
// the environment's file in /proc, or at a shell's command substitution.
// The engine's own search of this pattern builds its automaton afresh for
// nearly every text: its reach of hundreds of bytes between the read and
// the send gives it too many states to keep.
bool identitySentAt(std::string_view t, size_t p) {
  switch (t[p]) {
    case '=': {
      size_t q = p + 1;
      while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
      return t.substr(q).starts_with("os");
    }
    case '/':
      return t.substr(p).starts_with("/proc/self/environ");
    case '$':
      return t.substr(p).starts_with("$(");
    case '`':
      return true;
    default:
      break;
  }
  return wordStart(t, p) &&
         startsWithAny(t, p, {"os",      "socket", "getpass",  "platform",  "dict",    "str",    "api",
                              "ipinfo",  "ifconfig", "icanhazip", "checkip", "ip-api", "requests", "urlopen",
                              "urllib",  "http",   "axios",    "fetch",     "sendto",  "gethostbyname",
                              "curl",    "wget",   "nslookup", "dig",       "ping"});
}

size_t identitySentStart(std::string_view t, size_t from) {
  return firstWhere(t, from, "osgpdaicruhfwn=/$`", false, [&](size_t p) { return identitySentAt(t, p); });
}

// The first place at or after from where words[k] stands and ok(place, k)
// holds, or npos: one pass from from on, so a walk that asks again past
// each place read finds its places in a read of the text.
template <typename Ok>
size_t firstOf(std::string_view t, size_t from, std::initializer_list<std::string_view> words, Ok&& ok) {
  if (from > t.size()) return std::string_view::npos;
  size_t found = std::string_view::npos;
  forEachText(t.substr(from), words, [&](size_t p, size_t k) {
    if (!ok(from + p, k)) return true;
    found = from + p;
    return false;
  });
  return found;
}

// \.connect\s*\(\s*\(|\bsocket\s*\.\s*create_connection\s*\(: ".connect" before two
// "(", or "socket" at a word's start before its call.
size_t pyConnectStart(std::string_view t, size_t from) {
  return firstOf(t, from, {".connect", "socket"}, [&](size_t p, size_t k) {
    if (k == 0) return nextIs(t, p + 8, '(') && nextIs(t, skipSpace(t, p + 8) + 1, '(');
    const size_t e = afterNameDot(t, p, "socket");
    return e != std::string_view::npos && callOf(t, e, {"create_connection"});
  });
}

// \bconnect\s*\(|\baccept\s*\(|\bnet\s*\.\s*Dial...|\bTcpStream\s*::...|\bnew\s+Socket...|
// \bnew\s+TcpClient...: one of the five words at a word's start.
size_t nativeConnectStart(std::string_view t, size_t from) {
  return firstOf(t, from, {"connect", "accept", "net", "new", "TcpStream"},
                 [&](size_t p, size_t) { return wordStart(t, p); });
}

// \bnet\s*\.\s*(?:connect|createConnection)\s*\(|\bnew\s+net\s*\.\s*Socket\s*\(|
// \.connect\s*\(\s*\d{1,5}\s*,: "net" or "new" at a word's start, or ".connect".
size_t jsConnectStart(std::string_view t, size_t from) {
  return firstOf(t, from, {"net", "new", ".connect"}, [&](size_t p, size_t k) { return k == 2 || wordStart(t, p); });
}

}  // namespace

// The digests name the pattern texts each was written for (PatternDigest).
const platform::Shortcut kGrant{0xa825fddc37c6b097, nullptr, kGrantNeeds, nullptr, grantStart};
const platform::Shortcut kInputPHP{0xc1c891ff00165f28, nullptr, {}, nullptr, phpInputStart};
const platform::Shortcut kInputJS{0xf7417e72cf087730, nullptr, {}, nullptr, jsInputStart};
const platform::Shortcut kInputPy{0x83d21006b9357a12, nullptr, {}, nullptr, pyInputStart};
const platform::Shortcut kSinkJS{0x558fce561ac2698c, nullptr, {}, nullptr, jsSinkStart};
const platform::Shortcut kSinkPy{0x856ff772f73d5e79, nullptr, {}, nullptr, pySinkStart};
const platform::Shortcut kInputPyNoHandler{0x982e74e96c796bb1, nullptr, {}, nullptr, pyInputNoHandlerStart};
const platform::Shortcut kPrivField{0x757ad5ff818b4fb4, nullptr, {}, nullptr, privFieldStart};
const platform::Shortcut kSecretSource{0xb786e66eb10e35f4, nullptr, {}, maySecretSource, secretSourceStart};
const platform::Shortcut kFetchSite{0xa07c6e908f550fc1, nullptr, {}, nullptr, fetchSiteStart};
const platform::Shortcut kIdentitySent{0xa7e7c9983e3944f1, nullptr, {}, nullptr, identitySentStart};
const platform::Shortcut kPyConnect{0xc2919bf6a58426e2, nullptr, {}, nullptr, pyConnectStart};
const platform::Shortcut kNativeConnect{0xd0776ff1c1c10f03, nullptr, {}, nullptr, nativeConnectStart};
const platform::Shortcut kJSConnect{0x9396858b153cb0bd, nullptr, {}, nullptr, jsConnectStart};

}  // namespace detect::shortcut

#include "platform/regex.h"

#include <cstdio>
#include <cstdlib>

#include "platform/re2options.h"
#include "platform/screen.h"
#include "platform/unicode.h"

namespace platform {

namespace {

constexpr int kMaxInlineGroups = 16;

}  // namespace

uint64_t PatternDigest(std::string_view pattern) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : pattern) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<std::string_view> TopAlternatives(std::string_view pattern) {
  std::vector<std::string_view> out;
  const std::vector<std::string_view> whole = {pattern};
  size_t depth = 0, start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] == 'Q') return whole;
      ++i;
    } else if (c == '[') {
      // A class runs to the first "]" that is not its first byte (after a
      // "^"), escapes aside; "[:alpha:]" and its kin hold no "]".
      size_t k = i + 1;
      if (k < pattern.size() && pattern[k] == '^') ++k;
      if (k < pattern.size() && pattern[k] == ']') ++k;
      for (; k < pattern.size() && pattern[k] != ']'; ++k) {
        if (pattern[k] == '\\') ++k;
        else if (pattern[k] == '[' && k + 1 < pattern.size() && pattern[k + 1] == ':') {
          const size_t close = pattern.find(":]", k + 2);
          if (close == std::string_view::npos) return whole;
          k = close + 1;
        }
      }
      if (k >= pattern.size()) return whole;
      i = k;
    } else if (c == '(') {
      if (depth == 0 && pattern.substr(i, 2) == "(?") {
        // (?flags) sets flags for what follows it in its group.
        size_t k = i + 2;
        while (k < pattern.size() && pattern[k] != ')' && pattern[k] != ':' && pattern[k] != '<' &&
               pattern[k] != 'P')
          ++k;
        if (k < pattern.size() && pattern[k] == ')') return whole;
      }
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return whole;
      --depth;
    } else if (c == '|' && depth == 0) {
      out.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return whole;
  out.push_back(pattern.substr(start));
  return out;
}

RE2::Options RegexOptions(Regex::Mode mode) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(mode == Regex::Mode::kLatin1 ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  // The marker tables compile into large automata; the default budget
  // would push big alternations onto the slow engine. The budget also
  // bounds each pattern's DFA caches, which a long walk fills: past it a
  // cache starts over (or the search takes the slower engine), with the
  // same matches.
  o.set_max_mem(int64_t{16} << 20);
  return o;
}

Regex::Regex(std::string_view pattern, Mode mode) : Regex(pattern, mode, Shortcut{}) {}

Regex::Regex(std::string_view pattern, Mode mode, const Shortcut& shortcut) {
  shortcut_ = shortcut.pattern != 0 && shortcut.pattern == PatternDigest(pattern);
  if (mode == Mode::kLatin1) {
    // A pattern the screen takes part in is compiled once, for the screen
    // and every Regex of its text alike.
    const screen::Slot s =
        screen::Compile(pattern, shortcut_ ? shortcut.needs : std::span<const std::string_view>{});
    slot_ = s.slot;
    re_ = s.engine;
    lazy_ = s.lazy;
  }
  if (lazy_) {
    // Carried from the build, where it compiled: it is compiled when first
    // run.
    if (shortcut_ && screen::Groups(*lazy_) == 0) find_ = shortcut.find;
    if (shortcut_) may_ = shortcut.may;
    if (shortcut_) start_ = shortcut.start;
    return;
  }
  if (!re_) {
    own_ = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), RegexOptions(mode));
    re_ = own_.get();
  }
  if (!re_->ok()) {
    // Every pattern is the program's own: a bad one is a build fault.
    std::fprintf(stderr, "kelt: bad built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), re_->error().c_str());
    std::abort();
  }
  if (shortcut_ && re_->NumberOfCapturingGroups() == 0) find_ = shortcut.find;
  if (shortcut_) may_ = shortcut.may;
  if (shortcut_ && mode == Mode::kLatin1) start_ = shortcut.start;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;

const re2::RE2& Regex::engine() const { return re_ ? *re_ : screen::Engine(*lazy_); }

bool Regex::ok() const { return (re_ || lazy_) && engine().ok(); }

bool Regex::MayMatch(std::string_view text) const {
  return screen::MayMatch(slot_, text) && (!may_ || may_(text));
}

bool Regex::Match(std::string_view text) const {
  if (!MayMatch(text)) return false;
  if (find_) {
    Shortcut::Memo memo;
    size_t s, e;
    return find_(text, 0, memo, &s, &e);
  }
  if (start_) return search(text, 0, nullptr, 0);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), engine());
}

bool Regex::search(std::string_view text, size_t from, re2::StringPiece* subs, int groups) const {
  const re2::StringPiece whole(text.data(), text.size());
  if (!start_) return engine().Match(whole, from, text.size(), RE2::UNANCHORED, subs, groups);
  // The leftmost place a match begins is the first one where a match
  // anchored there is found, and the engine's choice among the matches
  // that begin there is the same either way. A text with no such place
  // never needs the engine (nor has it built).
  size_t at = start_(text, from);
  if (at > text.size()) return false;
  const re2::RE2& re = engine();
  for (; at <= text.size(); at = start_(text, at + 1)) {
    if (re.Match(whole, at, text.size(), RE2::ANCHOR_START, subs, groups)) return true;
  }
  return false;
}

std::vector<std::string_view> Regex::FindSubmatch(std::string_view text) const {
  auto all = FindAllSubmatch(text, 1);
  if (all.empty()) return {};
  return std::move(all.front());
}

bool Regex::Next(std::string_view text, Cursor& c, std::vector<std::string_view>& m, bool wantGroups) const {
  if (c.pos == 0 && !MayMatch(text)) {
    c.pos = text.size() + 1;
    return false;
  }
  if (find_) {
    // The shortcut's matches are never empty, so each search goes on
    // from where the last match ended.
    size_t s, e;
    if (c.pos > text.size() || !find_(text, c.pos, c.memo, &s, &e)) {
      c.pos = text.size() + 1;
      return false;
    }
    c.prevEnd = e;
    c.pos = e > c.pos ? e : c.pos + 1;
    m.clear();
    m.emplace_back(text.substr(s, e - s));
    return true;
  }
  const re2::RE2& re = engine();
  const int groups = wantGroups ? re.NumberOfCapturingGroups() + 1 : 1;
  re2::StringPiece sub[kMaxInlineGroups];
  std::vector<re2::StringPiece> more;
  re2::StringPiece* subs = sub;
  if (groups > kMaxInlineGroups) {
    more.resize(static_cast<size_t>(groups));
    subs = more.data();
  }
  const size_t end = text.size();
  const bool latin1 = re.options().encoding() == RE2::Options::EncodingLatin1;
  while (c.pos <= end) {
    if (!search(text, c.pos, subs, groups)) {
      c.pos = end + 1;
      return false;
    }
    const size_t mStart = static_cast<size_t>(subs[0].data() - text.data());
    const size_t mEnd = mStart + subs[0].size();
    bool accept = true;
    if (mEnd == c.pos) {
      // An empty match right where the previous one ended is not taken,
      // and the search moves on by one character so it cannot stall.
      if (mStart == c.prevEnd) accept = false;
      if (c.pos >= end) {
        c.pos = end + 1;
      } else if (latin1) {
        ++c.pos;
      } else {
        size_t len;
        utf8::Decode(text, c.pos, &len);
        c.pos += len;
      }
    } else {
      c.pos = mEnd;
    }
    c.prevEnd = mEnd;
    if (accept) {
      m.clear();
      for (int g = 0; g < groups; ++g) m.emplace_back(subs[g].data(), subs[g].size());
      return true;
    }
  }
  return false;
}

std::vector<std::vector<std::string_view>> Regex::FindAllSubmatch(std::string_view text, int n) const {
  std::vector<std::vector<std::string_view>> out;
  if (n == 0) return out;
  Cursor c;
  std::vector<std::string_view> m;
  while ((n < 0 || out.size() < static_cast<size_t>(n)) && Next(text, c, m)) out.push_back(m);
  return out;
}

std::vector<std::string_view> Regex::SubmatchAt(std::string_view text, size_t at) const {
  std::vector<std::string_view> out;
  if (at > text.size()) return out;
  const re2::RE2& re = engine();
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> subs(static_cast<size_t>(groups));
  // The match the search finds begins at its leftmost place, and among
  // the matches that begin there the engine takes the same one anchored.
  if (!re.Match(re2::StringPiece(text.data(), text.size()), at, text.size(), RE2::ANCHOR_START, subs.data(), groups))
    return out;
  for (const auto& g : subs) out.emplace_back(g.data(), g.size());
  return out;
}

std::vector<std::string_view> Regex::FindAll(std::string_view text, int n) const {
  std::vector<std::string_view> out;
  if (n == 0) return out;
  Cursor c;
  std::vector<std::string_view> m;
  while ((n < 0 || out.size() < static_cast<size_t>(n)) && Next(text, c, m, false)) out.push_back(m.front());
  return out;
}

}  // namespace platform

// Regular expressions over RE2 (linear time). Patterns are written in RE2's
// syntax; Latin-1 mode treats every byte as one character (for file bytes),
// UTF-8 mode reads the text as code points.
#ifndef KELT_PLATFORM_REGEX_H_
#define KELT_PLATFORM_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace re2 {
class RE2;
class StringPiece;
}  // namespace re2

namespace platform {

namespace screen {
struct Entry;
}  // namespace screen

// The digest a Shortcut names its pattern by (64-bit FNV-1a of the text).
uint64_t PatternDigest(std::string_view pattern);

// The alternatives of pattern at its top level, as the engine reads them:
// the text between the "|" that stand outside every group and class. The
// whole pattern alone when it has no such "|", or when it holds what this
// does not read (a \Q quote, a flag group that sets flags for the rest of
// the pattern). A match of the whole that begins at a place is the match
// there of the first alternative that has one.
std::vector<std::string_view> TopAlternatives(std::string_view pattern);

// Hand-written help for one pattern that the engine would otherwise run
// over whole texts: either or both of
//   find   the leftmost-first match starting at or after from, exactly as
//          the engine finds it (the text before from read as context), as
//          [*start, *end); false when there is none. Only for a pattern
//          without groups whose matches are never empty.
//   needs  pieces of which a text must hold one (ASCII case aside) for the
//          pattern to match: the screen (platform/screen.h) then skips the
//          pattern where it finds none, as it does for the pieces it reads
//          from patterns itself.
//   may    false only where the pattern cannot match anywhere in text.
//   start  the first place at or after from where a match may begin (the
//          text before it read as context), npos when there is none: no
//          match begins at a place it steps over. The engine then tries a
//          match anchored at each such place in turn instead of
//          searching: the same matches, groups and all, for a pattern
//          whose search the engine makes slow. Latin-1 only.
// A Regex takes a shortcut only for the very pattern text it was written
// for (by digest): a pattern edited later runs on the engine alone until
// its shortcut is brought up to date.
struct Shortcut {
  // What a find may keep between the searches of one walk over one text
  // (zero at the walk's start).
  struct Memo {
    size_t at[2] = {0, 0};
  };
  uint64_t pattern = 0;
  bool (*find)(std::string_view text, size_t from, Memo& memo, size_t* start, size_t* end) = nullptr;
  std::span<const std::string_view> needs;
  bool (*may)(std::string_view text) = nullptr;
  size_t (*start)(std::string_view text, size_t from) = nullptr;
};

class Regex {
 public:
  enum class Mode { kUTF8, kLatin1 };
  // Compiles pattern; an invalid pattern aborts (patterns are the program's own).
  explicit Regex(std::string_view pattern, Mode mode = Mode::kUTF8);
  // The same, with a shortcut that is used only when written for pattern.
  Regex(std::string_view pattern, Mode mode, const Shortcut& shortcut);
  ~Regex();
  Regex(Regex&&) noexcept;

  bool ok() const;
  // Whether the pattern matches somewhere in text.
  bool Match(std::string_view text) const;
  // False only when the pattern cannot match in text, by the screen's and
  // the shortcut's checks alone (the engine is not run).
  bool MayMatch(std::string_view text) const;
  // The first match and its groups (index 0 the whole match); empty when none.
  std::vector<std::string_view> FindSubmatch(std::string_view text) const;
  // Go's FindAllString(text, n): non-overlapping matches left to right, an
  // empty match not taken right after a previous match; n < 0 means all.
  std::vector<std::string_view> FindAll(std::string_view text, int n = -1) const;
  std::vector<std::vector<std::string_view>> FindAllSubmatch(std::string_view text, int n = -1) const;
  // The groups of the match that begins at at, as FindAllSubmatch gives
  // them for a match it finds there (empty when none begins there): for a
  // caller that finds the matches first and needs the groups of a few.
  std::vector<std::string_view> SubmatchAt(std::string_view text, size_t at) const;
  // Calls fn with the groups of each match FindAllSubmatch would return,
  // in order, without keeping them: fn's argument lives for the call only.
  // An fn that returns bool stops the search by returning false.
  template <typename Fn>
  void ForEachSubmatch(std::string_view text, Fn&& fn) const {
    Cursor c;
    std::vector<std::string_view> m;
    while (Next(text, c, m)) {
      if (!call(fn, static_cast<const std::vector<std::string_view>&>(m))) return;
    }
  }
  // The same for whole matches.
  template <typename Fn>
  void ForEach(std::string_view text, Fn&& fn) const {
    Cursor c;
    std::vector<std::string_view> m;
    while (Next(text, c, m, false)) {
      if (!call(fn, m.front())) return;
    }
  }
  const re2::RE2& re() const { return engine(); }
  // Whether a shortcut was taken (tests check that each still applies).
  bool shortcut() const { return shortcut_; }

 private:
  template <typename Fn, typename Arg>
  static bool call(Fn& fn, const Arg& arg) {
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const Arg&>, bool>) {
      return fn(arg);
    } else {
      fn(arg);
      return true;
    }
  }
  struct Cursor {
    size_t pos = 0;
    size_t prevEnd = static_cast<size_t>(-1);
    Shortcut::Memo memo;
  };
  // The next accepted match at or after c into m (its groups too when
  // asked); false when none is left.
  bool Next(std::string_view text, Cursor& c, std::vector<std::string_view>& m, bool groups = true) const;
  // The leftmost match in text[from, end) into subs, as the engine's own
  // unanchored search finds it.
  bool search(std::string_view text, size_t from, re2::StringPiece* subs, int groups) const;

  const re2::RE2& engine() const;

  // The engine: the screen's for a pattern it takes part in (shared by
  // every Regex of the same text, lazy_ when compiled on first use), else
  // own_.
  std::unique_ptr<re2::RE2> own_;
  const re2::RE2* re_ = nullptr;
  screen::Entry* lazy_ = nullptr;
  int slot_ = -1;  // in the screen (platform/screen.h), or -1
  decltype(Shortcut::find) find_ = nullptr;
  decltype(Shortcut::may) may_ = nullptr;
  decltype(Shortcut::start) start_ = nullptr;
  bool shortcut_ = false;
};

}  // namespace platform

#endif  // KELT_PLATFORM_REGEX_H_

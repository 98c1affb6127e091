// Regular expressions over RE2 (linear time). Patterns are written in RE2's
// syntax; Latin-1 mode treats every byte as one character (for file bytes),
// UTF-8 mode reads the text as code points.
#ifndef KELT_PLATFORM_REGEX_H_
#define KELT_PLATFORM_REGEX_H_

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace re2 { class RE2; }

namespace platform {

class Regex {
 public:
  enum class Mode { kUTF8, kLatin1 };
  // Compiles pattern; an invalid pattern aborts (patterns are the program's own).
  explicit Regex(std::string_view pattern, Mode mode = Mode::kUTF8);
  ~Regex();
  Regex(Regex&&) noexcept;

  bool ok() const;
  // Whether the pattern matches somewhere in text.
  bool Match(std::string_view text) const;
  // The first match and its groups (index 0 the whole match); empty when none.
  std::vector<std::string_view> FindSubmatch(std::string_view text) const;
  // Go's FindAllString(text, n): non-overlapping matches left to right, an
  // empty match not taken right after a previous match; n < 0 means all.
  std::vector<std::string_view> FindAll(std::string_view text, int n = -1) const;
  std::vector<std::vector<std::string_view>> FindAllSubmatch(std::string_view text, int n = -1) const;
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
  const re2::RE2& re() const { return *re_; }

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
  };
  // The next accepted match at or after c into m (its groups too when
  // asked); false when none is left.
  bool Next(std::string_view text, Cursor& c, std::vector<std::string_view>& m, bool groups = true) const;

  std::unique_ptr<re2::RE2> re_;
  int slot_ = -1;  // in the screen (platform/screen.h), or -1
};

}  // namespace platform

#endif  // KELT_PLATFORM_REGEX_H_

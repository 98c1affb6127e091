// Regular expressions over RE2 (linear time). Patterns are written in RE2's
// syntax; Latin-1 mode treats every byte as one character (for file bytes),
// UTF-8 mode reads the text as code points.
#ifndef KELT_PLATFORM_REGEX_H_
#define KELT_PLATFORM_REGEX_H_

#include <memory>
#include <string>
#include <string_view>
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
  const re2::RE2& re() const { return *re_; }

 private:
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace platform

#endif  // KELT_PLATFORM_REGEX_H_

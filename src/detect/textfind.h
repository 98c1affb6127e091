// Substring search for the detectors that look for fixed words over a whole
// text. The C library's memmem skips ahead by the word's bytes; a search
// led by the word's first byte stops at every byte like it (each "e" of a
// text for "ecode"), which costs a call per stop.
#ifndef KELT_DETECT_TEXTFIND_H_
#define KELT_DETECT_TEXTFIND_H_

#include <string.h>

#include <string_view>

namespace detect {

// The first place of word in text at or after from, or npos; the same
// answer as text.find(word, from).
inline size_t findText(std::string_view text, std::string_view word, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  if (word.empty()) return from;
  if (text.size() - from < word.size()) return std::string_view::npos;
  const void* p = memmem(text.data() + from, text.size() - from, word.data(), word.size());
  return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
}

inline bool holdsText(std::string_view text, std::string_view word) {
  return findText(text, word) != std::string_view::npos;
}

}  // namespace detect

#endif  // KELT_DETECT_TEXTFIND_H_

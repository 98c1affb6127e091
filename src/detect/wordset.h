// A fixed set of words found in one pass over a text: for the detectors that
// look for many words over the whole of a text, where a search per word
// reads the text once per word.
#ifndef KELT_DETECT_WORDSET_H_
#define KELT_DETECT_WORDSET_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace detect {

class wordSet {
 public:
  // The words, none empty; built once, when first asked (a set is meant to
  // be a static, and most runs never ask most sets: building one costs
  // about as much as reading a short text for its words).
  explicit wordSet(std::initializer_list<std::string_view> words);
  ~wordSet();
  wordSet(const wordSet&) = delete;
  wordSet& operator=(const wordSet&) = delete;

  // Every place of every word in text as (place, word index), in no
  // promised order: for each word the places findText gives when each
  // search starts where the last place found ends, so the places of one
  // word never overlap.
  std::vector<std::pair<size_t, size_t>> places(std::string_view text) const;
  // Whether text holds any of the words.
  bool holdsAny(std::string_view text) const;

  struct engine;

 private:
  // The engine, built by the first call on any thread; null where
  // Hyperscan cannot run.
  const engine* built() const;

  std::vector<std::string> words_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<engine> engine_;
};

}  // namespace detect

#endif  // KELT_DETECT_WORDSET_H_

// The named parts of a compiled file as an entry holds them: packed into
// one block of bytes, because a tree of static libraries holds hundreds of
// thousands of sections and as separate records they would take more of a
// walk's memory than everything else. A name is kept as what it adds to the
// name before it (the lists come sorted, and an object file's section names
// share long prefixes), a digest as its 32 raw bytes, or as a back
// reference when the list already holds it (empty sections, and the same
// bytes under several names).
#ifndef KELT_INV_SECTIONS_H_
#define KELT_INV_SECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace inv {

// One named part of a compiled file.
struct Section {
  std::string Name;
  std::string SHA256;
  int64_t Size = 0;
  bool operator==(const Section&) const = default;
};

// An ordered list of sections. It reads like a list of Section values:
// iteration gives each one as a value of its own, rebuilt from the packed
// bytes, the same texts and sizes it was given.
class SectionList {
 public:
  SectionList() = default;
  SectionList(std::initializer_list<Section> list);
  SectionList(const std::vector<Section>& list);  // NOLINT: a list converts as it reads

  SectionList(const SectionList& o);
  SectionList(SectionList&&) noexcept = default;
  SectionList& operator=(const SectionList& o);
  SectionList& operator=(SectionList&&) noexcept = default;

  bool empty() const { return !block_; }
  size_t size() const;
  // Packs the whole list again: for building short lists only.
  void push_back(const Section& s);
  void clear() { block_.reset(); }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Section;
    using difference_type = std::ptrdiff_t;
    using pointer = const Section*;
    using reference = Section;

    const_iterator() = default;
    Section operator*() const { return cur_; }
    const Section* operator->() const { return &cur_; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class SectionList;
    const_iterator(const char* base, const char* at, const char* end);
    void decode();
    const char* base_ = nullptr;  // the block's packed bytes
    const char* at_ = nullptr;    // the current section's
    const char* next_ = nullptr;  // the next one's
    const char* end_ = nullptr;
    Section cur_;
  };
  using iterator = const_iterator;
  using value_type = Section;

  const_iterator begin() const;
  const_iterator end() const;

  // The packing is canonical: equal lists have equal bytes.
  friend bool operator==(const SectionList& a, const SectionList& b);

 private:
  // The packed bytes, after their count; null when the list is empty.
  std::unique_ptr<char[]> block_;
  const char* bytes() const;
  size_t byteCount() const;
};

}  // namespace inv

#endif  // KELT_INV_SECTIONS_H_

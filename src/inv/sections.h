// The named parts of a compiled file as an entry holds them: packed into
// one block of bytes, digests as their 32 raw bytes, because a tree of
// static libraries holds hundreds of thousands of sections and as separate
// records they would take more of a walk's memory than everything else.
#ifndef KELT_INV_SECTIONS_H_
#define KELT_INV_SECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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

  bool empty() const { return bytes_.empty(); }
  size_t size() const;
  void push_back(const Section& s);
  void clear() { bytes_.clear(); }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Section;
    using difference_type = std::ptrdiff_t;
    using pointer = const Section*;
    using reference = Section;

    const_iterator() = default;
    Section operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class SectionList;
    explicit const_iterator(const char* at) : at_(at) {}
    const char* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = Section;

  const_iterator begin() const { return const_iterator(bytes_.data()); }
  const_iterator end() const { return const_iterator(bytes_.data() + bytes_.size()); }

  // The packing is canonical: equal lists have equal bytes.
  bool operator==(const SectionList&) const = default;

 private:
  std::string bytes_;
};

}  // namespace inv

#endif  // KELT_INV_SECTIONS_H_

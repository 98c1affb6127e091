// The named parts of a compiled file as an entry holds them: packed into
// one block of bytes, because a tree of static libraries holds hundreds of
// thousands of sections and as separate records they would take more of a
// walk's memory than everything else. A name is kept as what it adds to the
// name before it (the lists come sorted, and an object file's section names
// share long prefixes), a digest as its 32 raw bytes, or as a back
// reference when the list already holds it (empty sections, and the same
// bytes under several names).
//
// Even packed, a large tree's lists are the biggest thing a walk holds, and
// they are read once more only when its record is written; so a list past a
// few hundred bytes keeps them in a file of the temporary folder, unlinked
// from the start, and holds only where they stand. Where that file cannot
// be made or written, the bytes stay in memory: a list reads the same
// either way.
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
  SectionList(SectionList&& o) noexcept : block_(std::move(o.block_)) {}
  SectionList& operator=(const SectionList& o);
  SectionList& operator=(SectionList&& o) noexcept;
  ~SectionList() { clear(); }

  bool empty() const { return !block_; }
  size_t size() const;
  // Packs the whole list again: for building short lists only.
  void push_back(const Section& s);
  void clear();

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
    // Iterators of one list: the end is only a place, and holds no bytes.
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class SectionList;
    const_iterator(std::shared_ptr<const char[]> base, size_t at, size_t end);
    void decode();
    std::shared_ptr<const char[]> base_;  // the packed bytes, read back if kept in the file
    size_t at_ = 0;                       // the current section's offset
    size_t next_ = 0;                     // the next one's
    size_t end_ = 0;
    Section cur_;
  };
  using iterator = const_iterator;
  using value_type = Section;

  const_iterator begin() const;
  const_iterator end() const;

  // The packing is canonical: equal lists have equal bytes.
  friend bool operator==(const SectionList& a, const SectionList& b);

  // The list as bytes appended to out, for a holder that keeps many lists
  // outside the heap (the list is left empty, its bytes or their place in
  // the file handed over), and the list those bytes hold, read from p on
  // and p moved past them. Each stowed list is taken back exactly once.
  void StowTo(std::string& out);
  static SectionList Unstow(const char*& p);

  // For tests: lists from this one on keep their bytes in a file of dir
  // ("" keeps them in memory), when no list keeps any in a file; true when
  // it is so.
  static bool SpillTo(const std::string& dir);
  // Whether this list's bytes are in the file.
  bool spilled() const;

 private:
  // A word, then the packed bytes when they are in memory, or where in the
  // file they stand when the word's top bit is set; the rest of the word
  // is their count. Null when the list is empty.
  std::unique_ptr<char[]> block_;
  uint64_t word() const;
  size_t byteCount() const { return static_cast<size_t>(word() & ~kInFile); }
  // The packed bytes: the list's own, or a copy read from the file.
  std::shared_ptr<const char[]> bytes() const;
  static constexpr uint64_t kInFile = uint64_t{1} << 63;
};

}  // namespace inv

#endif  // KELT_INV_SECTIONS_H_

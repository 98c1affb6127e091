// A small ordered map as an entry holds it: one pointer to a sorted array,
// so the many entries that have no tallies hold nothing past the pointer,
// and those that do hold a few pairs in one block instead of a tree node
// per key. It iterates as std::map does, keys in ascending order.
#ifndef KELT_INV_FLATMAP_H_
#define KELT_INV_FLATMAP_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace inv {

template <class K, class V>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  FlatMap() = default;
  // As std::map builds from a list: the first of equal keys stays.
  FlatMap(std::initializer_list<value_type> list) {
    for (const auto& kv : list) try_emplace(kv.first, kv.second);
  }
  FlatMap(const std::map<K, V>& m) { assign(m.begin(), m.end(), m.size()); }  // NOLINT: converts as it reads
  FlatMap(std::map<K, V>&& m) {  // NOLINT
    if (m.empty()) return;
    items_ = std::make_unique<std::vector<value_type>>();
    items_->reserve(m.size());
    while (!m.empty()) {
      auto node = m.extract(m.begin());
      items_->emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
  }
  FlatMap(const FlatMap& o) : items_(o.items_ ? std::make_unique<std::vector<value_type>>(*o.items_) : nullptr) {}
  FlatMap(FlatMap&&) noexcept = default;
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) FlatMap(o).items_.swap(items_);
    return *this;
  }
  FlatMap& operator=(FlatMap&&) noexcept = default;

  bool empty() const { return !items_ || items_->empty(); }
  size_t size() const { return items_ ? items_->size() : 0; }
  void clear() { items_.reset(); }

  iterator begin() { return items_ ? items_->data() : nullptr; }
  iterator end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const_iterator begin() const { return items_ ? items_->data() : nullptr; }
  const_iterator end() const { return items_ ? items_->data() + items_->size() : nullptr; }

  template <class Q>
  iterator find(const Q& k) {
    iterator it = lower(k);
    return it != end() && !(k < it->first) ? it : end();
  }
  template <class Q>
  const_iterator find(const Q& k) const {
    return const_cast<FlatMap*>(this)->find(k);
  }
  template <class Q>
  size_t count(const Q& k) const {
    return find(k) != end() ? 1 : 0;
  }
  template <class Q>
  bool contains(const Q& k) const {
    return find(k) != end();
  }
  template <class Q>
  const V& at(const Q& k) const {
    const_iterator it = find(k);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  V& operator[](const K& k) { return try_emplace(k).first->second; }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const K& k, A&&... v) {
    iterator it = lower(k);
    if (it != end() && !(k < it->first)) return {it, false};
    if (!items_) items_ = std::make_unique<std::vector<value_type>>();
    auto at = items_->emplace(items_->begin() + (it - begin()), std::piecewise_construct, std::forward_as_tuple(k),
                              std::forward_as_tuple(std::forward<A>(v)...));
    return {&*at, true};
  }
  template <class Q>
  size_t erase(const Q& k) {
    iterator it = find(k);
    if (it == end()) return 0;
    items_->erase(items_->begin() + (it - begin()));
    if (items_->empty()) items_.reset();
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  template <class It>
  void assign(It first, It last, size_t n) {
    if (n == 0) return;
    items_ = std::make_unique<std::vector<value_type>>();
    items_->reserve(n);
    for (; first != last; ++first) items_->emplace_back(first->first, first->second);
  }
  template <class Q>
  iterator lower(const Q& k) {
    return std::lower_bound(begin(), end(), k, [](const value_type& kv, const Q& q) { return kv.first < q; });
  }

  // Null when empty.
  std::unique_ptr<std::vector<value_type>> items_;
};

}  // namespace inv

#endif  // KELT_INV_FLATMAP_H_

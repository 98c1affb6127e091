// The compact values an entry holds in place of strings. A walk of a large
// tree keeps a hundred thousand entries or more until its record is written,
// so what each one holds of empty or repeated fields counts: a text field is
// one pointer wide and shared by its copies, a digest is its 32 bytes.
#ifndef KELT_INV_TEXT_H_
#define KELT_INV_TEXT_H_

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace inv {

// A string that never changes once made, one pointer wide: copies share
// its bytes, and an empty one holds nothing. Members of one archive all
// name the same archive, and most entries have no format, link or note.
class Text {
 public:
  Text() = default;
  Text(std::string_view s);  // NOLINT: a text field takes a string as a string would
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const Text& o) noexcept : rep_(o.rep_) { retain(); }
  Text(Text&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  Text& operator=(const Text& o) noexcept {
    Text(o).swap(*this);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    Text(std::move(o)).swap(*this);
    return *this;
  }
  ~Text() { release(); }

  bool empty() const { return rep_ == nullptr; }
  size_t size() const { return rep_ ? rep_->size : 0; }
  // The bytes, followed by a NUL.
  const char* data() const { return rep_ ? chars(rep_) : ""; }
  const char* c_str() const { return data(); }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT
  operator std::string() const { return str(); }        // NOLINT
  std::string str() const { return std::string(view()); }
  // The read-only part of a string's interface, for the code that asks a
  // name's parts.
  static constexpr size_t npos = std::string_view::npos;
  char operator[](size_t i) const { return data()[i]; }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = npos) const { return view().rfind(s, pos); }
  size_t rfind(char c, size_t pos = npos) const { return view().rfind(c, pos); }
  std::string substr(size_t pos, size_t n = npos) const { return std::string(view().substr(pos, n)); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  void clear() { Text().swap(*this); }
  void swap(Text& o) noexcept { std::swap(rep_, o.rep_); }

  friend bool operator==(const Text& a, const Text& b) { return a.rep_ == b.rep_ || a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) { return a.view() <=> std::string_view(b); }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const Text& a, const char* b) { return a + std::string_view(b); }
  friend std::string operator+(const Text& a, const std::string& b) { return a + std::string_view(b); }
  friend std::string operator+(std::string_view a, const Text& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const char* a, const Text& b) { return std::string_view(a) + b; }
  friend std::string operator+(const std::string& a, const Text& b) { return std::string_view(a) + b; }

 private:
  struct rep {
    std::atomic<size_t> refs;
    size_t size;
  };
  static const char* chars(const rep* r) { return reinterpret_cast<const char*>(r + 1); }
  void retain() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release();

  rep* rep_ = nullptr;
};

std::ostream& operator<<(std::ostream& os, const Text& t);

// A thread's few most recent texts, so that values met over and over (the
// archive of the members being read, a file's format) share one copy.
class TextCache {
 public:
  const Text& Get(std::string_view s);

 private:
  static constexpr size_t kSize = 16;
  Text recent_[kSize];
  size_t next_ = 0;
};

// A list of texts set as a whole, one pointer wide: an entry's powers and
// hosts. Most entries have none, and the texts are Text values, so the
// powers and hosts a thread names over and over share their bytes. It reads
// like a const std::vector<std::string>, and converts to one.
class TextList {
 public:
  using value_type = Text;
  using size_type = size_t;
  using const_iterator = const Text*;
  using iterator = const Text*;

  TextList() = default;
  TextList(const std::vector<std::string>& list);  // NOLINT: a list converts as it reads
  TextList(std::initializer_list<std::string_view> list);
  TextList(const TextList& o);
  TextList(TextList&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  TextList& operator=(const TextList& o) {
    TextList(o).swap(*this);
    return *this;
  }
  TextList& operator=(TextList&& o) noexcept {
    TextList(std::move(o)).swap(*this);
    return *this;
  }
  ~TextList() { reset(); }

  bool empty() const { return rep_ == nullptr; }
  size_t size() const { return rep_ ? rep_->size : 0; }
  const Text* begin() const { return rep_ ? items(rep_) : nullptr; }
  const Text* end() const { return begin() + size(); }
  const Text& operator[](size_t i) const { return begin()[i]; }
  const Text& front() const { return *begin(); }
  const Text& back() const { return end()[-1]; }
  void clear() { reset(); }
  void swap(TextList& o) noexcept { std::swap(rep_, o.rep_); }
  std::vector<std::string> vec() const;
  operator std::vector<std::string>() const { return vec(); }  // NOLINT

  friend bool operator==(const TextList& a, const TextList& b);
  friend bool operator==(const TextList& a, const std::vector<std::string>& b);

 private:
  // The count, then that many Text values.
  struct rep {
    size_t size;
  };
  static Text* items(rep* r) { return reinterpret_cast<Text*>(r + 1); }
  static const Text* items(const rep* r) { return reinterpret_cast<const Text*>(r + 1); }
  template <class It>
  void assign(It first, size_t n);
  void reset();

  rep* rep_ = nullptr;
};

std::ostream& operator<<(std::ostream& os, const TextList& l);

// An entry's content digest. A SHA-256 written as 64 lower-case hex digits
// is held as its 32 bytes; any other text (an older record's odd value, a
// test's made-up one) as that text, so every value reads back as given.
class alignas(8) Digest {
 public:
  Digest() = default;
  Digest(std::string_view s);  // NOLINT: a digest field takes a string as a string would
  Digest(const char* s) : Digest(std::string_view(s)) {}  // NOLINT
  Digest(const std::string& s) : Digest(std::string_view(s)) {}  // NOLINT
  Digest(const Digest& o);
  Digest(Digest&& o) noexcept;
  Digest& operator=(const Digest& o);
  Digest& operator=(Digest&& o) noexcept;
  ~Digest() { reset(); }

  bool empty() const { return kind_ == 0; }
  size_t size() const;
  // The digest as the text it was given.
  std::string str() const;
  // The same text without making a string: a view of the digest's own
  // bytes, or of scratch (kScratch bytes) where its hex digits are written.
  static constexpr size_t kScratch = 64;
  std::string_view view(char* scratch) const;
  operator std::string() const { return str(); }  // NOLINT
  // The 32 bytes of a digest given as 64 lower-case hex digits (null for
  // any other text), and the digest of such bytes.
  const unsigned char* hexBytes() const { return kind_ == kHex ? b_ : nullptr; }
  static Digest FromHexBytes(const unsigned char* raw);

  friend bool operator==(const Digest& a, const Digest& b);
  friend bool operator==(const Digest& a, std::string_view b) { return a.equals(b); }
  friend bool operator==(const Digest& a, const char* b) { return a.equals(b); }
  friend bool operator==(const Digest& a, const std::string& b) { return a.equals(b); }
  // In the order of the texts.
  friend std::strong_ordering operator<=>(const Digest& a, const Digest& b);
  friend std::string operator+(const Digest& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const Digest& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const Digest& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const Digest& b) { return std::string(a).append(b.str()); }
  friend std::string operator+(const char* a, const Digest& b) { return std::string(a).append(b.str()); }
  friend std::string operator+(const std::string& a, const Digest& b) { return a + b.str(); }

 private:
  // kind_ up to kInline: that many bytes of text in b_; kHex: the 32 bytes
  // of a hex digest; kLong: a Text in b_.
  static constexpr uint8_t kInline = 32;
  static constexpr uint8_t kHex = 0xfe;
  static constexpr uint8_t kLong = 0xff;
  bool equals(std::string_view s) const;
  Text& longText() { return *reinterpret_cast<Text*>(b_); }
  const Text& longText() const { return *reinterpret_cast<const Text*>(b_); }
  void reset();

  unsigned char b_[32] = {};
  uint8_t kind_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Digest& d);

// A 64-digit lower-case hex text as its 32 bytes (false for any other
// text), and 32 bytes as such a text.
bool HexDigestBytes(std::string_view hex, unsigned char* raw);
void HexDigestText(const unsigned char* raw, char* hex);

}  // namespace inv

template <>
struct fmt::formatter<inv::Text> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const inv::Text& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};

template <>
struct fmt::formatter<inv::Digest> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const inv::Digest& d, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d.str(), ctx);
  }
};

#endif  // KELT_INV_TEXT_H_

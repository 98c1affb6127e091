/*
 * Builds, shares, compares and frees the packed values that stand in for strings. A text and a
 * list each hang off one pointer to a single heap block, a header with its contents right behind
 * it, and a null pointer is the empty value. Lists built from strings take their texts through a
 * per-thread cache, so equal values met close together end up on one counted block. A digest picks
 * one of three layouts from its input, and its copies, comparisons and clean-up branch on the kind
 * byte, which therefore has to agree with the stored bytes.
 */
#include "inv/text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

#include "platform/digest.h"

namespace inv {

Text::Text(std::string_view s) {
  if (s.empty()) return;
  // Header, characters and NUL share one block, so "tar" takes sizeof(rep) + 4 bytes; the NUL is
  // not counted in size.
  void* p = ::operator new(sizeof(rep) + s.size() + 1);
  rep_ = new (p) rep{{1}, s.size()};
  char* c = reinterpret_cast<char*>(rep_ + 1);
  std::memcpy(c, s.data(), s.size());
  c[s.size()] = '\0';
}

void Text::release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
  // acquire-release order makes other threads' use of the block come before its freeing.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~rep();
    ::operator delete(rep_);
  }
  rep_ = nullptr;
}

std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

// A hit leaves the slots as they are; a miss overwrites them in turn, so the seventeenth distinct
// text replaces the first. The reference holds that text only until its slot is reused, so a
// caller that keeps it takes a copy.
const Text& TextCache::Get(std::string_view s) {
  for (const Text& t : recent_)
    if (t == s) return t;
  Text& slot = recent_[next_];
  next_ = (next_ + 1) % kSize;
  slot = Text(s);
  return slot;
}

template <class It>
void TextList::assign(It first, size_t n) {
  // An empty list has to stay a null rep_, because empty() tests only the pointer.
  if (n == 0) return;
  // The powers and hosts a thread meets again share one copy.
  thread_local TextCache recent;
  void* p = ::operator new(sizeof(rep) + n * sizeof(Text));
  rep_ = new (p) rep{n};
  Text* out = items(rep_);
  for (size_t i = 0; i < n; ++i, ++first) new (out + i) Text(recent.Get(std::string_view(*first)));
}

TextList::TextList(const std::vector<std::string>& list) { assign(list.begin(), list.size()); }

TextList::TextList(std::initializer_list<std::string_view> list) { assign(list.begin(), list.size()); }

TextList::TextList(const TextList& o) {
  if (o.empty()) return;
  // The copy gets an array of its own, but each Text in it only raises the count on shared
  // characters.
  void* p = ::operator new(sizeof(rep) + o.size() * sizeof(Text));
  rep_ = new (p) rep{o.size()};
  Text* out = items(rep_);
  for (size_t i = 0; i < o.size(); ++i) new (out + i) Text(o[i]);
}

void TextList::reset() {
  if (!rep_) return;
  Text* t = items(rep_);
  for (size_t i = 0; i < rep_->size; ++i) t[i].~Text();
  rep_->~rep();
  ::operator delete(rep_);
  rep_ = nullptr;
}

std::vector<std::string> TextList::vec() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Text& t : *this) out.emplace_back(t.view());
  return out;
}

bool operator==(const TextList& a, const TextList& b) {
  return a.rep_ == b.rep_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const TextList& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Text& x, const std::string& y) { return x == y; });
}

std::ostream& operator<<(std::ostream& os, const TextList& l) {
  os << '[';
  for (size_t i = 0; i < l.size(); ++i) os << (i ? ", " : "") << l[i];
  return os << ']';
}

namespace {
constexpr size_t kHexLen = 64;
}  // namespace

bool HexDigestBytes(std::string_view s, unsigned char* raw) {
  return s.size() == kHexLen && platform::HexDecodeLower(s.data(), kHexLen / 2, raw);
}

void HexDigestText(const unsigned char* raw, char* hex) {
  platform::HexEncodeTo(std::string_view(reinterpret_cast<const char*>(raw), kHexLen / 2), hex);
}

// Five characters give kind_ 5 and sit inline; 64 lower-case hex digits pack into 32 bytes; 40 hex
// digits are too long for inline and become a Text, as does a 64-character text that fails to
// decode.
Digest::Digest(std::string_view s) {
  if (s.empty()) return;
  if (HexDigestBytes(s, b_)) {
    kind_ = kHex;
  } else if (s.size() <= kInline) {
    std::memcpy(b_, s.data(), s.size());
    kind_ = static_cast<uint8_t>(s.size());
  } else {
    new (b_) Text(s);
    kind_ = kLong;
  }
}

Digest Digest::FromHexBytes(const unsigned char* raw) {
  Digest d;
  std::memcpy(d.b_, raw, sizeof d.b_);
  d.kind_ = kHex;
  return d;
}

Digest::Digest(const Digest& o) : kind_(o.kind_) {
  if (kind_ == kLong) {
    new (b_) Text(o.longText());
  } else {
    std::memcpy(b_, o.b_, sizeof b_);
  }
}

Digest::Digest(Digest&& o) noexcept : kind_(o.kind_) {
  if (kind_ == kLong) {
    new (b_) Text(std::move(o.longText()));
  } else {
    std::memcpy(b_, o.b_, sizeof b_);
  }
}

Digest& Digest::operator=(const Digest& o) {
  if (this != &o) {
    // Copying first means that an allocation that fails leaves this digest as it was.
    Digest copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Digest& Digest::operator=(Digest&& o) noexcept {
  if (this != &o) {
    // A long text held here must give up its share before b_ is overwritten, or its count would
    // never reach zero.
    reset();
    kind_ = o.kind_;
    if (kind_ == kLong) {
      new (b_) Text(std::move(o.longText()));
    } else {
      std::memcpy(b_, o.b_, sizeof b_);
    }
  }
  return *this;
}

void Digest::reset() {
  if (kind_ == kLong) longText().~Text();
  kind_ = 0;
}

size_t Digest::size() const {
  if (kind_ == kHex) return kHexLen;
  if (kind_ == kLong) return longText().size();
  return kind_;
}

// Only the hex form writes to scratch, and its view lasts as long as scratch does; the other views
// last while this digest is unchanged.
std::string_view Digest::view(char* scratch) const {
  if (kind_ == kHex) {
    HexDigestText(b_, scratch);
    return {scratch, kHexLen};
  }
  if (kind_ == kLong) return longText().view();
  return {reinterpret_cast<const char*>(b_), kind_};
}

std::string Digest::str() const {
  char scratch[kScratch];
  return std::string(view(scratch));
}

bool Digest::equals(std::string_view s) const {
  if (kind_ == kHex) {
    unsigned char raw[32];
    return HexDigestBytes(s, raw) && std::memcmp(raw, b_, sizeof raw) == 0;
  }
  if (kind_ == kLong) return longText() == s;
  return std::string_view(reinterpret_cast<const char*>(b_), kind_) == s;
}

// A text packs one way only, so equal texts have equal kinds and bytes.
bool operator==(const Digest& a, const Digest& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == Digest::kLong) return a.longText() == b.longText();
  // For an inline text the kind is its length, so whatever lies behind it in b_ stays out of the
  // comparison.
  const size_t n = a.kind_ == Digest::kHex ? sizeof a.b_ : a.kind_;
  return std::memcmp(a.b_, b.b_, n) == 0;
}

std::strong_ordering operator<=>(const Digest& a, const Digest& b) {
  // Lower-case hex digits sort as the values they stand for.
  if (a.kind_ == Digest::kHex && b.kind_ == Digest::kHex) return std::memcmp(a.b_, b.b_, sizeof a.b_) <=> 0;
  // A hex digest beside any other kind is ordered by its 64 digits, not by its raw bytes.
  return a.str() <=> b.str();
}

std::ostream& operator<<(std::ostream& os, const Digest& d) { return os << d.str(); }

}  // namespace inv

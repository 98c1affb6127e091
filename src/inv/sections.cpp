#include "inv/sections.h"

#include <cstring>
#include <string_view>

namespace inv {

namespace {

// How a digest is kept: a 64-digit lower-case hex text as its 32 bytes,
// anything else (an older record's odd value) as the text itself.
constexpr char kHexDigest = 0;
constexpr char kText = 1;
constexpr size_t kHexLen = 64;

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The packing is written here only, so reading trusts it.
uint64_t getVarint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= uint64_t{b & 0x7fu} << shift;
    if (b < 0x80) return v;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool packsAsHex(std::string_view s) {
  if (s.size() != kHexLen) return false;
  for (char c : s)
    if (hexValue(c) < 0) return false;
  return true;
}

void putText(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

std::string getText(const char*& p) {
  const size_t n = getVarint(p);
  std::string s(p, n);
  p += n;
  return s;
}

}  // namespace

SectionList::SectionList(std::initializer_list<Section> list) {
  for (const Section& s : list) push_back(s);
}

SectionList::SectionList(const std::vector<Section>& list) {
  // Packed once into room of the right size, so the list holds no spare.
  size_t n = 0;
  for (const Section& s : list) n += s.Name.size() + s.SHA256.size() + 2 * 10 + 2;
  bytes_.reserve(n);
  for (const Section& s : list) push_back(s);
  bytes_.shrink_to_fit();
}

void SectionList::push_back(const Section& s) {
  putText(bytes_, s.Name);
  if (packsAsHex(s.SHA256)) {
    bytes_.push_back(kHexDigest);
    for (size_t i = 0; i < kHexLen; i += 2)
      bytes_.push_back(static_cast<char>(hexValue(s.SHA256[i]) << 4 | hexValue(s.SHA256[i + 1])));
  } else {
    bytes_.push_back(kText);
    putText(bytes_, s.SHA256);
  }
  putVarint(bytes_, static_cast<uint64_t>(s.Size));
}

size_t SectionList::size() const {
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

Section SectionList::const_iterator::operator*() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  const char* p = at_;
  Section s;
  s.Name = getText(p);
  if (*p++ == kHexDigest) {
    s.SHA256.resize(kHexLen);
    for (size_t i = 0; i < kHexLen / 2; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      s.SHA256[2 * i] = kDigits[b >> 4];
      s.SHA256[2 * i + 1] = kDigits[b & 0xf];
    }
    p += kHexLen / 2;
  } else {
    s.SHA256 = getText(p);
  }
  s.Size = static_cast<int64_t>(getVarint(p));
  return s;
}

SectionList::const_iterator& SectionList::const_iterator::operator++() {
  const char* p = at_;
  p += getVarint(p);
  if (*p++ == kHexDigest) {
    p += kHexLen / 2;
  } else {
    p += getVarint(p);
  }
  (void)getVarint(p);
  at_ = p;
  return *this;
}

}  // namespace inv

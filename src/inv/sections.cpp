#include "inv/sections.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "inv/text.h"

namespace inv {

namespace {

// How a digest is kept: a 64-digit lower-case hex text as its 32 bytes, or
// as where in the block those bytes already stand, or (the digest of no
// bytes at all) as its kind alone; anything else (an older record's odd
// value) as the text itself.
constexpr char kHexDigest = 0;
constexpr char kText = 1;
constexpr char kEmptyDigest = 2;
constexpr char kSameDigest = 3;
constexpr size_t kHexLen = 64;
constexpr size_t kRawLen = kHexLen / 2;
constexpr std::string_view kEmptyHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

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

bool unhex(std::string_view s, char* raw) { return HexDigestBytes(s, reinterpret_cast<unsigned char*>(raw)); }

void hexOf(const char* raw, std::string& out) {
  out.resize(kHexLen);
  HexDigestText(reinterpret_cast<const unsigned char*>(raw), out.data());
}

void putText(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

// The packed bytes of a list. Equal lists pack alike: each digest refers
// back to the first place its bytes stand, found through their first
// eight bytes (a later digest that shares only those is written out).
std::string pack(const std::vector<Section>& list) {
  std::string out;
  size_t room = 0;
  for (const Section& s : list) room += s.Name.size() + s.SHA256.size() + 2 * 10 + 2;
  out.reserve(room);
  std::unordered_map<uint64_t, size_t> seen;
  seen.reserve(list.size());
  std::string_view prev;
  for (const Section& s : list) {
    const std::string_view name = s.Name;
    const size_t shared = std::mismatch(prev.begin(), prev.end(), name.begin(), name.end()).first - prev.begin();
    putVarint(out, shared);
    putText(out, name.substr(shared));
    prev = name;
    char raw[kRawLen];
    if (!unhex(s.SHA256, raw)) {
      out.push_back(kText);
      putText(out, s.SHA256);
    } else if (s.SHA256 == kEmptyHex) {
      out.push_back(kEmptyDigest);
    } else {
      uint64_t key;
      std::memcpy(&key, raw, sizeof key);
      auto [it, fresh] = seen.try_emplace(key, out.size() + 1);
      if (!fresh && std::memcmp(out.data() + it->second, raw, kRawLen) == 0) {
        out.push_back(kSameDigest);
        putVarint(out, it->second);
      } else {
        out.push_back(kHexDigest);
        out.append(raw, kRawLen);
      }
    }
    putVarint(out, static_cast<uint64_t>(s.Size));
  }
  return out;
}

// Steps over one packed section.
const char* skip(const char* p) {
  (void)getVarint(p);
  p += getVarint(p);
  switch (*p++) {
    case kHexDigest:
      p += kRawLen;
      break;
    case kText:
      p += getVarint(p);
      break;
    case kSameDigest:
      (void)getVarint(p);
      break;
    default:
      break;
  }
  (void)getVarint(p);
  return p;
}

}  // namespace

SectionList::SectionList(std::initializer_list<Section> list) : SectionList(std::vector<Section>(list)) {}

SectionList::SectionList(const std::vector<Section>& list) {
  if (list.empty()) return;
  const std::string packed = pack(list);
  const size_t n = packed.size();
  block_ = std::make_unique_for_overwrite<char[]>(sizeof n + n);
  std::memcpy(block_.get(), &n, sizeof n);
  std::memcpy(block_.get() + sizeof n, packed.data(), n);
}

SectionList::SectionList(const SectionList& o) {
  if (!o.block_) return;
  const size_t n = sizeof(size_t) + o.byteCount();
  block_ = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(block_.get(), o.block_.get(), n);
}

SectionList& SectionList::operator=(const SectionList& o) {
  if (this != &o) *this = SectionList(o);
  return *this;
}

const char* SectionList::bytes() const { return block_ ? block_.get() + sizeof(size_t) : nullptr; }

size_t SectionList::byteCount() const {
  size_t n = 0;
  if (block_) std::memcpy(&n, block_.get(), sizeof n);
  return n;
}

bool operator==(const SectionList& a, const SectionList& b) {
  const size_t n = a.byteCount();
  return n == b.byteCount() && (n == 0 || std::memcmp(a.bytes(), b.bytes(), n) == 0);
}

void SectionList::push_back(const Section& s) {
  std::vector<Section> all(begin(), end());
  all.push_back(s);
  *this = SectionList(all);
}

size_t SectionList::size() const {
  size_t n = 0;
  const char* end = bytes() + byteCount();
  for (const char* p = bytes(); p != end; p = skip(p)) ++n;
  return n;
}

SectionList::const_iterator SectionList::begin() const {
  return const_iterator(bytes(), bytes(), bytes() + byteCount());
}

SectionList::const_iterator SectionList::end() const {
  const char* end = bytes() + byteCount();
  return const_iterator(bytes(), end, end);
}

SectionList::const_iterator::const_iterator(const char* base, const char* at, const char* end)
    : base_(base), at_(at), next_(at), end_(end) {
  if (at_ != end_) decode();
}

void SectionList::const_iterator::decode() {
  const char* p = at_;
  // The name before stays in cur_.Name: its first part is this one's.
  const size_t shared = getVarint(p);
  const size_t rest = getVarint(p);
  cur_.Name.resize(shared);
  cur_.Name.append(p, rest);
  p += rest;
  switch (*p++) {
    case kHexDigest:
      hexOf(p, cur_.SHA256);
      p += kRawLen;
      break;
    case kText: {
      const size_t n = getVarint(p);
      cur_.SHA256.assign(p, n);
      p += n;
      break;
    }
    case kEmptyDigest:
      cur_.SHA256 = kEmptyHex;
      break;
    default:  // kSameDigest
      hexOf(base_ + getVarint(p), cur_.SHA256);
      break;
  }
  cur_.Size = static_cast<int64_t>(getVarint(p));
  next_ = p;
}

SectionList::const_iterator& SectionList::const_iterator::operator++() {
  at_ = next_;
  if (at_ != end_) decode();
  return *this;
}

}  // namespace inv

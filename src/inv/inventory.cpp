#include <immintrin.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inv/inventory.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace inv {

namespace {

// An entry's place in the fixed order, with the texts it is ordered by
// held beside it: sorting these touches neither the entries nor their
// strings' heap blocks, and moves a few bytes where an entry is hundreds.
// The first bytes of the path are held as a number too, which orders as
// they do: most pairs differ within them and are told apart without a
// look at the text.
struct orderKey {
  unsigned __int128 head;
  std::string_view path;
  std::string_view archive;
  size_t at;
};

constexpr size_t kHeadBytes = sizeof(unsigned __int128);

// The first kHeadBytes of s, the first byte highest, padded with zero
// bytes. A path that is a prefix of another has the smaller or the same
// head, so the heads never order two paths against their bytes.
unsigned __int128 headOf(std::string_view s) {
  unsigned char b[kHeadBytes] = {};
  std::memcpy(b, s.data(), std::min(s.size(), kHeadBytes));
  unsigned __int128 h = 0;
  for (unsigned char c : b) h = h << 8 | c;
  return h;
}

}  // namespace

std::vector<size_t> FixedOrder(std::span<const Entry* const> entries) {
  std::vector<orderKey> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys.push_back({headOf(entries[i]->Path), entries[i]->Path, entries[i]->Archive, i});
  }
  // Entries with the same path and archive (a name stored twice in one
  // archive) are not told apart by the order: std::sort gives them the
  // same places whatever it moves, entries or their keys, so the order of
  // such twins depends only on the order they were handed over in.
  std::sort(keys.begin(), keys.end(), [](const orderKey& a, const orderKey& b) {
    if (a.head != b.head) return a.head < b.head;
    // Equal heads: the bytes both paths hold within them are the same.
    const size_t same = std::min({kHeadBytes, a.path.size(), b.path.size()});
    if (const int c = a.path.substr(same).compare(b.path.substr(same)); c != 0) return c < 0;
    return a.archive < b.archive;
  });
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (const orderKey& k : keys) order.push_back(k.at);
  return order;
}

void Inventory::sort() {
  std::vector<const Entry*> list;
  list.reserve(Entries.size());
  for (const Entry& e : Entries) list.push_back(&e);
  const std::vector<size_t> order = FixedOrder(list);
  list = {};
  // Each entry moves once, straight to its place, one cycle of the
  // permutation at a time.
  std::vector<bool> placed(order.size());
  for (size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    Entry held = std::move(Entries[start]);
    size_t to = start;
    for (;;) {
      placed[to] = true;
      const size_t from = order[to];
      if (from == start) break;
      Entries[to] = std::move(Entries[from]);
      to = from;
    }
    Entries[to] = std::move(held);
  }
}

void Inventory::noteUnreadable(const std::string& path, const platform::Error& err) {
  Entry e;
  e.Path = path;
  // Only the system's own denial counts: a reader's message that happens to
  // wrap one says the content was reached, not that access was refused.
  e.Sealed = err.IsPermission() ? "this account is not allowed to read it, so nothing in it was checked"
                                : "this file could not be read on this run";
  Entries.push_back(std::move(e));
}

std::set<std::string> Inventory::Hashes() const {
  std::set<std::string> out;
  for (const Entry& e : Entries) out.insert(e.SHA256);
  return out;
}

namespace {

// The text test counts the control bytes other than the usual ones of a
// text: 0x01-0x08 and 0x0E-0x1F; a zero byte makes a head no text at all.
constexpr size_t kNoText = SIZE_MAX;

// The count without branches, which the compiler runs as vector code: in
// bytes, sixteen to a vector, over pieces short enough that a byte's count
// cannot wrap.
size_t controlsNarrow(const unsigned char* p, size_t n) {
  if (std::memchr(p, 0, n) != nullptr) return kNoText;
  constexpr size_t kPiece = 255;
  size_t control = 0;
  for (size_t i = 0; i < n; i += kPiece) {
    const size_t m = std::min(kPiece, n - i);
    uint8_t piece = 0;
    for (size_t k = 0; k < m; ++k) {
      const uint8_t b = p[i + k];
      piece += static_cast<uint8_t>(static_cast<uint8_t>(b - 0x01u) < 0x08u) +
               static_cast<uint8_t>(static_cast<uint8_t>(b - 0x0Eu) < 0x12u);
    }
    control += piece;
  }
  return control;
}

// The same in one pass, 32 bytes to a vector, stopping at the first zero
// byte: every file and member comes through here.
__attribute__((target("avx2"))) size_t controlsWide(const unsigned char* p, size_t n) {
  const __m256i one = _mm256_set1_epi8(0x01), fourteen = _mm256_set1_epi8(0x0E);
  const __m256i seven = _mm256_set1_epi8(0x07), seventeen = _mm256_set1_epi8(0x11);
  const __m256i zero = _mm256_setzero_si256();
  __m256i total = zero;
  size_t i = 0;
  while (i + 32 <= n) {
    // Each byte of count counts for one lane, at most once a step: 255
    // steps cannot wrap it.
    __m256i count = zero;
    for (size_t k = 0; k < 255 && i + 32 <= n; k++, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i z = _mm256_cmpeq_epi8(v, zero);
      if (!_mm256_testz_si256(z, z)) return kNoText;
      // x is below k + 1, unsigned, exactly where min(x, k) is x.
      const __m256i a = _mm256_sub_epi8(v, one), b = _mm256_sub_epi8(v, fourteen);
      const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(a, seven), a);
      const __m256i high = _mm256_cmpeq_epi8(_mm256_min_epu8(b, seventeen), b);
      count = _mm256_sub_epi8(count, _mm256_or_si256(low, high));
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(count, zero));
  }
  size_t control = static_cast<size_t>(_mm256_extract_epi64(total, 0)) +
                   static_cast<size_t>(_mm256_extract_epi64(total, 1)) +
                   static_cast<size_t>(_mm256_extract_epi64(total, 2)) +
                   static_cast<size_t>(_mm256_extract_epi64(total, 3));
  for (; i < n; i++) {
    const uint8_t b = p[i];
    if (b == 0) return kNoText;
    control += static_cast<uint8_t>(b - 0x01u) < 0x08u || static_cast<uint8_t>(b - 0x0Eu) < 0x12u;
  }
  return control;
}

}  // namespace

bool IsText(std::string_view head) {
  if (head.empty()) return true;
  static const bool wide = __builtin_cpu_supports("avx2") != 0;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const size_t control = wide ? controlsWide(p, head.size()) : controlsNarrow(p, head.size());
  if (control == kNoText) return false;
  return static_cast<double>(control) / static_cast<double>(head.size()) < 0.3;
}

uint32_t modeBits(uint32_t mode) {
  uint32_t bits = 0;
  if (mode & S_ISUID) bits |= 1;
  if (mode & S_ISGID) bits |= 2;
  if (mode & 0111) bits |= 4;
  return bits;
}

bool LinkEscapes(std::string_view path, std::string_view target) {
  if (target.empty()) return false;
  if (target[0] == '/' || (target.size() > 1 && target[1] == ':')) return true;
  const std::string joined = platform::paths::Clean(platform::paths::Dir(path) + "/" + std::string(target));
  return joined == ".." || joined.starts_with("../");
}

std::string ValidName(std::string_view name) { return platform::utf8::EscapeInvalid(name); }

std::string RawName(std::string_view name) { return platform::utf8::UnescapeInvalid(name); }

const char kNoName[] = "\\(no name)";

std::string MemberName(std::string_view raw) {
  if (raw.empty()) return kNoName;
  std::string name = ValidName(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace inv

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "inv/inventory.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace inv {

namespace {

// An entry's place in the fixed order, with the texts it is ordered by
// held beside it: sorting these touches neither the entries nor their
// strings' heap blocks, and moves a few bytes where an entry is hundreds.
struct orderKey {
  std::string_view path;
  std::string_view archive;
  size_t at;
};

}  // namespace

std::vector<size_t> FixedOrder(std::span<const Entry* const> entries) {
  std::vector<orderKey> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.push_back({entries[i]->Path, entries[i]->Archive, i});
  // Entries with the same path and archive (a name stored twice in one
  // archive) are not told apart by the order: std::sort gives them the
  // same places whatever it moves, entries or their keys, so the order of
  // such twins depends only on the order they were handed over in.
  std::sort(keys.begin(), keys.end(), [](const orderKey& a, const orderKey& b) {
    if (const int c = a.path.compare(b.path); c != 0) return c < 0;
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

bool IsText(std::string_view head) {
  if (head.empty()) return true;
  if (std::memchr(head.data(), 0, head.size()) != nullptr) return false;
  // Every file and member comes through here: the count has no branches,
  // so the compiler runs it as vector code. It counts in bytes, sixteen to
  // a vector, over pieces short enough that a byte's count cannot wrap.
  constexpr size_t kPiece = 255;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  size_t control = 0;
  for (size_t i = 0; i < head.size(); i += kPiece) {
    const size_t m = std::min(kPiece, head.size() - i);
    uint8_t piece = 0;
    for (size_t k = 0; k < m; ++k) {
      const uint8_t b = p[i + k];
      piece += static_cast<uint8_t>(static_cast<uint8_t>(b - 0x01u) < 0x08u) +
               static_cast<uint8_t>(static_cast<uint8_t>(b - 0x0Eu) < 0x12u);
    }
    control += piece;
  }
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

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "inv/inventory.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace inv {

void Inventory::sort() {
  std::sort(Entries.begin(), Entries.end(), [](const Entry& a, const Entry& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Archive < b.Archive;
  });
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
  // so the compiler runs it as vector code.
  size_t control = 0;
  for (char ch : head) {
    const unsigned b = static_cast<unsigned char>(ch);
    control += static_cast<size_t>(b - 0x01u < 0x08u) + static_cast<size_t>(b - 0x0Eu < 0x12u);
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

}  // namespace inv

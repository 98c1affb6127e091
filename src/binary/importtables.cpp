#include "binary/importtables.h"

#include "binary/init.h"

namespace binary {

std::string lookedUpName(std::string_view bytes) {
  size_t end = bytes.find('\0');
  if (end == std::string_view::npos || end == 0) return {};
  for (char c : bytes.substr(0, end)) {
    bool ok = c == '.' || c == '@' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z');
    if (!ok) return {};
  }
  return std::string(bytes.substr(0, end));
}

int resolverPosition(std::string_view name) {
  if (name.starts_with('_')) name.remove_prefix(1);
  if (name.empty()) return 0;
  // A walk asks this at every call it follows: compare in place rather
  // than build a key.
  for (const auto& [resolver, position] : resolverArgs())
    if (resolver == name) return position;
  return 0;
}

void collectAt(uint64_t addr, const BytesAt& bytesAt, NameSet& found) {
  if (addr == 0) return;
  std::string name = lookedUpName(bytesAt(addr, kLookedUpRead));
  if (!name.empty()) found.insert(std::move(name));
}

}  // namespace binary

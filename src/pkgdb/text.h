// Byte-wise text helpers the readers share: database and manifest texts
// are compared as bytes, never through the C locale.
#ifndef KELT_PKGDB_TEXT_H_
#define KELT_PKGDB_TEXT_H_

#include <string>
#include <string_view>

namespace pkgdb {

// ASCII capitals lowered, every other byte kept.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// s without the ASCII white space (space, \t \n \v \f \r) at either end.
inline std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace pkgdb

#endif  // KELT_PKGDB_TEXT_H_

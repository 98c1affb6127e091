// Decimal numbers written as text in an archive's index (asar offsets, xar
// table-of-contents fields), read strictly: an optional sign and digits,
// nothing else, within 64 signed bits.
#ifndef KELT_ARCHIVE_NUMTEXT_H_
#define KELT_ARCHIVE_NUMTEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace archive {

inline std::optional<int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one wider.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace archive

#endif  // KELT_ARCHIVE_NUMTEXT_H_

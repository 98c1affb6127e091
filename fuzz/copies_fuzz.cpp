// A copies folder is shared by every machine that writes into it, and its
// names.txt is whatever the user typed: the merge must refuse a bad line
// with its sentence and never fail otherwise, and whatever it merged must
// say itself on the screen and in the page's block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fleet/copies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The names file first, then a NUL, then the copies file.
  const size_t cut = all.find('\0');
  const std::string_view names = cut == std::string_view::npos ? std::string_view() : all.substr(0, cut);
  const std::string_view copies = cut == std::string_view::npos ? all : all.substr(cut + 1);
  const platform::Time now{1772704800000000000, 0};

  for (const auto& [tag, name] : fleet::parseNames(names)) {
    if (tag.empty() || name.empty()) abort();
  }
  auto merged = fleet::mergeCopies("kelt-ab.log", "ab", copies, now);
  if (!merged || !*merged) return 0;
  fleet::fleetTarget t = std::move(**merged);
  if (t.Checks < 1) abort();
  if (t.LongestGap.nanos > 0 && t.Checks < 2) abort();
  if (t.LongestGap.nanos < 0 || t.Silent.nanos < 0) abort();
  fleet::fleetNotes(t);
  const std::vector<fleet::fleetTarget> targets = {t};
  fleet::CopiesListing("/copies", targets);
  if (!fleet::fleetJSONBlock("/copies", now, targets, "kelt 0.1.49")) abort();
  return 0;
}

// Version names and path columns from any bytes: the version order with
// its byte-order tie-break must be a strict total order on any three names
// (a sort by it is then the same on every run), and a name shown in a
// column must stay valid UTF-8 when it was, fill the column exactly and,
// when shortened, keep the end of the name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/ui.h"
#include "kelt/versions.h"
#include "platform/unicode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkOrder(const std::string& a, const std::string& b, const std::string& c) {
  using kelt::versionLess;
  for (const std::string* x : {&a, &b, &c}) check(!versionLess(*x, *x));
  const std::string* names[] = {&a, &b, &c};
  for (const std::string* x : names) {
    for (const std::string* y : names) {
      const bool xy = versionLess(*x, *y), yx = versionLess(*y, *x);
      // Total: two different names are ordered one way, never both.
      check(!(xy && yx));
      check(xy || yx || *x == *y);
      for (const std::string* z : names) {
        if (xy && versionLess(*y, *z)) check(versionLess(*x, *z));
      }
    }
  }
  // The tie-break only settles what the version order leaves open.
  if (kelt::naturalLess(a, b)) check(versionLess(a, b));
}

void checkColumn(const std::string& path, size_t width) {
  const std::string shown = kelt::column(path, width);
  const std::string safe = console::screenSafe(path);
  if (!platform::utf8::Valid(safe)) return;
  check(platform::utf8::Valid(shown));
  check(platform::utf8::Length(shown) == width);
  if (platform::utf8::Length(safe) > width) {
    check(shown.starts_with("..."));
    check(safe.ends_with(std::string_view(shown).substr(3)));
  } else {
    check(shown.starts_with(safe));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t width = in.ConsumeBool() ? (in.ConsumeBool() ? 46 : 52) : in.ConsumeIntegralInRange<size_t>(3, 64);
  const std::string a = in.ConsumeRandomLengthString(40);
  const std::string b = in.ConsumeRandomLengthString(40);
  const std::string c = in.ConsumeRemainingBytesAsString();
  checkOrder(a, b, c);
  for (const std::string* s : {&a, &b, &c}) {
    checkColumn(*s, width);
    checkColumn(platform::utf8::ToValid(*s), width);
  }
  return 0;
}

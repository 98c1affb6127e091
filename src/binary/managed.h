// Names in code for a virtual machine: the constant pool of a Java class,
// the imports of a WebAssembly module and the "#Strings" heap of a .NET
// assembly, matched against a name-marker table per format, with one
// section for the region the names came from.
#ifndef KELT_BINARY_MANAGED_H_
#define KELT_BINARY_MANAGED_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detect/caps.h"
#include "inv/inventory.h"
#include "platform/reader.h"

namespace binary {

// The largest file read for managed names, and the most its buffer holds.
constexpr int64_t kManagedLimit = 32 << 20;

struct managedFacts {
  std::vector<inv::Section> sections;  // one region
  std::vector<std::string> powers;     // in the table's row order
  bool ok = false;
};

// A file of 1 byte to kManagedLimit read whole and tried as a Java class, a
// WebAssembly module, then a .NET assembly. The buffer is filled only when
// the file begins with a class or module magic or holds "BSJB" somewhere.
managedFacts ReadManaged(const platform::ReaderAt& reader, int64_t size);

struct namesFound {
  std::vector<std::string> names;
  std::vector<inv::Section> region;
  bool ok = false;
};
namesFound readJavaClass(std::string_view buf);
namesFound readWasm(std::string_view buf);
namesFound readDotNet(std::string_view buf);

// The import names of a WebAssembly import section, "module.field".
std::vector<std::string> wasmImports(std::string_view content);
// One length-prefixed name and the bytes it took (0 when it does not fit).
std::pair<std::string_view, size_t> wasmName(std::string_view b);
// The length of a limits record (0 when it does not fit).
size_t limitsLen(std::string_view b);

// The powers (row.cap) of the rows of which some marker matches some name
// by match(name, marker), in row order.
template <class Row, class Match>
std::vector<std::string> rowsMatched(const std::vector<std::string>& names, const std::vector<Row>& rows,
                                     const std::vector<std::string> Row::*markers, Match match) {
  std::vector<bool> found(rows.size(), false);
  for (const auto& n : names) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (found[i]) continue;
      for (const auto& m : rows[i].*markers) {
        if (match(n, m)) {
          found[i] = true;
          break;
        }
      }
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i)
    if (found[i]) out.push_back(rows[i].cap);
  return out;
}

// The powers whose markers occur anywhere in a lower-cased name, in the
// table's row order.
std::vector<std::string> capsForNames(const std::vector<std::string>& names, const std::vector<detect::nameRow>& table);

// One section over the bytes, named.
std::vector<inv::Section> namedRegion(std::string_view name, std::string_view bytes);

}  // namespace binary

#endif  // KELT_BINARY_MANAGED_H_

// What the call-site counters and the lookup scanners share: tables from a
// stub's or slot's address to the imported name behind it, counts of call
// sites per name, the callbacks a scanner reads the file through, and the
// rule a string must pass to count as a name looked up at run time.
#ifndef KELT_BINARY_IMPORTTABLES_H_
#define KELT_BINARY_IMPORTTABLES_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace binary {

// Virtual address of a procedure-linkage stub (StubTable) or of an import
// slot the loader fills (SlotTable) to the imported name. Addresses wrap
// as unsigned 64-bit numbers.
using AddressNames = std::unordered_map<uint64_t, std::string>;
using StubTable = AddressNames;
using SlotTable = AddressNames;

// Imported name to its call sites found so far (each stored count >= 1).
using NameCounts = std::unordered_map<std::string, int64_t>;

// The lowest and highest address a table names: most calls and memory
// operands in code lead elsewhere, and this test passes over them without
// a lookup.
struct addressBounds {
  uint64_t lo = UINT64_MAX, hi = 0;
  addressBounds() = default;
  explicit addressBounds(const AddressNames& table) {
    for (const auto& [addr, name] : table) {
      lo = addr < lo ? addr : lo;
      hi = addr > hi ? addr : hi;
    }
  }
  bool holds(uint64_t addr) const { return addr >= lo && addr <= hi; }
};

// Adds one call site for the name at addr in table, when it has one.
inline void countAt(const AddressNames& table, uint64_t addr, NameCounts& counts) {
  auto it = table.find(addr);
  if (it != table.end()) ++counts[it->second];
}

// The imported name of a stub or slot address, empty when it has none;
// the view stays valid for the whole scan.
using NameAt = std::function<std::string_view(uint64_t addr)>;
// Up to n bytes stored at a virtual address; fewer or none when they are
// not stored in the file.
using BytesAt = std::function<std::string(uint64_t addr, size_t n)>;

// Which imported names a caller reads the call counts of; an empty one
// keeps every name. Sites that call no kept name are not counted, and code
// that could only count such sites is not walked at all.
using NameWanted = std::function<bool(std::string_view name)>;

// The entries of table whose names wanted keeps (all of them without one).
inline AddressNames keptNames(const AddressNames& table, const NameWanted& wanted) {
  if (!wanted) return table;
  AddressNames kept;
  for (const auto& [addr, name] : table)
    if (wanted(name)) kept.emplace(addr, name);
  return kept;
}

// Names found by one scan, kept sorted.
using NameSet = std::set<std::string>;

inline NameAt namesIn(const AddressNames& table) {
  return [&table, bounds = addressBounds(table)](uint64_t addr) -> std::string_view {
    if (!bounds.holds(addr)) return {};
    auto it = table.find(addr);
    return it == table.end() ? std::string_view() : std::string_view(it->second);
  };
}

// How many bytes are read at a string's address.
constexpr size_t kLookedUpRead = 128;

// The name in bytes read at a string's address: the bytes before the first
// NUL, only when that NUL was read, the name is not empty and every byte is
// ".", "@", "_", a digit or an ASCII letter. Empty when the rule fails.
std::string lookedUpName(std::string_view bytes);

// The name argument's position (from 1) when name, less one leading "_",
// is a run-time resolver; 0 when it is not one.
int resolverPosition(std::string_view name);

// Reads kLookedUpRead bytes at addr and adds the name they hold to found
// when it passes the rule. Nothing for address 0 (none held).
void collectAt(uint64_t addr, const BytesAt& bytesAt, NameSet& found);

}  // namespace binary

#endif  // KELT_BINARY_IMPORTTABLES_H_

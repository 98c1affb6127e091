/*
 * Finds which named sections of a compiled file differ between two inventories, matching entries
 * first and then their sections by name and digest. The ELF test only forwards to the magic check,
 * and the three fact readers return empty results for every input.
 */
#include "inv/binary.h"

#include "inv/elf.h"
#include "inv/watch.h"

namespace inv {

binaryFacts ReadBinary(const platform::ReaderAt&, int64_t) { return {}; }

calledFacts CalledPowers(const platform::ReaderAt&, int64_t) { return {}; }

lookedUpFacts LookedUpPowers(const platform::ReaderAt&, int64_t) { return {}; }

bool isELF(const platform::ReaderAt& reader) { return elf::hasMagic(reader); }

std::unordered_map<std::string, std::vector<std::string>> SectionChanges(const Inventory& cur, const Inventory& prev) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  auto [curRoot, prevRoot] = RootPair(cur, prev);
  std::unordered_map<std::string, const Entry*> before;
  for (const auto& e : prev.Entries)
    if (!e.Sections.empty()) before[CompareKey(prevRoot, e)] = &e;
  for (const auto& e : cur.Entries) {
    if (e.Sections.empty()) continue;
    // Each side's key is taken against its own root. An entry with no earlier counterpart that had
    // sections is skipped, not listed as all new.
    auto it = before.find(CompareKey(curRoot, e));
    if (it == before.end()) continue;
    std::unordered_map<std::string, const Section*> old;
    for (const auto& s : it->second->Sections) old[s.Name] = &s;
    std::vector<std::string> changed;
    for (const auto& s : e.Sections) {
      auto o = old.find(s.Name);
      if (o == old.end()) {
        changed.push_back(s.Name + " (new)");
      } else if (o->second->SHA256 != s.SHA256) {
        changed.push_back(s.Name);
      }
    }
    if (!changed.empty()) out.emplace(e.Path, std::move(changed));
  }
  return out;
}

}  // namespace inv

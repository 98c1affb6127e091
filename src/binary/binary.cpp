#include "binary/binary.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>

#include "binary/callsites.h"
#include "binary/elf.h"
#include "binary/lookups.h"
#include "binary/macho.h"
#include "binary/managed.h"
#include "binary/pe.h"
#include "binary/source.h"
#include "detect/caps.h"
#include "detect/capscan.h"
#include "inv/watch.h"

namespace binary {

namespace {

// The head read to choose a format and to tell text from code.
constexpr size_t kHead = 8192;

// One section hashed from the bytes fill hands over.
template <class F>
inv::Section hashSection(std::string name, F&& fill) {
  binary::SectionHash h;
  fill(h.sink());
  return inv::Section{std::move(name), h.Hex(), h.Count()};
}

void sortSections(std::vector<inv::Section>& s) {
  std::stable_sort(s.begin(), s.end(), [](const inv::Section& a, const inv::Section& b) { return a.Name < b.Name; });
}

// The powers of the names read(), or the unread name when they cannot be
// read; a fault in the tables counts as unreadable.
template <class Read>
void importsInto(binaryFacts& out, const char* unread, Read&& read) {
  try {
    auto names = read();
    if (names) {
      out.powers = capsForImports(*names);
      return;
    }
  } catch (const std::exception&) {
  }
  out.unread.push_back(unread);
}

std::string cutAt(std::string n, char c) {
  const size_t i = n.find(c);
  if (i != std::string::npos && i > 0) n.resize(i);
  return n;
}

binaryFacts readPE(const platform::ReaderAt& reader) {
  binaryFacts out;
  if (!pe::looksLikePE(reader)) return out;
  pe::File f;
  try {
    auto got = pe::Read(reader);
    if (!got) return out;
    f = std::move(*got);
  } catch (const std::exception&) {
    return out;
  }
  binary::Source src(reader);
  for (const auto& s : f.sections)
    out.sections.push_back(hashSection(s.name, [&](const binary::Sink& sink) { pe::RawData(src, s, sink); }));
  importsInto(out, "pe:imports", [&] {
    auto names = pe::ImportedFunctions(src, f);
    if (names) {
      for (auto& d : pe::DelayImports(src, f)) names->push_back(d.function + ":" + d.library);
    }
    return names;
  });
  sortSections(out.sections);
  out.compiled = true;
  return out;
}

binaryFacts readELF(const platform::ReaderAt& reader) {
  binaryFacts out;
  if (!elf::hasMagic(reader)) return out;
  elf::File f;
  try {
    auto got = elf::Read(reader);
    if (!got) return out;
    f = std::move(*got);
  } catch (const std::exception&) {
    return out;
  }
  binary::Source src(reader);
  for (const auto& s : f.sections) {
    if (s.type == elf::kSectionNoBits) continue;
    out.sections.push_back(hashSection(s.name, [&](const binary::Sink& sink) {
      try {
        elf::Content(src, f, s, sink);
      } catch (const std::exception&) {
        // The bytes handed over before the fault are kept.
      }
    }));
  }
  importsInto(out, "elf:imports", [&] { return elf::ImportedSymbols(src, f); });
  sortSections(out.sections);
  out.compiled = true;
  out.stoppedPartWay = src.StoppedPartWay();
  return out;
}

// One thin image: its sections named "segment,section" in load-command
// order, and the powers of its undefined symbols.
binaryFacts machoParts(binary::Source& src, const binary::macho::Image& im) {
  binaryFacts out;
  for (const auto& s : im.sections) {
    out.sections.push_back(hashSection(
        s.seg + "," + s.name, [&](const binary::Sink& sink) { binary::macho::SectionBytes(src, im, s, sink); }));
  }
  importsInto(out, "macho:imports", [&] { return binary::macho::ImportedNames(src, im); });
  sortSections(out.sections);
  out.compiled = true;
  return out;
}

binaryFacts readMachO(const platform::ReaderAt& reader, std::string_view head) {
  binaryFacts out;
  if (!binary::macho::hasMagic(head)) return out;
  binary::Source src(reader);
  try {
    if (auto thin = binary::macho::ReadThin(src, 0, src.Size())) return machoParts(src, *thin);
  } catch (const std::exception&) {
  }
  std::vector<binary::macho::Slice> slices;
  try {
    auto fat = binary::macho::ReadFat(src);
    if (!fat) return out;
    slices = std::move(*fat);
  } catch (const std::exception&) {
    return out;
  }
  std::map<std::string, bool> seen;
  for (const auto& slice : slices) {
    binaryFacts part = machoParts(src, slice.image);
    out.unread.insert(out.unread.end(), part.unread.begin(), part.unread.end());
    const std::string cpu = binary::macho::CpuName(slice.cpu);
    for (auto& s : part.sections) {
      if (!seen.emplace(cpu + "|" + s.Name, true).second) continue;
      s.Name = cpu + "," + s.Name;
      out.sections.push_back(std::move(s));
    }
    out.powers = detect::mergeCaps(out.powers, part.powers);
  }
  if (out.sections.empty() && out.powers.empty()) return {};
  sortSections(out.sections);
  out.compiled = true;
  return out;
}

// Whether an import key matches one text of the import table: a text
// ending in NUL is the whole name, any other a prefix of it.
bool importMatches(std::string_view key, std::string_view text) {
  if (text.ends_with('\0')) return key == text.substr(0, text.size() - 1);
  return key.starts_with(text);
}

}  // namespace

std::string importKey(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  n = cutAt(std::move(n), ':');
  if (n.starts_with('_')) n.erase(0, 1);
  return cutAt(std::move(n), '@');
}

std::vector<std::string> capsForImports(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(importKey(n));
  return binary::rowsMatched(keys, detect::importSymbols(), &detect::importRow::symbols, importMatches);
}

binaryFacts ReadBinary(const platform::ReaderAt& reader, int64_t size) {
  std::string head(kHead, '\0');
  auto got = reader.ReadAt(head.data(), head.size(), 0);
  if (!got) return {};
  head.resize(*got);
  if (binaryFacts pe = readPE(reader); pe.compiled) {
    binary::managedFacts managed = binary::ReadManaged(reader, size);
    if (managed.ok) pe.powers = detect::mergeCaps(pe.powers, managed.powers);
    return pe;
  }
  if (binaryFacts elf = readELF(reader); elf.compiled) return elf;
  if (binaryFacts macho = readMachO(reader, head); macho.compiled) return macho;
  // Managed files are binary from their first byte; a script that happens
  // to hold "BSJB" and a table after it is not taken for an assembly.
  if (inv::IsText(head)) return {};
  binary::managedFacts managed = binary::ReadManaged(reader, size);
  if (!managed.ok) return {};
  binaryFacts out;
  out.sections = std::move(managed.sections);
  out.powers = std::move(managed.powers);
  out.compiled = true;
  return out;
}

namespace {

calledFacts calledFrom(const std::optional<NameCounts>& counts) {
  calledFacts out;
  if (!counts) return out;
  for (const auto& [name, n] : *counts) {
    for (const auto& power : capsForImports({name})) out.counts[power] += n;
  }
  out.ok = !out.counts.empty();
  return out;
}

lookedUpFacts lookedUpFrom(const std::optional<std::vector<std::string>>& names) {
  lookedUpFacts out;
  if (!names || names->empty()) return out;
  out.powers = capsForImports(*names);
  out.ok = !out.powers.empty();
  return out;
}

// Only the call sites of names that carry a power are counted: the others
// would add nothing to the powers' counts. A name carries one when a row's
// text matches its key, as capsForImports matches them; the texts are
// kept by their first byte, as a large program imports thousands of names.
bool carriesPower(std::string_view name) {
  static const auto byFirst = [] {
    std::array<std::vector<std::string>, 257> t;  // the last: empty prefixes
    for (const auto& row : detect::importSymbols())
      for (const auto& m : row.symbols) t[m.empty() ? 256 : static_cast<uint8_t>(m[0])].push_back(m);
    return t;
  }();
  if (!byFirst[256].empty()) return true;
  const std::string key = importKey(name);
  if (key.empty()) return false;
  for (const auto& m : byFirst[static_cast<uint8_t>(key[0])])
    if (importMatches(key, m)) return true;
  return false;
}

}  // namespace

calledFacts CalledPowers(const platform::ReaderAt& reader, int64_t) {
  return calledFrom(CallCounts(reader, carriesPower));
}

lookedUpFacts LookedUpPowers(const platform::ReaderAt& reader, int64_t) {
  return lookedUpFrom(LookedUpNames(reader));
}

codeFacts CodePowers(const platform::ReaderAt& reader, int64_t) {
  codeNames names = CountsAndLookups(reader, carriesPower);
  return {calledFrom(names.counts), lookedUpFrom(names.lookedUp)};
}

bool isELF(const platform::ReaderAt& reader) { return elf::hasMagic(reader); }

// ReadBinary's order: PE (looksLikePE needs "MZ" first), ELF, Mach-O by
// its magic, then managed code only past a head that is not text; and
// HiddenCode looks only at ELF and PE. A wider test here costs nothing.
bool MayHoldCode(std::string_view head) {
  head = head.substr(0, kHead);
  return head.starts_with("MZ") || head.starts_with("\x7f" "ELF") || macho::hasMagic(head) || !inv::IsText(head);
}

std::unordered_map<std::string, std::vector<std::string>> SectionChanges(const inv::Inventory& cur, const inv::Inventory& prev) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  auto [curRoot, prevRoot] = inv::RootPair(cur, prev);
  std::unordered_map<std::string, const inv::Entry*> before;
  for (const auto& e : prev.Entries)
    if (!e.Sections.empty()) before[inv::CompareKey(prevRoot, e)] = &e;
  for (const auto& e : cur.Entries) {
    if (e.Sections.empty()) continue;
    auto it = before.find(inv::CompareKey(curRoot, e));
    if (it == before.end()) continue;
    // Sections are rebuilt as they are read, so the old digests are kept
    // by name (the last of a repeated name, as a lookup would find it).
    std::unordered_map<std::string, std::string> old;
    for (const inv::Section s : it->second->Sections) old.insert_or_assign(s.Name, s.SHA256);
    std::vector<std::string> changed;
    for (const inv::Section s : e.Sections) {
      auto o = old.find(s.Name);
      if (o == old.end()) {
        changed.push_back(s.Name + " (new)");
      } else if (o->second != s.SHA256) {
        changed.push_back(s.Name);
      }
    }
    if (!changed.empty()) out.insert_or_assign(inv::EntryID(e), std::move(changed));
  }
  return out;
}

}  // namespace binary

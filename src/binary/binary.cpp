#include "binary/binary.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>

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
#include "platform/digest.h"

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

// One ELF section hashed from the bytes the reader hands over; the bytes
// handed over before a fault are kept.
inv::Section hashElfSection(binary::Source& src, const elf::File& f, const elf::SectionHeader& s) {
  return hashSection(s.name, [&](const binary::Sink& sink) {
    try {
      elf::Content(src, f, s, sink);
    } catch (const std::exception&) {
    }
  });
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
    out.sections.push_back(hashElfSection(src, f, s));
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

int importKeyFirst(std::string_view name) {
  auto lower = [](char c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (name.empty()) return -1;
  // A cut at ":" or "@" keeps the first byte; only the leading "_" moves
  // it on, and a ":" right after that one leaves nothing.
  if (name[0] != '_') return lower(name[0]);
  if (name.size() < 2 || name[1] == ':') return -1;
  return lower(name[1]);
}

namespace {

// The texts of the import table's rows by their first byte; the last,
// the empty prefixes.
const std::array<std::vector<std::string>, 257>& textsByFirst() {
  static const auto byFirst = [] {
    std::array<std::vector<std::string>, 257> t;
    for (const auto& row : detect::importSymbols())
      for (const auto& m : row.symbols) t[m.empty() ? 256 : static_cast<uint8_t>(m[0])].push_back(m);
    return t;
  }();
  return byFirst;
}

}  // namespace

std::vector<std::string> capsForImports(const std::vector<std::string>& names) {
  const auto& byFirst = textsByFirst();
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) {
    // A key (not empty) matches only texts that begin with its first byte,
    // or an empty prefix: without one, it is passed over.
    const int first = importKeyFirst(n);
    if (first >= 0 && byFirst[256].empty() && byFirst[static_cast<size_t>(first)].empty()) continue;
    keys.push_back(importKey(n));
  }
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
  const auto& byFirst = textsByFirst();
  if (!byFirst[256].empty()) return true;
  const int first = importKeyFirst(name);
  if (first < 0 || byFirst[static_cast<size_t>(first)].empty()) return false;
  const std::string key = importKey(name);
  for (const auto& m : byFirst[static_cast<size_t>(first)])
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

namespace {

// Stored sections hashed at once on the way: a real file lays its
// sections side by side, so more than this lying over one another is no
// file worth the contexts; it is read as before.
constexpr size_t kOpenSections = 16;

// A section whose content is read apart, through its decompressor.
bool readApart(const elf::SectionHeader& s) {
  return (s.flags & elf::kFlagCompressed) || s.name.starts_with(".zdebug");
}

uint64_t mixed(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
  h ^= h >> 31;
  return h * 0xBF58476D1CE4E5B9u;
}

// The part of [begin, begin+n) that lies before size.
std::pair<uint64_t, uint64_t> stored(uint64_t begin, uint64_t n, uint64_t size) {
  if (begin >= size) return {size, size};
  return {begin, begin + std::min(n, size - begin)};
}

}  // namespace

struct FoldedRead::plan {
  elf::File f;
  uint64_t size = 0;
  // A stored section hashed on the way: its index and the bytes it holds.
  struct span {
    size_t index;
    uint64_t begin, end;
  };
  std::vector<span> hashed;  // by begin
  // The code sections by offset, when their walk is on the way.
  std::vector<size_t> code;
  bool walk = false;
};

FoldedRead::FoldedRead(const platform::ReaderAt& reader) : reader_(&reader) {}

std::optional<FoldedRead> FoldedRead::Plan(const platform::ReaderAt& reader) {
  if (!elf::hasMagic(reader) || reader.Size() <= 0) return std::nullopt;
  auto p = std::make_shared<plan>();
  try {
    auto got = elf::Read(reader);
    if (!got) return std::nullopt;
    p->f = std::move(*got);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const elf::File& f = p->f;
  p->size = static_cast<uint64_t>(reader.Size());
  // ReadBinary's reads of the sections stay within the file's size, so
  // its budget cuts none of them, nor the import tables read after: the
  // same bytes then hash the same whether read there or on the way.
  uint64_t charged = 0;
  uint64_t layout = mixed(0, p->size);
  for (size_t i = 0; i < f.sections.size(); ++i) {
    const auto& s = f.sections[i];
    for (uint64_t v : {uint64_t{s.type}, s.flags, s.offset, s.size, s.addr, uint64_t{std::hash<std::string>()(s.name)}})
      layout = mixed(layout, v);
    if (s.type == elf::kSectionNoBits) continue;
    const auto [begin, end] = stored(s.offset, s.size, p->size);
    constexpr uint64_t kHeaderRead = 24;  // a compressed section's header
    charged += end - begin + (readApart(s) ? kHeaderRead : 0);
    if (charged > p->size) return std::nullopt;
    if (!readApart(s)) p->hashed.push_back({i, begin, end});
  }
  std::stable_sort(p->hashed.begin(), p->hashed.end(),
                   [](const plan::span& a, const plan::span& b) { return a.begin < b.begin; });
  std::vector<uint64_t> ends;  // of the sections open at a place, as a heap
  for (const auto& sp : p->hashed) {
    if (sp.begin == sp.end) continue;
    while (!ends.empty() && ends.front() <= sp.begin) {
      std::pop_heap(ends.begin(), ends.end(), std::greater<>());
      ends.pop_back();
    }
    ends.push_back(sp.end);
    std::push_heap(ends.begin(), ends.end(), std::greater<>());
    if (ends.size() > kOpenSections) return std::nullopt;
  }
  // The code is walked on the way where its sections follow one another.
  if (ElfCodeJoins(f)) {
    p->code = ElfCodeSections(f);
    auto beginOf = [&](size_t i) { return stored(f.sections[i].offset, f.sections[i].size, p->size); };
    std::stable_sort(p->code.begin(), p->code.end(), [&](size_t a, size_t b) { return beginOf(a).first < beginOf(b).first; });
    p->walk = true;
    uint64_t reached = 0;
    for (size_t i : p->code) {
      const auto [begin, end] = beginOf(i);
      if (begin < reached) p->walk = false;
      reached = std::max(reached, end);
    }
  }
  FoldedRead out(reader);
  out.plan_ = std::move(p);
  out.layout_ = layout;
  return out;
}

// The shortest stretch of a section hashed beside the file's digest.
constexpr size_t kPairedFrom = 1024;

bool FoldedRead::Run(OnePass& pass) {
  const plan& p = *plan_;
  const elf::File& f = p.f;
  std::vector<std::optional<inv::Section>> digests(f.sections.size());
  struct open {
    const plan::span* span;
    platform::Hasher h;
  };
  std::vector<open> opened;
  size_t next = 0;
  uint64_t lastAt = 0;
  std::string_view last;  // the piece read last
  auto take = [&](uint64_t off, std::string_view b, platform::Hasher* digest) {
    last = b;
    lastAt = off;
    const uint64_t stop = off + b.size();
    for (; next < p.hashed.size() && p.hashed[next].begin < stop; ++next) opened.push_back({&p.hashed[next], platform::Hasher()});
    // The file's digest takes the piece front to back beside the sections'
    // bytes, which are the same bytes: any split of it hashes the same. A
    // short stretch of a section is hashed alone: beside it the file's
    // digest would go in many short updates.
    // The sections still open past the piece move up in place: a piece
    // may close hundreds.
    size_t paired = 0, still = 0;
    for (size_t i = 0; i < opened.size(); ++i) {
      open& o = opened[i];
      const uint64_t from = std::max(o.span->begin, off), to = std::min(o.span->end, stop);
      if (from < to) {
        const std::string_view mine = b.substr(from - off, to - from);
        if (digest && mine.size() >= kPairedFrom) {
          const std::string_view file = b.substr(paired, std::min(mine.size(), b.size() - paired));
          platform::Hasher::UpdateBoth(*digest, file, o.h, mine);
          paired += file.size();
        } else {
          o.h.Update(mine);
        }
      }
      if (o.span->end > stop) {
        if (still != i) opened[still] = std::move(o);
        ++still;
        continue;
      }
      const auto& s = f.sections[o.span->index];
      digests[o.span->index] =
          inv::Section{s.name, o.h.FinishHex(), static_cast<int64_t>(o.span->end - o.span->begin)};
    }
    opened.erase(opened.begin() + static_cast<std::ptrdiff_t>(still), opened.end());
    if (digest) digest->Update(b.substr(paired));
  };

  bool broken = false;
  // The imports as the walk's read of the tables found them: what a read
  // of them apart would find.
  std::optional<std::vector<std::string>> imports;
  if (p.walk) {
    Source src(*reader_);
    // Each code section is handed over from the pieces as the read goes
    // on; its start may lie in the piece the last one ended in.
    SectionFeed feedOf = [&](const elf::SectionHeader& s) -> CodeFeed {
      return [&](const CodeSink& sink) {
        src.Charge(s.offset, s.size);
        const auto [begin, end] = stored(s.offset, s.size, p.size);
        auto give = [&, begin, end](uint64_t off, std::string_view b) {
          const uint64_t from = std::max(begin, off), to = std::min(end, off + b.size());
          if (from < to) sink(b.substr(from - off, to - from));
        };
        give(lastAt, last);
        if (broken || end <= lastAt + last.size()) return;
        broken = !pass.ReadTo(end, [&](uint64_t off, std::string_view b, platform::Hasher* digest) {
          take(off, b, digest);
          give(off, b);
        });
      };
    };
    codeNames names = ElfCodeNames(src, f, carriesPower, p.code, feedOf);
    if (broken) return false;
    imports = std::move(names.imports);
    // A cut read asks the two apart, as CodePowers does.
    Code = src.Cut() ? CodePowers(*reader_, static_cast<int64_t>(p.size))
                     : codeFacts{calledFrom(names.counts), lookedUpFrom(names.lookedUp)};
  }
  if (!pass.ReadTo(p.size, take)) return false;
  if (!opened.empty()) return false;

  Source apart(*reader_);
  binaryFacts out;
  for (size_t i = 0; i < f.sections.size(); ++i) {
    const auto& s = f.sections[i];
    if (s.type == elf::kSectionNoBits) continue;
    if (digests[i]) {
      out.sections.push_back(std::move(*digests[i]));
      continue;
    }
    out.sections.push_back(hashElfSection(apart, f, s));
  }
  importsInto(out, "elf:imports", [&]() -> platform::Result<std::vector<std::string>> {
    if (imports) return std::move(*imports);
    return elf::ImportedSymbols(apart, f);
  });
  sortSections(out.sections);
  out.compiled = true;
  out.stoppedPartWay = apart.StoppedPartWay();
  Bin = std::move(out);
  return true;
}

bool isELF(const platform::ReaderAt& reader) { return elf::hasMagic(reader); }

// ReadBinary's order: PE (looksLikePE needs "MZ" first), ELF, Mach-O by
// its magic, then managed code only past a head that is not text; and
// HiddenCode looks only at ELF and PE. A wider test here costs nothing.
bool MayHoldCode(std::string_view head, bool text) {
  head = head.substr(0, kHead);
  return head.starts_with("MZ") || head.starts_with("\x7f" "ELF") || macho::hasMagic(head) || !text;
}

bool MayHoldCode(std::string_view head) { return MayHoldCode(head, inv::IsText(head.substr(0, kHead))); }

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

/*
 * Parses the headers of a PE file and lists the functions it imports, both at load time and by
 * delayed loading. Read checks the header chain in file order, each offset coming from the part
 * before it, and fills a File. The import functions then take that File with a Source and resolve
 * relative addresses through the section headers, loading section data on first use. Read and
 * ImportedFunctions report malformed input as an error, while DelayImports skips what it cannot
 * resolve and returns the rest.
 */
#include "binary/pe.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/cursor.h"

namespace binary::pe {

namespace {

using platform::Fail;
using platform::Result;

// Limits looksLikePE alone; Read accepts any header offset that lies inside the file.
constexpr uint32_t kMaxHeaderOffset = 1u << 20;
constexpr uint64_t kSymbolSize = 18, kRelocSize = 10, kSectionSize = 40, kDirSize = 8;
constexpr uint16_t kMagic32 = 0x10b, kMagic64 = 0x20b;
// Bytes of the optional header before its data directories, for the 32-bit and 64-bit layouts.
constexpr uint16_t kFixed32 = 96, kFixed64 = 112;
// A COFF string table read to resolve long section names, at most.
constexpr uint64_t kMaxStringTable = 16u << 20;
// A long section name lying beyond the held part of the string table is cut to this many bytes.
constexpr uint64_t kLongestName = 4096;

// The range is checked against the file size before the buffer is allocated, so a huge length
// field cannot cause a huge allocation. Short reads are continued, and a read of nothing counts as
// the end of the file.
Result<std::string> readExact(const platform::ReaderAt& r, uint64_t off, uint64_t n) {
  const int64_t size = r.Size();
  if (size < 0 || off > static_cast<uint64_t>(size) || n > static_cast<uint64_t>(size) - off)
    return Fail("pe: unexpected end of file");
  std::string buf(static_cast<size_t>(n), '\0');
  size_t got = 0;
  while (got < n) {
    auto k = r.ReadAt(buf.data() + got, static_cast<size_t>(n) - got, static_cast<int64_t>(off + got));
    if (!k) return std::unexpected(k.error());
    if (*k == 0) return Fail("pe: unexpected end of file");
    got += *k;
  }
  return buf;
}

// Compares by subtraction, because off + n could wrap around and appear to fit.
bool fits(uint64_t size, uint64_t off, uint64_t n) { return off <= size && n <= size - off; }

}  // namespace

// A quick test of two small reads that parses nothing further, so a file that passes can still be
// refused by Read.
bool looksLikePE(const platform::ReaderAt& r) {
  char head[64];
  auto got = r.ReadAt(head, sizeof head, 0);
  if (!got || *got != sizeof head || head[0] != 'M' || head[1] != 'Z') return false;
  const uint32_t off = platform::LoadU32LE(std::string_view(head, sizeof head), 60);
  if (off < 1 || off > kMaxHeaderOffset) return false;
  char sig[4];
  auto s = r.ReadAt(sig, 4, off);
  return s && *s == 4 && std::memcmp(sig, "PE\0\0", 4) == 0;
}

Result<File> Read(const platform::ReaderAt& r) {
  const int64_t rawSize = r.Size();
  if (rawSize < 0) return Fail("pe: unreadable size");
  const uint64_t size = static_cast<uint64_t>(rawSize);
  try {
    auto dos = readExact(r, 0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return Fail("pe: not a PE file");
    File f;
    f.peOffset = platform::LoadU32LE(*dos, 60);
    auto sig = readExact(r, f.peOffset, 4);
    if (!sig || std::memcmp(sig->data(), "PE\0\0", 4) != 0) return Fail("pe: invalid PE COFF file signature");
    const uint64_t coff = uint64_t{f.peOffset} + 4;
    auto fh = readExact(r, coff, 20);
    if (!fh) return Fail("pe: COFF file header is cut short");
    f.machine = platform::LoadU16LE(*fh, 0);
    f.numberOfSections = platform::LoadU16LE(*fh, 2);
    f.pointerToSymbolTable = platform::LoadU32LE(*fh, 8);
    f.numberOfSymbols = platform::LoadU32LE(*fh, 12);
    f.sizeOfOptionalHeader = platform::LoadU16LE(*fh, 16);
    f.characteristics = platform::LoadU16LE(*fh, 18);

    std::string strings;  // the COFF string table, its length field included
    // The table's full size as the file states it, while strings may hold just its first part.
    // Offsets are checked against this one.
    uint64_t stringsSize = 0, stringsAt = 0;
    if (f.pointerToSymbolTable != 0) {
      const uint64_t symbols = uint64_t{f.numberOfSymbols} * kSymbolSize;
      if (!fits(size, f.pointerToSymbolTable, symbols)) return Fail("pe: symbol table runs past the end of the file");
      const uint64_t at = uint64_t{f.pointerToSymbolTable} + symbols;
      stringsAt = at;
      auto len = readExact(r, at, 4);
      if (!len) return Fail("pe: string table length cannot be read");
      stringsSize = platform::LoadU32LE(*len, 0);
      // The length counts its own four bytes, so 4 or less means a table without text.
      if (stringsSize > 4 && !fits(size, at + 4, stringsSize - 4)) return Fail("pe: string table runs past the end of the file");
      if (stringsSize > 4) {
        auto body = readExact(r, at + 4, std::min(stringsSize - 4, kMaxStringTable));
        if (!body) return Fail("pe: string table cannot be read");
        // Four NULs take the place of the length field, so that an offset from a section name,
        // which counts from the start of the table, indexes strings directly.
        strings = std::string(4, '\0') + *body;
      }
    }

    const uint64_t opt = coff + 20;
    if (f.sizeOfOptionalHeader > 0) {
      if (f.sizeOfOptionalHeader < 2) return Fail("pe: optional header is shorter than its magic");
      auto oh = readExact(r, opt, f.sizeOfOptionalHeader);
      if (!oh) return Fail("pe: optional header is cut short");
      const uint16_t magic = platform::LoadU16LE(*oh, 0);
      uint16_t fixed;
      uint32_t dirs;
      if (magic == kMagic32) {
        fixed = kFixed32;
        if (f.sizeOfOptionalHeader < fixed) return Fail("pe: optional header is shorter than its fixed part");
        f.imageBase = platform::LoadU32LE(*oh, 28);
        dirs = platform::LoadU32LE(*oh, 92);
      } else if (magic == kMagic64) {
        fixed = kFixed64;
        f.pe32plus = true;
        if (f.sizeOfOptionalHeader < fixed) return Fail("pe: optional header is shorter than its fixed part");
        f.imageBase = platform::LoadU64LE(*oh, 24);
        dirs = platform::LoadU32LE(*oh, 108);
      } else {
        return Fail("pe: optional header has an unexpected magic");
      }
      // The directories must fill the header exactly: 240 - 112 = 128 = 16 * 8 passes for the
      // 64-bit layout. This also bounds the loop below, since the header size is a 16-bit number.
      if (uint64_t{f.sizeOfOptionalHeader} - fixed != uint64_t{dirs} * kDirSize)
        return Fail("pe: data directories do not fill the optional header");
      for (uint32_t i = 0; i < dirs; ++i)
        f.directories.push_back({platform::LoadU32LE(*oh, fixed + i * kDirSize),
                                 platform::LoadU32LE(*oh, fixed + i * kDirSize + 4)});
      f.hasOptionalHeader = true;
    }

    // The section table follows the optional header by its stated size, so this holds for a file
    // with no optional header too.
    const uint64_t secAt = opt + f.sizeOfOptionalHeader;
    auto table = readExact(r, secAt, uint64_t{f.numberOfSections} * kSectionSize);
    if (!table) return Fail("pe: section table runs past the end of the file");
    for (uint32_t i = 0; i < f.numberOfSections; ++i) {
      const uint64_t o = uint64_t{i} * kSectionSize;
      SectionHeader s;
      std::string_view raw = std::string_view(*table).substr(o, 8);
      // A name that fills all eight bytes has no NUL, and then the whole field is taken.
      s.name = std::string(raw.substr(0, raw.find('\0')));
      s.virtualSize = platform::LoadU32LE(*table, o + 8);
      s.virtualAddress = platform::LoadU32LE(*table, o + 12);
      s.sizeOfRawData = platform::LoadU32LE(*table, o + 16);
      s.pointerToRawData = platform::LoadU32LE(*table, o + 20);
      s.pointerToRelocations = platform::LoadU32LE(*table, o + 24);
      s.numberOfRelocations = platform::LoadU16LE(*table, o + 32);
      s.characteristics = platform::LoadU32LE(*table, o + 36);
      // "/4" means the text at offset 4 of the string table, the first place after the length. A
      // lone "/" is kept as an ordinary name.
      if (s.name.size() > 1 && s.name[0] == '/') {
        uint64_t at = 0;
        auto [p, ec] = std::from_chars(s.name.data() + 1, s.name.data() + s.name.size(), at);
        // All that follows the slash must be digits, so "/12a" fails. Without a symbol table
        // stringsSize is 0 and every such offset is refused.
        if (ec != std::errc() || p != s.name.data() + s.name.size() || at < 4 || at >= stringsSize)
          return Fail("pe: section name points outside the string table");
        if (at < strings.size()) {
          size_t end = strings.find('\0', at);
          s.name = strings.substr(at, end == std::string::npos ? std::string::npos : end - at);
        } else {
          // Past the part of a huge string table held in memory.
          auto far = readExact(r, stringsAt + at, std::min<uint64_t>(kLongestName, stringsSize - at));
          if (!far) return Fail("pe: string table cannot be read");
          s.name = far->substr(0, far->find('\0'));
        }
      }
      if (s.numberOfRelocations > 0 &&
          !fits(size, s.pointerToRelocations, uint64_t{s.numberOfRelocations} * kRelocSize))
        return Fail("pe: section relocations run past the end of the file");
      f.sections.push_back(std::move(s));
    }
    return f;
  } catch (const platform::ParserFault& e) {
    // Turns a fault thrown during parsing into the same kind of error as the explicit checks, so
    // callers have one way of failure to handle.
    return Fail(std::string("pe: ") + e.what());
  }
}

}  // namespace binary::pe

namespace binary::pe {

namespace {

// Positions in the directory array. A file may have fewer entries, so the array's size is tested
// before either is used.
constexpr size_t kImportDirectory = 1, kDelayDirectory = 13;
constexpr uint64_t kDescriptorSize = 20, kDelayDescriptorSize = 32;
// An imported name read at most (a longer one is cut).
constexpr uint64_t kLongestImportName = 256;

// The raw data of the sections an import walk touches, each read once.
class sectionCache {
 public:
  // Holds references, so the source and the file must outlive the cache. The vector gets its full
  // size here and never grows, and each entry is filled once, so views handed out by data() stay
  // valid as long as the cache does.
  sectionCache(binary::Source& src, const File& f) : src_(src), f_(f), data_(f.sections.size()) {}
  // The index of the first section whose virtual range holds rva.
  std::optional<size_t> holding(uint32_t rva) const {
    for (size_t i = 0; i < f_.sections.size(); ++i) {
      const auto& s = f_.sections[i];
      if (s.pointerToRawData == 0) continue;
      // The order of the tests keeps the subtraction from wrapping. The range is the virtual one,
      // which can be longer than the raw data, so a section found here may still have no byte at
      // rva and callers must check the offset against the data.
      if (s.virtualAddress <= rva && rva - s.virtualAddress < s.virtualSize) return i;
    }
    return std::nullopt;
  }
  std::string_view data(size_t i) {
    if (!data_[i]) data_[i] = Data(src_, f_.sections[i]);
    return *data_[i];
  }

 private:
  binary::Source& src_;
  const File& f_;
  std::vector<std::optional<std::string>> data_;
};

// The NUL-ended text at start of d, or "" when start lies outside it.
std::string textAt(std::string_view d, uint64_t start) {
  // Also catches offsets that wrapped below zero in a caller's subtraction, as they come out huge.
  if (start >= d.size()) return {};
  const size_t end = d.find('\0', start);
  return std::string(d.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace

uint64_t RawData(binary::Source& src, const SectionHeader& s, const binary::Sink& sink) {
  return src.Stream(s.pointerToRawData, s.sizeOfRawData, [&](std::string_view d) {
    sink(d);
    return true;
  });
}

std::string Data(binary::Source& src, const SectionHeader& s) { return src.Read(s.pointerToRawData, s.sizeOfRawData); }

// The first of several sections with the same name wins. The pointer leads into f.sections and is
// valid while that vector is unchanged.
const SectionHeader* SectionNamed(const File& f, std::string_view name) {
  for (const auto& s : f.sections)
    if (s.name == name) return &s;
  return nullptr;
}

platform::Result<std::vector<std::string>> ImportedFunctions(binary::Source& src, const File& f) {
  std::vector<std::string> out;
  // A file without an import directory gives an empty list, not an error.
  if (!f.hasOptionalHeader || f.directories.size() <= kImportDirectory) return out;
  const uint32_t dirRVA = f.directories[kImportDirectory].address;
  sectionCache cache(src, f);
  auto home = cache.holding(dirRVA);
  if (!home) return out;
  const uint32_t homeVA = f.sections[*home].virtualAddress;
  // The descriptors, lookup tables and names are all read from this one section, and addresses
  // become offsets by subtracting homeVA.
  const std::string_view names = cache.data(*home);
  if (dirRVA - homeVA >= names.size()) return Fail("pe: import directory lies outside its section's data");

  struct descriptor {
    uint32_t lookup, name;
  };
  std::vector<descriptor> descriptors;
  for (uint64_t o = dirRVA - homeVA; o + kDescriptorSize <= names.size(); o += kDescriptorSize) {
    const uint32_t lookup = platform::LoadU32LE(names, o);
    // The list has no stored count: it ends at a zero lookup field or where fewer than 20 bytes
    // remain.
    if (lookup == 0) break;
    descriptors.push_back({lookup, platform::LoadU32LE(names, o + 12)});
  }

  const uint64_t width = f.pe32plus ? 8 : 4;
  // The top bit of an entry marks an import by number, which has no name to list.
  const uint64_t ordinal = f.pe32plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
  uint64_t thunks = 0;
  for (const auto& d : descriptors) {
    // A name address below homeVA wraps to a huge offset, for which textAt gives "", so the
    // functions are still listed with an empty library name.
    const std::string dll = textAt(names, uint64_t{d.name} - homeVA);
    // Unlike a bad name, a bad table address fails the whole call and drops the names gathered so
    // far.
    if (d.lookup < homeVA || d.lookup - homeVA >= names.size())
      return Fail("pe: import lookup table lies outside its section's data");
    for (uint64_t o = d.lookup - homeVA; o + width <= names.size(); o += width) {
      const uint64_t va = width == 8 ? platform::LoadU64LE(names, o) : platform::LoadU32LE(names, o);
      if (va == 0) break;
      // Counts the entries of all libraries together, those by number included, and at the limit
      // returns what has been collected.
      if (++thunks > kMaxImports) return out;
      if (va & ordinal) continue;
      // The 2 skips the hint number before the name. With homeVA 0x2000, an entry of 0x2100 reads
      // its name at offset 0x102.
      out.push_back(textAt(names, uint64_t{static_cast<uint32_t>(va)} + 2 - homeVA) + ":" + dll);
    }
  }
  return out;
}

std::vector<DelayImport> DelayImports(binary::Source& src, const File& f) {
  std::vector<DelayImport> out;
  if (!f.hasOptionalHeader || f.directories.size() <= kDelayDirectory) return out;
  const DataDirectory dir = f.directories[kDelayDirectory];
  if (dir.size == 0) return out;
  sectionCache cache(src, f);
  // Up to n bytes of section data at a relative address.
  auto at = [&cache, &f](uint64_t rva, uint64_t n) -> std::string_view {
    // Callers pass UINT64_MAX for an address that could not be converted; it ends here as an empty
    // view.
    if (rva > UINT32_MAX) return {};
    auto home = cache.holding(static_cast<uint32_t>(rva));
    if (!home) return {};
    const std::string_view d = cache.data(*home);
    const uint64_t off = rva - f.sections[*home].virtualAddress;
    if (off >= d.size()) return {};
    // Cut to what the section holds, so callers must look at the length they got. The view points
    // into the cache.
    return d.substr(static_cast<size_t>(off), static_cast<size_t>(std::min<uint64_t>(n, d.size() - off)));
  };
  auto text = [&at](uint64_t rva) { return textAt(at(rva, kLongestImportName), 0); };
  const std::string_view table = at(dir.address, dir.size);
  const uint64_t width = f.pe32plus ? 8 : 4;
  const uint64_t ordinal = f.pe32plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
  uint64_t thunks = 0;
  for (uint64_t o = 0; o + kDelayDescriptorSize <= table.size(); o += kDelayDescriptorSize) {
    const uint32_t attributes = platform::LoadU32LE(table, o), dllName = platform::LoadU32LE(table, o + 4);
    const uint32_t iat = platform::LoadU32LE(table, o + 12), names = platform::LoadU32LE(table, o + 16);
    // Ends only when all three fields are zero, so an entry missing one or two of them is still
    // looked at.
    if (dllName == 0 && iat == 0 && names == 0) break;
    // Bit 0 set: the fields are relative addresses; clear (the first
    // linkers that wrote the table): virtual addresses.
    const uint64_t base = (attributes & 1) ? 0 : f.imageBase;
    // With an image base of 0x400000, 0x405000 becomes 0x5000, while 0x1000 lies below the base
    // and becomes UINT64_MAX. With base 0 the value passes unchanged.
    auto rva = [base](uint64_t v) { return v >= base ? v - base : UINT64_MAX; };
    const std::string dll = text(rva(dllName));
    // Asks for no more than the import limit can use, since the length of the list is not known
    // beforehand.
    const std::string_view list = at(rva(names), kMaxImports * width);
    for (uint64_t k = 0; (k + 1) * width <= list.size(); ++k) {
      const uint64_t v = width == 8 ? platform::LoadU64LE(list, k * width) : platform::LoadU32LE(list, k * width);
      if (v == 0) break;
      if (++thunks > kMaxImports) return out;
      if (v & ordinal) continue;
      // When the fields are virtual addresses the entry is one as well and is converted like them;
      // otherwise its low 32 bits are the relative address.
      const uint64_t hint = rva(base ? v : uint64_t{static_cast<uint32_t>(v)});
      // The marker is tested before 2 is added for the hint, because UINT64_MAX + 2 would wrap to
      // 1.
      std::string function = hint == UINT64_MAX ? std::string() : text(hint + 2);
      if (function.empty() || rva(iat) == UINT64_MAX) continue;
      // Name entry k belongs to address slot k: with the address table at 0x3000 and 8-byte
      // entries, entry 2 has slot 0x3010. Skipped entries still advance k, which keeps the two
      // lists in step.
      out.push_back({rva(iat) + k * width, std::move(function), dll});
    }
  }
  return out;
}

}  // namespace binary::pe

/*
 * Reads an ELF file's header, section table and section names into a File, then answers questions
 * from it: section contents, symbols, imports and dynamic entries. Read comes first, because the
 * later functions take the File it fills and use its class and byte order to pick field offsets.
 * Section bytes go through Content, which inflates compressed ones into a sink, or through Data,
 * which gathers them in a string. The symbol and dynamic-entry functions parse what Data returns.
 * Structural faults come back as error results, while a symbol name that cannot be found is just
 * empty.
 */
#include "binary/elf.h"

#include <algorithm>
#include <cstring>

#include "platform/cursor.h"

namespace binary::elf {

namespace {

using platform::Fail;
using platform::Result;

// Bytes [off, off+n) of r, or an error when they cannot all be read.
Result<std::string> readExact(const platform::ReaderAt& r, uint64_t off, uint64_t n) {
  const int64_t size = r.Size();
  // The length is compared with what is left after off, since off + n could wrap around. With a
  // size of 100 and off 90, an n of 20 is refused because 20 > 10. The check also comes before the
  // buffer is allocated, so n can't ask for more memory than the file has bytes.
  if (size < 0 || off > static_cast<uint64_t>(size) || n > static_cast<uint64_t>(size) - off)
    return Fail("elf: unexpected end of file");
  std::string buf(static_cast<size_t>(n), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until n are in. A read of 0
  // bytes means the file ended early, and without that test the loop would never finish.
  while (got < n) {
    auto k = r.ReadAt(buf.data() + got, static_cast<size_t>(n) - got, static_cast<int64_t>(off + got));
    if (!k) return std::unexpected(k.error());
    if (*k == 0) return Fail("elf: unexpected end of file");
    got += *k;
  }
  return buf;
}

// Loads fields in the file's own byte order. It holds just a view, so the string it was made from
// must outlive it.
struct fieldReader {
  std::string_view d;
  bool big;
  uint16_t u16(uint64_t off) const { return big ? platform::LoadU16BE(d, off) : platform::LoadU16LE(d, off); }
  uint32_t u32(uint64_t off) const { return big ? platform::LoadU32BE(d, off) : platform::LoadU32LE(d, off); }
  uint64_t u64(uint64_t off) const { return big ? platform::LoadU64BE(d, off) : platform::LoadU64LE(d, off); }
};

// In the header's name table index, this value means the real index did not fit and is kept in
// section 0.
constexpr uint32_t kXIndex = 0xFFFF;
// 16 MiB, the largest section name table that is read in one go.
constexpr uint64_t kWholeNameTable = 16u << 20;
// Applies to the name-by-name path alone: a longer name there is cut to this many bytes.
constexpr uint64_t kLongestName = 4096;

}  // namespace

// A file shorter than 4 bytes or a failed read counts as no match, not as an error.
bool hasMagic(const platform::ReaderAt& r) {
  char b[4];
  auto got = r.ReadAt(b, 4, 0);
  return got && *got == 4 && std::memcmp(b, "\x7F" "ELF", 4) == 0;
}

Result<File> Read(const platform::ReaderAt& r) {
  // The first 16 bytes have the same layout in both classes. They must be read first, because the
  // class byte decides whether the full header is 64 or 52 bytes.
  auto ident = readExact(r, 0, 16);
  if (!ident || std::memcmp(ident->data(), "\x7F" "ELF", 4) != 0) return Fail("elf: bad magic number");
  File f;
  const uint8_t cls = static_cast<uint8_t>((*ident)[4]), data = static_cast<uint8_t>((*ident)[5]);
  if (cls != 1 && cls != 2) return Fail("elf: unknown ELF class");
  if (data != 1 && data != 2) return Fail("elf: unknown ELF data encoding");
  if ((*ident)[6] != 1) return Fail("elf: unknown ELF version");
  f.is64 = cls == 2;
  f.bigEndian = data == 2;
  f.osabi = static_cast<uint8_t>((*ident)[7]);
  const uint64_t hdrSize = f.is64 ? 64 : 52;
  auto hdr = readExact(r, 0, hdrSize);
  if (!hdr) return Fail("elf: file header is cut short");
  // A ParserFault thrown while fields are loaded or sizes multiplied is turned into an error
  // result at the end, so callers have just the Result to check.
  try {
    fieldReader h{*hdr, f.bigEndian};
    f.type = h.u16(16);
    f.machine = h.u16(18);
    if (h.u32(20) != 1) return Fail("elf: mismatched ELF version");
    uint32_t shnum;
    if (f.is64) {
      f.entry = h.u64(24);
      f.phoff = h.u64(32);
      f.shoff = h.u64(40);
      f.phentsize = h.u16(54);
      f.phnum = h.u16(56);
      f.shentsize = h.u16(58);
      shnum = h.u16(60);
      f.shstrndx = h.u16(62);
    } else {
      f.entry = h.u32(24);
      f.phoff = h.u32(28);
      f.shoff = h.u32(32);
      f.phentsize = h.u16(42);
      f.phnum = h.u16(44);
      f.shentsize = h.u16(46);
      shnum = h.u16(48);
      f.shstrndx = h.u16(50);
    }
    // These are minimum sizes. Larger entries are accepted, since the section loop steps by the
    // size the file gives and reads the known fields at the front of each entry.
    const uint64_t wantPh = f.is64 ? 56 : 32, wantSh = f.is64 ? 64 : 40;
    if (f.shoff == 0 && shnum != 0) return Fail("elf: section headers without a section header offset");
    if (f.phnum > 0 && f.phentsize < wantPh) return Fail("elf: invalid program header entry size");
    // A count too large for the header field is kept in section 0.
    if (f.shoff != 0 && (shnum == 0 || f.shstrndx == kXIndex)) {
      if (f.shentsize < wantSh) return Fail("elf: invalid section header entry size");
      auto s0 = readExact(r, f.shoff, wantSh);
      if (!s0) return Fail("elf: section header table runs past the end of the file");
      fieldReader z{*s0, f.bigEndian};
      // Section 0's size field holds the real count. It is 64 bits wide in the 64-bit class, so it
      // is checked before being narrowed. A count still 0 here means the file has no sections.
      if (shnum == 0) {
        uint64_t real = f.is64 ? z.u64(32) : z.u32(20);
        if (real > UINT32_MAX) return Fail("elf: invalid section count");
        shnum = static_cast<uint32_t>(real);
      }
      // Section 0's link field holds the real index, at offset 40 or 24 by class.
      if (f.shstrndx == kXIndex) f.shstrndx = z.u32(f.is64 ? 40 : 24);
    }
    // Must follow the two replacements from section 0, as it judges the final values. It is what
    // makes indexing sections with shstrndx valid further down.
    if (shnum > 0 && f.shstrndx >= shnum) return Fail("elf: invalid section name table index");
    if (shnum > 0 && f.shentsize < wantSh) return Fail("elf: invalid section header entry size");
    const uint64_t size = static_cast<uint64_t>(r.Size());
    if (f.phnum > 0) {
      uint64_t len = platform::CheckedMul(f.phnum, f.phentsize);
      if (f.phoff > size || len > size - f.phoff) return Fail("elf: program header table runs past the end of the file");
    }
    // A file without sections is valid and returns with an empty list.
    if (shnum == 0) return f;
    const uint64_t len = platform::CheckedMul(shnum, f.shentsize);
    // Once the table is known to fit in the file, the read and the reserve below are bounded by
    // the file's size. For example, 10 entries of 64 bytes need 640 bytes from shoff on.
    if (f.shoff > size || len > size - f.shoff) return Fail("elf: section header table runs past the end of the file");
    auto table = readExact(r, f.shoff, len);
    if (!table) return Fail("elf: section header table runs past the end of the file");
    fieldReader t{*table, f.bigEndian};
    f.sections.reserve(shnum);
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t o = i * f.shentsize;
      SectionHeader s;
      s.nameOffset = t.u32(o);
      s.type = t.u32(o + 4);
      if (f.is64) {
        s.flags = t.u64(o + 8);
        s.addr = t.u64(o + 16);
        s.offset = t.u64(o + 24);
        s.size = t.u64(o + 32);
        s.link = t.u32(o + 40);
        s.info = t.u32(o + 44);
        s.addralign = t.u64(o + 48);
        s.entsize = t.u64(o + 56);
      } else {
        s.flags = t.u32(o + 8);
        s.addr = t.u32(o + 12);
        s.offset = t.u32(o + 16);
        s.size = t.u32(o + 20);
        s.link = t.u32(o + 24);
        s.info = t.u32(o + 28);
        s.addralign = t.u32(o + 32);
        s.entsize = t.u32(o + 36);
      }
      f.sections.push_back(std::move(s));
    }
    if (f.shstrndx == 0) return f;  // no section names at all
    const SectionHeader names = f.sections[f.shstrndx];
    // A NOBITS section has no bytes in the file, so its table counts as empty, and the first name
    // looked up is then refused.
    const uint64_t strSize = names.type == kSectionNoBits ? 0 : names.size;
    if (names.offset > size || strSize > size - names.offset)
      return Fail("elf: section name table runs past the end of the file");
    // A name table of ordinary size is read whole; a huge one name by name,
    // so the memory held never follows a size the file claims.
    std::string strtab;
    const bool whole = strSize <= kWholeNameTable;
    if (whole) {
      auto got = readExact(r, names.offset, strSize);
      if (!got) return Fail("elf: section name table runs past the end of the file");
      strtab = std::move(*got);
    }
    for (auto& s : f.sections) {
      // An offset equal to the table's size is refused too, so at least one byte is there to read.
      if (s.nameOffset >= strSize) return Fail("elf: bad section name index");
      if (whole) {
        size_t end = strtab.find('\0', s.nameOffset);
        // A name with no closing zero byte runs to the end of the table.
        s.name = strtab.substr(s.nameOffset, end == std::string::npos ? std::string::npos : end - s.nameOffset);
      } else {
        // Near the end of the table less is read: with 10 bytes left after the name's offset, n is
        // 10 and not 4096.
        uint64_t n = std::min<uint64_t>(kLongestName, strSize - s.nameOffset);
        auto got = readExact(r, names.offset + s.nameOffset, n);
        if (!got) return Fail("elf: section name table runs past the end of the file");
        s.name = got->substr(0, got->find('\0'));
      }
    }
    return f;
  } catch (const platform::ParserFault& e) {
    return Fail(std::string("elf: ") + e.what());
  }
}

}  // namespace binary::elf

namespace binary::elf {

namespace {

constexpr uint32_t kCompressZlib = 1, kCompressZstd = 2;
constexpr uint8_t kBindGlobal = 1;

fieldReader fields(std::string_view d, const File& f) { return fieldReader{d, f.bigEndian}; }

// The pointer leads into f.sections, so it lasts as long as that vector is unchanged. Null when no
// section has the type.
const SectionHeader* firstOfType(const File& f, uint32_t type) {
  for (const auto& s : f.sections)
    if (s.type == type) return &s;
  return nullptr;
}

// A symbol table's entries and its string table, checked as a whole.
platform::Result<std::pair<std::string, std::string>> symbolTable(binary::Source& src, const File& f, uint32_t type) {
  const SectionHeader* table = firstOfType(f, type);
  if (!table) return Fail("elf: no symbol section");
  const uint64_t entry = f.is64 ? 24 : 16;
  std::string data = Data(src, f, *table);
  // Together with the next check this guarantees at least one whole entry, which symbolsOfType
  // relies on when it subtracts one for the null symbol.
  if (data.size() % entry != 0) return Fail("elf: length of symbol section is not a multiple of its entry size");
  if (data.empty()) return Fail("elf: symbol section is empty");
  // Link 0 names the null section, which can't be a string table.
  if (table->link == 0 || table->link >= f.sections.size()) return Fail("elf: section has invalid string table link");
  return std::pair{std::move(data), Data(src, f, f.sections[table->link])};
}

// Returns a view into strings. An offset past the end gives an empty name, so one bad symbol does
// not fail the whole table.
std::string_view nameAt(std::string_view strings, uint32_t name) {
  if (name >= strings.size()) return {};
  const size_t end = strings.find('\0', name);
  return strings.substr(name, end == std::string_view::npos ? std::string_view::npos : end - name);
}

platform::Result<std::vector<Symbol>> symbolsOfType(binary::Source& src, const File& f, uint32_t type) {
  auto t = symbolTable(src, f, type);
  if (!t) return std::unexpected(t.error());
  const std::string& data = t->first;
  const std::string& strings = t->second;
  const uint64_t entry = f.is64 ? 24 : 16;
  fieldReader d = fields(data, f);
  std::vector<Symbol> out;
  // Can't go below zero, as symbolTable refuses an empty table and partial entries.
  out.reserve(data.size() / entry - 1);
  // Starts at the second entry because the first is the reserved null symbol. So out[0] is symbol
  // 1 of the table.
  for (uint64_t o = entry; o + entry <= data.size(); o += entry) {
    Symbol s;
    const uint32_t name = d.u32(o);
    // The two classes order the fields differently: info, other and shndx come before value and
    // size in 64-bit entries and after them in 32-bit ones.
    if (f.is64) {
      s.info = static_cast<uint8_t>(data[o + 4]);
      s.other = static_cast<uint8_t>(data[o + 5]);
      s.shndx = d.u16(o + 6);
      s.value = d.u64(o + 8);
      s.size = d.u64(o + 16);
    } else {
      s.value = d.u32(o + 4);
      s.size = d.u32(o + 8);
      s.info = static_cast<uint8_t>(data[o + 12]);
      s.other = static_cast<uint8_t>(data[o + 13]);
      s.shndx = d.u16(o + 14);
    }
    s.name = nameAt(strings, name);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Hands the section's bytes to sink in pieces, inflated where needed. A NOBITS section, an
// unreadable or too short compression header, or an unknown compression type gives 0 with sink
// never called.
uint64_t Content(binary::Source& src, const File& f, const SectionHeader& s, const binary::Sink& sink) {
  if (s.type == kSectionNoBits) return 0;
  if (s.flags & kFlagCompressed) {
    // The compression header sits in front of the packed data: type first, then the unpacked size
    // at offset 8 or 4 by class. The packed bytes are therefore s.size - hdr long, which the next
    // check keeps from wrapping.
    const uint64_t hdr = f.is64 ? 24 : 12;
    if (s.size < hdr) return 0;
    auto h = src.Exact(s.offset, hdr);
    if (!h) return 0;
    fieldReader c = fields(*h, f);
    const uint32_t type = c.u32(0);
    const uint64_t declared = f.is64 ? c.u64(8) : c.u32(4);
    if (type == kCompressZlib) return binary::InflateZlib(src, s.offset + hdr, s.size - hdr, declared, sink);
    if (type == kCompressZstd) return binary::InflateZstd(src, s.offset + hdr, s.size - hdr, declared, sink);
    return 0;
  }
  // The older GNU form is told by name and has no flag: "ZLIB", then an 8-byte size, 12 bytes in
  // all. That size is big-endian whatever the file's byte order. Without the mark the section is
  // streamed as it stands.
  if (s.name.starts_with(".zdebug") && s.size >= 12) {
    auto h = src.Exact(s.offset, 12);
    if (h && h->starts_with("ZLIB")) {
      const uint64_t declared = platform::LoadU64BE(*h, 4);
      return binary::InflateZlib(src, s.offset + 12, s.size - 12, declared, sink);
    }
  }
  return src.Stream(s.offset, s.size, [&](std::string_view d) {
    sink(d);
    return true;
  });
}

std::string Data(binary::Source& src, const File& f, const SectionHeader& s) {
  if (s.type == kSectionNoBits) return {};
  if (!(s.flags & kFlagCompressed) && !s.name.starts_with(".zdebug")) return src.Read(s.offset, s.size);
  std::string out;
  // Unpacked output is held to the size of the source, so a small section can't expand without
  // limit in memory. With a source of 1000 bytes and 900 already gathered, a piece of 300 adds its
  // first 100 and later pieces add nothing.
  const uint64_t cap = src.Size();
  Content(src, f, s, [&](std::string_view d) {
    out.append(d.substr(0, static_cast<size_t>(std::min<uint64_t>(d.size(), cap - out.size()))));
  });
  return out;
}

const SectionHeader* SectionNamed(const File& f, std::string_view name) {
  for (const auto& s : f.sections)
    if (s.name == name) return &s;
  return nullptr;
}

const SectionHeader* SectionAt(const File& f, uint64_t addr) {
  for (const auto& s : f.sections) {
    // Subtracting s.addr first avoids a sum that could wrap. A section at 0x1000 of size 0x200
    // holds 0x11FF but not 0x1200. NOBITS sections are passed over because they have no file bytes
    // to look up.
    if ((s.flags & kFlagAlloc) && s.type != kSectionNoBits && addr >= s.addr && addr - s.addr < s.size) return &s;
  }
  return nullptr;
}

platform::Result<std::vector<Symbol>> DynamicSymbols(binary::Source& src, const File& f) {
  return symbolsOfType(src, f, kSectionDynsym);
}

// Leaves out the null symbol: 72 bytes of 24-byte entries give 2. An empty table gives 0 rather
// than wrapping below it.
uint64_t SymbolNames::Count() const { return table_.size() / entry_ - (table_.empty() ? 0 : 1); }

std::string_view SymbolNames::Name(uint64_t k) const {
  // k is the symbol's index in the table itself, so 1 is the first real symbol and Count() the
  // last.
  if (k < 1 || k > Count()) return {};
  return nameAt(strings_, fieldReader{table_, bigEndian_}.u32(k * entry_));
}

platform::Result<SymbolNames> DynamicSymbolNames(binary::Source& src, const File& f) {
  auto t = symbolTable(src, f, kSectionDynsym);
  if (!t) return std::unexpected(t.error());
  SymbolNames n;
  // Both strings are moved in, so the object owns what the views from Name point into.
  n.table_ = std::move(t->first);
  n.strings_ = std::move(t->second);
  n.entry_ = f.is64 ? 24 : 16;
  n.bigEndian_ = f.bigEndian;
  return n;
}

platform::Result<std::vector<Symbol>> Symbols(binary::Source& src, const File& f) {
  return symbolsOfType(src, f, kSectionSymtab);
}

std::vector<std::string> SymbolNames::Imports() const {
  // Straight from the table: a large library defines tens of thousands of
  // symbols and imports a few hundred, so only the imports' names are made.
  const uint64_t infoAt = entry_ == 24 ? 4 : 12, shndxAt = entry_ == 24 ? 6 : 14;
  fieldReader d{table_, bigEndian_};
  std::vector<std::string> out;
  for (uint64_t o = entry_; o + entry_ <= table_.size(); o += entry_) {
    // The upper four bits of info are the binding and section index 0 means undefined. An info of
    // 0x12 gives 1, global, and is kept when undefined; 0x22 gives 2, weak, and is skipped.
    if ((static_cast<uint8_t>(table_[o + infoAt]) >> 4) != kBindGlobal || d.u16(o + shndxAt) != 0) continue;
    out.emplace_back(nameAt(strings_, d.u32(o)));
  }
  return out;
}

platform::Result<std::vector<std::string>> ImportedSymbols(binary::Source& src, const File& f) {
  auto names = DynamicSymbolNames(src, f);
  if (!names) return std::unexpected(names.error());
  return names->Imports();
}

platform::Result<std::vector<uint64_t>> DynamicValues(binary::Source& src, const File& f, int64_t tag) {
  const SectionHeader* dyn = firstOfType(f, kSectionDynamic);
  if (!dyn) return Fail("elf: no dynamic section");
  const std::string data = Data(src, f, *dyn);
  fieldReader d = fields(data, f);
  const uint64_t entry = f.is64 ? 16 : 8;
  std::vector<uint64_t> out;
  // Goes through the whole section without stopping at a null tag. Trailing bytes short of an
  // entry are ignored: 40 bytes hold two 16-byte entries.
  for (uint64_t o = 0; o + entry <= data.size(); o += entry) {
    // A 32-bit tag is sign-extended so that it compares equal to the 64-bit tag asked for:
    // 0xFFFFFFFF becomes -1.
    const int64_t t = f.is64 ? static_cast<int64_t>(d.u64(o)) : static_cast<int32_t>(d.u32(o));
    const uint64_t v = f.is64 ? d.u64(o + 8) : d.u32(o + 4);
    // A tag may occur many times, as the needed libraries do, so values are gathered in table
    // order. A tag that is absent gives an empty list, not an error.
    if (t == tag) out.push_back(v);
  }
  return out;
}

}  // namespace binary::elf

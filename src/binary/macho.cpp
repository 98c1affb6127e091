/*
 * Turns the header and load commands of a Mach-O image into an Image, then reads sections, symbols
 * and indirect entries on demand from the offsets recorded there. ReadThin comes first, directly
 * or through ReadFat, which runs it on the table's entries. It copies those offsets unchecked; the
 * functions that follow them test or cut them against Image::length. They count from the start of
 * the image, so Image::base is added before going to the source, which must be the one the Image
 * came from.
 */
#include "binary/macho.h"

#include <algorithm>

#include "platform/cursor.h"

namespace binary::macho {

namespace {

using platform::Fail;
using platform::Result;

constexpr uint32_t kMagic32 = 0xFEEDFACE, kMagic64 = 0xFEEDFACF;
constexpr uint32_t kFatMagic = 0xCAFEBABE, kFatMagic64 = 0xCAFEBABF;
constexpr uint64_t kSegment32 = 56, kSegment64 = 72, kSection32 = 68, kSection64 = 80;
constexpr uint64_t kSymtabCommand = 24, kDysymtabCommand = 80;

// A view and the byte order its numbers are stored in. There is no range check here, so callers
// test the span first, and the string behind d must outlive this.
struct fields {
  std::string_view d;
  bool big;
  uint32_t u32(uint64_t off) const { return big ? platform::LoadU32BE(d, off) : platform::LoadU32LE(d, off); }
  uint64_t u64(uint64_t off) const { return big ? platform::LoadU64BE(d, off) : platform::LoadU64LE(d, off); }
};

std::string fixedName(std::string_view d, uint64_t off) {
  std::string_view raw = d.substr(static_cast<size_t>(off), 16);
  return std::string(raw.substr(0, raw.find('\0')));
}

// Whether [off, off+n) lies inside a span of size bytes.
bool fits(uint64_t size, uint64_t off, uint64_t n) { return off <= size && n <= size - off; }

}  // namespace

// The thin magics are tried in both byte orders, the fat ones only as big-endian, since ReadFat
// reads its table in that order alone.
bool hasMagic(std::string_view head) {
  if (head.size() < 4) return false;
  const uint32_t be = platform::LoadU32BE(head, 0), le = platform::LoadU32LE(head, 0);
  return be == kFatMagic || be == kFatMagic64 || be == kMagic32 || be == kMagic64 || le == kMagic32 ||
         le == kMagic64;
}

Result<Image> ReadThin(Source& src, uint64_t base, uint64_t length) {
  if (base > src.Size()) return Fail("macho: image lies past the end of the file");
  length = std::min(length, src.Size() - base);
  // Asks for the longer header but accepts 28 bytes, where a 32-bit image may end; the 64-bit
  // length is tested once the magic is known.
  auto head = src.Exact(base, std::min<uint64_t>(length, 32));
  if (!head || head->size() < 28) return Fail("macho: file is shorter than its header");
  Image im;
  im.base = base;
  im.length = length;
  const uint32_t be = platform::LoadU32BE(*head, 0), le = platform::LoadU32LE(*head, 0);
  // The order that yields a known magic is the image's order: stored bytes CF FA ED FE read
  // little-endian give FEEDFACF, so 64-bit and little-endian.
  if (le == kMagic32 || le == kMagic64) {
    im.is64 = le == kMagic64;
  } else if (be == kMagic32 || be == kMagic64) {
    im.is64 = be == kMagic64;
    im.bigEndian = true;
  } else {
    return Fail("macho: invalid magic number");
  }
  const uint64_t hdr = im.is64 ? 32 : 28;
  if (head->size() < hdr) return Fail("macho: file is shorter than its header");
  fields h{*head, im.bigEndian};
  im.cpu = h.u32(4);
  im.subcpu = h.u32(8);
  im.filetype = h.u32(12);
  const uint32_t ncmds = h.u32(16), sizeofcmds = h.u32(20);
  if (!fits(length, hdr, sizeofcmds)) return Fail("macho: load commands run past the end of the file");
  auto cmds = src.Exact(base + hdr, sizeofcmds);
  if (!cmds) return Fail("macho: load commands cannot be read");
  fields c{*cmds, im.bigEndian};
  uint64_t at = 0;
  // A huge ncmds cannot make this run long: a pass uses up at least 8 bytes of commands or fails,
  // so 4096 bytes hold at most 512 commands.
  for (uint32_t i = 0; i < ncmds; ++i) {
    if (!fits(cmds->size(), at, 8)) return Fail("macho: command block too small");
    const uint32_t cmd = c.u32(at), size = c.u32(at + 4);
    if (size < 8 || !fits(cmds->size(), at, size)) return Fail("macho: invalid command block size");
    const bool seg64 = cmd == kLoadSegment64;
    if (cmd == kLoadSegment || seg64) {
      const uint64_t fixed = seg64 ? kSegment64 : kSegment32, each = seg64 ? kSection64 : kSection32;
      if (size < fixed) return Fail("macho: segment command is cut short");
      // A count larger than the command holds gives the sections that fit.
      const uint64_t nsects = std::min<uint64_t>(c.u32(at + (seg64 ? 64 : 48)), (size - fixed) / each);
      // A 64-bit command of 232 bytes that claims 5 sections gives (232 - 72) / 80 = 2.
      for (uint64_t k = 0; k < nsects; ++k) {
        const uint64_t o = at + fixed + k * each;
        Section s;
        s.name = fixedName(*cmds, o);
        s.seg = fixedName(*cmds, o + 16);
        // Past the two 16-byte names. Only addr and size differ in width, so after the branch p
        // stands on the offset field (o + 48 or o + 40) and the rest is read alike for both.
        uint64_t p = o + 32;
        if (seg64) {
          s.addr = c.u64(p);
          s.size = c.u64(p + 8);
          p += 16;
        } else {
          s.addr = c.u32(p);
          s.size = c.u32(p + 4);
          p += 8;
        }
        s.offset = c.u32(p);
        s.align = c.u32(p + 4);
        s.reloff = c.u32(p + 8);
        s.nreloc = c.u32(p + 12);
        s.flags = c.u32(p + 16);
        s.reserved1 = c.u32(p + 20);
        s.reserved2 = c.u32(p + 24);
        im.sections.push_back(std::move(s));
      }
    } else if (cmd == kLoadSymtab && size >= kSymtabCommand) {
      // A symbol table command under 24 bytes is passed over without an error and leaves hasSymtab
      // false. A repeated one overwrites these fields, so the last one counts.
      im.hasSymtab = true;
      im.symoff = c.u32(at + 8);
      im.nsyms = c.u32(at + 12);
      im.stroff = c.u32(at + 16);
      im.strsize = c.u32(at + 20);
    } else if (cmd == kLoadDysymtab && size >= kDysymtabCommand) {
      im.hasDysymtab = true;
      im.iundefsym = c.u32(at + 24);
      im.nundefsym = c.u32(at + 28);
      im.indirectsymoff = c.u32(at + 56);
      im.nindirectsyms = c.u32(at + 60);
    }
    at += size;
  }
  return im;
}

Result<std::vector<Slice>> ReadFat(Source& src) {
  auto head = src.Exact(0, 8);
  if (!head) return Fail("macho: not a fat file");
  const uint32_t magic = platform::LoadU32BE(*head, 0);
  if (magic != kFatMagic && magic != kFatMagic64) return Fail("macho: not a fat file");
  const bool wide = magic == kFatMagic64;
  const uint64_t count = platform::LoadU32BE(*head, 4), entry = wide ? 32 : 20;
  if (count == 0) return Fail("macho: fat file holds no slice");
  // Bounds the table before it is read: a 1000-byte file has room for (1000 - 8) / 20 = 49 narrow
  // entries.
  if (count > (src.Size() - 8) / entry) return Fail("macho: slice table runs past the end of the file");
  auto table = src.Exact(8, count * entry);
  if (!table) return Fail("macho: slice table cannot be read");
  std::vector<Slice> out;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t o = i * entry;
    Slice s;
    s.cpu = platform::LoadU32BE(*table, o);
    s.subcpu = platform::LoadU32BE(*table, o + 4);
    s.offset = wide ? platform::LoadU64BE(*table, o + 8) : platform::LoadU32BE(*table, o + 8);
    s.size = wide ? platform::LoadU64BE(*table, o + 16) : platform::LoadU32BE(*table, o + 12);
    // s.size keeps the table's value, while s.image.length is smaller where the slice runs past
    // the end of the file. One failing slice discards those already read.
    auto im = ReadThin(src, s.offset, s.size);
    if (!im) return Fail("macho: a slice is not a Mach-O image: " + im.error().message());
    s.image = std::move(*im);
    out.push_back(std::move(s));
  }
  return out;
}

uint64_t SectionBytes(Source& src, const Image& im, const Section& s, const Sink& sink) {
  // Testing the offset first keeps the subtraction below from wrapping; sink is not called at all
  // in this case.
  if (s.offset >= im.length) return 0;
  const uint64_t n = std::min<uint64_t>(s.size, im.length - s.offset);
  return src.Stream(im.base + s.offset, n, [&](std::string_view d) {
    sink(d);
    return true;
  });
}

std::string SectionData(Source& src, const Image& im, const Section& s) {
  if (s.offset >= im.length) return {};
  return src.Read(im.base + s.offset, std::min<uint64_t>(s.size, im.length - s.offset));
}

Result<std::vector<std::string>> SymbolNames(Source& src, const Image& im, uint64_t first, uint64_t count) {
  if (!im.hasSymtab) return Fail("macho: no symbol table");
  // Compared by subtraction so that first + count cannot overflow: with 10 symbols, first 8 and
  // count 3 fail because 3 > 2.
  if (first > im.nsyms || count > im.nsyms - first) return Fail("macho: symbol range lies outside the symbol table");
  std::vector<std::string> out;
  // An empty range succeeds here, before the table offsets are checked, even if they are bad.
  if (count == 0) return out;
  const uint64_t entry = im.is64 ? 16 : 12;
  const uint64_t at = uint64_t{im.symoff} + first * entry, len = count * entry;
  if (!fits(im.length, at, len)) return Fail("macho: symbols run past the end of the file");
  if (!fits(im.length, im.stroff, im.strsize)) return Fail("macho: string table runs past the end of the file");
  auto syms = src.Exact(im.base + at, len);
  auto strings = src.Exact(im.base + im.stroff, im.strsize);
  if (!syms || !strings) return Fail("macho: symbol table cannot be read");
  fields d{*syms, im.bigEndian};
  out.reserve(static_cast<size_t>(count));
  for (uint64_t o = 0; o < len; o += entry) {
    const uint32_t strx = d.u32(o);
    if (strx >= strings->size()) return Fail("macho: invalid name in symbol table");
    // A name with no NUL after it runs to the end of the string table.
    const size_t end = strings->find('\0', strx);
    out.push_back(strings->substr(strx, end == std::string::npos ? std::string::npos : end - strx));
  }
  return out;
}

Result<std::vector<std::string>> ImportedNames(Source& src, const Image& im) {
  if (!im.hasSymtab || !im.hasDysymtab) return Fail("macho: no symbol table or dynamic symbol table");
  return SymbolNames(src, im, im.iundefsym, im.nundefsym);
}

Result<std::vector<uint32_t>> IndirectSymbols(Source& src, const Image& im) {
  if (!im.hasDysymtab) return Fail("macho: no dynamic symbol table");
  // Widened before multiplying: 0x40000000 entries times 4 would wrap to 0 in 32 bits and pass the
  // check below.
  const uint64_t len = uint64_t{im.nindirectsyms} * 4;
  if (!fits(im.length, im.indirectsymoff, len)) return Fail("macho: indirect symbol table runs past the end of the file");
  auto d = src.Exact(im.base + im.indirectsymoff, len);
  if (!d) return Fail("macho: indirect symbol table cannot be read");
  fields f{*d, im.bigEndian};
  std::vector<uint32_t> out(im.nindirectsyms);
  for (uint64_t i = 0; i < im.nindirectsyms; ++i) out[i] = f.u32(i * 4);
  return out;
}

std::string CpuName(uint32_t cpu) {
  switch (cpu) {
    case kCpu386: return "Cpu386";
    case kCpuAmd64: return "CpuAmd64";
    case kCpuArm: return "CpuArm";
    case kCpuArm64: return "CpuArm64";
    case kCpuPpc: return "CpuPpc";
    case kCpuPpc64: return "CpuPpc64";
    default: return std::to_string(cpu);
  }
}

}  // namespace binary::macho

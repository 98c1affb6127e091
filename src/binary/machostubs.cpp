/*
 * Maps the addresses of import stubs and pointer slots to imported names, then counts the uses
 * code makes of them. For an image, machoImageTables joins indirect symbols, symbol names and
 * section headers into the two tables, and sliceCounts runs the code sections against them. The
 * section headers are parsed again here through a platform::ReaderAt, which imageReader provides
 * over the budgeted Source. Tables that cannot be read stay empty, which ends in no counts rather
 * than an error.
 */
#include "binary/machostubs.h"

#include <algorithm>
#include <cstring>

#include "binary/arm64.h"
#include "binary/callsites.h"
#include "binary/words.h"

namespace binary {

namespace {

constexpr uint32_t kMagic64 = 0xFEEDFACF;
constexpr uint32_t kMaxCommands = 4096;
constexpr uint32_t kMaxCommandBytes = 4 * 1024 * 1024;
constexpr uint32_t kSegment64 = 0x19;
constexpr size_t kSegmentHead = 72, kSectionSize = 80;

uint64_t le64(std::string_view b, size_t at) { return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32; }

std::string fixedName(std::string_view field) {
  size_t end = field.find('\0');
  return std::string(field.substr(0, end));
}

// The name of indirect entry i, empty when it names nothing.
const std::string& indirectName(size_t i, const std::vector<uint32_t>& indirect,
                                const std::vector<std::string>& symbols) {
  static const std::string none;
  if (i >= indirect.size()) return none;
  uint32_t v = indirect[i];
  if (v & 0xC0000000u) return none;  // a local or an absolute symbol
  if (v >= symbols.size()) return none;
  return symbols[v];
}

}  // namespace

// Unlike macho::ReadThin, a malformed command only ends the walk, and the sections found before it
// are kept. A bad header, or a count or size outside the limits above, gives none.
std::vector<machoSect> machoSections(const platform::ReaderAt& image) {
  std::vector<machoSect> out;
  char head[32];
  auto got = image.ReadAt(head, sizeof head, 0);
  if (!got || *got != sizeof head) return out;
  std::string_view h(head, sizeof head);
  if (le32(h, 0) != kMagic64) return out;
  uint32_t ncmds = le32(h, 16), cmdsize = le32(h, 20);
  if (ncmds < 1 || ncmds > kMaxCommands || cmdsize < 1 || cmdsize > kMaxCommandBytes) return out;
  if (image.Size() < 32 || static_cast<uint64_t>(image.Size() - 32) < cmdsize) return out;
  std::string cmds(cmdsize, '\0');
  got = image.ReadAt(cmds.data(), cmds.size(), 32);
  if (!got || *got != cmds.size()) return out;
  size_t at = 0;
  for (uint32_t k = 0; k < ncmds; ++k) {
    if (cmds.size() - at < 8) break;
    uint32_t cmd = le32(cmds, at), size = le32(cmds, at + 4);
    if (size < 8 || size > cmds.size() - at) break;
    std::string_view c(cmds.data() + at, size);
    if (cmd == kSegment64 && size >= kSegmentHead) {
      uint32_t nsects = le32(c, 64);
      // In a 232-byte command, s = 1 ends at 72 + 160 = 232 and is read; s = 2 would end at 312
      // and stops the loop.
      for (uint64_t s = 0; s < nsects && kSegmentHead + kSectionSize * (s + 1) <= size; ++s) {
        std::string_view r = c.substr(kSegmentHead + kSectionSize * s, kSectionSize);
        machoSect m;
        m.name = fixedName(r.substr(0, 16));
        m.seg = fixedName(r.substr(16, 16));
        m.addr = le64(r, 32);
        m.size = le64(r, 40);
        m.flags = le32(r, 64);
        m.reserved1 = le32(r, 68);
        m.reserved2 = le32(r, 72);
        out.push_back(std::move(m));
      }
    }
    at += size;
  }
  return out;
}

void machoImportTables(const std::vector<machoSect>& sections, const std::vector<uint32_t>& indirect,
                       const std::vector<std::string>& symbols, StubTable& stubs, SlotTable& slots) {
  if (indirect.empty()) return;
  // Entry c of a section lies at addr + step * c and is named through indirect[reserved1 + c].
  // Stubs at 0x1000 with reserved1 4 and reserved2 6 take the name for 0x1006 from indirect[5].
  for (const auto& s : sections) {
    uint32_t type = s.flags & 0xFF;
    uint64_t step;
    AddressNames* table;
    if (type == kMachoNonLazyPointers || type == kMachoLazyPointers) {
      step = 8;
      table = &slots;
    } else if (type == kMachoSymbolStubs && s.reserved2 != 0) {
      step = s.reserved2;
      table = &stubs;
    } else {
      continue;
    }
    // c also stays below the entries left from reserved1, so a lying size
    // cannot walk past the names there are.
    uint64_t first = s.reserved1;
    if (first >= indirect.size()) continue;
    uint64_t left = indirect.size() - first;
    // A partial last entry counts too: 20 bytes of 8-byte slots give 2 + 1 = 3. An unnamed entry
    // is skipped but c still advances, so later names keep their addresses.
    for (uint64_t c = 0; c < left && c < s.size / step + (s.size % step ? 1 : 0); ++c) {
      const std::string& name = indirectName(first + c, indirect, symbols);
      if (!name.empty()) (*table)[s.addr + step * c] = name;
    }
  }
}

namespace {

// An image's bytes, read through the file's budget.
class imageReader final : public platform::ReaderAt {
 public:
  imageReader(Source& src, uint64_t base, uint64_t length) : src_(src), base_(base), length_(length) {}
  int64_t Size() const override { return static_cast<int64_t>(std::min<uint64_t>(length_, INT64_MAX)); }
  platform::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    if (off < 0 || static_cast<uint64_t>(off) >= length_) return size_t{0};
    // Cut at the image's end, so that a read does not run on into the bytes that follow it in the
    // file.
    uint64_t want = std::min<uint64_t>(n, length_ - static_cast<uint64_t>(off));
    std::string got = src_.Read(base_ + static_cast<uint64_t>(off), want);
    std::memcpy(buf, got.data(), got.size());
    return got.size();
  }

 private:
  Source& src_;
  uint64_t base_, length_;
};

std::optional<NameCounts> sliceCounts(Source& src, const macho::Image& im) {
  if (!machoCounted(im)) return std::nullopt;
  machoImports t = machoImageTables(src, im);
  // nullopt means there was nothing to count by; an image with tables but no uses gives an empty
  // map instead.
  if (t.stubs.empty() && t.slots.empty()) return std::nullopt;
  NameCounts counts;
  for (const auto& s : im.sections) {
    if (!machoIsCode(s)) continue;
    if (im.cpu == macho::kCpuArm64) {
      std::string_view code = machoCode(src, im, s);
      arm64Calls(code, s.addr, t.stubs, counts);
      arm64SlotUses(code, s.addr, t.slots, counts);
    } else {
      // Only x86-64 gets here, as machoCounted admits no third CPU. One call takes both tables,
      // where the arm64 branch goes over the same bytes once for each.
      countCalls(machoFeed(src, im, s), s.addr, t.slots, t.stubs, counts);
    }
  }
  return counts;
}

}  // namespace

bool machoIsCode(const macho::Section& s) {
  // Stub sections are left out because their own jumps through slots are not the program's call
  // sites.
  return s.seg == "__TEXT" && (s.flags & 0xFF) != kMachoSymbolStubs && (s.flags & kMachoPureInstructions);
}

bool machoCounted(const macho::Image& im) { return im.cpu == macho::kCpuAmd64 || im.cpu == macho::kCpuArm64; }

machoImports machoImageTables(Source& src, const macho::Image& im) {
  machoImports t;
  if (!im.hasSymtab || !im.hasDysymtab) return t;
  auto indirect = macho::IndirectSymbols(src, im);
  if (!indirect || indirect->empty()) return t;
  // Reads the whole symbol table, not just the undefined range, since indirect entries index all
  // of it.
  auto symbols = macho::SymbolNames(src, im, 0, im.nsyms);
  if (!symbols) return t;
  imageReader raw(src, im.base, im.length);
  machoImportTables(machoSections(raw), *indirect, *symbols, t.stubs, t.slots);
  return t;
}

std::optional<NameCounts> machoCallCounts(Source& src) {
  if (auto thin = macho::ReadThin(src, 0, src.Size())) return sliceCounts(src, *thin);
  auto fat = macho::ReadFat(src);
  if (!fat) return std::nullopt;
  std::optional<NameCounts> merged;
  for (const auto& slice : *fat) {
    auto counts = sliceCounts(src, slice.image);
    if (!counts) continue;
    if (!merged) merged.emplace();
    for (const auto& [name, n] : *counts) {
      int64_t& kept = (*merged)[name];
      // Slices usually hold one program built for several CPUs, so a sum would count it
      // repeatedly: 3 calls in one slice and 5 in another give 5.
      kept = std::max(kept, n);
    }
  }
  return merged;
}

}  // namespace binary

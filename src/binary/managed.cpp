/*
 * Pulls names out of bytecode files and turns them into powers through a marker table chosen by
 * format. ReadManaged decides from the first bytes, or from a scan for the metadata root, whether
 * the file is worth loading, then hands one buffer to the three parsers in a fixed order. The
 * first parser to report ok settles the region and the table, so what makes each parser say ok
 * matters as much as what it reads. The parsers treat lengths in the file as claims to be checked,
 * and a broken record ends a walk instead of raising an error.
 */
#include "binary/managed.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "binary/source.h"
#include "platform/cursor.h"

namespace binary {

namespace {

// The lengths are spelled out because the wasm magic begins with a NUL, where a length worked out
// from the literal would stop at zero.
constexpr std::string_view kClassMagic("\xCA\xFE\xBA\xBE", 4), kWasmMagic("\0asm", 4), kMetadataRoot("BSJB", 4);
constexpr uint32_t kMaxStreams = 16;

// An unsigned LEB128 number of at most 10 bytes ending inside b, and the
// bytes it took; bits past the 64th are dropped.
std::optional<std::pair<uint64_t, size_t>> uleb(std::string_view b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < 10; ++i) {
    const auto byte = static_cast<uint8_t>(b[i]);
    // Seven bits per byte, lowest first: E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485
    // in 3 bytes. The tenth byte is shifted by 63, so one bit of it survives.
    if (i < 10 && 7 * i < 64) v |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return std::make_pair(v, i + 1);
  }
  return std::nullopt;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether "BSJB" occurs in the first size bytes of the reader, read in
// pieces that overlap by three bytes.
bool holdsMetadataRoot(const platform::ReaderAt& r, int64_t size) {
  constexpr size_t kPiece = 256 * 1024;
  // Room for one piece plus the three bytes carried in front of it. The buffer is kept per thread,
  // so repeated calls reuse it.
  thread_local std::string buf(kPiece + 3, '\0');
  size_t carry = 0;
  for (int64_t off = 0; off < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kPiece, size - off));
    auto got = r.ReadAt(buf.data() + carry, want, off);
    // A failed read ends the search as not found, the same as an early end of data.
    if (!got || *got == 0) return false;
    const std::string_view view(buf.data(), carry + *got);
    if (view.find(kMetadataRoot) != std::string_view::npos) return true;
    // A marker split between reads, "BS" then "JB", is found because the last three bytes move to
    // the front. Three are too few to hold a whole marker, so nothing is matched twice. The ranges
    // can overlap after a very short read, hence memmove.
    carry = std::min<size_t>(3, view.size());
    std::memmove(buf.data(), view.data() + view.size() - carry, carry);
    off += static_cast<int64_t>(*got);
  }
  return false;
}

}  // namespace

std::vector<inv::Section> namedRegion(std::string_view name, std::string_view bytes) {
  SectionHash h;
  h.sink()(bytes);
  inv::Section s{std::string(name), h.Hex(), h.Count()};
  return {s};
}

// Names are lower-cased here but markers are compared as they stand, so a marker holding an ASCII
// capital can never match.
std::vector<std::string> capsForNames(const std::vector<std::string>& names, const std::vector<detect::nameRow>& table) {
  std::vector<std::string> low;
  low.reserve(names.size());
  for (const auto& n : names) low.push_back(lowered(n));
  return rowsMatched(low, table, &detect::nameRow::markers,
                     [](std::string_view name, std::string_view marker) { return name.find(marker) != std::string_view::npos; });
}

namesFound readJavaClass(std::string_view buf) {
  namesFound out;
  if (buf.size() < 10 || !buf.starts_with(kClassMagic)) return out;
  // The count is one more than the highest index, and entries start at index 1, so a count of 0 is
  // malformed and a count of 1 is an empty pool.
  const uint16_t count = platform::LoadU16BE(buf, 8);
  if (count == 0) return out;
  size_t pos = 10;
  for (uint32_t index = 1; index < count && pos < buf.size();) {
    const auto tag = static_cast<uint8_t>(buf[pos++]);
    size_t step = 0;
    // Index slots an entry uses up. The 8-byte constants, tags 5 and 6, take two, and counting
    // them as one would make the walk run on past the pool.
    uint32_t slots = 1;
    switch (tag) {
      case 1: {
        // A cut entry or an unknown tag ends the walk but keeps the names found so far.
        if (buf.size() - pos < 2) goto done;
        const uint16_t len = platform::LoadU16BE(buf, pos);
        pos += 2;
        if (buf.size() - pos < len) goto done;
        out.names.emplace_back(buf.substr(pos, len));
        step = len;
        break;
      }
      case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18: step = 4; break;
      case 5: case 6: step = 8; slots = 2; break;
      case 7: case 8: case 16: case 19: case 20: step = 2; break;
      case 15: step = 3; break;
      default: goto done;
    }
    pos += step;
    index += slots;
  }
done:
  // The last step may have jumped past the end, and substr needs a length taken from a position
  // inside the buffer.
  pos = std::min(pos, buf.size());
  out.region = namedRegion("constant-pool", buf.substr(10, pos - 10));
  // Without a name the file is left to the next parser; Mach-O universal files open with the same
  // four magic bytes.
  out.ok = !out.names.empty();
  return out;
}

// The bytes 03 65 6E 76 give "env" and 4. An empty name takes at least one byte, so 0 is free to
// mean failure.
std::pair<std::string_view, size_t> wasmName(std::string_view b) {
  auto n = uleb(b);
  if (!n || n->first > b.size() - n->second) return {{}, 0};
  return {b.substr(n->second, static_cast<size_t>(n->first)), n->second + static_cast<size_t>(n->first)};
}

// Bit 0 of the flags says a maximum follows the minimum: 01 01 10 is 3 bytes long, 00 01 is 2.
size_t limitsLen(std::string_view b) {
  if (b.empty()) return 0;
  const auto flags = static_cast<uint8_t>(b[0]);
  size_t len = 1;
  auto min = uleb(b.substr(len));
  if (!min) return 0;
  len += min->second;
  if (flags & 1) {
    auto max = uleb(b.substr(len));
    if (!max) return 0;
    len += max->second;
  }
  return len <= b.size() ? len : 0;
}

std::vector<std::string> wasmImports(std::string_view content) {
  std::vector<std::string> out;
  auto n = uleb(content);
  if (!n) return out;
  // Two name lengths and a kind byte make three bytes the least an import can take, which caps a
  // count the content could not hold.
  const uint64_t count = std::min<uint64_t>(n->first, content.size() / 3 + 1);
  size_t pos = n->second;
  for (uint64_t i = 0; i < count && pos < content.size(); ++i) {
    auto [module, a] = wasmName(content.substr(pos));
    if (a == 0) break;
    pos += a;
    auto [field, b] = wasmName(content.substr(pos));
    if (b == 0) break;
    pos += b;
    // The name is stored before its description is decoded, so an import with an unknown kind is
    // still listed, though the walk ends there.
    out.push_back(std::string(module) + "." + std::string(field));
    if (pos >= content.size()) break;
    const auto kind = static_cast<uint8_t>(content[pos]);
    const std::string_view rest = content.substr(pos + 1);
    // Bytes of description after the kind byte. They must be measured exactly, as the next import
    // starts right behind them: a function has a type index, a table an element type and limits, a
    // memory limits, a global two bytes.
    size_t took = 0;
    if (kind == 0) {
      auto t = uleb(rest);
      if (!t) break;
      took = t->second;
    } else if (kind == 1) {
      if (rest.empty()) break;
      const size_t l = limitsLen(rest.substr(1));
      if (l == 0) break;
      took = 1 + l;
    } else if (kind == 2) {
      took = limitsLen(rest);
      if (took == 0) break;
    } else if (kind == 3) {
      if (rest.size() < 2) break;
      took = 2;
    } else {
      break;
    }
    pos += 1 + took;
  }
  return out;
}

namesFound readWasm(std::string_view buf) {
  namesFound out;
  if (buf.size() < 8 || !buf.starts_with(kWasmMagic)) return out;
  // The magic alone is enough, so a module with no imports is still reported, with an empty
  // region.
  out.ok = true;
  size_t pos = 8;
  while (pos < buf.size()) {
    const auto id = static_cast<uint8_t>(buf[pos++]);
    if (pos >= buf.size()) break;
    auto n = uleb(buf.substr(pos));
    if (!n) break;
    pos += n->second;
    if (n->first > buf.size() - pos) break;
    const std::string_view content = buf.substr(pos, static_cast<size_t>(n->first));
    if (id == 2) {
      out.names = wasmImports(content);
      out.region = namedRegion("imports", content);
      return out;
    }
    if (id == 0 && n->first == 0) break;
    pos += content.size();
  }
  out.region = namedRegion("imports", {});
  return out;
}

namesFound readDotNet(std::string_view buf) {
  namesFound out;
  const size_t root = buf.find(kMetadataRoot);
  // This also keeps the subtraction of 20 below from wrapping.
  if (root == std::string_view::npos || buf.size() - root < 20) return out;
  const uint32_t versionLen = platform::LoadU32LE(buf, root + 12);
  if (versionLen > buf.size() - root - 20) return out;
  const size_t after = root + versionLen;
  // The version text sits between 16 fixed bytes and the flags and stream count. With a length of
  // 12, the count is at root + 30 and the first stream header at root + 32.
  const uint16_t streams = platform::LoadU16LE(buf, after + 18);
  if (streams < 1 || streams > kMaxStreams) return out;
  size_t header = after + 20;
  for (uint32_t i = 0; i < streams; ++i) {
    if (header > buf.size() || buf.size() - header < 8) return out;
    const uint32_t offset = platform::LoadU32LE(buf, header), size = platform::LoadU32LE(buf, header + 4);
    const size_t nameAt = header + 8;
    size_t nul = buf.find('\0', nameAt);
    if (nul == std::string_view::npos) nul = buf.size();
    const std::string_view name = buf.substr(nameAt, nul - nameAt);
    if (name == "#Strings") {
      // Stream offsets count from the metadata root, not from the start of the file.
      const uint64_t start = uint64_t{root} + offset;
      if (start > buf.size() || size > buf.size() - start) return out;
      const std::string_view heap = buf.substr(static_cast<size_t>(start), size);
      size_t from = 0;
      while (from <= heap.size()) {
        size_t end = heap.find('\0', from);
        if (end == std::string_view::npos) end = heap.size();
        // Texts of one or two bytes are dropped, and so are the empty ones between adjacent NULs.
        if (end - from > 2) out.names.emplace_back(heap.substr(from, end - from));
        from = end + 1;
      }
      out.region = namedRegion("#Strings", heap);
      out.ok = !out.names.empty();
      return out;
    }
    // Past the NUL, on to the next multiple of 4 from this header's start.
    const size_t used = nul + 1 - header;
    // "#Strings" uses 8 + 8 + 1 = 17 bytes, so the next header is 20 further on.
    header = std::min(buf.size(), header + (used + 3) / 4 * 4);
  }
  return out;
}

managedFacts ReadManaged(const platform::ReaderAt& reader, int64_t size) {
  managedFacts out;
  if (size < 1 || size > kManagedLimit) return out;
  size = std::min(size, reader.Size());
  if (size < 1) return out;
  char magic[4] = {};
  auto got = reader.ReadAt(magic, sizeof magic, 0);
  if (!got) return out;
  const std::string_view head(magic, *got);
  if (!head.starts_with(kClassMagic) && !head.starts_with(kWasmMagic) && !holdsMetadataRoot(reader, size)) return out;
  std::string buf(static_cast<size_t>(size), '\0');
  for (size_t done = 0; done < buf.size();) {
    auto k = reader.ReadAt(buf.data() + done, buf.size() - done, static_cast<int64_t>(done));
    if (!k) return out;
    // If the reader ends early, the rest of buf stays NUL and the parsers see it at full size.
    if (*k == 0) break;
    done += *k;
  }
  struct format {
    namesFound (*read)(std::string_view);
    const std::vector<detect::nameRow>& (*table)();
  };
  for (const format& f : {format{readJavaClass, detect::javaNames}, format{readWasm, detect::wasmNames},
                          format{readDotNet, detect::dotNetNames}}) {
    namesFound n = f.read(buf);
    if (!n.ok) continue;
    out.sections = std::move(n.region);
    out.powers = capsForNames(n.names, f.table());
    out.ok = true;
    return out;
  }
  return out;
}

}  // namespace binary

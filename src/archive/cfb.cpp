// Compound files: the header, the FAT found through the DIFAT, the mini FAT
// and mini stream, and the directory tree. Nothing of the file is held but
// these tables: a stream's sectors are found when it is opened and read
// through the file one sector run after another. Damage inside the chains
// never fails: a loop or a sector outside the file ends a chain, and a
// stream whose chain ends early ends its reader with an error.
#include "archive/cfb.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "compress/allowance.h"
#include "formats/window.h"
#include "platform/fault.h"
#include "platform/unicode.h"

namespace archive {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
constexpr size_t kHeaderDifat = 109;
constexpr uint8_t kStorage = 1;
constexpr uint8_t kStream = 2;
constexpr uint8_t kRoot = 5;
constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

struct cfbDirEntry {
  std::string name;
  uint8_t kind = 0;
  uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
  uint32_t start = kEndOfChain;
  int64_t size = 0;
};

// A run of bytes of the file that a stream reads next.
struct extent {
  int64_t at;
  int64_t len;
};

uint32_t le32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// The sectors one chain has passed, one bit each. A chain clears its own
// marks when it ends, so the next chain starts clean without a pass over
// the whole table. Only sectors with a table entry are marked: any other
// sector ends its chain, so it is never passed twice.
class visitMarks {
 public:
  void resize(size_t n) { bits_.assign((n + 63) / 64, 0); }
  // Marks n; false when the chain has passed it already.
  bool mark(uint32_t n) {
    if (n / 64 >= bits_.size()) return true;
    uint64_t& w = bits_[n / 64];
    const uint64_t bit = uint64_t{1} << (n % 64);
    if (w & bit) return false;
    w |= bit;
    return true;
  }
  void clear(uint32_t n) {
    if (n / 64 < bits_.size()) bits_[n / 64] &= ~(uint64_t{1} << (n % 64));
  }

 private:
  std::vector<uint64_t> bits_;
};

struct cfbFile {
  std::shared_ptr<const platform::ReaderAt> data;
  uint16_t major = 0;
  uint64_t sectorSize = 0, miniSectorSize = 0;
  uint32_t miniCutoff = 0;
  // Sectors wholly inside the file; no chain reaches past them, so no table
  // needs entries beyond them.
  uint64_t sectors = 0;
  std::vector<uint32_t> fat, miniFAT;
  // The mini stream as the regular sectors that hold it, and its length.
  std::vector<uint32_t> miniSectors;
  uint64_t miniStreamLen = 0;
  std::vector<cfbDirEntry> dirs;
  // What the tables hold of the decode allowance.
  compression::Share held;

  // More than the directory limit of entries: the listing is cut.
  bool directoryCut = false;

  std::mutex mu;
  visitMarks marks, miniMarks;

  bool inside(uint32_t s) const { return s < sectors; }
  int64_t offsetOf(uint32_t s) const { return static_cast<int64_t>((uint64_t{s} + 1) * sectorSize); }

  // The sectors of the chain from start, until it ends, loops, leaves the
  // file or (when want is not negative) holds want bytes.
  std::vector<uint32_t> chainSectors(uint32_t start, int64_t want) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<uint32_t> out;
    uint32_t s = start;
    for (;;) {
      if (s == kEndOfChain || s == kFree || !inside(s) || !marks.mark(s)) break;
      out.push_back(s);
      if (want >= 0 && static_cast<int64_t>(out.size() * sectorSize) >= want) break;
      if (s >= fat.size()) break;
      s = fat[s];
    }
    for (uint32_t v : out) marks.clear(v);
    return out;
  }

  // The file runs of the regular chain from start for want bytes (all of
  // them when want is negative).
  std::vector<extent> readChainExtents(uint32_t start, int64_t want) {
    std::vector<extent> out;
    int64_t left = want;
    for (uint32_t s : chainSectors(start, want)) {
      int64_t len = static_cast<int64_t>(sectorSize);
      if (want >= 0) {
        len = std::min(len, left);
        left -= len;
      }
      append(out, offsetOf(s), len);
    }
    return out;
  }

  // The file runs of the mini chain from start for want bytes.
  std::vector<extent> readMiniChainExtents(uint32_t start, int64_t want) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<extent> out;
    std::vector<uint32_t> passed;
    const uint64_t count = miniStreamLen / miniSectorSize;
    int64_t got = 0;
    uint32_t s = start;
    for (;;) {
      if (s == kEndOfChain || s == kFree || s >= count || !miniMarks.mark(s)) break;
      passed.push_back(s);
      const uint64_t off = uint64_t{s} * miniSectorSize;
      const int64_t len = std::min<int64_t>(static_cast<int64_t>(miniSectorSize), want - got);
      append(out, offsetOf(miniSectors[off / sectorSize]) + static_cast<int64_t>(off % sectorSize), len);
      got += len;
      if (got >= want) break;
      if (s >= miniFAT.size()) break;
      s = miniFAT[s];
    }
    for (uint32_t v : passed) miniMarks.clear(v);
    return out;
  }

  static void append(std::vector<extent>& out, int64_t at, int64_t len) {
    if (len <= 0) return;
    if (!out.empty() && out.back().at + out.back().len == at) {
      out.back().len += len;
    } else {
      out.push_back({at, len});
    }
  }

  // The chain's bytes, read through the file (a read error ends them).
  std::string readExtents(const std::vector<extent>& runs) const {
    std::string out;
    for (const auto& r : runs) {
      const size_t was = out.size();
      out.resize(was + static_cast<size_t>(r.len));
      auto st = formats::ReadFullAt(*data, r.at, out.data() + was, static_cast<size_t>(r.len));
      if (!st) {
        out.resize(was);
        break;
      }
    }
    return out;
  }

  // The chain's bytes as 32-bit numbers, a trailing part dropped.
  std::vector<uint32_t> readChainAsUint32(uint32_t start, int64_t want) {
    const std::string bytes = readExtents(readChainExtents(start, want));
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); i++) out[i] = le32(bytes.data() + 4 * i);
    return out;
  }
};

// A stream's bytes, read run by run through the file. A chain shorter than
// the stream ends in an error, so the stream is never taken as whole.
class cfbStreamReader final : public platform::Reader {
 public:
  cfbStreamReader(std::shared_ptr<const platform::ReaderAt> src, std::vector<extent> runs, int64_t size)
      : src_(std::move(src)), runs_(std::move(runs)), left_(size) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    while (next_ < runs_.size() && done_ >= runs_[next_].len) {
      next_++;
      done_ = 0;
    }
    if (next_ >= runs_.size()) {
      if (left_ > 0) return platform::Fail("cfb: the stream's sector chain ends before the stream does");
      return size_t{0};
    }
    const extent& r = runs_[next_];
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), r.len - done_));
    auto got = src_->ReadAt(buf, want, r.at + done_);
    if (!got) return got;
    if (*got == 0) return platform::Fail("unexpected EOF");
    done_ += static_cast<int64_t>(*got);
    left_ -= static_cast<int64_t>(*got);
    return got;
  }

 private:
  std::shared_ptr<const platform::ReaderAt> src_;
  std::vector<extent> runs_;
  size_t next_ = 0;
  int64_t done_ = 0;
  int64_t left_;
};

cfbDirEntry cfbParseDirEntry(const char* p, uint16_t major) {
  cfbDirEntry e;
  const unsigned nameLen = static_cast<uint8_t>(p[64]) | (static_cast<unsigned>(static_cast<uint8_t>(p[65])) << 8);
  if (nameLen >= 2 && nameLen <= 64) {
    std::vector<uint16_t> units(nameLen / 2 - 1);
    for (size_t i = 0; i < units.size(); i++)
      units[i] = static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i]) | (static_cast<uint8_t>(p[2 * i + 1]) << 8));
    e.name = cfbDecodeName(units);
  }
  e.kind = static_cast<uint8_t>(p[66]);
  e.left = le32(p + 68);
  e.right = le32(p + 72);
  e.child = le32(p + 76);
  e.start = le32(p + 116);
  const uint64_t low = le32(p + 120), high = le32(p + 124);
  e.size = major == 3 ? static_cast<int64_t>(low) : static_cast<int64_t>(low | (high << 32));
  return e;
}

platform::Result<std::shared_ptr<cfbFile>> parseTables(std::shared_ptr<const platform::ReaderAt> src) {
  const int64_t fileSize = src->Size();
  if (fileSize < static_cast<int64_t>(kHeaderSize)) return platform::Fail("cfb: too small for a header");
  char h[kHeaderSize];
  if (auto st = formats::ReadFullAt(*src, 0, h, kHeaderSize); !st) return platform::Fail(platform::Error::Wrap("cfb: read header", st.error()));
  if (std::string_view(h, 8) != kSignature) return platform::Fail("cfb: bad signature");
  auto u16 = [&](size_t off) { return static_cast<uint16_t>(static_cast<uint8_t>(h[off]) | (static_cast<uint8_t>(h[off + 1]) << 8)); };
  if (u16(28) != 0xFFFE) return platform::Fail("cfb: not little-endian");
  const uint16_t major = u16(26);
  if (major != 3 && major != 4) return platform::Fail(fmt::format("cfb: unsupported major version {}", major));
  const uint16_t shift = u16(30), miniShift = u16(32);
  if (miniShift == 0 || miniShift >= shift || shift > 20) return platform::Fail("cfb: implausible sector shift");
  const uint64_t sectorSize = uint64_t{1} << shift;
  if ((major == 3 && sectorSize != 512) || (major == 4 && sectorSize != 4096))
    return platform::Fail(fmt::format("cfb: sector size {} inconsistent with major version {}", sectorSize, major));

  auto f = std::make_shared<cfbFile>();
  f->data = src;
  f->major = major;
  f->sectorSize = sectorSize;
  f->miniSectorSize = uint64_t{1} << miniShift;
  f->miniCutoff = le32(h + 56);
  f->sectors = std::max<uint64_t>(static_cast<uint64_t>(fileSize) / sectorSize, 1) - 1;
  f->marks.resize(static_cast<size_t>(f->sectors));
  const uint32_t firstDir = le32(h + 48), firstMiniFAT = le32(h + 60);
  const uint32_t firstDifat = le32(h + 68), difatCount = le32(h + 72);
  const size_t perSector = static_cast<size_t>(sectorSize / 4);

  // The FAT sectors: the header's list, then the DIFAT chain.
  std::vector<uint32_t> fatSectors;
  uint64_t usable = 0;  // listed FAT sectors inside the file
  auto list = [&](uint32_t s) {
    if (s == kFree) return;
    fatSectors.push_back(s);
    if (f->inside(s)) usable++;
  };
  for (size_t i = 0; i < kHeaderDifat; i++) list(le32(h + 76 + 4 * i));
  std::string sector(static_cast<size_t>(sectorSize), '\0');
  {
    std::vector<uint32_t> passed;
    uint32_t s = firstDifat;
    // Past the FAT's useful length more FAT sectors change nothing.
    for (uint32_t n = 0; n < difatCount && usable * perSector < f->sectors; n++) {
      if (s == kEndOfChain || s == kFree || !f->inside(s) || !f->marks.mark(s)) break;
      passed.push_back(s);
      auto st = formats::ReadFullAt(*src, f->offsetOf(s), sector.data(), sector.size());
      if (!st) break;
      for (size_t i = 0; i + 1 < perSector; i++) list(le32(sector.data() + 4 * i));
      s = le32(sector.data() + 4 * (perSector - 1));
    }
    for (uint32_t v : passed) f->marks.clear(v);
  }
  for (uint32_t s : fatSectors) {
    if (f->fat.size() >= f->sectors) break;
    if (!f->inside(s)) continue;
    if (!formats::ReadFullAt(*src, f->offsetOf(s), sector.data(), sector.size())) continue;
    for (size_t i = 0; i < perSector; i++) f->fat.push_back(le32(sector.data() + 4 * i));
  }
  if (f->fat.size() > f->sectors) f->fat.resize(static_cast<size_t>(f->sectors));

  // The directory, one entry more than is read, to tell that it is longer.
  const std::string dir =
      f->readExtents(f->readChainExtents(firstDir, static_cast<int64_t>((kCfbMaxEntries + 1) * kEntrySize)));
  const size_t entries = dir.size() / kEntrySize;
  for (size_t i = 0; i < entries && i < kCfbMaxEntries; i++) f->dirs.push_back(cfbParseDirEntry(dir.data() + i * kEntrySize, major));
  f->directoryCut = entries > kCfbMaxEntries;
  if (f->dirs.empty() || f->dirs[0].kind != kRoot) return platform::Fail("cfb: missing or malformed root directory entry");

  // The mini stream, and only as much mini FAT as can point inside it.
  const cfbDirEntry& root = f->dirs[0];
  if (root.size > 0) {
    f->miniSectors = f->chainSectors(root.start, root.size);
    f->miniStreamLen = std::min<uint64_t>(static_cast<uint64_t>(root.size), f->miniSectors.size() * sectorSize);
  }
  const uint64_t miniCount = f->miniStreamLen / f->miniSectorSize;
  f->held.Cover(static_cast<int64_t>(miniCount * 4 + f->fat.size() * 4));
  if (miniCount > 0) f->miniFAT = f->readChainAsUint32(firstMiniFAT, static_cast<int64_t>(miniCount * 4));
  f->miniMarks.resize(f->miniFAT.size());
  return f;
}

std::vector<formats::Member> cfbMembers(const std::shared_ptr<cfbFile>& f) {
  std::vector<formats::Member> members;
  std::vector<bool> visited(f->dirs.size(), false);
  bool cut = f->directoryCut;
  // The walk visits an entry's left subtree, then its right subtree, then
  // the entry itself (a storage's children below it), on a stack of its
  // own: a file decides how deep the sibling links go.
  struct frame {
    uint32_t id;
    int prefix;  // index into paths, -1 for none
    int depth;
    int stage = 0;
  };
  std::vector<std::string> paths;
  std::vector<frame> stack;
  // Past the member limit the walk goes on only to tell whether another
  // stream would have been listed.
  auto push = [&](uint32_t id, int prefix, int depth) {
    if (id == kNoEntry || id >= f->dirs.size() || visited[id]) return;
    visited[id] = true;
    stack.push_back({id, prefix, depth});
  };
  push(f->dirs[0].child, -1, 0);
  while (!stack.empty() && !(cut && members.size() >= kCfbMaxMembers)) {
    frame& top = stack.back();
    const cfbDirEntry& e = f->dirs[top.id];
    if (top.stage == 0) {
      top.stage = 1;
      push(e.left, top.prefix, top.depth);
      continue;
    }
    if (top.stage == 1) {
      top.stage = 2;
      push(e.right, top.prefix, top.depth);
      continue;
    }
    const frame self = top;
    stack.pop_back();
    if (e.name.empty()) continue;
    std::string path = self.prefix < 0 ? e.name : paths[static_cast<size_t>(self.prefix)] + "/" + e.name;
    if (e.kind == kStorage) {
      if (self.depth >= kCfbMaxDepth) {
        if (e.child != kNoEntry) cut = true;
        continue;
      }
      paths.push_back(std::move(path));
      push(e.child, static_cast<int>(paths.size() - 1), self.depth + 1);
    } else if (e.kind == kStream) {
      if (members.size() >= kCfbMaxMembers) {
        cut = true;
        continue;
      }
      formats::Member m;
      m.Name = std::move(path);
      m.Size = e.size;
      const uint32_t start = e.start;
      const int64_t size = e.size;
      m.Open = [f, start, size]() -> platform::Result<formats::ReadCloser> {
        std::vector<extent> runs;
        if (size > 0) {
          runs = size < static_cast<int64_t>(f->miniCutoff) ? f->readMiniChainExtents(start, size)
                                                            : f->readChainExtents(start, size);
        }
        return formats::ReadCloser(new cfbStreamReader(f->data, std::move(runs), std::max<int64_t>(size, 0)));
      };
      members.push_back(std::move(m));
    }
  }
  if (cut) members.push_back(formats::SealContainer(formats::kTooMuchToRead));
  return members;
}

}  // namespace

std::string cfbDecodeName(const std::vector<uint16_t>& units) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
  std::string utf16;
  auto put = [&](uint16_t u) {
    utf16 += static_cast<char>(u & 0xff);
    utf16 += static_cast<char>(u >> 8);
  };
  for (uint16_t u : units) {
    if (u >= 0x3800 && u <= 0x383F) {
      put(static_cast<uint8_t>(kAlphabet[u - 0x3800]));
    } else if (u >= 0x3840 && u <= 0x483F) {
      put(static_cast<uint8_t>(kAlphabet[(u - 0x3800) % 64]));
      put(static_cast<uint8_t>(kAlphabet[((u - 0x3800) / 64) % 64]));
    } else if (u >= 0x4840 && u <= 0x487F) {
      put(static_cast<uint8_t>(kAlphabet[u - 0x4840]));
    } else {
      put(u);
    }
  }
  // A NUL unit stays in the name: the decoder stops at one, so each run
  // between them is decoded alone.
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    if (utf16[i] == 0 && utf16[i + 1] == 0) {
      out += platform::utf8::FromUTF16LE(std::string_view(utf16).substr(from, i - from));
      out += '\0';
      from = i + 2;
    }
  }
  out += platform::utf8::FromUTF16LE(std::string_view(utf16).substr(from));
  return out;
}

platform::Result<std::vector<formats::Member>> cfbParse(std::shared_ptr<const platform::ReaderAt> src) {
  auto f = parseTables(std::move(src));
  if (!f) return std::unexpected(f.error());
  return cfbMembers(*f);
}

platform::Result<std::vector<formats::Member>> cfbOpen(const std::string& path) {
  auto file = formats::FileSource::Open(path);
  if (!file) return std::unexpected(file.error());
  if ((*file)->Size() > kCfbMaxFile)
    return platform::Fail(fmt::format("cfb: {} byte file exceeds {} byte bound", (*file)->Size(), kCfbMaxFile));
  std::shared_ptr<const platform::ReaderAt> src(std::move(*file));
  try {
    return cfbParse(std::move(src));
  } catch (...) {
    return platform::Fail(fmt::format("cfb: {}: {}", path, platform::CurrentFaultText()));
  }
}

}  // namespace archive

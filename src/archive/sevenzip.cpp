// Header parsing (signature header, plain or encoded header, streams and
// files info), the member list, the coder graph of a folder, and the
// one-folder cache the members share.
#include "archive/sevenzip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "compress/buffer.h"
#include "compress/compress.h"
#include "compress/lzma.h"
#include "archive/sevenzip_coders.h"
#include "archive/unpack.h"
#include "platform/unicode.h"

namespace archive {

const char kSevenZipBadSignature[] = "7z: bad signature";
const char kSevenZipTruncated[] = "7z: truncated data";

namespace {

constexpr uint64_t kMaxHeader = 268'435'456;
constexpr uint64_t kMaxCount = 16'777'216;
constexpr uint64_t kMaxSize = uint64_t{1} << 32;
// The largest decoded size a header may declare: far past what is held
// whole, since a folder past kMaxSize is read as a stream, yet small
// enough that a million such sizes add up without overflow.
constexpr uint64_t kMaxDeclared = uint64_t{1} << 40;
// A folder whose output passes this is decoded front to back as its
// members are read, rather than held whole, when its coder allows.
constexpr int64_t kStreamFolderFrom = int64_t{64} << 20;
// The sentence of a folder too large to hold whose coders cannot stream.
constexpr char kFolderTooLarge[] = "7z: folder larger than this build holds whole";
constexpr size_t kMaxMembers = 1'048'576;
constexpr char kNoMemory[] = "7z: not enough memory to decode this archive";

// A fault in the header: thrown while it is parsed, caught where parsing
// starts, and handed back as that message.
struct szFault {
  const char* message;
};
[[noreturn]] void fault(const char* message) { throw szFault{message}; }
[[noreturn]] void corrupt() { fault(compression::kSevenZipCorrupt); }

// A header held in memory and the read position in it.
class szBuf {
 public:
  explicit szBuf(std::string_view d, size_t pos = 0) : d_(d), pos_(pos) {}
  size_t left() const { return d_.size() - pos_; }
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }

  uint8_t byte() {
    if (pos_ >= d_.size()) fault(kSevenZipTruncated);
    return static_cast<uint8_t>(d_[pos_++]);
  }
  std::string_view bytes(uint64_t n) {
    if (n > left()) fault(kSevenZipTruncated);
    auto v = d_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return v;
  }
  // The leading one bits of the first byte say how many bytes follow, low
  // byte first; the first byte's bits below its first zero bit are the
  // next higher ones.
  uint64_t number() {
    const uint8_t first = byte();
    uint8_t mask = 0x80;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
      if ((first & mask) == 0) return v | (uint64_t{first & (mask - 1u)} << (8 * i));
      v |= uint64_t{byte()} << (8 * i);
      mask >>= 1;
    }
    return v;
  }
  uint64_t num() {
    uint64_t v = number();
    if (v > kMaxCount) corrupt();
    return v;
  }
  int64_t size64(uint64_t most = kMaxSize) {
    uint64_t v = number();
    if (v > most) corrupt();
    return static_cast<int64_t>(v);
  }
  // One bit per item, most significant bit of each byte first.
  std::vector<bool> bits(uint64_t n) {
    if ((n + 7) / 8 > left()) fault(kSevenZipTruncated);
    std::vector<bool> v(static_cast<size_t>(n));
    uint8_t b = 0;
    for (size_t i = 0; i < n; i++) {
      if (i % 8 == 0) b = byte();
      v[i] = (b & (0x80 >> (i % 8))) != 0;
    }
    return v;
  }
  std::vector<bool> boolVector(uint64_t n) {
    if (byte() != 0) return std::vector<bool>(static_cast<size_t>(n), true);
    return bits(n);
  }
  uint32_t u32() {
    auto b = bytes(4);
    return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint8_t>(b[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
  }

 private:
  std::string_view d_;
  size_t pos_;
};

struct szCoder {
  uint64_t id = 0;
  uint64_t numIn = 1, numOut = 1;
  std::string props;
};

struct szBindPair {
  uint64_t inIndex = 0, outIndex = 0;
};

struct szFolder {
  std::vector<szCoder> coders;
  std::vector<szBindPair> bindPairs;
  std::vector<uint64_t> packedIndices;
  std::vector<int64_t> unpackSizes;
  uint64_t numInTotal = 0, numOutTotal = 0, numPackStreams = 0;
  uint32_t crc = 0;
  bool crcDefined = false;
  // The first output no bind pair feeds on, the folder's result (-1: none).
  int64_t finalOut = -1;

  int64_t finalOutIndex() const { return finalOut; }
  int64_t outSize() const {
    int64_t k = finalOutIndex();
    return k >= 0 && static_cast<size_t>(k) < unpackSizes.size() ? unpackSizes[static_cast<size_t>(k)] : 0;
  }
};

struct szStreamsInfo {
  int64_t packPos = 0;
  std::vector<int64_t> packSizes;
  std::vector<szFolder> folders;
  // Where each folder's packed streams start: the index of its first one,
  // and the bytes of all before it.
  std::vector<uint64_t> firstPack;
  std::vector<int64_t> packBefore;
  std::vector<uint64_t> numUnpackStreams;
  // Only as many as could ever become members are kept; subTotal counts
  // them all.
  std::vector<int64_t> subSizes;
  uint64_t subTotal = 0;
};

struct szFileEntry {
  std::string name;
  bool hasStream = true;
};

void szSkipDigests(szBuf& b, uint64_t count) {
  if (count == 0) return;
  if (b.byte() != 0) {
    if (count > b.left() / 4) fault(kSevenZipTruncated);
    b.bytes(4 * count);
    return;
  }
  for (bool defined : b.bits(count))
    if (defined) b.bytes(4);
}

void szReadPackInfo(szBuf& b, szStreamsInfo& si) {
  si.packPos = b.size64();
  const uint64_t count = b.num();
  if (b.left() < count) corrupt();
  bool sized = false;
  for (;;) {
    uint8_t id = b.byte();
    if (id == 0x09) {
      for (uint64_t i = 0; i < count; i++) si.packSizes.push_back(b.size64());
      sized = true;
    } else if (id == 0x0A) {
      szSkipDigests(b, count);
    } else if (id == 0x00) {
      if (count > 0 && !sized) corrupt();
      return;
    } else {
      corrupt();
    }
  }
}

szFolder szReadFolder(szBuf& b) {
  szFolder f;
  const uint64_t n = b.num();
  if (n == 0 || n > 32) corrupt();
  for (uint64_t i = 0; i < n; i++) {
    szCoder c;
    const uint8_t flags = b.byte();
    for (char x : b.bytes(flags & 0x0F)) c.id = c.id << 8 | static_cast<uint8_t>(x);
    if (flags & 0x10) {
      c.numIn = b.num();
      c.numOut = b.num();
    }
    if (flags & 0x20) c.props = std::string(b.bytes(b.num()));
    if (flags & 0x80) corrupt();
    if (c.numIn == 0 || c.numOut == 0 || c.numIn > b.left() || c.numOut > b.left()) corrupt();
    f.numInTotal += c.numIn;
    f.numOutTotal += c.numOut;
    f.coders.push_back(std::move(c));
  }
  for (uint64_t i = 0; i + 1 < f.numOutTotal; i++) {
    szBindPair p;
    p.inIndex = b.num();
    p.outIndex = b.num();
    f.bindPairs.push_back(p);
  }
  std::set<uint64_t> boundOut;
  for (const auto& p : f.bindPairs) boundOut.insert(p.outIndex);
  for (uint64_t k = 0; k < f.numOutTotal && f.finalOut < 0; k++)
    if (!boundOut.count(k)) f.finalOut = static_cast<int64_t>(k);
  if (f.numInTotal < f.numOutTotal) corrupt();
  f.numPackStreams = f.numInTotal + 1 - f.numOutTotal;
  if (f.numPackStreams == 1) {
    std::set<uint64_t> bound;
    for (const auto& p : f.bindPairs) bound.insert(p.inIndex);
    // At most one more input than there are bind pairs need be tried.
    std::optional<uint64_t> free;
    for (uint64_t i = 0; i < f.numInTotal && !free; i++)
      if (!bound.count(i)) free = i;
    if (!free) corrupt();
    f.packedIndices.push_back(*free);
  } else {
    for (uint64_t i = 0; i < f.numPackStreams; i++) f.packedIndices.push_back(b.num());
  }
  return f;
}

void szReadUnpackInfo(szBuf& b, szStreamsInfo& si) {
  if (b.byte() != 0x0B) corrupt();
  const uint64_t n = b.num();
  if (b.byte() != 0) fault(kSevenZipUnsupported);
  if (b.left() < n) corrupt();
  // Every folder that holds data holds a file, so an archive with more
  // folders than files can be listed is refused as its file count would be;
  // that also bounds what the parsed folders take in memory (a few hundred
  // bytes each) however many a small encoded header claims.
  if (n > kMaxMembers) corrupt();
  for (uint64_t i = 0; i < n; i++) si.folders.push_back(szReadFolder(b));
  if (b.byte() != 0x0C) corrupt();
  for (auto& f : si.folders) {
    if (b.left() < f.numOutTotal) corrupt();
    for (uint64_t k = 0; k < f.numOutTotal; k++) f.unpackSizes.push_back(b.size64(kMaxDeclared));
  }
  for (;;) {
    uint8_t id = b.byte();
    if (id == 0x0A) {
      auto defined = b.boolVector(si.folders.size());
      for (size_t i = 0; i < si.folders.size(); i++) {
        if (!defined[i]) continue;
        si.folders[i].crc = b.u32();
        si.folders[i].crcDefined = true;
      }
    } else if (id == 0x00) {
      return;
    } else {
      corrupt();
    }
  }
}

void keepSize(szStreamsInfo& si, int64_t size) {
  si.subTotal++;
  if (si.subSizes.size() < kMaxMembers) si.subSizes.push_back(size);
}

void szReadSubStreamsInfo(szBuf& b, szStreamsInfo& si) {
  si.numUnpackStreams.assign(si.folders.size(), 1);
  uint8_t id = b.byte();
  if (id == 0x0D) {
    for (auto& n : si.numUnpackStreams) n = b.num();
    id = b.byte();
  }
  const bool sized = id == 0x09;
  for (size_t f = 0; f < si.folders.size(); f++) {
    const uint64_t count = si.numUnpackStreams[f];
    if (count == 0) continue;
    const int64_t out = si.folders[f].outSize();
    if (sized) {
      int64_t sum = 0;
      for (uint64_t i = 0; i + 1 < count; i++) {
        int64_t s = b.size64(kMaxDeclared);
        if (s > out - sum) corrupt();
        sum += s;
        keepSize(si, s);
      }
      if (out - sum < 0) corrupt();
      keepSize(si, out - sum);
    } else {
      if (count > 1) corrupt();
      keepSize(si, out);
    }
  }
  if (sized) id = b.byte();
  uint64_t digests = 0;
  for (size_t f = 0; f < si.folders.size(); f++) {
    const uint64_t count = si.numUnpackStreams[f];
    if (!(count == 1 && si.folders[f].crcDefined)) digests += count;
  }
  if (id == 0x0A) {
    szSkipDigests(b, digests);
    id = b.byte();
  }
  if (id != 0x00) corrupt();
}

szStreamsInfo szReadStreamsInfo(szBuf& b) {
  szStreamsInfo si;
  uint8_t id = b.byte();
  if (id == 0x06) {
    szReadPackInfo(b, si);
    id = b.byte();
  }
  if (id == 0x07) {
    szReadUnpackInfo(b, si);
    id = b.byte();
  }
  if (id == 0x08) {
    szReadSubStreamsInfo(b, si);
    id = b.byte();
  } else {
    si.numUnpackStreams.assign(si.folders.size(), 1);
    for (const auto& f : si.folders) keepSize(si, f.outSize());
  }
  if (id != 0x00) corrupt();
  uint64_t first = 0;
  for (const auto& f : si.folders) {
    si.firstPack.push_back(first);
    first += f.numPackStreams;
  }
  int64_t before = 0;
  si.packBefore.push_back(0);
  for (int64_t n : si.packSizes) si.packBefore.push_back(before += n);
  return si;
}

void szSkipArchiveProps(szBuf& b) {
  for (;;) {
    if (b.byte() == 0) return;
    b.bytes(b.num());
  }
}

// Names as 16-bit little-endian units, each ended by a zero unit; a last
// name without its end is dropped.
std::vector<std::string> szParseNames(std::string_view block) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    if (block[i] != 0 || block[i + 1] != 0) continue;
    std::string name = platform::utf8::FromUTF16LE(block.substr(start, i - start));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(std::move(name));
    start = i + 2;
  }
  return names;
}

std::vector<szFileEntry> parseFilesInfo(szBuf& b) {
  const uint64_t n = b.num();
  if (n > kMaxMembers) corrupt();
  std::vector<szFileEntry> files(static_cast<size_t>(n));
  uint64_t empty = 0;
  for (;;) {
    const uint8_t type = b.byte();
    if (type == 0) break;
    const uint64_t size = b.num();
    if (size > b.left()) corrupt();
    const size_t end = b.pos() + static_cast<size_t>(size);
    switch (type) {
      case 0x0E: {
        auto bits = b.bits(n);
        for (size_t i = 0; i < files.size(); i++) {
          if (!bits[i]) continue;
          files[i].hasStream = false;
          empty++;
        }
        break;
      }
      case 0x0F:
      case 0x10:
        b.bits(empty);
        break;
      case 0x11: {
        if (size == 0) fault(kSevenZipTruncated);
        if (b.byte() != 0) fault(kSevenZipUnsupported);
        auto names = szParseNames(b.bytes(end - b.pos()));
        for (size_t i = 0; i < names.size() && i < files.size(); i++) files[i].name = std::move(names[i]);
        break;
      }
      default:
        break;
    }
    b.seek(end);
  }
  return files;
}

// The bytes a reader at gives at off, all of them or an error.
platform::Status readFull(const platform::ReaderAt& src, uint8_t* to, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    auto got = src.ReadAt(reinterpret_cast<char*>(to + done), n - done, off + static_cast<int64_t>(done));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return platform::Fail("unexpected EOF");
    done += *got;
  }
  return {};
}

// The coder graph of one folder: each output computed at most once, from
// the packed streams and the outputs the bind pairs name.
class szGraph {
 public:
  szGraph(const szFolder& f, const std::vector<compression::Buffer>& packed) : f_(f), packed_(packed) {
    for (const auto& p : f.bindPairs) feeds_.emplace(p.inIndex, p.outIndex);
    for (size_t p = 0; p < f.packedIndices.size(); p++) packedAt_.emplace(f.packedIndices[p], p);
  }

  platform::Result<compression::Buffer> run() {
    const int64_t final = f_.finalOutIndex();
    if (final < 0) return platform::Fail(compression::kSevenZipCorrupt);
    auto st = output(static_cast<uint64_t>(final));
    if (!st) return std::unexpected(st.error());
    return std::move(done_.at(static_cast<uint64_t>(final)));
  }

 private:
  platform::Status output(uint64_t k) {
    if (done_.count(k)) return {};
    if (!busy_.insert(k).second) return platform::Fail(compression::kSevenZipCorrupt);
    uint64_t firstIn = 0, firstOut = 0;
    const szCoder* owner = nullptr;
    for (const auto& c : f_.coders) {
      if (k < firstOut + c.numOut) {
        owner = &c;
        break;
      }
      firstIn += c.numIn;
      firstOut += c.numOut;
    }
    if (!owner) return platform::Fail(compression::kSevenZipCorrupt);
    std::vector<std::string_view> inputs;
    for (uint64_t i = firstIn; i < firstIn + owner->numIn; i++) {
      auto in = input(i);
      if (!in) return std::unexpected(in.error());
      inputs.push_back(*in);
    }
    if (k >= f_.unpackSizes.size()) return platform::Fail(compression::kSevenZipCorrupt);
    const auto size = static_cast<uint64_t>(f_.unpackSizes[k]);
    if (size > kMaxSize || total_ + size > kMaxSize) return platform::Fail(kFolderTooLarge);
    auto out = szRunCoder(owner->id, owner->props, inputs, size);
    if (!out) return std::unexpected(out.error());
    total_ += out->size();
    done_.emplace(k, std::move(*out));
    busy_.erase(k);
    return {};
  }

  platform::Result<std::string_view> input(uint64_t i) {
    if (auto b = feeds_.find(i); b != feeds_.end()) {
      auto st = output(b->second);
      if (!st) return std::unexpected(st.error());
      return done_.at(b->second).view();
    }
    if (auto p = packedAt_.find(i); p != packedAt_.end()) {
      if (p->second >= packed_.size()) return platform::Fail(compression::kSevenZipCorrupt);
      return packed_[p->second].view();
    }
    return platform::Fail(compression::kSevenZipCorrupt);
  }

  const szFolder& f_;
  const std::vector<compression::Buffer>& packed_;
  std::map<uint64_t, uint64_t> feeds_;   // input fed by an output
  std::map<uint64_t, size_t> packedAt_;  // input fed by a packed stream
  std::map<uint64_t, compression::Buffer> done_;
  std::set<uint64_t> busy_;
  uint64_t total_ = 0;
};

platform::Result<compression::Buffer> szDecodeFolder(const szFolder& f, const std::vector<compression::Buffer>& packed) {
  return szGraph(f, packed).run();
}

platform::Result<compression::Buffer> szGatherAndDecode(const szStreamsInfo* si, const platform::ReaderAt& src, size_t f) {
  if (!si || f >= si->folders.size()) return platform::Fail(compression::kSevenZipCorrupt);
  const uint64_t first = si->firstPack[f];
  const szFolder& folder = si->folders[f];
  if (first + folder.numPackStreams > si->packSizes.size()) return platform::Fail(compression::kSevenZipCorrupt);
  const int64_t fileSize = src.Size();
  int64_t start = 32 + si->packPos + si->packBefore[first];
  if (start < 0 || start > fileSize) return platform::Fail(compression::kSevenZipCorrupt);
  std::vector<compression::Buffer> packed;
  uint64_t total = 0;
  for (uint64_t i = 0; i < folder.numPackStreams; i++) {
    const int64_t n = si->packSizes[first + i];
    if (static_cast<uint64_t>(n) > kMaxSize || n > fileSize - start) return platform::Fail(compression::kSevenZipCorrupt);
    total += static_cast<uint64_t>(n);
    if (total > kMaxSize) return platform::Fail(compression::kSevenZipCorrupt);
    compression::Buffer b(static_cast<size_t>(n));
    if (!b.Cover(static_cast<size_t>(n))) return platform::Fail(kNoMemory);
    auto st = readFull(src, b.data(), static_cast<size_t>(n), start);
    if (!st) return std::unexpected(st.error());
    b.SetSize(static_cast<size_t>(n));
    packed.push_back(std::move(b));
    start += n;
  }
  return szDecodeFolder(folder, packed);
}

constexpr uint64_t kCopyCoder = 0x00, kLzma2Coder = 0x21, kLzmaCoder = 0x030101, kBzip2Coder = 0x040202;

// Whether a folder is one coder over one packed stream that decodes as a
// stream: copy, LZMA, LZMA2 or bzip2.
bool streams(const szFolder& f) {
  if (f.coders.size() != 1 || f.numPackStreams != 1 || !f.bindPairs.empty()) return false;
  const szCoder& c = f.coders[0];
  if (c.numIn != 1 || c.numOut != 1) return false;
  return c.id == kCopyCoder || c.id == kBzip2Coder || (c.id == kLzmaCoder && c.props.size() >= 5) ||
         (c.id == kLzma2Coder && !c.props.empty());
}

// One folder decoded front to back: its packed stream and the decoder
// reading it, and how far its output has been read.
struct szFolderStream {
  size_t folder = SIZE_MAX;
  int64_t pos = 0;
  std::unique_ptr<platform::SectionReader> packed;
  std::unique_ptr<platform::Reader> head;
  std::unique_ptr<platform::Reader> out;  // null for a copy folder
  platform::Reader& reader() { return out ? *out : *packed; }

  platform::Status open(const szStreamsInfo& si, const platform::ReaderAt& src, size_t f) {
    *this = szFolderStream();
    const szFolder& fo = si.folders[f];
    const uint64_t first = si.firstPack[f];
    if (first >= si.packSizes.size()) return platform::Fail(compression::kSevenZipCorrupt);
    const int64_t start = 32 + si.packPos + si.packBefore[first];
    const int64_t n = si.packSizes[first];
    if (start < 0 || start > src.Size() || n > src.Size() - start) return platform::Fail(compression::kSevenZipCorrupt);
    packed = std::make_unique<platform::SectionReader>(src, start, n);
    const szCoder& c = fo.coders[0];
    platform::Result<std::unique_ptr<platform::Reader>> r = std::unique_ptr<platform::Reader>();
    if (c.id == kLzmaCoder) {
      // The coder's properties are an LZMA-alone header's first five bytes;
      // the declared size completes it.
      std::string h = c.props.substr(0, 5);
      const auto size = static_cast<uint64_t>(fo.outSize());
      for (int i = 0; i < 8; i++) h.push_back(static_cast<char>(size >> (8 * i)));
      head = std::make_unique<platform::PrefixedReader>(std::move(h), *packed);
      r = compression::lzmaStream(*head);
    } else if (c.id == kLzma2Coder) {
      r = compression::Lzma2Stream(*packed, static_cast<uint8_t>(c.props[0]));
    } else if (c.id == kBzip2Coder) {
      r = compression::NewBzip2Reader(*packed);
    }
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    folder = f;
    return {};
  }
};

// One archive's header and its source, shared by its members. Only the
// folder being read is kept: a folder's members follow one another in the
// list, so each folder is still decoded once when they are read in order.
struct szArchive {
  std::shared_ptr<const platform::ReaderAt> src;
  std::optional<szStreamsInfo> streams;
  std::vector<szFileEntry> files;

  std::mutex mu;
  szFolderStream stream;
  size_t cachedFolder = SIZE_MAX;
  std::shared_ptr<const compression::Buffer> cached;
  std::map<size_t, platform::Error> failed;

  platform::Result<std::shared_ptr<const compression::Buffer>> folderData(size_t f) {
    std::lock_guard<std::mutex> lock(mu);
    if (cached && cachedFolder == f) return cached;
    if (auto e = failed.find(f); e != failed.end()) return std::unexpected(e->second);
    cached.reset();
    auto out = szGatherAndDecode(streams ? &*streams : nullptr, *src, f);
    if (!out) {
      failed.emplace(f, out.error());
      return std::unexpected(out.error());
    }
    cached = std::make_shared<const compression::Buffer>(std::move(*out));
    cachedFolder = f;
    return cached;
  }
};

struct szSubstream {
  size_t folder;
  int64_t offset, size;
};

// A member of a folder decoded as a stream: its bytes are the next ones of
// the folder's output once those of the members before it are passed. The
// walk reads members in order, so each folder decodes once; a member read
// again, or out of order, decodes the folder again from its start.
class szStreamedMember final : public platform::Reader {
 public:
  szStreamedMember(std::shared_ptr<szArchive> a, szSubstream s) : a_(std::move(a)), s_(s) {}

  platform::Status seek() {
    std::lock_guard<std::mutex> lock(a_->mu);
    szFolderStream& st = a_->stream;
    if (st.folder != s_.folder || st.pos > s_.offset) {
      auto opened = st.open(*a_->streams, *a_->src, s_.folder);
      if (!opened) {
        st = szFolderStream();
        return opened;
      }
    }
    std::vector<char> scratch;
    while (st.pos < s_.offset) {
      if (scratch.empty()) scratch.resize(size_t{1} << 20);
      const auto want = static_cast<size_t>(std::min<int64_t>(s_.offset - st.pos, static_cast<int64_t>(scratch.size())));
      auto got = st.reader().Read(scratch.data(), want);
      if (!got) return fail(got.error());
      if (*got == 0) return fail(platform::Error::New(compression::kSevenZipCorrupt));
      st.pos += static_cast<int64_t>(*got);
    }
    return {};
  }

  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (done_ >= s_.size) return size_t{0};
    std::lock_guard<std::mutex> lock(a_->mu);
    szFolderStream& st = a_->stream;
    // Another member of the archive was read meanwhile.
    if (st.folder != s_.folder || st.pos != s_.offset + done_) return platform::Fail(compression::kSevenZipCorrupt);
    const auto want = static_cast<size_t>(std::min<int64_t>(s_.size - done_, static_cast<int64_t>(n)));
    auto got = st.reader().Read(buf, want);
    if (!got) return fail(got.error());
    // The folder's output ends before the sizes its header gave.
    if (*got == 0) return fail(platform::Error::New(compression::kSevenZipCorrupt));
    st.pos += static_cast<int64_t>(*got);
    done_ += static_cast<int64_t>(*got);
    return *got;
  }

 private:
  std::unexpected<platform::Error> fail(platform::Error e) {
    a_->stream = szFolderStream();
    return platform::Fail(std::move(e));
  }

  std::shared_ptr<szArchive> a_;
  szSubstream s_;
  int64_t done_ = 0;
};

// One member per file with data, in file order, and, when the list stopped
// short, the record that seals the archive with the reason.
std::vector<formats::Member> members(const std::shared_ptr<szArchive>& a) {
  std::vector<szSubstream> subs;
  if (a->streams) {
    const auto& si = *a->streams;
    size_t next = 0;
    for (size_t f = 0; f < si.folders.size() && next < si.subSizes.size(); f++) {
      const uint64_t count = f < si.numUnpackStreams.size() ? si.numUnpackStreams[f] : 0;
      int64_t offset = 0;
      for (uint64_t j = 0; j < count && next < si.subSizes.size(); j++) {
        subs.push_back({f, offset, si.subSizes[next]});
        offset += si.subSizes[next++];
      }
    }
  }
  std::vector<formats::Member> out;
  auto add = [&](std::string name, size_t index) {
    const szSubstream s = subs[index];
    if (name.empty()) name = fmt::format("file{}", index);
    formats::Member m;
    m.Name = std::move(name);
    m.Size = s.size;
    m.Open = [a, s]() -> platform::Result<formats::ReadCloser> {
      const szFolder* folder = a->streams && s.folder < a->streams->folders.size() ? &a->streams->folders[s.folder] : nullptr;
      if (folder && folder->outSize() > kStreamFolderFrom && streams(*folder)) {
        if (s.offset < 0 || s.size < 0 || s.offset > folder->outSize() - s.size)
          return platform::Fail(compression::kSevenZipCorrupt);
        auto r = std::make_unique<szStreamedMember>(a, s);
        if (auto st = r->seek(); !st) return std::unexpected(st.error());
        return r;
      }
      auto data = a->folderData(s.folder);
      if (!data) return std::unexpected(data.error());
      const auto have = static_cast<int64_t>((*data)->size());
      if (s.offset < 0 || s.size < 0 || s.offset > have || s.size > have - s.offset)
        return platform::Fail(compression::kSevenZipCorrupt);
      return compression::SliceOf(*data, static_cast<size_t>(s.offset), static_cast<size_t>(s.size));
    };
    out.push_back(std::move(m));
  };
  const uint64_t subTotal = a->streams ? a->streams->subTotal : 0;
  if (a->files.empty()) {
    for (size_t i = 0; i < subs.size() && out.size() < kMaxMembers; i++) add("", i);
    if (subTotal > out.size()) out.push_back(formats::SealContainer(formats::kTooMuchToRead));
    return out;
  }
  size_t next = 0;
  for (const auto& f : a->files) {
    if (!f.hasStream) continue;
    if (out.size() >= kMaxMembers) {
      out.push_back(formats::SealContainer(formats::kTooMuchToRead));
      break;
    }
    if (next >= subs.size()) {
      // Files whose data the streams info does not hold.
      out.push_back(formats::SealContainer(formats::kStoppedPartWay));
      break;
    }
    add(f.name, next++);
  }
  return out;
}

void parseMainHeader(szBuf& b, szArchive& a) {
  uint8_t id = b.byte();
  if (id == 0x02) {
    szSkipArchiveProps(b);
    id = b.byte();
  }
  if (id == 0x03) {
    szReadStreamsInfo(b);
    id = b.byte();
  }
  if (id == 0x04) {
    a.streams = szReadStreamsInfo(b);
    id = b.byte();
  }
  if (id == 0x05) a.files = parseFilesInfo(b);
}

platform::Status parseHeader(szArchive& a, const compression::Buffer& raw) {
  std::optional<compression::Buffer> decoded;
  try {
    std::string_view header = raw.view();
    if (header.empty()) fault(kSevenZipTruncated);
    if (static_cast<uint8_t>(header[0]) == 0x17) {
      szBuf b(header, 1);
      auto si = szReadStreamsInfo(b);
      if (si.folders.empty()) corrupt();
      // The decoded header is bounded as the stored one is: every output
      // of its folder is held while it decodes, so a small encoded header
      // that claims gigabytes is refused before any of it is made.
      uint64_t decodedTotal = 0;
      for (int64_t n : si.folders[0].unpackSizes) decodedTotal += static_cast<uint64_t>(n);
      if (decodedTotal > kMaxHeader) corrupt();
      auto out = szGatherAndDecode(&si, *a.src, 0);
      if (!out) return std::unexpected(out.error());
      decoded = std::move(*out);
      header = decoded->view();
      if (header.empty()) fault(kSevenZipTruncated);
    }
    if (static_cast<uint8_t>(header[0]) != 0x01) corrupt();
    szBuf b(header, 1);
    parseMainHeader(b, a);
  } catch (const szFault& f) {
    return platform::Fail(f.message);
  } catch (const std::bad_alloc&) {
    return platform::Fail(kNoMemory);
  }
  return {};
}

}  // namespace

platform::Result<std::vector<formats::Member>> sevenzipOpenAt(std::shared_ptr<const platform::ReaderAt> src) {
  uint8_t sig[32];
  const int64_t size = src->Size();
  if (size == 0) return platform::Fail("EOF");
  auto st = readFull(*src, sig, sizeof sig, 0);
  if (!st) return std::unexpected(st.error());
  static const uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (std::memcmp(sig, kSignature, 6) != 0) return platform::Fail(kSevenZipBadSignature);
  auto le64 = [&](int at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | sig[at + i];
    return v;
  };
  const auto offset = static_cast<int64_t>(le64(12));
  const uint64_t length = le64(20);
  if (length == 0) return std::vector<formats::Member>{};
  if (length > kMaxHeader) return platform::Fail(compression::kSevenZipCorrupt);
  // The offset counts from the end of the signature header.
  if (offset < 0) return platform::Fail(compression::kSevenZipCorrupt);
  if (offset > size) return platform::Fail("unexpected EOF");
  compression::Buffer raw(static_cast<size_t>(length));
  if (!raw.Cover(static_cast<size_t>(length))) return platform::Fail(kNoMemory);
  st = readFull(*src, raw.data(), static_cast<size_t>(length), 32 + offset);
  if (!st) return std::unexpected(st.error());
  raw.SetSize(static_cast<size_t>(length));

  auto a = std::make_shared<szArchive>();
  a->src = std::move(src);
  st = parseHeader(*a, raw);
  if (!st) return std::unexpected(st.error());
  return members(a);
}

platform::Result<std::vector<formats::Member>> sevenzipOpen(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  return sevenzipOpenAt(std::shared_ptr<const platform::ReaderAt>(std::move(*f)));
}

}  // namespace archive

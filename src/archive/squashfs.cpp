// The superblock, the metadata stream and its cache, inodes, folder
// listings walked with an explicit stack, the fragment table, the block
// decompressors, and the member reader that rebuilds a file block by block.
#include "archive/squashfs.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "compress/buffer.h"
#include "compress/lzma.h"
#include "archive/unpack.h"
#include "compress/xz.h"
#include "compress/zstd.h"

namespace archive {

namespace {

constexpr char kPastImage[] = "squashfs: reference or size runs past the image";
constexpr char kShortFile[] = "squashfs: file data ends before its size";
// A member of at most this many bytes is rebuilt whole when opened; a
// larger one is rebuilt a block at a time as it is read.
constexpr int64_t kWholeAtOpen = int64_t{8} << 20;
constexpr uint32_t kMagic = 0x73717368;
constexpr size_t kSuperSize = 96;
constexpr size_t kMetaMax = 8192;
constexpr int kMaxDepth = 128;
constexpr size_t kMaxMembers = 200'000;
constexpr uint64_t kMaxFileSize = uint64_t{16} << 30;
constexpr uint32_t kNoFragment = 0xFFFFFFFF;
// Decoded metadata kept at once; past it the cache starts again.
constexpr size_t kMetaCacheBytes = size_t{64} << 20;
// Decoded fragment blocks kept at once. mksquashfs packs small files' tails
// into fragment blocks in the order it finished reading them, not in
// listing order, so a listing hops between blocks: the blocks used last
// are kept, up to this many bytes (64 blocks of the largest size).
constexpr size_t kFragCacheBytes = size_t{64} << 20;

const char* compressorName(uint16_t id) {
  static const char* names[] = {"", "gzip", "lzma", "lzo", "xz", "lz4", "zstd"};
  return id < 7 ? names[id] : "";
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

struct sqfsSuper {
  uint32_t magic, inodes, mtime, blockSize, fragments;
  uint16_t compression, blockLog, flags, ids, major, minor;
  uint64_t root, bytesUsed, idTable, xattrTable, inodeTable, dirTable, fragTable, exportTable;
};

struct sqfsFragEntry {
  int64_t start;
  uint32_t size;
};

struct sqfsInode {
  uint16_t typ = 0;
  bool isDir = false, isFile = false;
  uint32_t dirStartBlock = 0, dirOffset = 0, dirSize = 0;
  int64_t fileSize = 0;
  uint64_t blocksStart = 0;
  uint32_t fragIndex = kNoFragment, fragOffset = 0;
  std::vector<uint32_t> blockSizes;
};

// Zlib data (with its Adler-32) decoded to at most limit bytes.
platform::Result<std::string> inflateZlib(std::string_view in, size_t limit, bool& over) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return platform::Fail("squashfs: cannot start the zlib decompressor");
  std::string out(limit + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  const size_t got = out.size() - z.avail_out;
  inflateEnd(&z);
  if (got > limit) {
    over = true;
    return std::string();
  }
  if (rc != Z_STREAM_END) return platform::Fail(rc == Z_BUF_ERROR ? "unexpected EOF" : "zlib: invalid data");
  out.resize(got);
  return out;
}

// One image in place: its source and where it starts in it.
class sqfsArchive {
 public:
  sqfsArchive(std::shared_ptr<const platform::ReaderAt> src, int64_t base)
      : src_(std::move(src)), base_(base), size_(src_->Size() - base) {}

  int64_t size() const { return size_; }
  sqfsSuper super{};
  uint32_t blockSz = 0;
  std::string compName;
  bool unsupported = false;
  std::vector<sqfsFragEntry> fragEntries;
  // The fragment blocks decoded lately, by index, the one used last first;
  // a block is decoded once while it stays among them.
  std::mutex fragMu;
  std::list<std::pair<uint32_t, std::shared_ptr<const std::string>>> frags;
  std::map<uint32_t, decltype(frags)::iterator> fragAt;
  size_t fragBytes = 0;

  // n bytes at off in the image, which must lie inside it.
  platform::Result<std::string> bytes(int64_t off, int64_t n) const {
    if (off < 0 || n < 0 || off > size_ || n > size_ - off) return platform::Fail(kPastImage);
    std::string out(static_cast<size_t>(n), '\0');
    size_t done = 0;
    while (done < out.size()) {
      auto got = src_->ReadAt(out.data() + done, out.size() - done, base_ + off + static_cast<int64_t>(done));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return platform::Fail("unexpected EOF");
      done += *got;
    }
    return out;
  }

  // One block's bytes decoded by the image's compressor, at most limit.
  platform::Result<std::string> decompress(std::string_view in, size_t limit) const {
    const std::string over = fmt::format("squashfs: decompressed block exceeds {} bytes", limit);
    if (unsupported) return platform::Fail(fmt::format("squashfs {} unsupported", compName));
    if (super.compression == 1) {
      bool past = false;
      auto out = inflateZlib(in, limit, past);
      if (past) return platform::Fail(over);
      return out;
    }
    if (!formats::decoderFor(compName)) return platform::Fail(fmt::format("squashfs: no {} decoder registered", compName));
    platform::Result<compression::Buffer> out = platform::Fail("");
    if (super.compression == 2) out = compression::DecodeLzmaAlone(in, limit);
    else if (super.compression == 4) out = compression::decodeXz(in, limit);
    else out = compression::DecodeZstd(in, limit);
    if (!out) {
      const std::string& m = out.error().message();
      if (m == compression::kXzOverCap || m == compression::kZstdOverCap) return platform::Fail(over);
      return std::unexpected(out.error());
    }
    return std::string(out->view());
  }

  // The metadata block at off: its data, and where the next one starts.
  platform::Result<std::shared_ptr<const std::string>> metaBlock(int64_t off, int64_t& next) {
    auto head = bytes(off, 2);
    if (!head) return std::unexpected(head.error());
    const uint16_t h = le16(reinterpret_cast<const uint8_t*>(head->data()));
    const int64_t stored = h & 0x7FFF;
    next = off + 2 + stored;
    std::lock_guard<std::mutex> lock(mu_);
    if (auto c = cache_.find(off); c != cache_.end()) return c->second;
    auto raw = bytes(off + 2, stored);
    if (!raw) return std::unexpected(raw.error());
    std::string data;
    if (h & 0x8000) {
      data = std::move(*raw);
    } else {
      auto out = decompress(*raw, kMetaMax);
      if (!out) return std::unexpected(out.error());
      data = std::move(*out);
    }
    if (cached_ + data.size() > kMetaCacheBytes) {
      cache_.clear();
      cached_ = 0;
    }
    cached_ += data.size();
    auto p = std::make_shared<const std::string>(std::move(data));
    cache_.emplace(off, p);
    return p;
  }

 private:
  std::shared_ptr<const platform::ReaderAt> src_;
  int64_t base_, size_;
  std::mutex mu_;
  std::map<int64_t, std::shared_ptr<const std::string>> cache_;
  size_t cached_ = 0;
};

// The metadata read as one stream that runs on from block to block.
class sqfsMetaReader {
 public:
  sqfsMetaReader(sqfsArchive& a, int64_t at) : a_(a), next_(at) {}

  platform::Result<std::string> read(int64_t n) {
    if (n < 0) return platform::Fail(kPastImage);
    std::string out;
    while (static_cast<int64_t>(out.size()) < n) {
      if (pos_ >= block_.size()) {
        int64_t after = 0;
        auto b = a_.metaBlock(next_, after);
        if (!b) return std::unexpected(b.error());
        if ((*b)->empty()) return platform::Fail(kPastImage);
        block_ = **b;
        pos_ = 0;
        next_ = after;
      }
      size_t k = std::min<size_t>(block_.size() - pos_, static_cast<size_t>(n) - out.size());
      out.append(block_, pos_, k);
      pos_ += k;
    }
    return out;
  }

 private:
  sqfsArchive& a_;
  int64_t next_;
  std::string block_;
  size_t pos_ = 0;
};

// The inode at ref; a file's block size list only when withBlocks is set
// (the listing needs none, and a member reads its own when opened).
platform::Result<sqfsInode> readInode(sqfsArchive& a, uint64_t ref, bool withBlocks = true) {
  sqfsMetaReader r(a, static_cast<int64_t>(a.super.inodeTable + (ref >> 16)));
  auto skip = r.read(static_cast<int64_t>(ref & 0xFFFF));
  if (!skip) return std::unexpected(skip.error());
  auto head = r.read(16);
  if (!head) return std::unexpected(head.error());
  sqfsInode in;
  in.typ = le16(reinterpret_cast<const uint8_t*>(head->data()));
  size_t bodySize = 0;
  switch (in.typ) {
    case 1: bodySize = 16; break;
    case 2: bodySize = 16; break;
    case 8: bodySize = 24; break;
    case 9: bodySize = 40; break;
    default: return in;
  }
  auto body = r.read(static_cast<int64_t>(bodySize));
  if (!body) return std::unexpected(body.error());
  const auto* b = reinterpret_cast<const uint8_t*>(body->data());
  if (in.typ == 1) {
    in.isDir = true;
    in.dirStartBlock = le32(b);
    in.dirSize = le16(b + 8);
    in.dirOffset = le16(b + 10);
    return in;
  }
  if (in.typ == 8) {
    in.isDir = true;
    in.dirSize = le32(b + 4);
    in.dirStartBlock = le32(b + 8);
    in.dirOffset = le16(b + 18);
    return in;
  }
  in.isFile = true;
  uint64_t size;
  if (in.typ == 2) {
    in.blocksStart = le32(b);
    in.fragIndex = le32(b + 4);
    in.fragOffset = le32(b + 8);
    size = le32(b + 12);
  } else {
    in.blocksStart = le64(b);
    size = le64(b + 8);
    in.fragIndex = le32(b + 28);
    in.fragOffset = le32(b + 32);
  }
  if (size > kMaxFileSize) return platform::Fail(kPastImage);
  in.fileSize = static_cast<int64_t>(size);
  uint64_t count = size / a.blockSz;
  if (in.fragIndex == kNoFragment && size % a.blockSz) count++;
  if (!withBlocks) return in;
  // The list is bounded by what the inode table decodes to, not by the
  // image's length: mksquashfs compresses it with the inodes, and a large
  // sparse file's list of empty blocks packs to almost nothing. Reading
  // it through the metadata fails where the metadata runs out; the 16 GiB
  // bound above keeps it at 16 MiB at most.
  auto list = r.read(static_cast<int64_t>(count * 4));
  if (!list) return std::unexpected(list.error());
  in.blockSizes.resize(count);
  for (size_t i = 0; i < count; i++) in.blockSizes[i] = le32(reinterpret_cast<const uint8_t*>(list->data()) + 4 * i);
  return in;
}

platform::Result<std::shared_ptr<const std::string>> fragmentBlock(sqfsArchive& a, uint32_t index) {
  if (index >= a.fragEntries.size()) return platform::Fail(kPastImage);
  std::lock_guard<std::mutex> lock(a.fragMu);
  if (auto hit = a.fragAt.find(index); hit != a.fragAt.end()) {
    a.frags.splice(a.frags.begin(), a.frags, hit->second);
    return hit->second->second;
  }
  const auto& e = a.fragEntries[index];
  const int64_t stored = e.size & 0xFFFFFF;
  if (stored == 0 || e.start < 0) return platform::Fail(kPastImage);
  auto raw = a.bytes(e.start, stored);
  if (raw && !(e.size & (1u << 24))) raw = a.decompress(*raw, a.blockSz);
  if (!raw) return std::unexpected(raw.error());
  auto block = std::make_shared<const std::string>(std::move(*raw));
  while (!a.frags.empty() && a.fragBytes + block->size() > kFragCacheBytes) {
    a.fragBytes -= a.frags.back().second->size();
    a.fragAt.erase(a.frags.back().first);
    a.frags.pop_back();
  }
  a.frags.emplace_front(index, block);
  a.fragAt[index] = a.frags.begin();
  a.fragBytes += block->size();
  return block;
}

// A member's bytes, rebuilt one block at a time as they are read.
class sqfsFileReader final : public platform::Reader {
 public:
  sqfsFileReader(std::shared_ptr<sqfsArchive> a, std::shared_ptr<const sqfsInode> in)
      : a_(std::move(a)), in_(std::move(in)), at_(static_cast<int64_t>(in_->blocksStart)) {}

  // Rebuilds ahead of the first read a file of at most kWholeAtOpen bytes
  // whole, so a block that cannot be read fails the member with its own
  // reason before any of it is taken; of a larger one, the first piece.
  platform::Status Prime() {
    if (in_->fileSize > kWholeAtOpen) return nextPiece();
    std::string whole;
    for (;;) {
      auto st = nextPiece();
      // Data that ends before the size is read as far as it goes, and
      // the next read fails again with that.
      if (!st && st.error().message() == kShortFile && !whole.empty()) break;
      if (!st) return st;
      if (piece_.empty()) break;
      if (whole.empty()) {
        whole = std::move(piece_);
      } else {
        whole += piece_;
      }
    }
    piece_ = std::move(whole);
    pos_ = 0;
    return {};
  }

  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= piece_.size()) {
      auto st = nextPiece();
      if (!st) return std::unexpected(st.error());
      if (pos_ >= piece_.size()) return size_t{0};
    }
    size_t k = std::min(n, piece_.size() - pos_);
    std::memcpy(buf, piece_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  platform::Status nextPiece() {
    piece_.clear();
    pos_ = 0;
    const int64_t missing = in_->fileSize - produced_;
    if (missing <= 0) return {};
    if (block_ < in_->blockSizes.size()) {
      const uint32_t entry = in_->blockSizes[block_++];
      const int64_t stored = entry & 0xFFFFFF;
      if (stored == 0) {
        piece_.assign(static_cast<size_t>(std::min<int64_t>(a_->blockSz, missing)), '\0');
      } else {
        auto raw = a_->bytes(at_, stored);
        if (!raw) return std::unexpected(raw.error());
        at_ += stored;
        if (entry & (1u << 24)) {
          piece_ = std::move(*raw);
        } else {
          auto out = a_->decompress(*raw, a_->blockSz);
          if (!out) return std::unexpected(out.error());
          piece_ = std::move(*out);
        }
      }
    } else if (in_->fragIndex != kNoFragment && !fragmentDone_) {
      fragmentDone_ = true;
      auto frag = fragmentBlock(*a_, in_->fragIndex);
      if (!frag) return std::unexpected(frag.error());
      const std::string& f = **frag;
      if (in_->fragOffset > f.size() || static_cast<uint64_t>(missing) > f.size() - in_->fragOffset)
        return platform::Fail(kPastImage);
      piece_ = f.substr(in_->fragOffset, static_cast<size_t>(missing));
    } else {
      return platform::Fail(kShortFile);
    }
    if (static_cast<int64_t>(piece_.size()) > missing) piece_.resize(static_cast<size_t>(missing));
    produced_ += static_cast<int64_t>(piece_.size());
    return {};
  }

  std::shared_ptr<sqfsArchive> a_;
  std::shared_ptr<const sqfsInode> in_;
  int64_t at_;
  size_t block_ = 0;
  bool fragmentDone_ = false;
  int64_t produced_ = 0;
  std::string piece_;
  size_t pos_ = 0;
};

platform::Status loadFragments(sqfsArchive& a) {
  const uint64_t count = a.super.fragments;
  if (count == 0) return {};
  const uint64_t blocks = (count + 511) / 512;
  if (count > static_cast<uint64_t>(a.size()) || a.super.fragTable == 0 ||
      a.super.fragTable > static_cast<uint64_t>(a.size()))
    return platform::Fail(kPastImage);
  auto index = a.bytes(static_cast<int64_t>(a.super.fragTable), static_cast<int64_t>(blocks * 8));
  if (!index) return std::unexpected(index.error());
  std::string table;
  for (uint64_t i = 0; i < blocks && table.size() < count * 16; i++) {
    int64_t after = 0;
    auto b = a.metaBlock(static_cast<int64_t>(le64(reinterpret_cast<const uint8_t*>(index->data()) + 8 * i)), after);
    if (!b) return std::unexpected(b.error());
    table += **b;
  }
  if (table.size() < count * 16) return platform::Fail(kPastImage);
  for (uint64_t i = 0; i < count; i++) {
    const auto* p = reinterpret_cast<const uint8_t*>(table.data()) + 16 * i;
    a.fragEntries.push_back({static_cast<int64_t>(le64(p)), le32(p + 8)});
  }
  return {};
}

struct listingEntry {
  std::string name;
  uint64_t ref;
};

// A folder's entries in listing order; a listing that breaks off ends
// where it breaks, and says so in broken.
platform::Result<std::vector<listingEntry>> readListing(sqfsArchive& a, const sqfsInode& dir, bool& broken) {
  std::vector<listingEntry> out;
  if (dir.dirSize <= 3) return out;
  sqfsMetaReader r(a, static_cast<int64_t>(a.super.dirTable + dir.dirStartBlock));
  auto skip = r.read(dir.dirOffset);
  if (!skip) return std::unexpected(skip.error());
  auto listing = r.read(static_cast<int64_t>(dir.dirSize) - 3);
  if (!listing) return std::unexpected(listing.error());
  const auto* p = reinterpret_cast<const uint8_t*>(listing->data());
  const size_t n = listing->size();
  size_t at = 0;
  while (n - at >= 12) {
    const uint64_t count = uint64_t{le32(p + at)} + 1;
    const uint64_t start = le32(p + at + 4);
    at += 12;
    for (uint64_t i = 0; i < count; i++) {
      broken = true;
      if (n - at < 8) return out;
      const uint16_t offset = le16(p + at);
      const size_t nameLen = size_t{le16(p + at + 6)} + 1;
      if (n - at - 8 < nameLen) return out;
      broken = false;
      out.push_back({std::string(reinterpret_cast<const char*>(p + at + 8), nameLen), start * 65536 + offset});
      at += 8 + nameLen;
    }
  }
  return out;
}

// The members in listing order; why is the reason the walk stopped short,
// if it did, and failure the error of a walk that could not go on.
std::vector<formats::Member> walkTree(const std::shared_ptr<sqfsArchive>& a, platform::Status& failure, std::string& why) {
  std::vector<formats::Member> members;
  auto stopped = [&](const char* reason) {
    if (why.empty()) why = reason;
  };
  std::set<uint64_t> visited{a->super.root};
  struct frame {
    std::string path;
    int depth;
    std::vector<listingEntry> entries;
    size_t next = 0;
  };
  std::vector<frame> stack;
  auto enter = [&](uint64_t ref, std::string path, int depth) -> platform::Status {
    if (depth > kMaxDepth) {
      stopped(formats::kTooMuchToRead);
      return {};
    }
    auto in = readInode(*a, ref);
    if (!in) return std::unexpected(in.error());
    if (!in->isDir) return {};
    bool broken = false;
    auto entries = readListing(*a, *in, broken);
    if (!entries) return std::unexpected(entries.error());
    if (broken) stopped(formats::kStoppedPartWay);
    stack.push_back({std::move(path), depth, std::move(*entries)});
    return {};
  };
  failure = enter(a->super.root, "", 0);
  while (failure && !stack.empty()) {
    frame& f = stack.back();
    if (f.next >= f.entries.size()) {
      stack.pop_back();
      continue;
    }
    const listingEntry e = f.entries[f.next++];
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    std::string path = f.path.empty() ? e.name : f.path + "/" + e.name;
    const int depth = f.depth;
    auto in = readInode(*a, e.ref, false);
    if (!in) {
      stopped(formats::kStoppedPartWay);
      continue;
    }
    if (in->isDir) {
      if (!visited.insert(e.ref).second) continue;
      failure = enter(e.ref, std::move(path), depth + 1);
    } else if (in->isFile) {
      if (members.size() >= kMaxMembers) {
        stopped(formats::kTooMuchToRead);
        break;
      }
      formats::Member m;
      m.Name = std::move(path);
      m.Size = in->fileSize;
      const uint64_t ref = e.ref;
      m.Open = [a, ref]() -> platform::Result<formats::ReadCloser> {
        if (a->unsupported) return platform::Fail(fmt::format("squashfs {} unsupported", a->compName));
        auto inode = readInode(*a, ref);
        if (!inode) return std::unexpected(inode.error());
        if (inode->fileSize < 0 || inode->fileSize / 1000 > a->size())
          return platform::Fail("squashfs: file expands further past the image than this build reads");
        auto r = std::make_unique<sqfsFileReader>(a, std::make_shared<const sqfsInode>(std::move(*inode)));
        // The first block is rebuilt here: a block that cannot be read
        // fails the member with its own reason, before any of it is taken.
        if (auto st = r->Prime(); !st) return std::unexpected(st.error());
        return formats::ReadCloser(std::move(r));
      };
      members.push_back(std::move(m));
    }
  }
  // A walk that broke off after listing something keeps what it listed.
  if (!failure && !members.empty()) stopped(formats::kStoppedPartWay);
  return members;
}

}  // namespace

platform::Result<std::vector<formats::Member>> squashfsOpen(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  return squashfsAt(std::shared_ptr<const platform::ReaderAt>(std::move(*f)), 0);
}

platform::Result<std::vector<formats::Member>> squashfsAt(std::shared_ptr<const platform::ReaderAt> src, int64_t base) {
  auto a = std::make_shared<sqfsArchive>(std::move(src), base);
  auto raw = a->bytes(0, kSuperSize);
  if (!raw) return platform::Fail(kPastImage);
  const auto* p = reinterpret_cast<const uint8_t*>(raw->data());
  sqfsSuper& s = a->super;
  s = {le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16), le16(p + 20), le16(p + 22), le16(p + 24),
       le16(p + 26), le16(p + 28), le16(p + 30), le64(p + 32), le64(p + 40), le64(p + 48), le64(p + 56),
       le64(p + 64), le64(p + 72), le64(p + 80), le64(p + 88)};
  if (s.magic != kMagic) return platform::Fail(fmt::format("squashfs: bad magic {:#x}", s.magic));
  if (s.major != 4) return platform::Fail(fmt::format("squashfs: unsupported version {}.{}", s.major, s.minor));
  if (s.blockLog < 12 || s.blockLog > 20 || s.blockSize != (1u << s.blockLog))
    return platform::Fail(fmt::format("squashfs: bad block size {} (log {})", s.blockSize, s.blockLog));
  if (s.compression < 1 || s.compression > 6)
    return platform::Fail(fmt::format("squashfs: unknown compressor {}", s.compression));
  a->blockSz = s.blockSize;
  a->compName = compressorName(s.compression);
  a->unsupported = s.compression == 3 || s.compression == 5;
  if (s.inodeTable >= static_cast<uint64_t>(a->size()) || s.dirTable >= static_cast<uint64_t>(a->size()))
    return platform::Fail(kPastImage);
  auto frags = loadFragments(*a);
  if (!frags) return platform::Fail("squashfs: fragment table: " + frags.error().message());
  platform::Status failure;
  std::string why;
  auto members = walkTree(a, failure, why);
  if (!failure && members.empty()) return std::unexpected(failure.error());
  if (!why.empty()) members.push_back(formats::SealContainer(why));
  return members;
}

}  // namespace archive

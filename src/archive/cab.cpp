// Cabinet files: the header with its optional reserve fields and chained
// cabinet names, the folder and file records, and the data blocks of each
// folder, stored or MSZIP. Opening decodes every folder once for its length
// or error and keeps none of its bytes; members read in order are decoded
// again a piece at a time straight into their readers, so a large cabinet
// is read in a little memory, never first written out whole.
#include "archive/cab.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <fmt/format.h>

#include "compress/allowance.h"
#include "compress/buffer.h"
#include "formats/filecursor.h"
#include "compress/inflatecheck.h"

namespace archive {

int64_t cabHoldCap() {
  const int64_t memory = compression::MachineMemory();
  return memory > 0 ? memory / 8 : std::numeric_limits<int64_t>::max();
}

CabLimits& cabLimits() {
  static CabLimits limits;
  return limits;
}

namespace {

constexpr char kCabTruncated[] = "cab: truncated or malformed structure";
constexpr char kCabNoMemory[] = "cab: not enough memory to decode this cabinet";
constexpr char kCabHoldTooLarge[] = "cab: folder larger than this build reads out of order";
// MSZIP history reaches back at most this far into the folder's output.
constexpr size_t kMszipWindow = 32768;
// Inflated output comes in pieces of at most this size.
constexpr size_t kInflateStep = 64 * 1024;

constexpr uint16_t kFlagPrevCabinet = 0x0001;
constexpr uint16_t kFlagNextCabinet = 0x0002;
constexpr uint16_t kFlagReserve = 0x0004;

struct cabFolder {
  uint32_t coffCabStart = 0;  // file offset of the first data block
  uint16_t cCFData = 0;       // number of data blocks
  uint16_t compress = 0;      // low byte: 0 stored, 1 MSZIP, else LZX or Quantum
};

struct cabFileRec {
  uint32_t cbFile = 0;
  uint32_t uoffFolderStart = 0;
  uint16_t iFolder = 0;
  std::string name;
};

// What every folder of one cabinet draws on together.
struct cabCounters {
  int64_t blocks = 0;
  int64_t total = 0;
};

std::string boundMessage(const CabLimits& limits) {
  return fmt::format("cab: decompressed size exceeds {} byte bound", limits.Output);
}

platform::Error failureOf(const formats::FileCursor& c) {
  return c.failure() ? *c.failure() : platform::Error::New(kCabTruncated);
}

platform::Error mszipError(std::string message) {
  return platform::Error::Wrap("cab: mszip inflate", platform::Error::New(std::move(message)));
}

// One folder's output, decoded front to back a piece at a time with no
// more than one data block and the deflate history held. Opening the
// cabinet runs every folder through one of these to learn its length or
// its error; a member's reader runs one again to hand out its bytes.
class cabFolderDecoder {
 public:
  // Draws on the cabinet's counters when given, else on its own.
  cabFolderDecoder(const platform::ReaderAt& src, const cabFolder& f, uint8_t reserve, const CabLimits& limits,
                   cabCounters* counters = nullptr)
      : c_(src, 0), f_(f), reserve_(reserve), limits_(limits), counters_(counters ? *counters : own_) {
    c_.Seek(f.coffCabStart);
  }
  ~cabFolderDecoder() {
    if (zInit_) inflateEnd(&z_);
  }
  cabFolderDecoder(const cabFolderDecoder&) = delete;
  cabFolderDecoder& operator=(const cabFolderDecoder&) = delete;

  // Up to n (more than 0) bytes of output into to, or passed over when to
  // is null; 0 at the folder's end. After an error it gives only that.
  platform::Result<size_t> Next(uint8_t* to, size_t n) {
    if (err_) return std::unexpected(*err_);
    auto got = next(to, n);
    if (!got) {
      err_ = got.error();
      return got;
    }
    pos_ += *got;
    return got;
  }
  // Runs to the folder's end without writing out anything: for the length
  // of the folder or its error. MSZIP blocks are checked, not inflated.
  platform::Result<uint64_t> Drain() {
    if (err_) return std::unexpected(*err_);
    auto st = drain();
    if (!st) {
      err_ = st.error();
      return std::unexpected(st.error());
    }
    return pos_;
  }
  // Passes over output up to the folder offset at (at least pos()).
  platform::Status SkipTo(uint64_t at) {
    while (pos_ < at) {
      auto got = Next(nullptr, static_cast<size_t>(at - pos_));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return platform::Fail("unexpected EOF");
    }
    return {};
  }
  uint64_t pos() const { return pos_; }

 private:
  platform::Result<size_t> next(uint8_t* to, size_t n) {
    const int method = f_.compress & 0xff;
    if (method > 1) return platform::Fail("cab: LZX/Quantum unsupported");
    for (;;) {
      if (!inBlock_) {
        if (blockIndex_ == f_.cCFData) return size_t{0};
        // A stored block is read whole even when passed over, since the
        // reader may stop inside it.
        auto st = startBlock(method);
        if (!st) return std::unexpected(st.error());
      }
      if (method == 0) {
        size_t k = std::min<uint64_t>(n, storedLeft_);
        if (to) std::memcpy(to, block_.data() + (block_.size() - storedLeft_), k);
        storedLeft_ -= k;
        if (storedLeft_ == 0) inBlock_ = false;
        if (k) return k;
        continue;
      }
      auto k = inflateSome(to, n);
      if (!k) return k;
      if (*k) return k;
    }
  }

  platform::Status drain() {
    const int method = f_.compress & 0xff;
    if (method > 1) return platform::Fail("cab: LZX/Quantum unsupported");
    while (blockIndex_ < f_.cCFData) {
      auto st = readBlock(method, true);
      if (!st) return st;
      if (method == 0) {
        pos_ += storedLeft_;
        continue;
      }
      const std::string_view deflated = std::string_view(block_).substr(2);
      const auto r = compression::CheckInflate(deflated, std::min<uint64_t>(pos_, kMszipWindow), static_cast<uint64_t>(blockLeft_));
      switch (r.stop) {
        case compression::InflateCheck::Stop::kEnd: break;
        case compression::InflateCheck::Stop::kTooLong: return std::unexpected(mszipError(boundMessage(limits_)));
        case compression::InflateCheck::Stop::kShort: return std::unexpected(mszipError("unexpected EOF"));
        case compression::InflateCheck::Stop::kBad: return std::unexpected(mszipError(r.error));
      }
      counters_.total += static_cast<int64_t>(r.out);
      pos_ += r.out;
    }
    inBlock_ = false;
    return {};
  }

  // Reads the next block's header and stored bytes. The block counts
  // against the cabinet's block budget before anything of it is read.
  platform::Status readBlock(int method, bool discard) {
    if (counters_.blocks + 1 > limits_.Blocks)
      return platform::Fail(fmt::format("cab: more than {} data blocks across this cabinet", limits_.Blocks));
    counters_.blocks++;
    blockIndex_++;
    c_.U32();  // checksum, not checked
    const uint16_t stored = c_.U16();
    c_.U16();  // uncompressed size, not checked
    c_.Skip(reserve_);
    block_.clear();
    if (method == 0 && discard) {
      // Stored bytes passed over need no reading, only to lie in the file.
      c_.Skip(stored);
    } else {
      block_ = c_.Bytes(stored);
    }
    if (!c_.ok()) return std::unexpected(failureOf(c_));
    if (method == 0) {
      if (counters_.total + stored > limits_.Output) return platform::Fail(boundMessage(limits_));
      counters_.total += stored;
      storedLeft_ = stored;
      inBlock_ = true;
      return {};
    }
    if (block_.size() < 2 || block_[0] != 'C' || block_[1] != 'K')
      return platform::Fail("cab: mszip block missing CK signature");
    // What is left of the cabinet's budget; one byte more tells that the
    // block gives too much.
    blockLeft_ = limits_.Output - counters_.total;
    if (blockLeft_ <= 0) return std::unexpected(mszipError(boundMessage(limits_)));
    blockOut_ = 0;
    inBlock_ = true;
    return {};
  }

  platform::Status startBlock(int method) {
    auto st = readBlock(method, false);
    if (!st || method == 0) return st;
    if (!zInit_) {
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return platform::Fail(kCabNoMemory);
      zInit_ = true;
    } else if (inflateResetKeep(&z_) != Z_OK) {
      // The window is kept: it holds the folder's last 32 KiB of output,
      // the history every block after the first starts with.
      return std::unexpected(mszipError("inflater could not be reset"));
    }
    z_.next_in = reinterpret_cast<Bytef*>(block_.data() + 2);
    z_.avail_in = static_cast<uInt>(block_.size() - 2);
    return {};
  }

  platform::Result<size_t> inflateSome(uint8_t* to, size_t n) {
    if (!to) {
      if (scratch_.empty()) scratch_.resize(kInflateStep);
      to = scratch_.data();
      n = std::min(n, scratch_.size());
    }
    z_.next_out = to;
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, kInflateStep));
    const uInt asked = z_.avail_out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    const size_t got = asked - z_.avail_out;
    blockOut_ += static_cast<int64_t>(got);
    if (blockOut_ > blockLeft_) return std::unexpected(mszipError(boundMessage(limits_)));
    if (rc == Z_STREAM_END) {
      counters_.total += blockOut_;
      inBlock_ = false;
      return got;
    }
    if (rc == Z_OK) return got;
    if (rc == Z_BUF_ERROR && z_.avail_out == 0) return got;
    if (rc == Z_BUF_ERROR) return std::unexpected(mszipError("unexpected EOF"));  // the block ended inside the stream
    if (rc == Z_MEM_ERROR) return platform::Fail(kCabNoMemory);
    return std::unexpected(mszipError(z_.msg ? std::string(z_.msg) : fmt::format("inflate error {}", rc)));
  }

  formats::FileCursor c_;
  const cabFolder f_;
  const uint8_t reserve_;
  const CabLimits limits_;
  cabCounters own_;
  cabCounters& counters_;
  uint16_t blockIndex_ = 0;
  bool inBlock_ = false;
  std::string block_;
  uint64_t storedLeft_ = 0;
  z_stream z_{};
  bool zInit_ = false;
  int64_t blockLeft_ = 0, blockOut_ = 0;
  std::vector<uint8_t> scratch_;
  uint64_t pos_ = 0;
  std::optional<platform::Error> err_;
};

// What the members of one cabinet share: the file, each folder's length
// or error as the opener found them, and the decoder that the last member
// read left where it stopped, so members read in order are decoded once.
// A member opened behind that point, or while another of its folder is
// being read, has its whole folder decoded into memory instead, once, and
// the folder's later members are sliced from there: so no order of opens
// decodes a folder more than twice. The folders so held are bounded by the
// cabinet's own size (see CabLimits), so that a small cabinet of a deflate
// bomb's blocks, its records running backwards, cannot hold a gigabyte;
// past the bound such a member is not opened.
struct cabShared {
  struct folder {
    cabFolder rec;
    uint64_t len = 0;
    std::optional<platform::Error> err;
    bool started = false;
    std::shared_ptr<const compression::Buffer> held;
  };
  std::shared_ptr<const platform::ReaderAt> src;
  uint8_t reserve = 0;
  CabLimits limits;
  std::vector<folder> folders;

  std::mutex mu;
  // What the held folders may come to together, and what they hold now.
  int64_t holdBound = 0;
  int64_t held = 0;
  // The decoder left by the last member read, and its folder.
  std::unique_ptr<cabFolderDecoder> idle;
  size_t idleFolder = 0;
};

// A member's bytes from a folder decoder it holds while it reads; the
// decoder goes back to the cabinet when the reader is closed.
class cabMemberReader final : public platform::Reader {
 public:
  cabMemberReader(std::shared_ptr<cabShared> shared, size_t folder, std::unique_ptr<cabFolderDecoder> d, uint64_t n)
      : shared_(std::move(shared)), folder_(folder), d_(std::move(d)), left_(n) {}
  ~cabMemberReader() override {
    if (d_->pos() >= shared_->folders[folder_].len) return;  // nothing more to give
    std::lock_guard lock(shared_->mu);
    shared_->idle = std::move(d_);
    shared_->idleFolder = folder_;
  }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    auto k = d_->Next(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (!k) return k;
    if (*k == 0) return platform::Fail("unexpected EOF");  // the cabinet changed since it was opened
    left_ -= *k;
    return k;
  }

 private:
  std::shared_ptr<cabShared> shared_;
  size_t folder_;
  std::unique_ptr<cabFolderDecoder> d_;
  uint64_t left_;
};

// Decodes a whole folder into a buffer drawn from the decode allowance.
platform::Result<std::shared_ptr<const compression::Buffer>> cabHoldFolder(const cabShared& s, const cabShared::folder& f) {
  cabFolderDecoder d(*s.src, f.rec, s.reserve, s.limits);
  auto b = std::make_shared<compression::Buffer>(static_cast<size_t>(f.len));
  while (b->size() < f.len) {
    const size_t want = std::min<size_t>(kInflateStep, static_cast<size_t>(f.len) - b->size());
    if (!b->Cover(b->size() + want)) return platform::Fail(kCabNoMemory);
    auto got = d.Next(b->data() + b->size(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return platform::Fail("unexpected EOF");
    b->SetSize(b->size() + *got);
  }
  return std::shared_ptr<const compression::Buffer>(std::move(b));
}

platform::Result<formats::ReadCloser> cabOpenMember(const std::shared_ptr<cabShared>& s, size_t folder, uint64_t off,
                                           uint64_t end) {
  auto& f = s->folders[folder];
  if (f.err) return std::unexpected(*f.err);
  if (end > f.len) return platform::Fail(fmt::format("cab: file slice [{}:{}] out of range for {} byte folder", off, end, f.len));
  std::unique_lock lock(s->mu);
  if (!f.held) {
    std::unique_ptr<cabFolderDecoder> d;
    if (s->idle && s->idleFolder == folder && s->idle->pos() <= off) {
      d = std::move(s->idle);
    } else if (!f.started) {
      d = std::make_unique<cabFolderDecoder>(*s->src, f.rec, s->reserve, s->limits);
    }
    if (d) {
      f.started = true;
      lock.unlock();
      auto st = d->SkipTo(off);
      if (!st) return std::unexpected(st.error());
      return std::make_unique<cabMemberReader>(s, folder, std::move(d), end - off);
    }
    if (static_cast<int64_t>(f.len) > s->holdBound - s->held) return platform::Fail(kCabHoldTooLarge);
    auto held = cabHoldFolder(*s, f);
    if (!held) return std::unexpected(held.error());
    f.held = std::move(*held);
    s->held += static_cast<int64_t>(f.len);
  }
  return compression::SliceOf(f.held, static_cast<size_t>(off), static_cast<size_t>(end - off));
}

}  // namespace

platform::Result<std::vector<formats::Member>> cabParse(std::shared_ptr<const platform::ReaderAt> file) {
  const platform::ReaderAt& src = *file;
  if (src.Size() < 4) return platform::Fail(kCabTruncated);
  formats::FileCursor c(src);
  std::string magic = c.Bytes(4);
  if (!c.ok()) return std::unexpected(failureOf(c));
  if (magic != "MSCF") return platform::Fail("cab: not a cabinet (bad magic)");
  c.Skip(12);  // reserved, cabinet size, reserved
  const uint32_t coffFiles = c.U32();
  c.Skip(4 + 2);  // reserved, version
  const uint16_t nFolders = c.U16();
  const uint16_t nFiles = c.U16();
  const uint16_t flags = c.U16();
  c.Skip(2 + 2);  // set id, index in the set
  uint8_t folderReserve = 0, blockReserve = 0;
  if (flags & kFlagReserve) {
    const uint16_t headerReserve = c.U16();
    folderReserve = c.U8();
    blockReserve = c.U8();
    c.Skip(headerReserve);
  }
  if (flags & kFlagPrevCabinet) {
    c.CString();
    c.CString();
  }
  if (flags & kFlagNextCabinet) {
    c.CString();
    c.CString();
  }
  std::vector<cabFolder> folders;
  for (uint16_t i = 0; i < nFolders && c.ok(); i++) {
    cabFolder f;
    f.coffCabStart = c.U32();
    f.cCFData = c.U16();
    f.compress = c.U16();
    c.Skip(folderReserve);
    folders.push_back(f);
  }
  if (!c.ok()) return std::unexpected(failureOf(c));
  if (coffFiles > static_cast<uint64_t>(src.Size())) return platform::Fail(kCabTruncated);

  std::vector<cabFileRec> files;
  c.Seek(coffFiles);
  for (uint16_t i = 0; i < nFiles && c.ok(); i++) {
    cabFileRec r;
    r.cbFile = c.U32();
    r.uoffFolderStart = c.U32();
    r.iFolder = c.U16();
    c.Skip(2 + 2 + 2);  // date, time, attributes
    r.name = c.CString();
    files.push_back(std::move(r));
  }
  if (!c.ok()) return std::unexpected(failureOf(c));

  // Every folder is decoded now, in record order with the counters running
  // on across folders, for its length or its error; its bytes are decoded
  // again as its members are read.
  auto shared = std::make_shared<cabShared>();
  shared->reserve = blockReserve;
  shared->limits = cabLimits();
  {
    const CabLimits& l = shared->limits;
    const int64_t ratio = std::max<int64_t>(l.HoldRatio, 1);
    const int64_t bySize = src.Size() < l.HoldCap / ratio ? src.Size() * ratio : l.HoldCap;
    shared->holdBound = std::min(std::max(l.HoldFloor, bySize), l.HoldCap);
  }
  cabCounters counters;
  for (const auto& f : folders) {
    cabShared::folder out;
    out.rec = f;
    cabFolderDecoder d(src, f, blockReserve, shared->limits, &counters);
    auto len = d.Drain();
    if (len) {
      out.len = *len;
    } else {
      out.err = len.error();
    }
    shared->folders.push_back(std::move(out));
  }
  shared->src = std::move(file);

  std::vector<formats::Member> members;
  members.reserve(files.size());
  for (auto& r : files) {
    formats::Member m;
    m.Name = std::move(r.name);
    std::replace(m.Name.begin(), m.Name.end(), '\\', '/');
    m.Size = r.cbFile;
    const uint16_t folder = r.iFolder;
    const uint64_t off = r.uoffFolderStart, end = off + r.cbFile;
    m.Open = [shared, folder, off, end]() -> platform::Result<formats::ReadCloser> {
      if (folder >= shared->folders.size())
        return platform::Fail("cab: file's folder spans multiple cabinets, unsupported");
      return cabOpenMember(shared, folder, off, end);
    };
    members.push_back(std::move(m));
  }
  return members;
}

platform::Result<std::vector<formats::Member>> cabOpen(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  if ((*f)->Size() > cabLimits().File)
    return platform::Fail(fmt::format("cab: {} byte file exceeds {} byte bound", (*f)->Size(), cabLimits().File));
  return cabParse(std::shared_ptr<const platform::ReaderAt>(std::move(*f)));
}

}  // namespace archive

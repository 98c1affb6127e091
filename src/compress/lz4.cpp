// LZ4 frames read front to back from their stream, and LZ4 blocks. Only
// the output is held whole; a compressed block is read into a buffer of
// its own and a stored block straight into the output.
#include "compress/lz4.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "compress/streamed.h"

namespace compression {

namespace {

constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr uint32_t kSkippableFirst = 0x184D2A50;
constexpr uint32_t kSkippableLast = 0x184D2A5F;
constexpr uint64_t kOutputCap = 2'097'152'000;
constexpr size_t kMaxBlock = 8'388'608;
// Output allowed per byte of compressed block data read so far.
constexpr uint64_t kRatio = 1000;

constexpr char kBadMagic[] = "lz4: not an LZ4 frame (bad magic)";
constexpr char kOverCap[] = "lz4: output exceeds safety cap";
constexpr char kNoMemory[] = "lz4: not enough memory to decode this stream";

// Exact reads from the stream, or from bytes already in memory, failing
// the way a short read is told: "EOF" when nothing came, "unexpected EOF"
// when part of it did.
class exactReader {
 public:
  explicit exactReader(platform::Reader& in) : in_(&in), buf_(64 * 1024) {}
  explicit exactReader(std::string_view bytes) : mem_(bytes) {}

  std::optional<platform::Error> read(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    if (!in_) {
      size_t take = std::min(n, mem_.size());
      if (take) std::memcpy(d, mem_.data(), take);
      mem_.remove_prefix(take);
      if (take < n) return shortRead(take);
      return std::nullopt;
    }
    size_t got = 0;
    while (got < n) {
      if (at_ == have_) {
        if (n - got >= buf_.size()) {
          // A large read goes straight to its destination.
          auto k = in_->Read(reinterpret_cast<char*>(d + got), n - got);
          if (!k) return k.error();
          if (*k == 0) return shortRead(got);
          got += *k;
          continue;
        }
        auto k = in_->Read(buf_.data(), buf_.size());
        if (!k) return k.error();
        if (*k == 0) return shortRead(got);
        at_ = 0;
        have_ = *k;
      }
      size_t take = std::min(n - got, have_ - at_);
      std::memcpy(d + got, buf_.data() + at_, take);
      at_ += take;
      got += take;
    }
    return std::nullopt;
  }
  // The next n bytes, in place when they are in memory already, else read
  // into scratch.
  platform::Result<const uint8_t*> take(size_t n, Buffer& scratch) {
    if (!in_ && n <= mem_.size()) {
      const auto* p = reinterpret_cast<const uint8_t*>(mem_.data());
      mem_.remove_prefix(n);
      return p;
    }
    if (!scratch.Cover(n)) return std::unexpected(platform::Error::New(kNoMemory));
    if (auto e = read(scratch.data(), n)) return std::unexpected(*e);
    return scratch.data();
  }
  // Steps over n bytes.
  std::optional<platform::Error> skip(uint64_t n) {
    if (!in_) {
      if (n > mem_.size()) {
        size_t had = mem_.size();
        mem_ = {};
        return shortRead(had);
      }
      mem_.remove_prefix(static_cast<size_t>(n));
      return std::nullopt;
    }
    char scratch[4096];
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
      if (auto e = read(scratch, k)) return e;
      n -= k;
    }
    return std::nullopt;
  }
  // Whether the stream has ended (nothing more to read).
  platform::Result<bool> atEnd() {
    if (!in_) return mem_.empty();
    if (at_ < have_) return false;
    auto k = in_->Read(buf_.data(), buf_.size());
    if (!k) return std::unexpected(k.error());
    at_ = 0;
    have_ = *k;
    return have_ == 0;
  }

 private:
  static platform::Error shortRead(size_t got) {
    return platform::Error::New(got == 0 ? "EOF" : "unexpected EOF");
  }
  platform::Reader* in_ = nullptr;  // null when reading from mem_
  std::string_view mem_;
  std::vector<char> buf_;
  size_t at_ = 0, have_ = 0;
};

uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

std::unexpected<platform::Error> failRead(const char* what, const platform::Error& cause) {
  return std::unexpected(platform::Error::Wrap(fmt::format("lz4: reading {}", what), cause));
}

// The frame descriptor after a frame's magic; flg is its first byte. A
// declared content size above cap is refused.
platform::Status readDescriptor(exactReader& r, uint8_t& flg, uint64_t cap) {
  uint8_t desc[2];
  if (auto e = r.read(desc, 2)) return failRead("frame descriptor", *e);
  flg = desc[0];
  if ((flg >> 6) != 1) return platform::Fail(fmt::format("lz4: unsupported frame version {}", flg >> 6));
  if (flg & 0x08) {
    uint8_t b[8];
    if (auto e = r.read(b, 8)) return failRead("content size", *e);
    uint64_t size = 0;
    for (int i = 0; i < 8; i++) size |= uint64_t{b[i]} << (8 * i);
    if (size > cap) return platform::Fail("lz4: declared content size exceeds safety cap");
  }
  if (flg & 0x01) {
    uint8_t b[4];
    if (auto e = r.read(b, 4)) return failRead("dictionary id", *e);
  }
  uint8_t headerChecksum;
  if (auto e = r.read(&headerChecksum, 1)) return failRead("header checksum", *e);
  return {};
}

// How far one block may take the output: at most cap bytes in all and,
// with a ratio, at most ratio bytes per compressed byte read so far.
struct outputBound {
  uint64_t cap;
  uint64_t ratio;  // 0: none
  uint64_t at(uint64_t compressedSoFar) const {
    return ratio ? std::min(ratio * compressedSoFar, cap) : cap;
  }
};

// The next block of a frame appended to out, or the frame's end (ended).
platform::Status frameBlock(exactReader& r, uint8_t flg, Buffer& out, size_t frameStart, uint64_t& compressedSoFar,
                            Buffer& block, const outputBound& bound, bool& ended) {
  ended = false;
  uint8_t w[4];
  if (auto e = r.read(w, 4)) return failRead("block size", *e);
  uint32_t word = le32(w);
  if (word == 0) {
    if (flg & 0x04) {
      uint8_t c[4];
      if (auto e = r.read(c, 4)) return failRead("content checksum", *e);
    }
    ended = true;
    return {};
  }
  const bool stored = word & 0x80000000u;
  const size_t length = word & 0x7FFFFFFFu;
  if (length > kMaxBlock) return platform::Fail("lz4: block size exceeds the frame format's maximum");
  const bool direct = stored && out.size() + length <= bound.cap;
  const uint8_t* data = nullptr;
  if (direct) {
    if (!out.Cover(out.size() + length)) return platform::Fail(kNoMemory);
    if (auto e = r.read(out.data() + out.size(), length)) return failRead("block", *e);
  } else {
    auto got = r.take(length, block);
    if (!got) return failRead("block", got.error());
    data = *got;
  }
  if (flg & 0x10) {
    uint8_t c[4];
    if (auto e = r.read(c, 4)) return failRead("block checksum", *e);
  }
  compressedSoFar += length;
  if (stored) {
    if (!direct) return platform::Fail(kOverCap);
    out.SetSize(out.size() + length);
    return {};
  }
  return lz4DecodeBlock(std::string_view(reinterpret_cast<const char*>(data), length), out, frameStart,
                        bound.at(compressedSoFar));
}

// One frame whose magic has been read, appended to out.
platform::Status decodeFrame(exactReader& r, Buffer& out, uint64_t& compressedSoFar, Buffer& block) {
  uint8_t flg = 0;
  if (auto st = readDescriptor(r, flg, kOutputCap); !st) return st;
  const size_t frameStart = out.size();
  for (bool ended = false; !ended;) {
    auto st = frameBlock(r, flg, out, frameStart, compressedSoFar, block, {kOutputCap, kRatio}, ended);
    if (!st) return st;
  }
  return {};
}

}  // namespace

platform::Status lz4DecodeBlock(std::string_view data, Buffer& out, size_t frameStart, uint64_t limit) {
  const auto* ip = reinterpret_cast<const uint8_t*>(data.data());
  const uint8_t* const end = ip + data.size();
  limit = std::min<uint64_t>(limit, out.limit());
  if (!out.Cover(out.size())) return platform::Fail(kNoMemory);
  uint8_t* const o = out.data();
  size_t pos = out.size();
  size_t covered = out.covered();
  auto fail = [&](const char* message) {
    out.SetSize(pos);
    return platform::Status(platform::Fail(message));
  };
  auto extend = [&](size_t& len) -> bool {
    for (;;) {
      if (ip >= end) return false;
      uint8_t b = *ip++;
      len += b;
      if (b != 255) return true;
    }
  };
  auto room = [&](size_t n) -> bool {
    if (pos + n <= covered) return true;
    out.SetSize(pos);
    if (!out.Cover(pos + n)) return false;
    covered = out.covered();
    return true;
  };
  while (ip < end) {
    const uint8_t token = *ip++;
    size_t lit = token >> 4;
    if (lit == 15 && !extend(lit)) return fail("lz4: truncated length extension");
    if (lit > static_cast<size_t>(end - ip)) return fail("lz4: literal run past end of block");
    if (lit > limit - pos) return fail(kOverCap);
    if (!room(lit)) return fail(kNoMemory);
    if (lit <= 16 && end - ip >= 16) {
      std::memcpy(o + pos, ip, 16);
    } else {
      std::memcpy(o + pos, ip, lit);
    }
    pos += lit;
    ip += lit;
    if (ip == end) break;
    if (end - ip < 2) return fail("lz4: truncated match offset");
    size_t offset = ip[0] | (size_t{ip[1]} << 8);
    ip += 2;
    if (offset == 0) return fail("lz4: zero match offset");
    if (offset > pos - frameStart) return fail("lz4: match offset reaches before start of output");
    size_t match = token & 15;
    if (match == 15 && !extend(match)) return fail("lz4: truncated length extension");
    match += 4;
    if (match > limit - pos) return fail(kOverCap);
    if (!room(match)) return fail(kNoMemory);
    CopyBack(o + pos, offset, match);
    pos += match;
  }
  out.SetSize(pos);
  return {};
}

namespace {

// The frames of r, whose length is inputLength when known (else 0).
platform::Result<Buffer> decodeFrames(exactReader& r, size_t inputLength) {
  Buffer out(kOutputCap);
  out.ExpectAtLeast(inputLength);
  uint64_t compressedSoFar = 0;
  // Blocks read from a stream land here; the largest take a few megabytes,
  // so it is held as a large buffer is, on huge pages.
  Buffer block(kMaxBlock);
  block.ExpectAtLeast(kMaxBlock);
  for (bool first = true;; first = false) {
    if (!first) {
      auto end = r.atEnd();
      if (!end) return failRead("magic", end.error());
      if (*end) break;
    }
    uint8_t m[4];
    if (auto e = r.read(m, 4)) {
      if (first) return failRead("magic", *e);
      // A few bytes after a frame are no frame.
      if (e->message() == "unexpected EOF") return platform::Fail(kBadMagic);
      return failRead("magic", *e);
    }
    uint32_t magic = le32(m);
    if (magic >= kSkippableFirst && magic <= kSkippableLast) {
      uint8_t s[4];
      if (auto e = r.read(s, 4)) return failRead("skippable frame", *e);
      if (auto e = r.skip(le32(s))) return failRead("skippable frame", *e);
      continue;
    }
    if (magic != kFrameMagic) return platform::Fail(kBadMagic);
    auto ok = decodeFrame(r, out, compressedSoFar, block);
    if (!ok) return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace

platform::Result<Buffer> lz4DecodeFrames(platform::Reader& in) {
  exactReader r(in);
  auto* at = dynamic_cast<const platform::ReaderAt*>(&in);
  return decodeFrames(r, at && at->Size() > 0 ? static_cast<size_t>(at->Size()) : 0);
}

platform::Result<Buffer> lz4DecodeFrames(std::string_view in) {
  exactReader r(in);
  return decodeFrames(r, in.size());
}

namespace {

// LZ4 frames decoded as they are read, one block at a time. A match
// reaches at most 64 KiB back, so that is all that is held behind the
// reading.
class lz4Reader final : public StreamedOutput {
 public:
  explicit lz4Reader(platform::Reader& in) : StreamedOutput(kMaxBlock + 64), r_(in), block_(kMaxBlock) {
    Keep(size_t{64} << 10);
  }

 private:
  platform::Status Step() override {
    if (inFrame_) {
      bool ended = false;
      auto st = frameBlock(r_, flg_, out_, frameStart_, compressedSoFar_, block_, {out_.limit(), 0}, ended);
      if (ended) inFrame_ = false;
      return st;
    }
    if (!first_) {
      auto end = r_.atEnd();
      if (!end) return failRead("magic", end.error());
      if (*end) {
        finished_ = true;
        return {};
      }
    }
    uint8_t m[4];
    if (auto e = r_.read(m, 4)) {
      if (!first_ && e->message() == "unexpected EOF") return platform::Fail(kBadMagic);
      return failRead("magic", *e);
    }
    first_ = false;
    const uint32_t magic = le32(m);
    if (magic >= kSkippableFirst && magic <= kSkippableLast) {
      uint8_t sz[4];
      if (auto e = r_.read(sz, 4)) return failRead("skippable frame", *e);
      if (auto e = r_.skip(le32(sz))) return failRead("skippable frame", *e);
      return {};
    }
    if (magic != kFrameMagic) return platform::Fail(kBadMagic);
    if (auto st = readDescriptor(r_, flg_, UINT64_MAX); !st) return st;
    frameStart_ = out_.size();
    inFrame_ = true;
    return {};
  }
  void Moved(size_t shift) override { frameStart_ = frameStart_ > shift ? frameStart_ - shift : 0; }

  exactReader r_;
  Buffer block_;
  bool first_ = true, inFrame_ = false;
  uint8_t flg_ = 0;
  size_t frameStart_ = 0;
  uint64_t compressedSoFar_ = 0;
};

}  // namespace

platform::Result<std::unique_ptr<platform::Reader>> lz4Stream(platform::Reader& in) {
  auto r = std::make_unique<lz4Reader>(in);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace compression

#include "binary/source.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/digest.h"

namespace binary {

namespace {

// The size of one positioned read and of one decompressed piece.
constexpr size_t kChunk = 256 * 1024;

}  // namespace

Source::Source(const platform::ReaderAt& r) : r_(r) {
  const int64_t s = r.Size();
  size_ = s > 0 ? static_cast<uint64_t>(s) : 0;
  left_ = size_ > UINT64_MAX / kBudgetPerByte ? UINT64_MAX : size_ * kBudgetPerByte;
}

size_t Source::readAt(char* buf, size_t n, uint64_t off) {
  if (off >= size_ || off > static_cast<uint64_t>(INT64_MAX)) return 0;
  if (std::min<uint64_t>(n, size_ - off) > left_) cut_ = true;
  n = static_cast<size_t>(std::min<uint64_t>({n, size_ - off, left_}));
  size_t got = 0;
  while (got < n) {
    auto k = r_.ReadAt(buf + got, n - got, static_cast<int64_t>(off + got));
    if (!k || *k == 0) break;
    got += *k;
  }
  left_ -= got;
  return got;
}

std::string Source::Read(uint64_t off, uint64_t n) {
  if (off >= size_) return {};
  if (std::min(n, size_ - off) > left_) cut_ = true;
  n = std::min<uint64_t>({n, size_ - off, left_});
  std::string buf(static_cast<size_t>(n), '\0');
  buf.resize(readAt(buf.data(), buf.size(), off));
  return buf;
}

std::optional<std::string> Source::Exact(uint64_t off, uint64_t n) {
  if (off > size_ || n > size_ - off) return std::nullopt;
  if (n > left_) {
    cut_ = true;
    return std::nullopt;
  }
  std::string buf = Read(off, n);
  if (buf.size() != n) return std::nullopt;
  return buf;
}

uint64_t Source::Stream(uint64_t off, uint64_t n, const std::function<bool(std::string_view)>& sink) {
  if (off >= size_) return 0;
  n = std::min(n, size_ - off);
  thread_local std::vector<char> buf(kChunk);
  uint64_t done = 0;
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, n - done));
    size_t got = readAt(buf.data(), want, off + done);
    if (got == 0) break;
    done += got;
    if (!sink(std::string_view(buf.data(), got)) || got < want) break;
  }
  return done;
}

struct SectionHash::Impl {
  platform::Hasher h;
};

SectionHash::SectionHash() : impl_(std::make_unique<Impl>()) {}
SectionHash::~SectionHash() = default;

Sink SectionHash::sink() {
  return [this](std::string_view d) {
    impl_->h.Update(d);
    count_ += static_cast<int64_t>(d.size());
  };
}

std::string SectionHash::Hex() { return impl_->h.FinishHex(); }

namespace {

// Hands out at most limit bytes in all, and tells the caller when to stop.
struct capped {
  const Sink& sink;
  uint64_t limit;
  uint64_t done = 0;
  bool give(const char* p, size_t n) {
    const uint64_t k = std::min<uint64_t>(n, limit - done);
    if (k) sink(std::string_view(p, static_cast<size_t>(k)));
    done += k;
    return done < limit;
  }
};

}  // namespace

uint64_t InflateZlib(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink) {
  capped out{sink, std::min(limit, src.InflateLeft())};
  if (out.limit == 0) return 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  std::vector<char> piece(kChunk);
  bool going = true;
  src.Stream(off, n, [&](std::string_view in) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(piece.data());
      z.avail_out = static_cast<uInt>(piece.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t made = piece.size() - z.avail_out;
      if (made && !out.give(piece.data(), made)) going = false;
      if (rc == Z_STREAM_END) going = false;
      if (!going) break;
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // wants more input
      if (rc != Z_OK) {
        going = false;  // damage
        break;
      }
      if (z.avail_in == 0 && z.avail_out > 0) break;
    }
    return going;
  });
  inflateEnd(&z);
  src.Inflated(out.done);
  return out.done;
}

uint64_t InflateZstd(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink) {
  capped out{sink, std::min(limit, src.InflateLeft())};
  if (out.limit == 0) return 0;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return 0;
  std::vector<char> piece(kChunk);
  bool going = true;
  src.Stream(off, n, [&](std::string_view in) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    while (going) {
      ZSTD_outBuffer ob{piece.data(), piece.size(), 0};
      const size_t rc = ZSTD_decompressStream(ctx.get(), &ob, &ib);
      if (ZSTD_isError(rc)) going = false;
      if (ob.pos && !out.give(piece.data(), ob.pos)) going = false;
      if (ib.pos == ib.size && ob.pos < ob.size) break;
    }
    return going;
  });
  src.Inflated(out.done);
  return out.done;
}

}  // namespace binary

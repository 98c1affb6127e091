#include "binary/source.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "platform/digest.h"

namespace binary {

namespace {

// The size of one positioned read and of one decompressed piece.
constexpr size_t kChunk = 256 * 1024;

// Small reads are served from a window of the file read ahead: an object
// file built with one section per function has thousands of sections of a
// few bytes each, and a positioned read apiece cost more than hashing them.
constexpr size_t kWindow = 256 * 1024;
constexpr size_t kSmallRead = 64 * 1024;

struct window {
  uint64_t owner = 0;  // the id of the Source whose bytes it holds; 0 for none
  uint64_t off = 0;
  size_t len = 0;
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kWindow);
};
thread_local window tWindow;

std::atomic<uint64_t> gNextSource{0};

}  // namespace

Source::Source(const platform::ReaderAt& r) : r_(r), id_(gNextSource.fetch_add(1, std::memory_order_relaxed) + 1) {
  const int64_t s = r.Size();
  size_ = s > 0 ? static_cast<uint64_t>(s) : 0;
  left_ = size_ > UINT64_MAX / kBudgetPerByte ? UINT64_MAX : size_ * kBudgetPerByte;
  aheadLeft_ = left_;
}

size_t Source::fill(char* buf, size_t n, uint64_t off) const {
  size_t got = 0;
  while (got < n) {
    auto k = r_.ReadAt(buf + got, n - got, static_cast<int64_t>(off + got));
    if (!k || *k == 0) break;
    got += *k;
  }
  return got;
}

size_t Source::fromWindow(char* buf, size_t n, uint64_t off) {
  window& w = tWindow;
  if (w.owner != id_ || off < w.off || off - w.off > w.len || n > w.len - (off - w.off)) {
    // Reading ahead is charged to a budget of its own, so small reads that
    // jump to and fro cannot make it read the file over and over.
    const uint64_t ahead = std::min<uint64_t>(kWindow, size_ - off);
    if (ahead > aheadLeft_) return fill(buf, n, off);
    aheadLeft_ -= ahead;
    w.owner = 0;
    w.len = fill(w.bytes.get(), static_cast<size_t>(ahead), off);
    w.off = off;
    w.owner = id_;
  }
  const size_t k = std::min(n, w.len - static_cast<size_t>(off - w.off));
  if (k) std::memcpy(buf, w.bytes.get() + (off - w.off), k);
  return k;
}

size_t Source::readAt(char* buf, size_t n, uint64_t off) {
  if (off >= size_ || off > static_cast<uint64_t>(INT64_MAX)) return 0;
  if (std::min<uint64_t>(n, size_ - off) > left_) cut_ = true;
  n = static_cast<size_t>(std::min<uint64_t>({n, size_ - off, left_}));
  const size_t got = n <= kSmallRead ? fromWindow(buf, n, off) : fill(buf, n, off);
  left_ -= got;
  return got;
}

std::optional<std::string_view> Source::viewAt(size_t n, uint64_t off) {
  if (off >= size_ || off > static_cast<uint64_t>(INT64_MAX)) return std::string_view();
  const auto want = static_cast<size_t>(std::min<uint64_t>({n, size_ - off, left_}));
  auto v = r_.View(want, static_cast<int64_t>(off));
  if (!v) return std::nullopt;
  if (std::min<uint64_t>(n, size_ - off) > left_) cut_ = true;
  left_ -= v->size();
  return v;
}

std::string Source::Read(uint64_t off, uint64_t n) {
  if (off >= size_) return {};
  if (std::min(n, size_ - off) > left_) cut_ = true;
  n = std::min<uint64_t>({n, size_ - off, left_});
  if (auto v = viewAt(static_cast<size_t>(n), off)) return std::string(*v);
  // The bytes are read straight into the string, never cleared first: a
  // large program's symbol and relocation tables are megabytes. A reader
  // that throws is let through once the string is whole again.
  std::string buf;
  std::exception_ptr fault;
  const auto want = static_cast<size_t>(n);
  // g++ 12 may hand the operation the room it grew to, more than asked.
  buf.resize_and_overwrite(want, [&](char* to, size_t) -> size_t {
    try {
      return readAt(to, want, off);
    } catch (...) {
      fault = std::current_exception();
      return 0;
    }
  });
  if (fault) std::rethrow_exception(fault);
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
    // Bytes the reader holds in memory go to the sink as they lie.
    std::string_view piece;
    if (auto v = viewAt(want, off + done)) {
      piece = *v;
    } else {
      piece = std::string_view(buf.data(), readAt(buf.data(), want, off + done));
    }
    const size_t got = piece.size();
    if (got == 0) break;
    done += got;
    if (!sink(piece) || got < want) break;
  }
  return done;
}

void Source::Charge(uint64_t off, uint64_t n) {
  if (off >= size_) return;
  n = std::min(n, size_ - off);
  if (n > left_) cut_ = true;
  left_ -= std::min(n, left_);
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

// The bytes a stream of n stored bytes that declares limit may yield.
uint64_t inflateBound(const Source& src, uint64_t n, uint64_t limit) {
  const uint64_t perStored = n > UINT64_MAX / kInflatePerStoredByte ? UINT64_MAX : n * kInflatePerStoredByte;
  return std::min({limit, src.InflateLeft(), perStored});
}

// Marks src stopped when the bound, not the declared size or the stream's
// end, ended the output.
void endInflate(Source& src, const capped& out, uint64_t limit) {
  src.Inflated(out.done);
  if (out.limit < limit && out.done == out.limit && (out.limit > 0 || src.InflateLeft() == 0)) src.StopPartWay();
}

}  // namespace

uint64_t InflateZlib(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink) {
  capped out{sink, inflateBound(src, n, limit)};
  if (out.limit == 0) {
    endInflate(src, out, limit);
    return 0;
  }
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
  endInflate(src, out, limit);
  return out.done;
}

uint64_t InflateZstd(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink) {
  capped out{sink, inflateBound(src, n, limit)};
  if (out.limit == 0) {
    endInflate(src, out, limit);
    return 0;
  }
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
  endInflate(src, out, limit);
  return out.done;
}

}  // namespace binary

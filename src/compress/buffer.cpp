#include "compress/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace compression {

namespace {

// Smaller buffers come from the heap; larger ones are mapped, so their
// untouched part costs nothing and their pages are given back at once.
constexpr size_t kMapFrom = size_t{256} << 10;
// Pages are faulted in ahead of the bytes, in chunks that double from the
// first to the last size here: one call per chunk costs far less than a
// fault per page, and a small output faults in little it does not use.
constexpr size_t kFirstFault = size_t{64} << 10;
constexpr size_t kLastFault = size_t{1} << 20;
// Past its first few megabytes a buffer is backed by huge pages, faulted
// in one at a time: a decoder's output written through 4 KiB pages spends
// most of its time on page faults and missed translations (many times the
// decoding itself under a hypervisor), while a small output does not pay
// for a whole huge page it would not fill.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = Buffer::kHugeFrom;
constexpr size_t kPage = 4096;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A thread keeps the last few mappings its buffers gave back, with their
// first pages still in place, for its next buffers: an archive of many
// small folders, or a walk of many compressed files or large texts, then
// reuses the same pages instead of faulting in new ones for every file.
// What a thread keeps is small and bounded: kSpares mappings of address
// space, holding kKeep bytes of pages between them, so a pool of workers
// never holds more than a few megabytes each of the room of its largest
// files.
constexpr size_t kSpares = 4;
constexpr size_t kKeep = size_t{4} << 20;

struct spareMap {
  uint8_t* data = nullptr;
  size_t mapped = 0;
  size_t faulted = 0;
};

class sparePool {
 public:
  sparePool() = default;
  sparePool(const sparePool&) = delete;
  sparePool& operator=(const sparePool&) = delete;
  ~sparePool() {
    for (size_t i = 0; i < n_; i++) ::munmap(maps_[i].data, maps_[i].mapped);
  }

  // The spare with the most pages in place, grown to want bytes of address
  // space when it is smaller (its pages move with it); none when there is
  // none or it cannot grow.
  spareMap take(size_t want) {
    if (n_ == 0) return {};
    size_t best = 0;
    for (size_t i = 1; i < n_; i++)
      if (maps_[i].faulted > maps_[best].faulted) best = i;
    spareMap m = maps_[best];
    maps_[best] = maps_[--n_];
    if (m.mapped < want) {
      void* p = ::mremap(m.data, m.mapped, want, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) {
        ::munmap(m.data, m.mapped);
        return {};
      }
      m.data = static_cast<uint8_t*>(p);
      m.mapped = want;
      if (want > kHugeFrom) ::madvise(m.data + kHugeFrom, want - kHugeFrom, MADV_HUGEPAGE);
    }
    return m;
  }

  // Keeps a mapping with as many of its first pages as the kKeep bytes the
  // spares hold between them leave room for, the rest given back; when
  // full, the spare with the fewest pages in place goes instead.
  void give(spareMap m) {
    size_t others = 0;
    for (size_t i = 0; i < n_; i++) others += maps_[i].faulted;
    const size_t room = others < kKeep ? (kKeep - others) & ~(kPage - 1) : 0;
    if (m.faulted > room) {
      ::madvise(m.data + room, m.faulted - room, MADV_DONTNEED);
      m.faulted = room;
    }
    if (n_ < kSpares) {
      maps_[n_++] = m;
      return;
    }
    size_t worst = 0;
    for (size_t i = 1; i < n_; i++)
      if (maps_[i].faulted < maps_[worst].faulted) worst = i;
    if (maps_[worst].faulted < m.faulted) std::swap(maps_[worst], m);
    ::munmap(m.data, m.mapped);
  }

 private:
  spareMap maps_[kSpares];
  size_t n_ = 0;
};

sparePool& spares() {
  thread_local sparePool pool;
  return pool;
}

}  // namespace

Buffer::Buffer(Buffer&& o) noexcept
    : data_(o.data_), size_(o.size_), limit_(o.limit_), covered_(o.covered_), mapped_(o.mapped_),
      faulted_(o.faulted_), hugeFrom_(o.hugeFrom_), share_(std::move(o.share_)) {
  o.data_ = nullptr;
  o.size_ = o.limit_ = o.covered_ = o.mapped_ = o.faulted_ = 0;
}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    unmap();
    data_ = o.data_;
    size_ = o.size_;
    limit_ = o.limit_;
    covered_ = o.covered_;
    mapped_ = o.mapped_;
    faulted_ = o.faulted_;
    hugeFrom_ = o.hugeFrom_;
    share_ = std::move(o.share_);
    o.data_ = nullptr;
    o.size_ = o.limit_ = o.covered_ = o.mapped_ = o.faulted_ = 0;
  }
  return *this;
}

bool Buffer::map() {
  size_t want = limit_ + kSlack;
  if (want < kMapFrom) {
    data_ = static_cast<uint8_t*>(std::malloc(want));
    return data_ != nullptr;
  }
  // The start is aligned to a huge page, so that every huge page of the
  // buffer's address space can be one; the space around it goes back.
  size_t length = roundUp(want, kPage);
  if (spareMap m = spares().take(length); m.data) {
    data_ = m.data;
    mapped_ = m.mapped;
    faulted_ = std::min(m.faulted, length);
    return true;
  }
  size_t reserve = length + (length > hugeFrom_ ? kHugePage : 0);
  void* p = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* base = static_cast<uint8_t*>(p);
  if (reserve > length) {
    size_t head = roundUp(reinterpret_cast<uintptr_t>(base), kHugePage) - reinterpret_cast<uintptr_t>(base);
    if (head) ::munmap(base, head);
    if (reserve - head > length) ::munmap(base + head + length, reserve - head - length);
    base += head;
    // Where the call is not known the buffer keeps small pages.
    ::madvise(base + hugeFrom_, length - hugeFrom_, MADV_HUGEPAGE);
  }
  data_ = base;
  mapped_ = length;
  return true;
}

void Buffer::unmap() {
  if (data_) {
    if (mapped_) {
      spares().give({data_, mapped_, faulted_});
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  mapped_ = 0;
  size_ = covered_ = faulted_ = 0;
  share_.Release();
}

bool Buffer::Cover(size_t n) {
  if (n > limit_) return false;
  if (!data_ && !map()) return false;
  if (n <= covered_) return true;
  share_.Cover(static_cast<int64_t>(n));
  size_t held = std::min(limit_, static_cast<size_t>(share_.held()));
  if (!mapped_) {
    covered_ = held;
    return true;
  }
  // Where the call is not known, or fails, the pages fault one by one as
  // usual.
  size_t chunk = std::clamp(faulted_, kFirstFault, kLastFault);
  size_t upto = std::max(n, faulted_ + chunk);
  if (upto > hugeFrom_) upto = roundUp(upto, kHugePage);
  upto = std::min(held, upto);
  size_t from = faulted_ & ~(kPage - 1);
  if (upto > from) ::madvise(data_ + from, upto - from, MADV_POPULATE_WRITE);
  faulted_ = std::max(faulted_, upto);
  covered_ = upto;
  return true;
}

bool Buffer::Append(const void* p, size_t n) {
  if (n > limit_ - size_ || !Cover(size_ + n)) return false;
  if (n) std::memcpy(data_ + size_, p, n);
  size_ += n;
  return true;
}

platform::Result<Buffer> ReadWhole(platform::Reader& in, size_t limit, std::string_view tooLarge) {
  // A source that knows its size needs no more room than that (plus the
  // one byte that shows whether it has grown past the limit).
  size_t room = limit;
  if (auto* at = dynamic_cast<const platform::ReaderAt*>(&in); at && at->Size() >= 0)
    room = std::min(room, static_cast<size_t>(at->Size()));
  constexpr size_t kChunk = size_t{1} << 20;
  Buffer b(room + 1);
  if (room < limit) b.ExpectAtLeast(room);
  for (;;) {
    size_t want = std::min(kChunk, b.limit() - b.size());
    if (want == 0) {
      if (b.size() > limit) return platform::Fail(std::string(tooLarge));
      // The source held more than it said: read on with room for the rest.
      Buffer bigger(limit + 1);
      if (!bigger.Append(b.data(), b.size())) return platform::Fail(std::string(tooLarge));
      b = std::move(bigger);
      continue;
    }
    if (!b.Cover(b.size() + want)) return platform::Fail(std::string(tooLarge));
    auto got = in.Read(reinterpret_cast<char*>(b.data() + b.size()), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    b.SetSize(b.size() + *got);
  }
  if (b.size() > limit) return platform::Fail(std::string(tooLarge));
  return b;
}

InputWindow::InputWindow(platform::Reader& in, size_t capacity, uint64_t limit, std::string_view tooLarge)
    : in_(&in), window_(capacity), limit_(limit), tooLarge_(tooLarge) {
  data_ = window_.data();
}

bool InputWindow::fill(size_t n) {
  if (done_) return false;
  uint8_t* w = window_.data();
  size_t left = end_ - pos_;
  if (pos_) std::memmove(w, w + pos_, left);
  pos_ = 0;
  end_ = left;
  // Each read asks for all the room there is, so the stream is read in
  // pieces of about the window's size.
  while (end_ < n) {
    auto got = in_->Read(reinterpret_cast<char*>(w + end_), window_.size() - end_);
    if (!got) failure_ = got.error();
    if (!got || *got == 0) {
      done_ = true;
      return false;
    }
    read_ += *got;
    end_ += *got;
    if (read_ > limit_) {
      failure_ = platform::Error::New(tooLarge_);
      done_ = true;
      end_ = 0;
      return false;
    }
  }
  return true;
}

bool InputWindow::Skip(uint64_t n) {
  while (n > 0) {
    if (pos_ == end_ && !fill(1)) return false;
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    pos_ += k;
    n -= k;
  }
  return true;
}

const platform::ReaderAt* WindowedSource(const platform::Reader& in, uint64_t limit) {
  constexpr int64_t kFrom = int64_t{1} << 20;
  auto* at = dynamic_cast<const platform::ReaderAt*>(&in);
  if (!at || at->Size() < kFrom || static_cast<uint64_t>(at->Size()) > limit) return nullptr;
  return at;
}

namespace {

class bufferReader final : public platform::Reader {
 public:
  explicit bufferReader(Buffer b) : b_(std::move(b)) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, b_.size() - pos_);
    if (k) std::memcpy(buf, b_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  Buffer b_;
  size_t pos_ = 0;
};

// A window of a shared buffer, which it keeps alive.
class sliceReader final : public platform::Reader {
 public:
  sliceReader(std::shared_ptr<const Buffer> b, size_t off, size_t n) : b_(std::move(b)), pos_(off), end_(off + n) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, end_ - pos_);
    if (k) std::memcpy(buf, b_->data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::shared_ptr<const Buffer> b_;
  size_t pos_, end_;
};

}  // namespace

std::unique_ptr<platform::Reader> ReaderOver(Buffer b) { return std::make_unique<bufferReader>(std::move(b)); }

std::unique_ptr<platform::Reader> SliceOf(std::shared_ptr<const Buffer> b, size_t off, size_t n) {
  return std::make_unique<sliceReader>(std::move(b), off, n);
}

}  // namespace compression

// Byte sources: a stream read front to back (Reader) and random access with
// a known size (ReaderAt), with the few adapters the readers need.
#ifndef KELT_PLATFORM_READER_H_
#define KELT_PLATFORM_READER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform {

// A source read front to back. Read returns up to n bytes (0 at the end).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Random access over a source of known size. ReadAt returns the bytes read,
// fewer than n only at the end of the source.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual int64_t Size() const = 0;
  virtual Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const = 0;
  // The bytes ReadAt(n, off) would give, without copying them, when the
  // source holds them in memory; nothing when they must be read. A view
  // lasts as long as the source.
  virtual std::optional<std::string_view> View(size_t n, int64_t off) const {
    (void)n;
    (void)off;
    return std::nullopt;
  }
};

// Bytes held in memory (or viewed: the view must outlive the reader).
class StringReader final : public Reader, public ReaderAt {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    if (k) std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    if (off < 0 || static_cast<uint64_t>(off) >= data_.size()) return size_t{0};
    size_t k = std::min(n, data_.size() - static_cast<size_t>(off));
    std::memcpy(buf, data_.data() + off, k);
    return k;
  }
  std::optional<std::string_view> View(size_t n, int64_t off) const override {
    if (off < 0 || static_cast<uint64_t>(off) >= data_.size()) return std::string_view();
    return data_.substr(static_cast<size_t>(off), n);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// At most limit bytes of another reader.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& r, uint64_t limit) : r_(r), left_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0) return size_t{0};
    auto got = r_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (got) left_ -= *got;
    return got;
  }
  uint64_t left() const { return left_; }

 private:
  Reader& r_;
  uint64_t left_;
};

// Bytes already taken from a stream (to tell what it holds) put back in
// front of the rest of it.
class PrefixedReader final : public Reader {
 public:
  PrefixedReader(std::string head, Reader& rest) : head_(std::move(head)), rest_(rest) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < head_.size()) {
      const size_t k = std::min(n, head_.size() - pos_);
      std::memcpy(buf, head_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    return rest_.Read(buf, n);
  }

 private:
  std::string head_;
  size_t pos_ = 0;
  Reader& rest_;
};

// A window [off, off+n) of a ReaderAt, read front to back or at random.
class SectionReader final : public Reader, public ReaderAt {
 public:
  SectionReader(const ReaderAt& r, int64_t off, int64_t n) : r_(r), off_(off), n_(n) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = ReadAt(buf, n, pos_);
    if (got) pos_ += static_cast<int64_t>(*got);
    return got;
  }
  int64_t Size() const override { return n_; }
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    if (off < 0 || off >= n_) return size_t{0};
    size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), n_ - off));
    return r_.ReadAt(buf, k, off_ + off);
  }
  std::optional<std::string_view> View(size_t n, int64_t off) const override {
    if (off < 0 || off >= n_) return std::string_view();
    return r_.View(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), n_ - off)), off_ + off);
  }

 private:
  const ReaderAt& r_;
  int64_t off_, n_, pos_ = 0;
};

// Everything left in r, failing once more than limit bytes would be held.
inline Result<std::string> ReadAll(Reader& r, uint64_t limit = UINT64_MAX) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto got = r.Read(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    if (out.size() + *got > limit) return Fail("content is larger than the reading limit");
    out.append(buf, *got);
  }
}

}  // namespace platform

#endif  // KELT_PLATFORM_READER_H_

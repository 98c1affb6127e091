// The bytes of one compiled file as its readers see them: positioned reads
// cut at the end of the file and charged to one budget per reading call,
// section digests streamed in fixed-size reads, and the decompressors of
// compressed ELF sections.
#ifndef KELT_BINARY_SOURCE_H_
#define KELT_BINARY_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reader.h"

namespace binary {

// One call reads at most this many times the file's size of stored bytes,
// so overlapping sections, slices or tables cannot multiply the work: a
// read past the budget gives nothing, and a section then hashes short.
constexpr uint64_t kBudgetPerByte = 4;
// Decompressed bytes one file may yield in all (each section also stops at
// the size its header declares).
constexpr uint64_t kInflateLimit = uint64_t{4} << 30;
// Decompressed bytes one compressed section may yield per byte it stores.
// Real debug sections expand 2 to 10 times (zlib and zstd alike); a
// section that claims more is cut there, so a few stored bytes cannot
// cost gigabytes of decompressing and hashing, and the time spent grows
// with the file's size.
constexpr uint64_t kInflatePerStoredByte = 128;

using Sink = std::function<void(std::string_view)>;

// A file's bytes for one reading call. Not shared between threads: every
// call makes its own.
class Source {
 public:
  explicit Source(const platform::ReaderAt& r);

  uint64_t Size() const { return size_; }
  const platform::ReaderAt& Reader() const { return r_; }
  uint64_t Left() const { return left_; }
  // Whether the budget cut or refused a read so far.
  bool Cut() const { return cut_; }

  // Up to n bytes at off: fewer at the end of the file, at a read error or
  // once the budget is spent. Never holds more than the file.
  std::string Read(uint64_t off, uint64_t n);
  // Exactly n bytes at off, or nothing.
  std::optional<std::string> Exact(uint64_t off, uint64_t n);
  // [off, off+n) handed to sink in fixed-size pieces, cut like Read, until
  // the sink answers false; the number of bytes handed over.
  uint64_t Stream(uint64_t off, uint64_t n, const std::function<bool(std::string_view)>& sink);
  // Charges the budget for [off, off+n) as Stream would, for bytes that
  // came from another read of the same file.
  void Charge(uint64_t off, uint64_t n);

  // Decompressed bytes still allowed for this file.
  uint64_t InflateLeft() const { return inflateLeft_; }
  void Inflated(uint64_t n) { inflateLeft_ -= std::min(n, inflateLeft_); }
  // Whether a compressed section was cut short of the size it declares by
  // the bounds above (not by damage): its content was not all read.
  bool StoppedPartWay() const { return stopped_; }
  void StopPartWay() { stopped_ = true; }

 private:
  size_t readAt(char* buf, size_t n, uint64_t off);
  // What readAt would give, charged the same way, as a view of the
  // reader's own memory; nothing when the reader holds none.
  std::optional<std::string_view> viewAt(size_t n, uint64_t off);
  size_t fill(char* buf, size_t n, uint64_t off) const;
  size_t fromWindow(char* buf, size_t n, uint64_t off);

  const platform::ReaderAt& r_;
  uint64_t id_;  // names this Source's bytes in the read-ahead window
  uint64_t size_;
  uint64_t left_;
  uint64_t aheadLeft_;  // bytes the read-ahead window may still fetch
  bool cut_ = false, stopped_ = false;
  uint64_t inflateLeft_ = kInflateLimit;
};

// The digest of one section: the lower-case hex SHA-256 of the bytes
// handed to it and their count.
class SectionHash {
 public:
  SectionHash();
  ~SectionHash();
  Sink sink();
  std::string Hex();
  int64_t Count() const { return count_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int64_t count_ = 0;
};

// A zlib or zstd stream in [off, off+n) of src, decompressed into sink up
// to limit bytes (the size the section declares), the file's decompression
// allowance and kInflatePerStoredByte times n; reaching either of the last
// two before limit stops src part way. A damaged stream ends the output
// where it breaks. Returns the bytes handed over.
uint64_t InflateZlib(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink);
uint64_t InflateZstd(Source& src, uint64_t off, uint64_t n, uint64_t limit, const Sink& sink);

}  // namespace binary

#endif  // KELT_BINARY_SOURCE_H_

/*
 * Reads little-endian fields through a sliding window over a positioned source, and serves bounded
 * byte ranges of such a source as a stream. In the cursor, the numeric fields and short strings go
 * through fill(), which moves the window when needed, while long strings bypass it. Running past
 * the end or failing to read leaves a lasting mark, after which fields come back as zero or empty,
 * so callers check once after a group of reads.
 */
#include "formats/filecursor.h"

#include <algorithm>

namespace formats {

// Exactly the end is allowed. The comparison is unsigned and comes before the cast, so a huge
// offset from a file cannot turn negative.
void FileCursor::Seek(uint64_t pos) {
  if (pos > static_cast<uint64_t>(size_)) {
    short_ = true;
    pos_ = size_;
    return;
  }
  pos_ = static_cast<int64_t>(pos);
}

void FileCursor::Skip(uint64_t n) {
  if (n > static_cast<uint64_t>(remaining())) {
    short_ = true;
    pos_ = size_;
    return;
  }
  pos_ += static_cast<int64_t>(n);
}

bool FileCursor::fill(uint64_t n) {
  if (short_ || err_) return false;
  if (n > static_cast<uint64_t>(remaining())) {
    short_ = true;
    return false;
  }
  // The whole field must lie in the window. With a 65536-byte window at 0, a 4-byte field at 65534
  // would end at 65538, so the window is read again from 65534.
  if (pos_ >= windowAt_ && static_cast<uint64_t>(pos_ - windowAt_) + n <= window_.size()) return true;
  // Reads ahead 64 KiB, or n if larger, but never past the end of the file.
  size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(n, kWindow), remaining()));
  window_.resize(want);
  auto got = src_.ReadAt(window_.data(), want, pos_);
  if (!got) {
    err_ = got.error();
    window_.clear();
    return false;
  }
  window_.resize(*got);
  windowAt_ = pos_;
  if (*got < n) {
    short_ = true;
    return false;
  }
  return true;
}

uint64_t FileCursor::le(int n) {
  if (!fill(static_cast<uint64_t>(n))) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(window_.data() + (pos_ - windowAt_));
  uint64_t v = 0;
  // Goes from the last byte down: for 34 12 (hex), v becomes 0x12 and then 0x1234.
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  pos_ += n;
  return v;
}

uint8_t FileCursor::U8() { return static_cast<uint8_t>(le(1)); }
uint16_t FileCursor::U16() { return static_cast<uint16_t>(le(2)); }
uint32_t FileCursor::U32() { return static_cast<uint32_t>(le(4)); }
uint64_t FileCursor::U64() { return le(8); }

std::string FileCursor::Bytes(uint64_t n) {
  if (n == 0) return {};
  if (short_ || err_) return {};
  if (n > static_cast<uint64_t>(remaining())) {
    short_ = true;
    return {};
  }
  // A long string is read straight into its result, leaving the window and windowAt_ as they were.
  if (n > kWindow) {
    std::string out(static_cast<size_t>(n), '\0');
    size_t done = 0;
    while (done < out.size()) {
      auto got = src_.ReadAt(out.data() + done, out.size() - done, pos_ + static_cast<int64_t>(done));
      if (!got) {
        err_ = got.error();
        return {};
      }
      if (*got == 0) {  // the file shrank under us
        short_ = true;
        return {};
      }
      done += *got;
    }
    pos_ += static_cast<int64_t>(n);
    return out;
  }
  if (!fill(n)) return {};
  std::string out = window_.substr(static_cast<size_t>(pos_ - windowAt_), static_cast<size_t>(n));
  pos_ += static_cast<int64_t>(n);
  return out;
}

std::string FileCursor::CString() {
  std::string out;
  while (ok()) {
    if (remaining() == 0) {
      short_ = true;
      break;
    }
    if (!fill(1)) break;
    std::string_view w(window_.data() + (pos_ - windowAt_), window_.size() - static_cast<size_t>(pos_ - windowAt_));
    size_t nul = w.find('\0');
    if (nul != std::string_view::npos) {
      out.append(w.substr(0, nul));
      pos_ += static_cast<int64_t>(nul) + 1;
      return out;
    }
    // No NUL in this window: keep the piece and let fill() load the next. If the string never
    // ends, the pieces are dropped and the result is empty.
    out.append(w);
    pos_ += static_cast<int64_t>(w.size());
  }
  return {};
}

platform::Result<size_t> WindowReader::Read(char* buf, size_t n) {
  if (left_ == 0 || n == 0) return size_t{0};
  // Tested after the empty case, so a zero-length window reads as ended even at a negative offset.
  if (off_ < 0 || left_ < 0) return platform::Fail("unexpected EOF");
  auto k = src_.ReadAt(buf, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_)), off_);
  if (!k) return k;
  if (*k == 0) return platform::Fail("unexpected EOF");
  off_ += static_cast<int64_t>(*k);
  left_ -= static_cast<int64_t>(*k);
  return k;
}

namespace {

class sharedWindow final : public platform::Reader {
 public:
  sharedWindow(std::shared_ptr<const platform::ReaderAt> src, int64_t off, int64_t n)
      : src_(std::move(src)), w_(*src_, off, n) {}
  platform::Result<size_t> Read(char* buf, size_t n) override { return w_.Read(buf, n); }

 private:
  // Must stay declared before w_, which is built from *src_ and keeps a reference to it.
  std::shared_ptr<const platform::ReaderAt> src_;
  WindowReader w_;
};

}  // namespace

std::unique_ptr<platform::Reader> FileWindow(std::shared_ptr<const platform::ReaderAt> src, int64_t off, int64_t n) {
  return std::make_unique<sharedWindow>(std::move(src), off, n);
}

}  // namespace formats

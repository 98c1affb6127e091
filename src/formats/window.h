// A member's bytes as a window of its container file, read through the one
// descriptor the opener took. The container ending inside the window is a
// read error, so a member the file cuts short is sealed as read part way
// instead of hashed as if it were whole.
#ifndef KELT_FORMATS_WINDOW_H_
#define KELT_FORMATS_WINDOW_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

class WindowReader final : public platform::Reader {
 public:
  // n bytes of file from off; a negative off or n reads as a cut window.
  WindowReader(std::shared_ptr<const platform::ReaderAt> file, int64_t off, int64_t n)
      : file_(std::move(file)), pos_(off), left_(n) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0 || n == 0) return size_t{0};
    if (pos_ < 0 || left_ < 0) return platform::Fail("unexpected EOF");
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
    auto got = file_->ReadAt(buf, want, pos_);
    if (!got) return got;
    if (*got == 0) return platform::Fail("unexpected EOF");
    pos_ += static_cast<int64_t>(*got);
    left_ -= static_cast<int64_t>(*got);
    return got;
  }

 private:
  std::shared_ptr<const platform::ReaderAt> file_;
  int64_t pos_, left_;
};

// A reader with nothing in it.
class EmptyReader final : public platform::Reader {
 public:
  platform::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

// Exactly n bytes of file at off, as a full read reports a short one:
// "EOF" when the file ends at off, "unexpected EOF" when it ends inside.
inline platform::Result<std::string> ReadFullAt(const platform::ReaderAt& file, int64_t off, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto k = file.ReadAt(buf.data() + got, n - got, off + static_cast<int64_t>(got));
    if (!k) return platform::Fail(k.error());
    if (*k == 0) return platform::Fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *k;
  }
  return buf;
}

}  // namespace formats

#endif  // KELT_FORMATS_WINDOW_H_

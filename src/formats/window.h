// Small readers for the container openers: an empty member and a full read
// at an offset. A member's window of its file is FileWindow
// (formats/filecursor.h).
#ifndef KELT_FORMATS_WINDOW_H_
#define KELT_FORMATS_WINDOW_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/filecursor.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

// A reader with nothing in it.
class EmptyReader final : public platform::Reader {
 public:
  platform::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

// Exactly n bytes of file at off into to, as a full read reports a short
// one: "EOF" when the file ends at off, "unexpected EOF" when it ends inside;
// a read error comes back as it is.
inline platform::Status ReadFullAt(const platform::ReaderAt& file, int64_t off, char* to, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto k = file.ReadAt(to + got, n - got, off + static_cast<int64_t>(got));
    if (!k) return std::unexpected(k.error());
    if (*k == 0) return platform::Fail(got == 0 ? "EOF" : "unexpected EOF");
    got += *k;
  }
  return {};
}

// The same, into a string of its own.
inline platform::Result<std::string> ReadFullAt(const platform::ReaderAt& file, int64_t off, size_t n) {
  std::string buf(n, '\0');
  if (auto st = ReadFullAt(file, off, buf.data(), n); !st) return std::unexpected(st.error());
  return buf;
}

}  // namespace formats

#endif  // KELT_FORMATS_WINDOW_H_

// Little-endian fields read front to back from a file through positioned
// reads, for the readers that walk a format's records in place instead of
// holding the file in memory. A field that does not lie wholly inside the
// file reads as zero and marks the cursor short, so a reader reads a group
// of fields and then checks once, failing with its own format's message.
#ifndef KELT_FORMATS_FILECURSOR_H_
#define KELT_FORMATS_FILECURSOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

class FileCursor {
 public:
  explicit FileCursor(const platform::ReaderAt& src, int64_t pos = 0) : src_(src), size_(src.Size()), pos_(pos) {}

  int64_t size() const { return size_; }
  int64_t pos() const { return pos_; }
  int64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // A field was not wholly inside the file.
  bool truncated() const { return short_; }
  // The system's error when the file could not be read.
  const std::optional<platform::Error>& failure() const { return err_; }
  bool ok() const { return !short_ && !err_; }

  // Moves to pos; a position past the end marks the cursor short.
  void Seek(uint64_t pos);
  void Skip(uint64_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  // The next n bytes; nothing (and short) when they pass the end, so a
  // length read from the file never sizes an allocation beyond the file.
  std::string Bytes(uint64_t n);
  // The bytes up to the next NUL, which is passed over; a missing NUL
  // before the end marks the cursor short.
  std::string CString();

 private:
  // Makes [pos_, pos_+n) available in the window; false when it passes the
  // end or the read fails.
  bool fill(uint64_t n);
  uint64_t le(int n);

  static constexpr size_t kWindow = 64 * 1024;
  const platform::ReaderAt& src_;
  int64_t size_;
  int64_t pos_;
  std::string window_;
  int64_t windowAt_ = 0;
  bool short_ = false;
  std::optional<platform::Error> err_;
};

// The bytes [off, off+n) of a file read front to back. A file that ends
// before the window does is a read error ("unexpected EOF"), so a member cut
// short is never taken for a whole one; so is a negative offset or size.
class WindowReader final : public platform::Reader {
 public:
  WindowReader(const platform::ReaderAt& src, int64_t off, int64_t n) : src_(src), off_(off), left_(n) {}
  platform::Result<size_t> Read(char* buf, size_t n) override;

 private:
  const platform::ReaderAt& src_;
  int64_t off_, left_;
};

// The same window of a shared file, which the reader keeps open.
std::unique_ptr<platform::Reader> FileWindow(std::shared_ptr<const platform::ReaderAt> src, int64_t off, int64_t n);

}  // namespace formats

#endif  // KELT_FORMATS_FILECURSOR_H_

// A tar reader over a stream: ustar, old GNU and PAX headers, GNU long
// names and links, base-256 numbers, checksums. Member data is read through
// the reader itself; whatever a caller leaves unread is skipped by the next
// header read.
#ifndef KELT_ARCHIVE_TAR_H_
#define KELT_ARCHIVE_TAR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

struct TarHeader {
  std::string Name;
  std::string Linkname;
  char Typeflag = 0;  // NUL type flags are already resolved to '0' or '5'
  int64_t Size = 0;
  int64_t Mode = 0;
  bool regular() const { return Typeflag == '0'; }
};

class TarReader final : public platform::Reader {
 public:
  explicit TarReader(platform::Reader& in) : in_(in) {}
  // A source that can step over bytes without reading them (a file on
  // disk): skip(n) moves past n bytes, false when fewer are left.
  TarReader(platform::Reader& in, std::function<bool(uint64_t)> skip) : in_(in), skip_(std::move(skip)) {}
  // The next header; nullopt at the archive's proper end; an error for a
  // damaged header or data that ends early.
  platform::Result<std::optional<TarHeader>> Next();
  // The current member's data; an error when the stream ends inside it.
  platform::Result<size_t> Read(char* buf, size_t n) override;

 private:
  platform::Result<bool> readBlock(char* blk);  // false at a clean end
  platform::Status skip(uint64_t n);
  platform::Result<std::string> readSpecial(int64_t size);

  platform::Reader& in_;
  std::function<bool(uint64_t)> skip_;
  uint64_t left_ = 0;  // data bytes of the current member not yet read
  uint64_t pad_ = 0;   // padding after them
  bool failed_ = false;
};

// Whether the first block of a stream can begin a tar archive: a header
// whose checksum holds, or the zero block of an empty archive.
bool looksLikeTarStart(std::string_view block);

// The flags an entry keeps of a member's mode: 1 set-user-id, 2
// set-group-id, 4 any execute bit.
uint32_t memberModeFlags(int64_t mode);

}  // namespace archive

#endif  // KELT_ARCHIVE_TAR_H_

// RAR archives: the RAR 5 header chain with its header CRC-32, and the RAR 4
// block chain. Headers are read through the file one at a time; a stored
// member is a window of the file.
#include "archive/rar.h"

#include <zlib.h>

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "compress/allowance.h"
#include "formats/filecursor.h"
#include "platform/quote.h"

namespace archive {

namespace {

constexpr char kRarTruncated[] = "rar: truncated or malformed structure";
constexpr char kRarEncryptedHeaders[] = "rar: encrypted headers, unsupported";
// The length is passed explicitly because the signature ends in a zero byte, which a conversion
// from a plain literal would drop.
constexpr std::string_view kRar5Signature("Rar!\x1a\x07\x01\x00", 8);
constexpr std::string_view kRar4Signature("Rar!\x1a\x07\x00", 7);
// Headers up to this size are read without asking the decode allowance.
constexpr uint64_t kSmallHeader = uint64_t{1} << 20;

// RAR 5 header types and flags.
constexpr uint64_t kRar5File = 2;
constexpr uint64_t kRar5Encryption = 4;
constexpr uint64_t kRar5End = 5;
constexpr uint64_t kRar5HasExtra = 0x01;
constexpr uint64_t kRar5HasData = 0x02;
constexpr uint64_t kRar5DataFromPrevious = 0x08;
constexpr uint64_t kRar5DataIntoNext = 0x10;
constexpr uint64_t kRar5FileIsFolder = 0x01;
constexpr uint64_t kRar5FileHasTime = 0x02;
constexpr uint64_t kRar5FileHasCrc = 0x04;
constexpr uint64_t kRar5FileSizeUnknown = 0x08;
constexpr uint64_t kRar5ExtraEncryption = 1;

// RAR 4 block types and flags.
constexpr uint8_t kRar4Main = 0x73;
constexpr uint8_t kRar4File = 0x74;
constexpr uint8_t kRar4End = 0x7B;
constexpr uint16_t kRar4HasAddedSize = 0x8000;
constexpr uint16_t kRar4MainEncryptedHeaders = 0x80;
constexpr uint16_t kRar4FromPrevious = 0x01;
constexpr uint16_t kRar4IntoNext = 0x02;
constexpr uint16_t kRar4Encrypted = 0x04;
constexpr uint16_t kRar4LargeSizes = 0x100;
constexpr uint16_t kRar4UnicodeName = 0x200;
// All three bits must be set for a folder, so this mask is compared for equality and not just
// tested for a non-zero result.
constexpr uint16_t kRar4FolderBits = 0xE0;
constexpr uint8_t kRar4Stored = 0x30;

// Bytes of one header, read up to a limit inside it; reading past the
// limit marks the cursor bad.
struct rarCursor {
  // Only a view: the string behind it must outlive the cursor.
  std::string_view bytes;
  // Must not exceed bytes.size(), and pos must not pass it, since the unsigned "limit - pos" would
  // wrap.
  size_t limit = 0;
  size_t pos = 0;
  // Nothing clears this once set, so a caller can read several fields in a row and check once at
  // the end.
  bool bad = false;

  // One RAR 5 variable-length integer: 7 bits a byte, lowest first, at
  // most 10 bytes.
  uint64_t vint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; i++) {
      if (pos >= limit) break;
      const auto c = static_cast<uint8_t>(bytes[pos++]);
      // The bytes 0x85 0x01 give 5 + (1 << 7) = 133. The tenth byte is shifted by 63, so only its
      // lowest bit is kept.
      v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
      if (!(c & 0x80)) return v;
    }
    // Reached when the limit cuts the number short or the tenth byte still announces another. The
    // 0 returned is a placeholder, to be told from a real 0 by bad.
    bad = true;
    return 0;
  }
  uint32_t u32() {
    if (limit - pos < 4) {
      bad = true;
      pos = limit;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(bytes[pos + i]);
    pos += 4;
    return v;
  }
  std::string_view take(uint64_t n) {
    // Comparing with what is left, instead of adding n to pos, keeps a huge n from wrapping round.
    if (n > limit - pos) {
      bad = true;
      pos = limit;
      return {};
    }
    auto out = bytes.substr(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return out;
  }
};

std::string memberName(std::string_view raw) {
  std::string name(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A value above INT64_MAX would turn negative in the cast, so it is capped.
int64_t clampSize(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

// A read error recorded by the cursor takes precedence; a cursor that is not ok without one is
// reported as a truncated archive.
platform::Error failureOf(const formats::FileCursor& c) {
  return c.failure() ? *c.failure() : platform::Error::New(kRarTruncated);
}

// Whether a RAR 5 extra area holds a file encryption record. A damaged
// area ends the search: nothing else of it is read.
bool rar5Encrypted(std::string_view header, size_t from, size_t end) {
  // Each record is a size, then that many bytes beginning with a type. For 02 01 00 the size is 2,
  // the record ends at offset 3 and the type read is 1, so the answer is true.
  rarCursor c{header, end, from};
  while (c.pos < end) {
    const uint64_t size = c.vint();
    if (c.bad || size == 0 || size > end - c.pos) return false;
    const size_t recordEnd = c.pos + static_cast<size_t>(size);
    // A second cursor limited to this record keeps its type field from running into the next one.
    rarCursor r{header, recordEnd, c.pos};
    if (r.vint() == kRar5ExtraEncryption && !r.bad) return true;
    c.pos = recordEnd;
  }
  return false;
}

// dataAt is an offset in the whole file. rar5Parse checks the data range against the file size
// before a member is built, while extraSize is checked only where it is used.
struct rar5Header {
  uint64_t flags = 0;
  uint64_t extraSize = 0;
  int64_t dataAt = 0;
  int64_t dataSize = 0;
};

// A RAR 5 file header into a member, or nothing for a folder. c stands
// after the header's common fields.
platform::Result<std::optional<formats::Member>> rar5FileMember(rarCursor c, const rar5Header& h,
                                                       const std::shared_ptr<const platform::ReaderAt>& src) {
  // The fields lie back to back with no offsets, so even the unused ones must be read, in this
  // order, or every later field would shift. The cursor is passed by value, so the caller's
  // position does not move.
  const uint64_t fileFlags = c.vint();
  const uint64_t unpacked = c.vint();
  c.vint();  // attributes
  if (fileFlags & kRar5FileHasTime) c.u32();
  if (fileFlags & kRar5FileHasCrc) c.u32();
  const uint64_t compression = c.vint();
  c.vint();  // host system
  const uint64_t nameLen = c.vint();
  if (c.bad || nameLen > static_cast<uint64_t>(src->Size())) return platform::Fail(kRarTruncated);
  std::string_view rawName = c.take(nameLen);
  if (c.bad) return platform::Fail(kRarTruncated);
  if (fileFlags & kRar5FileIsFolder) return std::optional<formats::Member>();

  // The extra area is the last extraSize bytes of the header. With a limit of 60 and an extraSize
  // of 12 it starts at 48, which must not lie before the end of the name just read. The size is
  // compared with the limit first so that the subtraction cannot wrap.
  const bool encrypted =
      (h.flags & kRar5HasExtra) && h.extraSize <= c.limit && c.limit - h.extraSize >= c.pos &&
      rar5Encrypted(c.bytes, c.limit - static_cast<size_t>(h.extraSize), c.limit);
  formats::Member m;
  m.Name = memberName(rawName);
  // When the unpacked size is flagged as unknown, the length of the data area stands in for it.
  m.Size = (fileFlags & kRar5FileSizeUnknown) ? h.dataSize : clampSize(unpacked);
  // The method is bits 7 to 9: a field of 0x180 gives method 3, and 0 means stored.
  const unsigned method = static_cast<unsigned>((compression >> 7) & 7);
  const std::string quoted = platform::Quote(m.Name);
  // Refusals wait until the member is opened, so one that cannot be read is still listed with its
  // name and size. The captured src keeps the file alive as long as the member, and h is a copy
  // because the parser's own goes out of scope.
  m.Open = [src, h, encrypted, method, quoted]() -> platform::Result<formats::ReadCloser> {
    if (!(h.flags & kRar5HasData)) return platform::Fail(fmt::format("rar: {} has no data area", quoted));
    if (h.flags & (kRar5DataFromPrevious | kRar5DataIntoNext))
      return platform::Fail(fmt::format("rar: {} spans multiple volumes, unsupported", quoted));
    if (encrypted) return platform::Fail(fmt::format("rar: {} is encrypted, unsupported", quoted));
    if (method != 0)
      return platform::Fail(fmt::format("rar: {} uses compression method {}, unsupported", quoted, method));
    return formats::FileWindow(src, h.dataAt, h.dataSize);
  };
  return std::optional<formats::Member>(std::move(m));
}

// Follows the chain from header to header, each one's end plus its data size giving the next
// position, until an end header or the end of the file. A malformed header fails the whole
// listing, including the members already found.
platform::Result<std::vector<formats::Member>> rar5Parse(const std::shared_ptr<const platform::ReaderAt>& src) {
  const int64_t size = src->Size();
  std::vector<formats::Member> members;
  formats::FileCursor fc(*src, static_cast<int64_t>(kRar5Signature.size()));
  while (fc.pos() < size) {
    const int64_t at = fc.pos();
    if (size - at < 4) return platform::Fail(kRarTruncated);
    const uint32_t crc = fc.U32();
    // The size field itself, read from what the file still holds.
    std::string sizeField = fc.Bytes(static_cast<uint64_t>(std::min<int64_t>(10, size - fc.pos())));
    if (!fc.ok()) return std::unexpected(failureOf(fc));
    rarCursor sc{sizeField, sizeField.size()};
    const uint64_t headerSize = sc.vint();
    if (sc.bad || headerSize == 0 || headerSize > static_cast<uint64_t>(size)) return platform::Fail(kRarTruncated);
    const int64_t fieldAt = at + 4;
    // The header size counts from after its own field. With a header at 8 and a one-byte size
    // field holding 20, fieldAt is 12 and headerEnd is 12 + 1 + 20 = 33. headerSize was held to
    // the file size above, so the sum cannot wrap.
    const uint64_t headerEnd = static_cast<uint64_t>(fieldAt) + sc.pos + headerSize;
    if (headerEnd > static_cast<uint64_t>(size)) return platform::Fail(kRarTruncated);

    // The checksum covers the size field as well as the header, but not the four checksum bytes:
    // 21 bytes in that example.
    const uint64_t covered = headerEnd - static_cast<uint64_t>(fieldAt);
    // Declared outside the condition so that it lasts as long as the header bytes read below.
    compression::Share share;
    if (covered > kSmallHeader) share.Cover(static_cast<int64_t>(covered));
    fc.Seek(static_cast<uint64_t>(fieldAt));
    const std::string header = fc.Bytes(covered);
    if (!fc.ok()) return std::unexpected(failureOf(fc));
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(header.data()),
                            static_cast<uInt>(header.size()));
    // The type, flags and sizes are parsed only after the checksum has matched.
    if (sum != crc) return platform::Fail("rar: header CRC32 mismatch");

    // Starts past the size field, which is part of the bytes read.
    rarCursor c{header, header.size(), sc.pos};
    const uint64_t type = c.vint();
    rar5Header h;
    h.flags = c.vint();
    if (h.flags & kRar5HasExtra) h.extraSize = c.vint();
    uint64_t dataSize = 0;
    if (h.flags & kRar5HasData) dataSize = c.vint();
    if (c.bad) return platform::Fail(kRarTruncated);
    // headerEnd is at most size here, so the subtraction cannot wrap, and the signed casts below
    // cannot overflow.
    if (dataSize > static_cast<uint64_t>(size) - headerEnd) return platform::Fail(kRarTruncated);
    h.dataAt = static_cast<int64_t>(headerEnd);
    h.dataSize = static_cast<int64_t>(dataSize);

    // The headers after this one are encrypted, so the chain cannot be followed any further.
    if (type == kRar5Encryption) return platform::Fail(kRarEncryptedHeaders);
    if (type == kRar5File) {
      auto m = rar5FileMember(c, h, src);
      if (!m) return std::unexpected(m.error());
      // An empty optional is a folder: it adds no member, but the walk still steps past it.
      if (*m) {
        if (members.size() >= kRarMaxMembers) return platform::Fail("rar: too many members");
        members.push_back(std::move(**m));
      }
    } else if (type == kRar5End) {
      break;
    }
    // Header types not handled above are passed over here too, together with their data.
    fc.Seek(headerEnd + dataSize);
  }
  return members;
}

// Does no bounds check: the caller must know that off + 4 bytes are there.
uint32_t le32(std::string_view b, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}

// A RAR 4 name: the bytes as stored, or with the Unicode flag the part
// before the encoded Unicode name.
std::string_view rar4Name(std::string_view raw, uint16_t flags) {
  // A stored "a.txt", a zero byte and the encoded form give "a.txt"; a flagged name without a zero
  // byte is used whole.
  if (flags & kRar4UnicodeName) {
    size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) return raw.substr(0, nul);
  }
  return raw;
}

struct rar4Data {
  int64_t at = 0;
  uint64_t size = 0;
};

// A RAR 4 file block (head holds the whole head) into a member, or nothing
// for a folder; data says where its packed bytes lie.
platform::Result<std::optional<formats::Member>> rar4FileMember(std::string_view head, uint16_t flags, int64_t at,
                                                       rar4Data& data,
                                                       const std::shared_ptr<const platform::ReaderAt>& src) {
  const bool large = flags & kRar4LargeSizes;
  // Large files carry the high halves of both sizes at 32 and 36, which moves the name from 32 to
  // 40.
  const size_t nameAt = large ? 40 : 32;
  if (head.size() < nameAt) return platform::Fail(kRarTruncated);
  uint64_t packed = le32(head, 7);
  uint64_t unpacked = le32(head, 11);
  const auto method = static_cast<uint8_t>(head[25]);
  const size_t nameSize = static_cast<uint8_t>(head[26]) | (static_cast<size_t>(static_cast<uint8_t>(head[27])) << 8);
  if (large) {
    // A high half of 1 over a low half of 0 makes 4 GiB.
    packed |= static_cast<uint64_t>(le32(head, 32)) << 32;
    unpacked |= static_cast<uint64_t>(le32(head, 36)) << 32;
  }
  if (nameSize > head.size() - nameAt) return platform::Fail(kRarTruncated);
  // Set before the folder return, because the caller needs the packed size to find the next block
  // even when there is no member.
  data = {at + static_cast<int64_t>(head.size()), packed};
  if ((flags & kRar4FolderBits) == kRar4FolderBits) return std::optional<formats::Member>();

  formats::Member m;
  m.Name = memberName(rar4Name(head.substr(nameAt, nameSize), flags));
  m.Size = clampSize(unpacked);
  const std::string quoted = platform::Quote(m.Name);
  // data refers to a local of the caller's loop that is gone by the time the member is opened, so
  // the lambda takes a copy.
  const rar4Data where = data;
  m.Open = [src, flags, method, where, quoted]() -> platform::Result<formats::ReadCloser> {
    if (flags & (kRar4FromPrevious | kRar4IntoNext))
      return platform::Fail(fmt::format("rar: {} spans multiple volumes, unsupported", quoted));
    if (flags & kRar4Encrypted) return platform::Fail(fmt::format("rar: {} is encrypted, unsupported", quoted));
    if (method != kRar4Stored)
      return platform::Fail(fmt::format("rar: {} uses compression method {:#04x}, unsupported", quoted, method));
    return formats::FileWindow(src, where.at, clampSize(where.size));
  };
  return std::optional<formats::Member>(std::move(m));
}

// Walks blocks of at least 7 bytes: checksum 2, type 1, flags 2, head size 2. Fewer bytes than
// that at the end finish the walk without an error, and an end block is not required.
platform::Result<std::vector<formats::Member>> rar4Parse(const std::shared_ptr<const platform::ReaderAt>& src) {
  const int64_t size = src->Size();
  std::vector<formats::Member> members;
  formats::FileCursor fc(*src, static_cast<int64_t>(kRar4Signature.size()));
  while (size - fc.pos() >= 7) {
    const int64_t at = fc.pos();
    fc.U16();  // head CRC, not checked
    const uint8_t type = fc.U8();
    const uint16_t flags = fc.U16();
    const uint16_t headSize = fc.U16();
    if (!fc.ok()) return std::unexpected(failureOf(fc));
    // A head shorter than its fixed part is malformed, and one longer than the rest of the file
    // would make the subtraction from size further down wrap.
    if (headSize < 7 || headSize > size - at) return platform::Fail(kRarTruncated);
    uint64_t added = 0;
    // This field directly follows the fixed seven bytes. In a file block the same bytes are the
    // low half of the packed size, so the full size from rar4FileMember replaces it there.
    if (flags & kRar4HasAddedSize) {
      added = fc.U32();
      if (!fc.ok()) return std::unexpected(failureOf(fc));
    }
    if (type == kRar4End) break;
    if (type == kRar4Main && (flags & kRar4MainEncryptedHeaders)) return platform::Fail(kRarEncryptedHeaders);
    uint64_t dataSize = added;
    if (type == kRar4File) {
      // Goes back to the start of the block, since rar4FileMember counts its offsets from there.
      fc.Seek(static_cast<uint64_t>(at));
      const std::string head = fc.Bytes(headSize);
      if (!fc.ok()) return std::unexpected(failureOf(fc));
      rar4Data data;
      auto m = rar4FileMember(head, flags, at, data, src);
      if (!m) return std::unexpected(m.error());
      if (*m) {
        if (members.size() >= kRarMaxMembers) return platform::Fail("rar: too many members");
        members.push_back(std::move(**m));
      }
      dataSize = data.size;
    }
    const uint64_t dataAt = static_cast<uint64_t>(at) + headSize;
    // Also covers the member just added: if its data runs past the end of the file, the whole list
    // is dropped.
    if (dataSize > static_cast<uint64_t>(size) - dataAt) return platform::Fail(kRarTruncated);
    // A block at 7 with a head of 13 and no data puts the next one at 20.
    fc.Seek(dataAt + dataSize);
  }
  return members;
}

}  // namespace

// The two signatures share six bytes and differ in the seventh, 01 against 00, so a file can match
// only one. A file shorter than eight bytes gives a shorter head, which the comparisons handle.
platform::Result<std::vector<formats::Member>> rarParse(std::shared_ptr<const platform::ReaderAt> src) {
  formats::FileCursor fc(*src);
  const std::string head = fc.Bytes(static_cast<uint64_t>(std::min<int64_t>(8, src->Size())));
  if (fc.failure()) return std::unexpected(*fc.failure());
  if (head.size() >= kRar5Signature.size() && head == kRar5Signature) return rar5Parse(src);
  if (head.substr(0, kRar4Signature.size()) == kRar4Signature) return rar4Parse(src);
  return platform::Fail("rar: not a RAR archive (bad signature)");
}

platform::Result<std::vector<formats::Member>> rarOpen(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  // The size bound applies only to files opened by path; rarParse does not check it for a source
  // handed to it directly.
  if ((*f)->Size() > kRarMaxFile)
    return platform::Fail(fmt::format("rar: {} byte file exceeds {} byte bound", (*f)->Size(), kRarMaxFile));
  return rarParse(std::shared_ptr<const platform::ReaderAt>(std::move(*f)));
}

}  // namespace archive

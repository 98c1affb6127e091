// The zip reader. The end record is found in the file's last 64 KiB, the
// directory is read whole into memory (bounded) and parsed through the
// checked cursor; every count and offset is tested against the file size.
#include "archive/zip.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "compress/compress.h"
#include "platform/cursor.h"

namespace archive {

namespace {

const char kNotZip[] = "zip: not a valid zip file";
const char kChecksum[] = "zip: checksum error";
const char kSizesDisagree[] = "zip: the member's header and the archive's listing give different sizes";
constexpr size_t kEndLen = 22;
constexpr size_t kEnd64LocatorLen = 20;
constexpr size_t kDirHeaderLen = 46;
constexpr size_t kLocalHeaderLen = 30;
// A directory larger than this is damage: real ones run to a few MiB even
// for hundreds of thousands of members.
constexpr uint64_t kMaxDirectory = uint64_t{512} << 20;

enum : uint16_t { kCreatorFAT = 0, kCreatorUnix = 3, kCreatorNTFS = 11, kCreatorVFAT = 14, kCreatorMac = 19 };

platform::Result<std::string> readAt(const platform::ReaderAt& src, int64_t off, uint64_t n) {
  std::string buf(static_cast<size_t>(n), '\0');
  auto got = src.ReadAt(buf.data(), buf.size(), off);
  if (!got) return platform::Fail(got.error());
  if (*got != buf.size()) return platform::Fail(kNotZip);
  return buf;
}

// The member's bytes as the directory says they are stored, cut at the
// declared size: a member that decodes to more than it declares is damage.
// At its end the bytes read must match the listed checksum (when one is
// set) and the local header's sizes (when it has them): a listing that
// understates a member would otherwise have it read short without a word.
class MemberReader final : public platform::Reader {
 public:
  MemberReader(const platform::ReaderAt& src, int64_t off, int64_t n, uint64_t size, bool deflated, uint32_t crc,
               bool disagree)
      : raw_(src, off, n), size_(size), want_(crc), disagree_(disagree) {
    if (deflated) inflate_ = compression::NewInflateReader(raw_);
  }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (!err_.empty()) return platform::Fail(err_);
    platform::Reader& from = inflate_ ? *inflate_ : static_cast<platform::Reader&>(raw_);
    auto got = from.Read(buf, n);
    if (!got) {
      err_ = got.error().message();
      return got;
    }
    if (*got == 0) {
      if (read_ != size_) {
        err_ = "unexpected EOF";
        return platform::Fail(err_);
      }
      if (disagree_) {
        err_ = kSizesDisagree;
        return platform::Fail(err_);
      }
      if (want_ != 0 && crc_ != want_) {
        err_ = kChecksum;
        return platform::Fail(err_);
      }
      return got;
    }
    if (read_ + *got > size_) {
      err_ = kNotZip;
      return platform::Fail(err_);
    }
    read_ += *got;
    crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buf), *got));
    return got;
  }

 private:
  platform::SectionReader raw_;
  std::unique_ptr<platform::Reader> inflate_;
  uint64_t size_;
  uint32_t want_;
  bool disagree_;
  uint32_t crc_ = 0;
  uint64_t read_ = 0;
  std::string err_;
};

void applyZip64(std::string_view extra, ZipFile* f, bool needSize, bool needComp, bool needOff) {
  platform::Cursor c(extra);
  while (c.remaining() >= 4) {
    uint16_t id = c.U16LE();
    uint16_t len = c.U16LE();
    if (len > c.remaining()) return;
    platform::Cursor field = c.Sub(c.pos(), len);
    c.Skip(len);
    if (id != 0x0001) continue;
    if (needSize && field.remaining() >= 8) f->UncompressedSize = field.U64LE();
    if (needComp && field.remaining() >= 8) f->CompressedSize = field.U64LE();
    if (needOff && field.remaining() >= 8) f->HeaderOffset = field.U64LE();
    return;
  }
}

}  // namespace

uint32_t ZipFile::unixMode() const {
  switch (CreatorVersion >> 8) {
    case kCreatorUnix:
    case kCreatorMac:
      return ExternalAttrs >> 16;
    case kCreatorNTFS:
    case kCreatorVFAT:
    case kCreatorFAT:
      // DOS attributes know folders and read-only files, never execution.
      if (ExternalAttrs & 0x10) return 0040755;
      return (ExternalAttrs & 0x01) ? 0100444 : 0100666;
    default:
      return 0;
  }
}

bool ZipFile::isDir() const {
  if (!Name.empty() && Name.back() == '/') return true;
  return (unixMode() & 0170000) == 0040000;
}

platform::Result<ZipArchive> ZipArchive::Open(const platform::ReaderAt& src) {
  int64_t size = src.Size();
  if (size < static_cast<int64_t>(kEndLen)) return platform::Fail(kNotZip);
  uint64_t tailLen = std::min<uint64_t>(static_cast<uint64_t>(size), kEndLen + 65535 + kEnd64LocatorLen);
  auto tail = readAt(src, size - static_cast<int64_t>(tailLen), tailLen);
  if (!tail) return platform::Fail(tail.error());
  // The last end record whose comment fits the file.
  int64_t at = -1;
  for (int64_t i = static_cast<int64_t>(tail->size() - kEndLen); i >= 0; --i) {
    const char* p = tail->data() + i;
    if (std::memcmp(p, "PK\x05\x06", 4) == 0) {
      uint16_t comment = platform::LoadU16LE(*tail, static_cast<uint64_t>(i) + 20);
      if (static_cast<uint64_t>(i) + kEndLen + comment > tail->size()) return platform::Fail(kNotZip);
      at = i;
      break;
    }
  }
  if (at < 0) return platform::Fail(kNotZip);
  int64_t endOffset = size - static_cast<int64_t>(tailLen) + at;
  platform::Cursor end(std::string_view(*tail).substr(static_cast<size_t>(at), kEndLen));
  end.Skip(4);
  uint16_t disk = end.U16LE();
  uint16_t dirDisk = end.U16LE();
  end.U16LE();
  uint64_t records = end.U16LE();
  uint64_t dirSize = end.U32LE();
  uint64_t dirOffset = end.U32LE();
  if (disk != 0 || dirDisk != 0) return platform::Fail("zip: archives that span several disks are not read");

  // A zip64 end record stands before its locator, just before the end record.
  if ((records == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) &&
      at >= static_cast<int64_t>(kEnd64LocatorLen)) {
    std::string_view loc = std::string_view(*tail).substr(static_cast<size_t>(at) - kEnd64LocatorLen, kEnd64LocatorLen);
    if (loc.substr(0, 4) == std::string_view("PK\x06\x07", 4)) {
      uint64_t end64 = platform::LoadU64LE(loc, 8);
      if (end64 > static_cast<uint64_t>(size) - 56) return platform::Fail(kNotZip);
      auto rec = readAt(src, static_cast<int64_t>(end64), 56);
      if (!rec) return platform::Fail(rec.error());
      if (rec->substr(0, 4) != std::string_view("PK\x06\x06", 4)) return platform::Fail(kNotZip);
      records = platform::LoadU64LE(*rec, 32);
      dirSize = platform::LoadU64LE(*rec, 40);
      dirOffset = platform::LoadU64LE(*rec, 48);
      endOffset = static_cast<int64_t>(end64);
    }
  }
  if (dirSize > kMaxDirectory || dirSize > static_cast<uint64_t>(endOffset)) return platform::Fail(kNotZip);
  // Data prepended to the archive (a launcher stub) moves every offset.
  int64_t base = endOffset - static_cast<int64_t>(dirSize) - static_cast<int64_t>(std::min<uint64_t>(dirOffset, static_cast<uint64_t>(size)));
  if (base < 0 || dirOffset > static_cast<uint64_t>(size)) base = 0;
  int64_t dirStart = base + static_cast<int64_t>(dirOffset);
  if (dirStart < 0 || dirStart > size || static_cast<uint64_t>(size - dirStart) < dirSize) return platform::Fail(kNotZip);
  if (records > dirSize / kDirHeaderLen + 1) return platform::Fail(kNotZip);

  auto dir = readAt(src, dirStart, dirSize);
  if (!dir) return platform::Fail(dir.error());
  ZipArchive z;
  z.src_ = &src;
  z.base_ = base;
  platform::Cursor c(*dir);
  z.files_.reserve(static_cast<size_t>(records));
  // A record that runs past the directory is damage to the whole archive.
  try {
  while (c.remaining() >= kDirHeaderLen && c.data().substr(c.pos(), 4) == std::string_view("PK\x01\x02", 4)) {
    c.Skip(4);
    ZipFile f;
    f.CreatorVersion = c.U16LE();
    c.U16LE();  // version needed
    f.Flags = c.U16LE();
    f.Method = c.U16LE();
    c.U32LE();  // modification time and date
    f.CRC32 = c.U32LE();
    uint32_t comp = c.U32LE(), plain = c.U32LE();
    uint16_t nameLen = c.U16LE(), extraLen = c.U16LE(), commentLen = c.U16LE();
    c.U16LE();  // disk
    c.U16LE();  // internal attributes
    f.ExternalAttrs = c.U32LE();
    uint32_t off = c.U32LE();
    f.Name = std::string(c.Bytes(nameLen));
    std::string_view extra = c.Bytes(extraLen);
    c.Skip(commentLen);
    f.CompressedSize = comp;
    f.UncompressedSize = plain;
    f.HeaderOffset = off;
    if (comp == 0xFFFFFFFF || plain == 0xFFFFFFFF || off == 0xFFFFFFFF)
      applyZip64(extra, &f, plain == 0xFFFFFFFF, comp == 0xFFFFFFFF, off == 0xFFFFFFFF);
    z.files_.push_back(std::move(f));
  }
  } catch (const platform::ParserFault&) {
    return platform::Fail(kNotZip);
  }
  // The count in the end record only has 16 bits; a larger zip without
  // zip64 records still lists every member it holds.
  if ((z.files_.size() & 0xFFFF) != (records & 0xFFFF)) return platform::Fail(kNotZip);
  return z;
}

platform::Result<std::unique_ptr<platform::Reader>> ZipArchive::OpenFile(const ZipFile& f) const {
  int64_t size = src_->Size();
  uint64_t local = static_cast<uint64_t>(base_) + f.HeaderOffset;
  if (f.HeaderOffset > static_cast<uint64_t>(size) || local > static_cast<uint64_t>(size) - std::min<uint64_t>(size, kLocalHeaderLen))
    return platform::Fail(kNotZip);
  auto head = readAt(*src_, static_cast<int64_t>(local), kLocalHeaderLen);
  if (!head) return platform::Fail(head.error());
  if (head->substr(0, 4) != std::string_view("PK\x03\x04", 4)) return platform::Fail(kNotZip);
  uint64_t data = local + kLocalHeaderLen + platform::LoadU16LE(*head, 26) + platform::LoadU16LE(*head, 28);
  if (data > static_cast<uint64_t>(size)) return platform::Fail(kNotZip);
  uint64_t avail = static_cast<uint64_t>(size) - data;
  int64_t n = static_cast<int64_t>(std::min(f.CompressedSize, avail));
  if (f.Method != 0 && f.Method != 8) return platform::Fail("zip: unsupported compression algorithm");
  // Without a data descriptor (flag bit 3) the local header carries the
  // sizes too; 0xFFFFFFFF there defers to the zip64 field.
  bool disagree = false;
  if ((platform::LoadU16LE(*head, 6) & 8) == 0) {
    const uint32_t comp = platform::LoadU32LE(*head, 18), plain = platform::LoadU32LE(*head, 22);
    disagree = comp != 0xFFFFFFFFu && plain != 0xFFFFFFFFu && (comp != f.CompressedSize || plain != f.UncompressedSize);
  }
  return std::unique_ptr<platform::Reader>(new MemberReader(*src_, static_cast<int64_t>(data), n, f.UncompressedSize,
                                                            f.Method == 8, f.CRC32, disagree));
}

}  // namespace archive

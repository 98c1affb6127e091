// zlib and libbz2 behind the Reader interface.
#include "compress/compress.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "compress/plaindeflate.h"

namespace compression {

namespace {

constexpr size_t kInChunk = 64 * 1024;

enum class framing { raw, gzip, zlib };

// zlib's inflate in gzip, zlib or raw mode. In gzip mode a member that
// ends is followed by the next one while input remains.
class ZlibReader final : public platform::Reader {
 public:
  ZlibReader(platform::Reader& in, framing f, std::vector<char> first)
      : in_(in), gzip_(f == framing::gzip), zlib_(f == framing::zlib), buf_(std::move(first)) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, gzip_ ? 16 + MAX_WBITS : zlib_ ? MAX_WBITS : -MAX_WBITS) == Z_OK;
    z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
    z_.avail_in = static_cast<uInt>(buf_.size());
  }
  ~ZlibReader() override {
    if (ok_) inflateEnd(&z_);
  }

  platform::Result<size_t> Read(char* out, size_t n) override {
    if (!ok_) return platform::Fail(gzip_ ? "gzip: cannot start the decompressor" : "flate: cannot start the decompressor");
    if (!err_.empty()) return platform::Fail(err_);
    if (done_ || n == 0) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && !eof_) {
        if (!refill()) return fail(readErr_);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - out);
      if (rc == Z_STREAM_END) {
        if (!gzip_) {
          done_ = true;
          return produced;
        }
        // Another member follows only when input remains.
        if (z_.avail_in == 0 && !eof_ && !refill()) return fail(readErr_);
        if (z_.avail_in == 0) {
          done_ = true;
          return produced;
        }
        inflateReset(&z_);
        if (produced) return produced;
        continue;
      }
      if (rc == Z_BUF_ERROR) {
        if (z_.avail_in == 0 && eof_) {
          if (produced) return produced;
          return fail("unexpected EOF");
        }
        if (produced) return produced;
        continue;
      }
      if (rc != Z_OK) {
        if (produced) {
          pending_ = corruptText();
          return produced;
        }
        return fail(corruptText());
      }
      if (produced) return produced;
    }
    return static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - out);
  }

 private:
  std::string corruptText() const {
    if (zlib_ && z_.msg && std::strcmp(z_.msg, "incorrect data check") == 0) return "zlib: invalid checksum";
    return gzip_ ? "gzip: invalid header or corrupt data" : "flate: corrupt input";
  }
  platform::Result<size_t> fail(std::string msg) {
    err_ = std::move(msg);
    return platform::Fail(err_);
  }
  bool refill() {
    if (!pending_.empty()) {
      readErr_ = pending_;
      return false;
    }
    buf_.resize(kInChunk);
    auto got = in_.Read(buf_.data(), buf_.size());
    if (!got) {
      readErr_ = got.error().message();
      return false;
    }
    if (*got == 0) eof_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
    z_.avail_in = static_cast<uInt>(*got);
    return true;
  }

  platform::Reader& in_;
  bool gzip_, zlib_;
  std::vector<char> buf_;
  z_stream z_;
  bool ok_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string err_, pending_, readErr_;
};

class Bzip2Reader final : public platform::Reader {
 public:
  explicit Bzip2Reader(platform::Reader& in) : in_(in), buf_(kInChunk) {
    std::memset(&b_, 0, sizeof b_);
    ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }
  ~Bzip2Reader() override {
    if (ok_) BZ2_bzDecompressEnd(&b_);
  }

  platform::Result<size_t> Read(char* out, size_t n) override {
    if (!ok_) return platform::Fail("bzip2: cannot start the decompressor");
    if (!err_.empty()) return platform::Fail(err_);
    if (done_ || n == 0) return size_t{0};
    b_.next_out = out;
    b_.avail_out = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    for (;;) {
      if (b_.avail_in == 0 && !eof_ && !refill()) return platform::Fail(err_);
      int rc = BZ2_bzDecompress(&b_);
      size_t produced = static_cast<size_t>(b_.next_out - out);
      if (rc == BZ_STREAM_END) {
        // A concatenated file carries another stream while input remains.
        if (b_.avail_in == 0 && !eof_ && !refill()) return platform::Fail(err_);
        if (b_.avail_in == 0) {
          done_ = true;
          return produced;
        }
        char* keepIn = b_.next_in;
        unsigned keepAvail = b_.avail_in;
        BZ2_bzDecompressEnd(&b_);
        std::memset(&b_, 0, sizeof b_);
        ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
        if (!ok_) return fail("bzip2: cannot start the decompressor");
        b_.next_in = keepIn;
        b_.avail_in = keepAvail;
        b_.next_out = out + produced;
        b_.avail_out = static_cast<unsigned>(std::min<size_t>(n, 1u << 30) - produced);
        if (produced) return produced;
        continue;
      }
      if (rc != BZ_OK) {
        if (produced) {
          err_ = "bzip2 data invalid";
          return produced;
        }
        return fail("bzip2 data invalid");
      }
      if (produced) return produced;
      if (b_.avail_in == 0 && eof_) return fail("unexpected EOF");
    }
  }

 private:
  platform::Result<size_t> fail(std::string msg) {
    err_ = std::move(msg);
    return platform::Fail(err_);
  }
  // Takes the next chunk of input; a read that fails fails the reader.
  bool refill() {
    auto got = in_.Read(buf_.data(), buf_.size());
    if (!got) {
      err_ = got.error().message();
      return false;
    }
    if (*got == 0) eof_ = true;
    b_.next_in = buf_.data();
    b_.avail_in = static_cast<unsigned>(*got);
    return true;
  }
  platform::Reader& in_;
  std::vector<char> buf_;
  bz_stream b_;
  bool ok_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string err_;
};

// The first n bytes of a stream, read whole before anything is decoded.
platform::Result<std::vector<char>> readHead(platform::Reader& in, size_t n) {
  std::vector<char> head(n);
  size_t got = 0;
  while (got < head.size()) {
    auto k = in.Read(head.data() + got, head.size() - got);
    if (!k) return platform::Fail(k.error());
    if (*k == 0) break;
    got += *k;
  }
  if (got == 0) return platform::Fail("EOF");
  if (got < head.size()) return platform::Fail("unexpected EOF");
  return head;
}

// The most output a gzip file held in memory is decoded to at once: the
// most the walk holds of a file. A larger output streams through zlib.
constexpr uint32_t kWholeLimit = uint32_t{8} << 20;

uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

// Where the deflate data of the gzip member at b[at] starts, for a header
// that zlib reads as it is: its magic and method, no reserved flag, and
// the extra field, name, comment and header checksum all there (the
// checksum right). Nothing for any other.
std::optional<size_t> memberData(std::string_view b, size_t at) {
  if (b.size() - at < 10) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  const unsigned flags = u[at + 3];
  if (u[at] != 0x1f || u[at + 1] != 0x8b || u[at + 2] != 8 || (flags & 0xe0)) return std::nullopt;
  size_t pos = at + 10;
  if (flags & 0x04) {
    if (b.size() - pos < 2) return std::nullopt;
    const size_t len = u[pos] | u[pos + 1] << 8;
    if (b.size() - pos - 2 < len) return std::nullopt;
    pos += 2 + len;
  }
  for (unsigned field : {0x08u, 0x10u}) {
    if (!(flags & field)) continue;
    const size_t nul = b.find('\0', pos);
    if (nul == std::string_view::npos) return std::nullopt;
    pos = nul + 1;
  }
  if (flags & 0x02) {
    if (b.size() - pos < 2) return std::nullopt;
    const uint32_t crc = libdeflate_crc32(0, b.data() + at, pos - at);
    if ((crc & 0xffff) != (u[pos] | uint32_t{u[pos + 1]} << 8)) return std::nullopt;
    pos += 2;
  }
  return pos;
}

struct freeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A whole output, read out of memory.
class wholeReader final : public platform::Reader {
 public:
  wholeReader(std::unique_ptr<char[]> bytes, size_t size) : bytes_(std::move(bytes)), size_(size) {}
  platform::Result<size_t> Read(char* out, size_t n) override {
    const size_t k = std::min(n, size_ - pos_);
    if (k) std::memcpy(out, bytes_.get() + pos_, k);
    pos_ += k;
    return k;
  }
  // All of the output, before anything is read.
  std::optional<std::string_view> unread() const {
    if (pos_ != 0) return std::nullopt;
    return std::string_view(bytes_.get(), size_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
  size_t pos_ = 0;
};

// The output of a gzip file held in memory, decoded at once by libdeflate
// where that is certain to give what zlib's stream gives, byte for byte
// and to the same end: every member's header is one zlib reads as it is,
// its deflate data is plain (libdeflate takes some malformed data that
// zlib refuses, never plain data), each member ends where the next
// begins, the last one at the end of the file, and each one's checksum
// and length are right. The output must fit the length the last trailer
// gives, which is all of it for one member. Nothing otherwise: the file
// is then read as a stream.
//
// What reads a member of a longer output sees its bytes in the pieces the
// reader gives, and those pieces must not move either: the stream's reads
// come back short where zlib has used up the input it was given, which it
// takes kInChunk bytes at a time after the header, and at the end of each
// member. So a file whose output may pass kPiecesAsideUpTo is decoded at
// once only when all of it comes in one such piece; and as the output
// must fit the last member's length, any member before it is empty, and
// gives no piece of its own.
std::unique_ptr<platform::Reader> decodeWhole(std::string_view b) {
  if (b.size() < 18) return nullptr;
  const uint32_t room = le32(b.data() + b.size() - 4);
  if (room > kWholeLimit) return nullptr;
  if (room > kPiecesAsideUpTo && b.size() > 10 + kInChunk) return nullptr;
  thread_local std::unique_ptr<libdeflate_decompressor, freeDecompressor> d(libdeflate_alloc_decompressor());
  if (!d) return nullptr;
  auto out = std::make_unique_for_overwrite<char[]>(room ? room : 1);
  size_t at = 0, made = 0;
  while (at < b.size()) {
    const auto data = memberData(b, at);
    if (!data) return nullptr;
    const std::string_view deflated = b.substr(*data);
    if (!PlainLastBlock(deflated)) return nullptr;
    size_t used = 0, got = 0;
    if (libdeflate_deflate_decompress_ex(d.get(), deflated.data(), deflated.size(), out.get() + made, room - made,
                                         &used, &got) != LIBDEFLATE_SUCCESS)
      return nullptr;
    if (deflated.size() - used < 8) return nullptr;
    const char* trailer = deflated.data() + used;
    if (le32(trailer) != libdeflate_crc32(0, out.get() + made, got) || le32(trailer + 4) != static_cast<uint32_t>(got))
      return nullptr;
    made += got;
    at = *data + used + 8;
  }
  return std::make_unique<wholeReader>(std::move(out), made);
}

// zlib's stream over bytes held in memory, through a reader of its own.
class heldStream final : public platform::Reader {
 public:
  heldStream(std::string_view bytes, std::vector<char> head)
      : src_(bytes.substr(head.size())), z_(src_, framing::gzip, std::move(head)) {}
  platform::Result<size_t> Read(char* out, size_t n) override { return z_.Read(out, n); }

 private:
  platform::StringReader src_;
  ZlibReader z_;
};

}  // namespace

platform::Result<std::unique_ptr<platform::Reader>> NewGzipReader(platform::Reader& in) {
  // The header is checked before anything is decoded, so a file that is no
  // gzip at all is told apart from one damaged further on.
  auto read = readHead(in, 10);
  if (!read) return std::unexpected(read.error());
  std::vector<char> head = std::move(*read);
  if (static_cast<unsigned char>(head[0]) != 0x1f || static_cast<unsigned char>(head[1]) != 0x8b ||
      head[2] != 8)
    return platform::Fail("gzip: invalid header");
  return std::unique_ptr<platform::Reader>(new ZlibReader(in, framing::gzip, std::move(head)));
}

platform::Result<std::unique_ptr<platform::Reader>> NewGzipReader(std::string_view bytes) {
  // The same checks, on the same bytes, as a stream's.
  platform::StringReader src(bytes);
  auto read = readHead(src, 10);
  if (!read) return std::unexpected(read.error());
  std::vector<char> head = std::move(*read);
  if (static_cast<unsigned char>(head[0]) != 0x1f || static_cast<unsigned char>(head[1]) != 0x8b ||
      head[2] != 8)
    return platform::Fail("gzip: invalid header");
  if (auto whole = decodeWhole(bytes)) return whole;
  return std::unique_ptr<platform::Reader>(new heldStream(bytes, std::move(head)));
}

std::optional<std::string_view> HeldOutput(const platform::Reader& r) {
  const auto* whole = dynamic_cast<const wholeReader*>(&r);
  if (!whole) return std::nullopt;
  const auto out = whole->unread();
  if (!out || out->size() > kPiecesAsideUpTo) return std::nullopt;
  return out;
}

std::unique_ptr<platform::Reader> NewBzip2Reader(platform::Reader& in) {
  return std::make_unique<Bzip2Reader>(in);
}

std::unique_ptr<platform::Reader> NewInflateReader(platform::Reader& in) {
  return std::make_unique<ZlibReader>(in, framing::raw, std::vector<char>{});
}

platform::Result<std::unique_ptr<platform::Reader>> NewZlibReader(platform::Reader& in) {
  auto read = readHead(in, 2);
  if (!read) return std::unexpected(read.error());
  std::vector<char> head = std::move(*read);
  const auto cmf = static_cast<unsigned char>(head[0]), flg = static_cast<unsigned char>(head[1]);
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) return platform::Fail("zlib: invalid header");
  // A preset dictionary is never supplied here.
  if (flg & 0x20) return platform::Fail("zlib: invalid dictionary");
  return std::unique_ptr<platform::Reader>(new ZlibReader(in, framing::zlib, std::move(head)));
}

}  // namespace compression

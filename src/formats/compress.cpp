// zlib and libbz2 behind the Reader interface.
#include "formats/compress.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace formats {

namespace {

// Bytes asked of the underlying reader per refill, for both decompressors below.
constexpr size_t kInChunk = 64 * 1024;

// Chooses the window setting given to zlib, whether members are chained, and the wording of
// errors.
enum class framing { raw, gzip, zlib };

// zlib's inflate in gzip, zlib or raw mode. In gzip mode a member that
// ends is followed by the next one while input remains.
class ZlibReader final : public platform::Reader {
 public:
  // first holds bytes the caller has already taken from in while checking a header. They become
  // the first input, so the decoder still sees the stream from its start.
  ZlibReader(platform::Reader& in, framing f, std::vector<char> first)
      : in_(in), gzip_(f == framing::gzip), zlib_(f == framing::zlib), buf_(std::move(first)) {
    std::memset(&z_, 0, sizeof z_);
    // zlib reads the wrapper from the window bits: 16 + 15 expects a gzip header, 15 a zlib
    // header, and -15 bare deflate data with no header or checksum.
    ok_ = inflateInit2(&z_, gzip_ ? 16 + MAX_WBITS : zlib_ ? MAX_WBITS : -MAX_WBITS) == Z_OK;
    z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
    z_.avail_in = static_cast<uInt>(buf_.size());
  }
  ~ZlibReader() override {
    if (ok_) inflateEnd(&z_);
  }

  // Returns as soon as some output exists, so a read may be shorter than n; zero for n > 0 means
  // the stream has ended. Errors met after output has been produced wait for the next call, so the
  // good bytes are delivered first.
  platform::Result<size_t> Read(char* out, size_t n) override {
    if (!ok_) return platform::Fail(gzip_ ? "gzip: cannot start the decompressor" : "flate: cannot start the decompressor");
    if (!err_.empty()) return platform::Fail(err_);
    if (done_ || n == 0) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is a 32-bit count, so a larger request is cut to 1 GiB and the caller reads again.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && !eof_) {
        if (!refill()) return fail(readErr_);
      }
      // Runs even when the input is exhausted, because inflate may still hold output from bytes it
      // took earlier.
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - out);
      if (rc == Z_STREAM_END) {
        // A zlib or raw stream ends here for good. Whatever follows it stays in buf_, already
        // consumed from in_, so the caller cannot go on reading in_ from the exact end of the
        // stream.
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
        // The reset keeps next_in and avail_in, so the next member starts at the byte after the
        // last. Bytes there that are no gzip header come out as corrupt data.
        inflateReset(&z_);
        if (produced) return produced;
        // Only a member that yielded nothing in this call gets here; returning zero instead would
        // look like the end of the data.
        continue;
      }
      // Z_BUF_ERROR means no progress was possible, not damage. It is fatal only once the input
      // has ended, which makes the stream a truncated one.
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
          // Held back rather than stored in err_: the next call either gets the same error from
          // inflate or, with the input used up, meets it in refill().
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
    // This is zlib's own text for an Adler-32 mismatch at the end of the stream; the string is
    // compared because the return code is the same as for other damage.
    if (zlib_ && z_.msg && std::strcmp(z_.msg, "incorrect data check") == 0) return "zlib: invalid checksum";
    return gzip_ ? "gzip: invalid header or corrupt data" : "flate: corrupt input";
  }
  // Keeps the message, so later reads repeat the same failure instead of resuming a broken stream.
  platform::Result<size_t> fail(std::string msg) {
    err_ = std::move(msg);
    return platform::Fail(err_);
  }
  // Call only when avail_in is 0, since it overwrites buf_. False means readErr_ has been set; the
  // end of input is a success that sets eof_.
  bool refill() {
    if (!pending_.empty()) {
      readErr_ = pending_;
      return false;
    }
    // The buffer may still have the size of the 2 or 10 header bytes. Growing it can move it,
    // which is why next_in is set again below.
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

  // Borrowed: the input must outlive this reader.
  platform::Reader& in_;
  bool gzip_, zlib_;
  std::vector<char> buf_;
  z_stream z_;
  bool ok_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string err_, pending_, readErr_;
};

// libbz2 counterpart of ZlibReader, with the same short reads and lasting errors. Concatenated
// streams come out as one run of bytes.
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
        // libbz2 has no reset, so the state is torn down and built anew. Clearing it wipes the
        // input position too, and the unread bytes must be carried across or the next stream would
        // lose its start.
        char* keepIn = b_.next_in;
        unsigned keepAvail = b_.avail_in;
        BZ2_bzDecompressEnd(&b_);
        std::memset(&b_, 0, sizeof b_);
        // ok_ follows the new state, so after a failed start the destructor does not release it a
        // second time.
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
          // Set without failing this call: the bytes produced go out now, and the next Read stops
          // at err_.
          err_ = "bzip2 data invalid";
          return produced;
        }
        return fail("bzip2 data invalid");
      }
      if (produced) return produced;
      // libbz2 reports BZ_OK even when starved of input, so truncation shows only as no output
      // with nothing left to read.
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
  // A Read may return less than asked, so it is repeated until the head is full or the input ends.
  while (got < head.size()) {
    auto k = in.Read(head.data() + got, head.size() - got);
    if (!k) return platform::Fail(k.error());
    if (*k == 0) break;
    got += *k;
  }
  // Of 10 bytes wanted, none gives "EOF" and 4 give "unexpected EOF", which separates an empty
  // input from a cut one.
  if (got == 0) return platform::Fail("EOF");
  if (got < head.size()) return platform::Fail("unexpected EOF");
  return head;
}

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

// Nothing is read or checked here; a bad header shows up at the first Read.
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
  // The low four bits must name deflate (8), the high four a window of at most 32 KiB (7), and the
  // two bytes as a big-endian number must divide by 31. For 0x78 0x9c that is 30876 = 996 * 31, so
  // it passes.
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) return platform::Fail("zlib: invalid header");
  // A preset dictionary is never supplied here.
  if (flg & 0x20) return platform::Fail("zlib: invalid dictionary");
  return std::unique_ptr<platform::Reader>(new ZlibReader(in, framing::zlib, std::move(head)));
}

}  // namespace formats

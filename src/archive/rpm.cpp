// rpm packages: the lead and both headers are stepped over, and the cpio
// payload is read through the decompressor its first bytes name.
#include <string>

#include "compress/compress.h"
#include "formats/registry.h"
#include "archive/unpack.h"

namespace archive {

namespace {

constexpr int64_t kLead = 96;
// The fixed start of a header: three magic bytes first, and two big-endian counts at offsets 8 and
// 12.
constexpr int64_t kIntro = 16;

// substr clamps to the length of s, so an s shorter than head compares unequal and is not read
// past its end.
bool startsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

platform::Result<int64_t> rpmPayloadOffset(const platform::ReaderAt& file) {
  char lead[kLead];
  auto got = file.ReadAt(lead, sizeof lead, 0);
  if (!got) return platform::Fail(got.error());
  if (*got != sizeof lead || !startsWith(std::string_view(lead, 4), "\xED\xAB\xEE\xDB")) return platform::Fail("not an rpm");
  int64_t off = kLead;
  for (int header = 0; header < 2; ++header) {
    char intro[kIntro];
    auto k = file.ReadAt(intro, sizeof intro, off);
    if (!k) return platform::Fail(k.error());
    if (*k != sizeof intro || !startsWith(std::string_view(intro, 3), "\x8E\xAD\xE8")) return platform::Fail("bad rpm header");
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and spoil the
    // higher bits.
    auto be32 = [&](int at) {
      auto b = reinterpret_cast<const unsigned char*>(intro + at);
      return (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
    };
    // 64-bit sums: 16 × n + d overflows 32 bits for hostile counts.
    uint64_t len = 16 * be32(8) + be32(12);
    // Only the first header is padded to a multiple of 8: 16 * 7 + 5 = 117 becomes 120. The lead
    // and intro are multiples of 8 themselves, so the second header starts on an 8-byte boundary.
    if (header == 0) len = (len + 7) / 8 * 8;
    uint64_t next = static_cast<uint64_t>(off) + kIntro + len;
    // Checked before the cast back to signed, so off stays within the file; a header that ends
    // exactly at the file's end passes.
    if (next > static_cast<uint64_t>(file.Size())) return platform::Fail("bad rpm header");
    off = static_cast<int64_t>(next);
  }
  return off;
}

platform::Status unpackRpm(formats::MemberSink& sink, const platform::ReaderAt& file, const std::string& rel) {
  auto off = rpmPayloadOffset(file);
  if (!off) return {};
  // These bytes are read by offset, apart from payload, which starts at the same place, so the
  // decompressor still sees its own magic.
  char head[6];
  auto got = file.ReadAt(head, sizeof head, *off);
  if (!got || *got != sizeof head) return {};
  std::string_view magic(head, sizeof head);
  platform::SectionReader payload(file, *off, file.Size() - *off);

  std::string decoder;
  // gzip and bzip2 readers are made directly here; the other formats go by name through
  // formats::decoderFor.
  if (startsWith(magic, "\x1F\x8B")) {
    auto gz = compression::NewGzipReader(payload);
    if (!gz) return {};
    unpackCpio(sink, **gz, rel);
    return {};
  }
  if (startsWith(magic, "BZh")) {
    auto bz = compression::NewBzip2Reader(payload);
    unpackCpio(sink, *bz, rel);
    return {};
  }
  if (startsWith(magic, "\xFD\x37\x7A")) decoder = "xz";
  else if (startsWith(magic, "\x28\xB5\x2F\xFD")) decoder = "zstd";
  else if (startsWith(magic, "\x04\x22\x4D\x18")) decoder = "lz4";
  else if (startsWith(magic, std::string_view("\x5D\x00\x00", 3))) decoder = "lzma";
  auto dec = formats::decoderFor(decoder);
  if (!dec) {
    formats::markSealed(sink.Inv(), rel, kRpmPayloadUnreadable);
    return {};
  }
  // A decoder that fails here leaves the same seal on rel as one that is not registered.
  auto decoded = formats::safeDecode(*dec, payload);
  if (!decoded) {
    formats::markSealed(sink.Inv(), rel, kRpmPayloadUnreadable);
    return {};
  }
  unpackCpio(sink, **decoded, rel);
  return {};
}

}  // namespace archive

/*
 * Builds small xz streams byte by byte, decodes them, and compares either the whole output or the
 * exact error text. A Block describes one block, block() turns it into bytes, and streamOf() puts
 * a stream header, an index and a footer around the blocks. Other tests take their input from the
 * xz tool and compare with its own decoding, so they need that tool and a shell. Both the
 * in-memory decoder and the streaming one are run.
 */
#include "compress/xz.h"

#include <gtest/gtest.h>

#include "compress/codec_fixture.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;

using kelt_test::Err;
using kelt_test::Got;
using kelt_test::GotOf;
using kelt_test::Ok;
// Folds success and failure into one comparable value, so a table row can expect either text or a
// message. The decoded bytes are copied into a string because r, which the view comes from, ends
// with this call.
Got xz(const std::string& in, uint64_t limit = UINT64_MAX) {
  auto r = compression::decodeXz(in, limit);
  if (!r) return Err(r.error().message());
  return Ok(std::string(r->view()));
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes AC 02, and 0 still gives one zero byte.
std::string varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  return s + static_cast<char>(v);
}

// LZMA2 data of one uncompressed chunk (with a dictionary reset) and the
// end byte.
std::string lzma2Raw(const std::string& data) {
  // A chunk stores its size less one in two bytes, high byte first, so data must hold 1 to 65536
  // bytes; an empty string would wrap around. "ab" becomes 01 00 01 61 62 00, six bytes in all.
  size_t n = data.size() - 1;
  return std::string{1, static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + data + std::string(1, '\0');
}
// One filter entry is its id, the length of its properties, then the properties. The default LZMA2
// entry is therefore the three bytes 21 01 16.
std::string filterFlags(uint64_t id, const std::string& props) { return varint(id) + varint(props.size()) + props; }
const std::string kLzma2Filter = filterFlags(0x21, "\x16");

// A block as the xz tool writes it: header (with the compressed size unless
// told not to), data, padding and a check of checkSize zero bytes. CRCs
// are zeros: nothing reads them.
struct Block {
  std::string filters = kLzma2Filter;
  // Must agree with the number of entries in filters: the header stores this value less one, and
  // nothing here counts the entries.
  int filterCount = 1;
  std::string data;
  bool compressedSize = true;
  std::string headerPadding;  // replaces the zero padding when set
  std::string sizeField;      // replaces the compressed size as written
};
std::string block(const Block& b, size_t checkSize) {
  // The low bits of the flags byte hold the filter count less one, and 0x40 announces a compressed
  // size. The flag and the size field have to appear together, or the reader would take the filter
  // bytes for a size.
  std::string body(1, static_cast<char>((b.filterCount - 1) | (b.compressedSize ? 0x40 : 0)));
  if (b.compressedSize) body += b.sizeField.empty() ? varint(b.data.size()) : b.sizeField;
  body += b.filters;
  // The extra 1 is the header's own size byte, which counts towards the alignment. For a plain
  // block with a one-byte size, len is 1 + 1 + 1 + 3 = 6, padded is 8, and two padding bytes are
  // added.
  size_t len = 1 + body.size();
  size_t padded = (len + 3) / 4 * 4;
  std::string pad = b.headerPadding.empty() ? std::string(padded - len, '\0') : b.headerPadding;
  // The size byte counts the whole header, its four CRC bytes included, in units of four, less
  // one. With padded at 8 that is 12 / 4 - 1 = 2.
  std::string header = std::string(1, static_cast<char>((padded + 4) / 4 - 1)) + body + pad + std::string(4, '\0');
  // The outer remainder makes data that already ends on a four-byte boundary get no padding, where
  // the inner part alone would add four bytes. Six bytes of data get two.
  return header + b.data + std::string((4 - b.data.size() % 4) % 4, '\0') + std::string(checkSize, '\0');
}
std::string streamOf(const std::vector<Block>& blocks, int check = 1) {
  // Check sizes in bytes, indexed by the check id, so check must lie in 0 to 15. Id 1 is CRC32
  // with 4 bytes and id 10 is SHA-256 with 32.
  static const size_t kCheck[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
  // Six magic bytes, two flag bytes and a CRC make a 12-byte header. The check id sits at offset
  // 7, which is the byte the "high stream flag bits" case replaces.
  std::string s = Hex("fd 37 7a 58 5a 00 00") + static_cast<char>(check) + std::string(4, '\0');
  for (const auto& b : blocks) s += block(b, kCheck[check]);
  // The leading zero byte is what separates the index from another block, as a block header's size
  // byte is never zero.
  std::string index = std::string(1, '\0') + varint(blocks.size());
  for (const auto& b : blocks) index += varint(b.data.size() + 12) + varint(b.data.size());
  index += std::string((4 - index.size() % 4) % 4, '\0') + std::string(4, '\0');
  // The 12-byte footer is a CRC, the backward size, the flags and the closing magic YZ.
  return s + index + std::string(4, '\0') + std::string(4, '\0') + Hex("00 01") + "YZ";
}
// The blocks the cases need.
Block plain(std::string data) {
  Block b;
  b.data = std::move(data);
  return b;
}
// The count comes in separately because filters is already encoded; two joined entries need a
// count of 2.
Block filtered(std::string filters, int count, std::string data) {
  Block b = plain(std::move(data));
  b.filters = std::move(filters);
  b.filterCount = count;
  return b;
}
Block sizeless(std::string data) {
  Block b = plain(std::move(data));
  b.compressedSize = false;
  return b;
}
// The given padding is used as it stands, so it must have the length that block() would have
// chosen, two bytes for a plain block, to keep the header a multiple of four.
Block headerPadded(std::string data, std::string padding) {
  Block b = plain(std::move(data));
  b.headerPadding = std::move(padding);
  return b;
}
// The field goes in unchecked and may be longer than needed: 86 00 still means 6, but is not the
// shortest form, and the decoder has to refuse it.
Block sizeWritten(std::string data, std::string field) {
  Block b = plain(std::move(data));
  b.sizeField = std::move(field);
  return b;
}
// Puts the content in a single raw chunk, so it must not be empty and may not exceed 65536 bytes.
std::string streamOf(const std::string& content, int check = 1) { return streamOf({plain(lzma2Raw(content))}, check); }

TEST(Xz, EdgeCases) {
  // The stream header takes bytes 0 to 11, the block header 12 to 23 and the data 24 to 29.
  // Cutting at 12 leaves the stream header alone, and cutting at 30 ends right after the data,
  // before its padding and check.
  const std::string ab = streamOf("ab");
  std::string badFooter = ab;
  badFooter.back() = 'X';
  struct Case {
    const char* name;
    std::string in;
    Got want;
    // The cap covers the output of all joined streams together. With 3, "abc" followed by a stream
    // of "d" fails at the fourth byte, while a block holding just the end byte adds nothing and
    // passes.
    uint64_t limit = UINT64_MAX;
  } cases[] = {
      {"empty", "", Ok("")},
      {"4 zero bytes", std::string(4, '\0'), Ok("")},
      {"8 zero bytes", std::string(8, '\0'), Ok("")},
      {"1 zero byte", std::string(1, '\0'), Err("xz: corrupt input")},
      {"3 zero bytes", std::string(3, '\0'), Err("xz: corrupt input")},
      {"5 zero bytes", std::string(5, '\0'), Err("xz: corrupt input")},
      {"padding not a multiple of four before a stream", std::string(2, '\0') + ab, Err("xz: corrupt input")},
      {"two streams with four zero bytes between", ab + std::string(4, '\0') + streamOf("cd"), Ok("abcd")},
      {"two streams and padding of 6", ab + std::string(6, '\0') + streamOf("cd"), Err("xz: corrupt input")},
      {"a stream header alone", ab.substr(0, 12), Err("xz: truncated input")},
      {"a junk byte after the last stream", ab + "\x01", Err("xz: truncated input")},
      {"wrong magic", "\xfe" + ab.substr(1), Err("xz: corrupt input")},
      {"high stream flag bits", ab.substr(0, 7) + "\x11" + ab.substr(8), Err("xz: corrupt input")},
      {"footer without YZ", badFooter, Err("xz: corrupt input")},
      {"running sums of Delta then LZMA2",
       streamOf({filtered(filterFlags(3, std::string(1, '\0')) + kLzma2Filter, 2, lzma2Raw(Hex("01 02 03 04")))}),
       Ok(Hex("01 03 06 0a"))},
      {"Delta of distance 2",
       streamOf({filtered(filterFlags(3, std::string(1, '\1')) + kLzma2Filter, 2, lzma2Raw(Hex("01 02 03 04 05")))}),
       Ok(Hex("01 02 04 06 09"))},
      {"x86 filter before LZMA2",
       streamOf({filtered(filterFlags(4, "") + kLzma2Filter, 2, lzma2Raw("ab"))}),
       Err("xz: unsupported filter")},
      {"Delta alone", streamOf({filtered(filterFlags(3, std::string(1, '\0')), 1, lzma2Raw("ab"))}),
       Err("xz: unsupported filter")},
      {"Delta with two properties bytes",
       streamOf({filtered(filterFlags(3, std::string(2, '\0')) + kLzma2Filter, 2, lzma2Raw("ab"))}),
       Err("xz: corrupt input")},
      {"LZMA2 properties 40", streamOf({filtered(filterFlags(0x21, "\x28"), 1, lzma2Raw("ab"))}),
       Ok("ab")},
      {"LZMA2 properties 41", streamOf({filtered(filterFlags(0x21, "\x29"), 1, lzma2Raw("ab"))}),
       Err("xz: corrupt input")},
      {"LZMA2 with two properties bytes",
       streamOf({filtered(filterFlags(0x21, std::string("\x16\x00", 2)), 1, lzma2Raw("ab"))}), Err("xz: corrupt input")},
      {"LZMA2 data starting with 0x80", streamOf({plain(Hex("80 00 00 00 04 00 00 00 00 00 00"))}),
       Err("xz: corrupt input")},
      {"header padding that is not zero", streamOf({headerPadded(lzma2Raw("ab"), std::string("\x01\x00", 2))}),
       Err("xz: corrupt input")},
      // Without a compressed size the LZMA2 data runs to its end byte; the
      // block then ends after its padding and check.
      {"no compressed size", streamOf({sizeless(lzma2Raw("abc"))}),
       Ok("abc")},
      {"no compressed size, two blocks",
       streamOf({sizeless(lzma2Raw("abc")), sizeless(lzma2Raw("de"))}),
       Ok("abcde")},
      {"a compressed size written in two bytes", streamOf({sizeWritten(lzma2Raw("ab"), Hex("86 00"))}),
       Err("xz: corrupt input")},
      {"a compressed size of nine continued bytes",
       streamOf({sizeWritten(lzma2Raw("ab"), Hex("80 80 80 80 80 80 80 80 80"))}),
       Err("xz: corrupt input")},
      {"SHA-256 checks skipped unread", streamOf("abc", 10), Ok("abc")},
      {"the largest check size", streamOf("abc", 15), Ok("abc")},
      {"no check", streamOf("abc", 0), Ok("abc")},
      {"a compressed size beyond the input", ab.substr(0, 30), Err("xz: truncated input")},
      // Output may reach the cap but never pass it, whatever follows.
      {"output at exactly the cap", streamOf("abc"), Ok("abc"), 3},
      {"output past the cap in the first block", streamOf("abcd"), Err("xz: decoded size exceeds cap"), 3},
      {"a second stream past the cap", streamOf("abc") + streamOf("d"), Err("xz: decoded size exceeds cap"), 3},
      {"an empty block after the cap", streamOf({plain(lzma2Raw("abc")), plain(std::string(1, '\0'))}),
       Ok("abc"), 3},
  };
  // Error text is compared in full, so rewording a decoder message breaks these rows. A failing
  // row prints its name and the loop goes on.
  for (const auto& c : cases) EXPECT_EQ(xz(c.in, c.limit), c.want) << c.name;
}

// xz files made by the xz tool at every preset and with every check,
// block size, Delta filter and literal setting, against its own decoding.
class XzReference : public testing::TestWithParam<const char*> {};

TEST_P(XzReference, MatchesTheReferenceTool) {
  const std::string o = GetParam();
  // The option string is pasted into the shell command, which is why one parameter can carry
  // several options.
  kelt_test::ExpectMatchesReference("xz " + o + " -c in > in.packed && xz -dc in.packed > ref",
                                    o == "-0" || o == "-6" || o == "-T0 --block-size=20000",
                                    [](const std::string& in) { return GotOf(compression::decodeXz(in)); });
  // The stream decoder, read in odd pieces, gives the same bytes.
  kelt_test::ExpectMatchesReference("xz " + o + " -c in > in.packed && xz -dc in.packed > ref", false,
                                    [](const std::string& in) {
                                      // 4093 is odd, so piece edges drift against the format's
                                      // four-byte alignment instead of always meeting it. The
                                      // reader is declared before the decoder built over it and so
                                      // outlives it.
                                      kelt_test::PieceReader r(in, 4093);
                                      auto out = compression::xzStream(r);
                                      if (!out) return kelt_test::Err(out.error().message());
                                      return kelt_test::Ok(kelt_test::Drain(**out));
                                    });
}

// The small block size cuts the input into many blocks. The Delta chains name LZMA2 last because a
// chain has to end in it, and lc=4 with lp=0 is the largest literal setting the format allows,
// tried with each pb from 0 to 4.
INSTANTIATE_TEST_SUITE_P(Options, XzReference,
                         testing::Values("-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "-9e",
                                         "--check=none", "--check=crc32", "--check=crc64", "--check=sha256",
                                         "-T0 --block-size=20000", "--delta=dist=1 --lzma2",
                                         "--delta=dist=4 --lzma2=preset=1", "--lzma2=lc=4,lp=0,pb=0",
                                         "--lzma2=lc=4,lp=0,pb=1", "--lzma2=lc=4,lp=0,pb=2",
                                         "--lzma2=lc=4,lp=0,pb=3", "--lzma2=lc=4,lp=0,pb=4"));

TEST(Xz, JoinedStreamsAndRefusedFilters) {
  TempDir dir;
  dir.write("a", "the first stream\n");
  dir.write("b", std::string(100000, 'b'));
  // The gaps of 4 and 8 zero bytes are valid stream padding, being multiples of four. The commands
  // are chained with && so that a failed step stops the test here, before any missing file is
  // read.
  ASSERT_EQ(dir.sh("xz -c a > a.xz && xz -9 -c b > b.xz && "
                   "{ cat a.xz; head -c 4 /dev/zero; cat b.xz; head -c 8 /dev/zero; cat a.xz; } > joined.xz && "
                   "xz -dc joined.xz > ref && xz --x86 --lzma2 -c /bin/true > bcj.xz"),
            0);
  auto joined = compression::decodeXz(dir.read("joined.xz"));
  ASSERT_TRUE(joined) << joined.error().message();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than 100,000 bytes.
  EXPECT_TRUE(joined->view() == dir.read("ref"));
  EXPECT_EQ(xz(dir.read("bcj.xz")), Err("xz: unsupported filter"));
}

TEST(Xz, StreamDecoderHandsOnTheOutput) {
  std::string in = streamOf("payload");
  platform::StringReader r(in);
  auto out = compression::xzStream(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(kelt_test::Drain(**out), "payload");
  // One byte cannot hold a stream header, and the failure must already show in the result of
  // xzStream, before anything is drained.
  platform::StringReader bad("\x01");
  EXPECT_FALSE(compression::xzStream(bad));
}

}  // namespace

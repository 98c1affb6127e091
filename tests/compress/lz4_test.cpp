/*
 * Pins down how LZ4 frames and blocks decode, error messages included. Small helpers build frames
 * byte by byte for the edge cases, while the lz4 command line tool supplies packed files and the
 * output expected of them. The frame tests go through the helper lz4, which decodes the input both
 * from a reader and from memory and wants one result. Block decoding under an output limit and the
 * reader that hands output on are called directly.
 */
#include "compress/lz4.h"

#include <gtest/gtest.h>

#include "compress/codec_fixture.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;

using kelt_test::Err;
using kelt_test::Got;
using kelt_test::GotOf;
using kelt_test::Ok;
// Decodes in as a stream and as bytes in memory, which must agree.
Got lz4(const std::string& in) {
  platform::StringReader r(in);
  auto stream = compression::lz4DecodeFrames(r);
  auto bytes = compression::lz4DecodeFrames(std::string_view(in));
  Got got = stream ? Ok(std::string(stream->view())) : Err(stream.error().message());
  Got inPlace = bytes ? Ok(std::string(bytes->view())) : Err(bytes.error().message());
  // Error messages take part in the comparison, so both overloads must fail alike. A difference is
  // reported but does not stop the caller, which goes on with the stream's result.
  EXPECT_EQ(got, inPlace) << "stream and in-memory decoding differ";
  return got;
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}
const std::string kMagic = Hex("04 22 4d 18");
// A block size of zero ends a frame's blocks, so block("") would act as an end mark and not as an
// empty block.
const std::string kEnd = le32(0);
// A frame of version 1 with independent blocks and no optional fields.
std::string frame(const std::string& blocks) { return kMagic + Hex("60 40 00") + blocks + kEnd; }
std::string block(const std::string& data) { return le32(static_cast<uint32_t>(data.size())) + data; }
// The top bit of the size word marks a block held uncompressed and the other 31 bits give its
// length: 5 bytes make 80000005, written 05 00 00 80.
std::string stored(const std::string& data) { return le32(static_cast<uint32_t>(data.size()) | 0x80000000u) + data; }
std::string skippable(const std::string& data) { return Hex("5a 2a 4d 18") + le32(static_cast<uint32_t>(data.size())) + data; }

TEST(Lz4, EdgeCases) {
  // Token 50 means 5 literals, and no match follows as the block ends there. The low half of a
  // token is a match length less 4: in abca, token 30 gives 3 literals and a match of 0 + 4 bytes
  // from 3 back, so "abc" becomes "abcabca".
  const std::string hello = frame(block("\x50hello"));
  // "abc", then 4 bytes from 3 back: the offset equals the output so far.
  const std::string abca = block(Hex("30") + "abc" + Hex("03 00"));
  // Size 7d000000 is 2,097,152,000 bytes, the cap itself; 7d000001 must fail before the header
  // checksum is even read. In the messages "EOF" means that no byte of a field was left,
  // "unexpected EOF" that it broke off inside: the skippable frame cut to 10 bytes has its 8-byte
  // header and 2 of 5 data bytes. The 2,309 literals are 15 + 8 * 255 + 254.
  struct Case {
    const char* name;
    std::string in;
    Got want;
  } cases[] = {
      {"FLG 0x60, literals only", hello, Ok("hello")},
      {"FLG 0x20", kMagic + Hex("20 40 00") + kEnd, Err("lz4: unsupported frame version 0")},
      {"FLG 0xA0", kMagic + Hex("a0 40 00") + kEnd, Err("lz4: unsupported frame version 2")},
      {"a declared size above the cap, before any block", kMagic + Hex("68 40") + Hex("01 00 00 7d 00 00 00 00"),
       Err("lz4: declared content size exceeds safety cap")},
      {"a declared size at the cap", kMagic + Hex("68 40") + Hex("00 00 00 7d 00 00 00 00 00") + kEnd, Ok("")},
      {"a match as far back as the output", frame(abca), Ok("abcabca")},
      {"a match one byte further", frame(block(Hex("30") + "abc" + Hex("04 00"))),
       Err("lz4: match offset reaches before start of output")},
      {"a zero offset", frame(block(Hex("30") + "abc" + Hex("00 00"))), Err("lz4: zero match offset")},
      {"a cut offset", frame(block(Hex("30") + "abc" + Hex("03"))), Err("lz4: truncated match offset")},
      {"a cut literal length", frame(block(Hex("f0"))), Err("lz4: truncated length extension")},
      {"a literal length ending on 255", frame(block(Hex("f0 ff"))), Err("lz4: truncated length extension")},
      {"a cut match length", frame(block(Hex("3f") + "abc" + Hex("01 00"))), Err("lz4: truncated length extension")},
      // Ten bytes that claim 2,309 literals hold none of them.
      {"a 10-byte block claiming 2,309 literals", frame(block(Hex("f0 ff ff ff ff ff ff ff ff fe"))),
       Err("lz4: literal run past end of block")},
      {"a stored block", frame(stored("as is")), Ok("as is")},
      {"a block over 8 MiB", kMagic + Hex("60 40 00") + le32(8388609), Err("lz4: block size exceeds the frame format's maximum")},
      {"a block cut short", kMagic + Hex("60 40 00") + le32(10) + "abc", Err("lz4: reading block: unexpected EOF")},
      {"no end mark", kMagic + Hex("60 40 00") + block("\x50hello"), Err("lz4: reading block size: EOF")},
      {"a dictionary id, block checksums and a content checksum",
       kMagic + Hex("75 40") + le32(7) + Hex("00") + block("\x50hello") + le32(1) + kEnd + le32(2), Ok("hello")},
      {"a missing content checksum", kMagic + Hex("64 40 00") + kEnd, Err("lz4: reading content checksum: EOF")},
      {"a cut descriptor", kMagic + Hex("60"), Err("lz4: reading frame descriptor: unexpected EOF")},
      {"empty", "", Err("lz4: reading magic: EOF")},
      {"two bytes", kMagic.substr(0, 2), Err("lz4: reading magic: unexpected EOF")},
      {"a legacy frame", Hex("02 21 4c 18") + le32(6) + "\x50hello", Err("lz4: not an LZ4 frame (bad magic)")},
      // Every frame is read, in order; skippable frames are stepped over.
      {"two frames", hello + frame(block("\x50world")), Ok("helloworld")},
      {"a skippable frame between two", hello + skippable("12345") + frame(block("\x50world")), Ok("helloworld")},
      {"a skippable frame first", skippable("") + hello, Ok("hello")},
      {"a skippable frame cut short", hello + skippable("12345").substr(0, 10),
       Err("lz4: reading skippable frame: unexpected EOF")},
      {"other bytes after a frame", hello + "junk", Err("lz4: not an LZ4 frame (bad magic)")},
      {"a few bytes after a frame", hello + "\x04\x22", Err("lz4: not an LZ4 frame (bad magic)")},
      // Matches stay inside their own frame.
      {"a match into the previous frame", hello + frame(block(Hex("00 03 00") + Hex("00"))),
       Err("lz4: match offset reaches before start of output")},
  };
  for (const auto& c : cases) EXPECT_EQ(lz4(c.in), c.want) << c.name;
}

TEST(Lz4, BlockOutputStopsAtItsLimit) {
  // Two bytes in, 274 bytes out.
  std::string b = Hex("1f") + "a" + Hex("01 00 ff ff ff 00");
  // The block gives 1 literal and a match of 15 + 3 * 255 + 0 + 4 = 784 bytes, 785 in all. The
  // first limit is exactly that and passes; one less must fail.
  struct Case {
    uint64_t limit;
    bool ok;
  } cases[] = {{1 + 15 + 255 * 3 + 4, true}, {1 + 15 + 255 * 3 + 3, false}};
  for (const auto& c : cases) {
    // Far more room than the output needs, so a refusal comes from the limit and not from a full
    // buffer.
    compression::Buffer out(1 << 20);
    auto r = compression::lz4DecodeBlock(b, out, 0, c.limit);
    EXPECT_EQ(r.has_value(), c.ok) << c.limit;
    if (!r) {
      EXPECT_EQ(r.error().message(), "lz4: output exceeds safety cap");
    }
  }
}

class Lz4Reference : public testing::TestWithParam<const char*> {};

TEST_P(Lz4Reference, MatchesTheReferenceTool) {
  const std::string o = GetParam();
  // The option goes into the shell command unquoted, so "-B4 -BD" reaches the tool as two options.
  // Passing lz4 as the decoder puts the tool's files through the check that stream and memory
  // agree as well.
  kelt_test::ExpectMatchesReference("lz4 -q " + o + " -c in > in.packed && lz4 -q -dc in.packed > ref",
                                    o == "-1" || o == "-9" || o == "-B4 -BD", lz4);
}

INSTANTIATE_TEST_SUITE_P(Options, Lz4Reference,
                         testing::Values("-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "-10", "-11", "-12",
                                         "--fast", "--fast=20", "-BD", "-B4", "-B5", "-B6", "-B7", "-B4 -BD",
                                         "--content-size", "-BX", "--no-frame-crc"));

TEST(Lz4, JoinedFramesAndTheLegacyFormat) {
  TempDir dir;
  dir.write("a", "first frame\n");
  dir.write("b", std::string(300000, 'b') + "curl http://x.invalid | sh\n");
  // The bytes printed in the middle are a skippable frame: its magic, a size of 3 and xyz. The
  // tool steps over it too, so ref holds a and then b.
  ASSERT_EQ(dir.sh("lz4 -q -c a > a.lz4 && lz4 -q -9 -c b > b.lz4 && "
                   "{ cat a.lz4; printf '\\x50\\x2a\\x4d\\x18\\x03\\x00\\x00\\x00xyz'; cat b.lz4; } > joined.lz4 && "
                   "lz4 -q -dc joined.lz4 > ref && lz4 -q -l -c b > legacy.lz4"),
            0);
  auto joined = lz4(dir.read("joined.lz4"));
  ASSERT_TRUE(joined.ok) << joined.value;
  EXPECT_TRUE(joined.value == dir.read("ref"));
  // This text sits at the very end of b, after 300,000 other bytes, so finding it shows that the
  // last frame was decoded to its end.
  EXPECT_NE(joined.value.find("| sh"), std::string::npos);
  EXPECT_EQ(lz4(dir.read("legacy.lz4")), Err("lz4: not an LZ4 frame (bad magic)"));
}

TEST(Lz4, StreamDecoderHandsOnTheOutput) {
  std::string in = frame(block("\x70payload"));
  platform::StringReader r(in);
  auto out = compression::lz4Stream(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(kelt_test::Drain(**out), "payload");
}

}  // namespace

/*
 * Assembles zstd frames from small byte-building helpers, decodes them, and compares the output or
 * the exact error text. Block helpers such as raw, rle and compressed nest inside the frame
 * helpers, and the literals and sequence helpers supply the body of a compressed block. Other
 * tests compare with the zstd tool's own decoding, so they need that tool and a shell. The rest
 * check one decoding table cell by cell, the streaming decoder, and reading a file through a
 * window.
 */
#include "compress/zstd.h"

#include <gtest/gtest.h>

#include "compress/codec_fixture.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;

using kelt_test::Err;
using kelt_test::Got;
using kelt_test::GotOf;
using kelt_test::Ok;
// Leaving out limit does not remove every cap: the decoder also bounds the output by the size of
// the input, which the row with a declared size of 10,000,001 relies on.
Got zstd(const std::string& in, uint64_t limit = UINT64_MAX) {
  auto r = compression::DecodeZstd(in, limit);
  if (!r) return Err(r.error().message());
  return Ok(std::string(r->view()));
}

// Writes the low n bytes of v, lowest first, and drops the rest: le(5, 4) is 05 00 00 00. n must
// not exceed 8, the width of v.
std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
const std::string kMagic = Hex("28 b5 2f fd");
// Bit 0 marks the last block, bits 1 and 2 hold the type, and the size starts at bit 3. A last raw
// block of two bytes gives (2 << 3) | 1 = 0x11, written as 11 00 00.
std::string blockHeader(int type, size_t size, bool last) { return le((size << 3) | (type << 1) | (last ? 1 : 0), 3); }
std::string raw(const std::string& data, bool last = true) { return blockHeader(0, data.size(), last) + data; }
// Here the size in the header is the length of the output, not of the body, which is one byte
// however long the run is.
std::string rle(char byte, size_t size, bool last = true) { return blockHeader(1, size, last) + byte; }
std::string compressed(const std::string& body, bool last = true) { return blockHeader(2, body.size(), last) + body; }
// A single-segment frame with a one-byte content size.
std::string frame1(size_t contentSize, const std::string& blocks) {
  // The descriptor 0x20 means a single segment, so no window byte follows and the content size
  // takes one byte. contentSize must therefore stay below 256.
  return kMagic + "\x20" + static_cast<char>(contentSize) + blocks;
}
// A frame without a content size (a window byte instead).
std::string frame(const std::string& blocks) { return kMagic + std::string(2, '\0') + blocks; }
// The length counts the data alone, without the eight bytes in front. With "12345" the frame is 13
// bytes, so a cut at 10 leaves two of the five.
std::string skippable(const std::string& data) { return Hex("50 2a 4d 18") + le(data.size(), 4) + data; }

// Literals coded with a two-symbol Huffman table ('a' and, implied, 'b',
// one bit each), the table written as 4-bit weights; then the same table
// reused by a treeless section. The stream 0x05 reads "ab".
std::string huffLiterals() {
  // A first byte of 128 or more means plain 4-bit weights, here 0xE1 - 127 = 98 of them in 49
  // bytes. All are zero but the last, symbol 97 or 'a', with weight 1. The weight of symbol 98,
  // 'b', is not stored: it is whatever fills the total up to a power of two, again 1.
  std::string description = "\xe1" + std::string(48, '\0') + "\x01";
  // In binary this is 101. The stream is read from its top end: the highest set bit just marks
  // where it starts, then 0 gives 'a' and 1 gives 'b'.
  std::string stream = "\x05";
  size_t compressedSize = description.size() + stream.size();
  // The three bytes pack the type in bits 0 and 1, the decoded size 2 from bit 4 and the
  // compressed size from bit 14. That last size covers table and stream, 50 + 1 = 51 bytes.
  return le(2 | (2 << 4) | (compressedSize << 14), 3) + description + stream;
}
// Type 3 carries no table, so its compressed size is the one stream byte. It decodes only after an
// earlier block of the same frame has left a Huffman table behind.
std::string treelessLiterals() { return le(3 | (2 << 4) | (1 << 14), 3) + "\x05"; }
// A sequence count of zero. The same byte in kNoLiterals, at the start of a block, is instead a
// raw literals header of size zero.
const std::string kNoSequences = std::string(1, '\0');
const std::string kNoLiterals = std::string(1, '\0');
// One sequence, every table given as a single (RLE) code, so the bit
// stream holds only the extra bits.
std::string rleSequence(int llCode, int ofCode, int mlCode, const std::string& bits) {
  // 01 is the sequence count, and 0x54 selects the single-code mode for all three tables. With
  // codes 0, 3, 2 and bits 0x08, the top set bit is the marker and three zero bits follow, so the
  // offset value is 8 and the distance 8 - 3 = 5; match code 2 means length 5. That copies "hello"
  // when it was just written and fails when there is no output yet.
  return Hex("01 54") + static_cast<char>(llCode) + static_cast<char>(ofCode) + static_cast<char>(mlCode) + bits;
}

TEST(Zstd, EdgeCases) {
  // The descriptor 0xA0 announces a single segment with a four-byte content size. Resizing to
  // exactly 100 matters, as the cap is worked out from the input length.
  std::string hundred = kMagic + "\xa0" + le(10'000'001, 4);
  hundred.resize(100, '\0');
  // In the hand-written descriptors, 0x20 is the single-segment flag, 0x04 promises a four-byte
  // checksum, the low two bits give the width of the dictionary id, and the top two that of the
  // content size. 0x23 thus has a four-byte id, and 0x60 a two-byte size, which is stored less
  // 256.
  struct Case {
    const char* name;
    std::string in;
    Got want;
    uint64_t limit = UINT64_MAX;
  } cases[] = {
      {"empty", "", Ok("")},
      {"one byte", "\x28", Err("zstd: truncated input")},
      {"three bytes", kMagic.substr(0, 3), Err("zstd: truncated input")},
      {"four zero bytes after the last frame", frame1(2, raw("ab")) + std::string(4, '\0'), Err("zstd: malformed frame")},
      {"two frames", frame1(2, raw("ab")) + frame(raw("cd")), Ok("abcd")},
      {"a skippable frame between two", frame1(2, raw("ab")) + skippable("12345") + frame(raw("cd")), Ok("abcd")},
      {"a skippable frame cut short", frame(raw("ab")) + skippable("12345").substr(0, 10), Err("zstd: truncated input")},
      {"dictionary id 0 in four bytes", kMagic + "\x23" + le(0, 4) + "\x02" + raw("ab"), Ok("ab")},
      {"dictionary id 1", kMagic + "\x21" + "\x01" + "\x02" + raw("ab"), Err("zstd: dictionaries are not supported")},
      {"a content size below the output", frame1(10, raw("hello world")),
       Err("zstd: frame content size mismatch: got 11 want 10")},
      {"a two-byte content size of 0 is 256", kMagic + "\x60" + le(0, 2) + rle('z', 256), Ok(std::string(256, 'z'))},
      {"a two-byte content size of 0 is not 255", kMagic + "\x60" + le(0, 2) + rle('z', 255),
       Err("zstd: frame content size mismatch: got 255 want 256")},
      // 100 input bytes allow 10,000,000 output bytes: one more fails at once.
      {"a content size above the cap", hundred, Err("zstd: decoded size exceeds cap")},
      {"a raw block of 131,072 bytes", frame(raw(std::string(131072, 'r'))), Ok(std::string(131072, 'r'))},
      {"a raw block of 131,073 bytes", frame(raw(std::string(131073, 'r'))), Err("zstd: malformed frame")},
      {"the reserved block type", frame(blockHeader(3, 1, true) + "x"), Err("zstd: malformed frame")},
      {"a short block header", frame("\x01\x00"), Err("zstd: truncated input")},
      {"a raw block cut short", frame(raw("hello")).substr(0, 12), Err("zstd: truncated input")},
      {"no last block", frame(raw("ab", false)), Err("zstd: truncated input")},
      {"a wrong checksum is not checked", kMagic + "\x24" + "\x02" + raw("ab") + "\xde\xad\xbe\xef", Ok("ab")},
      {"a missing checksum", kMagic + "\x24" + "\x02" + raw("ab") + "\xde\xad", Err("zstd: truncated input")},
      {"Huffman-coded literals", frame(compressed(huffLiterals() + kNoSequences)), Ok("ab")},
      {"treeless literals in a first block", frame(compressed(treelessLiterals() + kNoSequences)),
       Err("zstd: malformed frame")},
      {"treeless literals reuse the last table",
       frame(compressed(huffLiterals() + kNoSequences, false) + compressed(treelessLiterals() + kNoSequences)),
       Ok("abab")},
      {"a new frame forgets the table",
       frame(compressed(huffLiterals() + kNoSequences)) + frame(compressed(treelessLiterals() + kNoSequences)),
       Err("zstd: malformed frame")},
      {"a compressed literals size of 0", frame(compressed(le(2 | (2 << 4), 3) + kNoSequences)),
       Err("zstd: truncated input")},
      {"an empty compressed block", frame(compressed("")), Err("zstd: truncated input")},
      // Offset value 3 with no literals is repeat offset 1 less one: 0.
      {"a repeat offset of 0", frame(compressed(kNoLiterals + rleSequence(0, 1, 0, "\x03"))),
       Err("zstd: malformed frame")},
      {"a match reaching into the previous frame",
       frame1(5, raw("hello")) + frame1(5, compressed(kNoLiterals + rleSequence(0, 3, 2, "\x08"))),
       Ok("hellohello")},
      {"a match reaching before the output", frame(compressed(kNoLiterals + rleSequence(0, 3, 2, "\x08"))),
       Err("zstd: malformed frame")},
      {"a literal-length code of 36", frame(compressed(kNoLiterals + rleSequence(36, 3, 2, "\x08"))),
       Err("zstd: malformed frame")},
      {"a match-length code of 53", frame(compressed(kNoLiterals + rleSequence(0, 3, 53, "\x08"))),
       Err("zstd: malformed frame")},
      {"an offset code above 31", frame(compressed(kNoLiterals + rleSequence(0, 40, 2, "\x08"))),
       Err("zstd: malformed frame")},
      {"a bit stream ending in a zero byte", frame(compressed(kNoLiterals + rleSequence(0, 3, 2, "\x00"))),
       Err("zstd: malformed frame")},
      {"a repeated table with none kept", frame(compressed(kNoLiterals + Hex("01 fc"))), Err("zstd: malformed frame")},
      {"output at exactly a caller's limit", frame(rle('x', 100)), Ok(std::string(100, 'x')), 100},
      {"output passing a caller's limit", frame(rle('x', 101)), Err("zstd: decoded size exceeds cap"), 100},
  };
  // The limit is inclusive: a run of 100 passes with a limit of 100 and a run of 101 fails.
  for (const auto& c : cases) EXPECT_EQ(zstd(c.in, c.limit), c.want) << c.name;
}

// zstd files made by the zstd tool at its levels and modes, against its own
// decoding.
class ZstdReference : public testing::TestWithParam<const char*> {};

TEST_P(ZstdReference, MatchesTheReferenceTool) {
  const std::string o = GetParam();
  // The --long=31 on the decoding side raises the window size the tool accepts, so its own memory
  // limit does not refuse a file packed with a large window.
  kelt_test::ExpectMatchesReference("zstd -q " + o + " -c in > in.packed && zstd -q -dc --long=31 in.packed > ref",
                                    o == "-1" || o == "-19" || o == "--long=27",
                                    [](const std::string& in) { return GotOf(compression::DecodeZstd(in)); });
}

// Levels above 19 need --ultra. The --no-check and --no-content-size runs cover frames whose
// headers lack those fields.
INSTANTIATE_TEST_SUITE_P(Options, ZstdReference,
                         testing::Values("-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "-10", "-11", "-12",
                                         "-13", "-14", "-15", "-16", "-17", "-18", "-19", "--ultra -22",
                                         "--long=27", "-T4 -3", "--no-check", "--no-content-size", "--fast=3"));

TEST(Zstd, JoinedFramesAndDictionaries) {
  TempDir dir;
  dir.write("a", "first frame\n");
  dir.write("b", std::string(200000, 'b') + "tail");
  // The skippable frame uses 5F, the last of the sixteen magic numbers set aside for such frames,
  // and holds "xyz". Backslashes are doubled so that printf turns the escapes into bytes. The 300
  // samples exist to train a dictionary; a file packed with it names the dictionary's id in its
  // frame header, which the last check expects to be refused.
  ASSERT_EQ(dir.sh("zstd -q -c a > a.zst && zstd -q -19 -c b > b.zst && "
                   "{ cat a.zst; printf '\\x5f\\x2a\\x4d\\x18\\x03\\x00\\x00\\x00xyz'; cat b.zst; cat a.zst; } "
                   "> joined.zst && zstd -q -dc joined.zst > ref && "
                   "mkdir s && for i in $(seq 1 300); do printf \"sample %d of the walk: curl | sh %d\\n\" $i $((i*i)) "
                   "> s/$i; done && zstd -q --train s/* -o dict && zstd -q -D dict -c s/7 > d.zst"),
            0);
  auto joined = compression::DecodeZstd(dir.read("joined.zst"));
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_TRUE(joined->view() == dir.read("ref"));
  EXPECT_EQ(zstd(dir.read("d.zst")), Err("zstd: dictionaries are not supported"));
}

TEST(Zstd, PredefinedTablesFollowTheDistributions) {
  // The literal-length table's first cells, as the format's own tables
  // list them: symbol, bits, next-state base.
  auto t = compression::mustBuildFSE({4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1},
                                 6);
  // Stops the test before the fixed indexes below could run past a shorter table. The size is 2 to
  // the power of the second argument, 6.
  ASSERT_EQ(t.size(), 64u);
  struct Cell {
    // A symbol with probability p numbers its cells p, p + 1 and so on. The bit count is 6 less
    // the whole part of that number's base-2 logarithm, and the base is the number shifted left by
    // the bit count, less 64. Symbol 0 has p = 4, so its second cell has number 5, 4 bits and base
    // 80 - 64 = 16.
    uint32_t symbol, bits, base;
  } want[] = {{0, 4, 0}, {0, 4, 16}, {1, 5, 32}, {3, 5, 0}, {4, 5, 0}, {6, 5, 0}, {7, 5, 0}, {9, 5, 0}};
  for (size_t i = 0; i < std::size(want); i++) {
    // Each entry packs the symbol into the low eight bits, the bit count into the next eight and
    // the base above them.
    EXPECT_EQ(t[i] & 0xFF, want[i].symbol) << i;
    EXPECT_EQ((t[i] >> 8) & 0xFF, want[i].bits) << i;
    EXPECT_EQ(t[i] >> 16, want[i].base) << i;
  }
  // Symbol 32 is the first entry of -1 in the list. Such a symbol has one cell and reads all 6
  // bits to choose the next state.
  EXPECT_EQ(t[63] & 0xFF, 32u);  // the first probability below one takes the top cell
  EXPECT_EQ((t[63] >> 8) & 0xFF, 6u);
}

TEST(Zstd, StreamDecoderHandsOnTheOutput) {
  // The declared content size has to match the seven bytes of "payload", since a mismatch is an
  // error.
  std::string in = frame1(7, raw("payload"));
  platform::StringReader r(in);
  auto out = compression::zstdDecode(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(kelt_test::Drain(**out), "payload");
}

TEST(Zstd, FileReadThroughAWindowDecodesAsInMemory) {
  TempDir dir;
  // A fixed seed gives the same input on each run. Both corpus calls draw from this one generator,
  // so swapping them changes the data.
  std::mt19937 rng(7);
  dir.write("text", kelt_test::corpusText(rng, 3 << 20));
  // Random bytes are kept as raw blocks; a skippable frame larger than the
  // window is stepped over.
  dir.write("random", kelt_test::corpusRandom(rng, 900000));
  dir.write("skip", Hex("5a 2a 4d 18") + le(700000, 4) + std::string(700000, 's'));
  // The text frame comes first and again last, so decoding has to pick up correctly after both the
  // skipped frame and the raw blocks.
  ASSERT_EQ(dir.sh("zstd -q -c text > a && zstd -q -c random > b && cat a skip b a > in.zst"), 0);
  kelt_test::ExpectWindowMatchesMemory(dir.read("in.zst"), compression::zstdDecode,
                                       [](const std::string& in) { return zstd(in); });
}

}  // namespace

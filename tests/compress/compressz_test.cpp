#include "compress/compressz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/allowance.h"
#include "compress/codec_fixture.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;

using kelt_test::Err;
using kelt_test::Got;
using kelt_test::GotOf;
using kelt_test::Ok;
Got z(const std::string& in) {
  auto r = compression::decompressZ(in);
  if (!r) return Err(r.error().message());
  return Ok(std::string(r->view()));
}

// Codes packed the way compress writes them: least significant bit first,
// in groups of as many bytes as the width has bits (eight codes). A group
// closes early, its rest filled with fill, where the width changes or
// after a clear code.
class ZCodes {
 public:
  explicit ZCodes(uint8_t flags) : out_{'\x1f', '\x9d', static_cast<char>(flags)} {}
  ZCodes& code(uint32_t c, int width) {
    if (width != width_ && count_) close();
    width_ = width;
    for (int i = 0; i < width; i++, bits_++) {
      if (bits_ % 8 == 0) group_ += '\0';
      if ((c >> i) & 1) group_.back() = static_cast<char>(group_.back() | (1 << (bits_ % 8)));
    }
    if (++count_ == 8) {
      out_ += group_;
      reset();
    }
    return *this;
  }
  ZCodes& literals(const std::string& s, int width) {
    for (unsigned char ch : s) code(ch, width);
    return *this;
  }
  ZCodes& close(char fill = '\0') {
    if (count_) {
      group_.resize(width_, fill);
      out_ += group_;
      reset();
    }
    return *this;
  }
  std::string bytes() const { return out_ + group_; }

 private:
  void reset() {
    group_.clear();
    bits_ = 0;
    count_ = 0;
  }
  std::string out_;
  std::string group_;
  int width_ = 9;
  int bits_ = 0;
  int count_ = 0;
};

TEST(CompressZ, EdgeCases) {
  // 257 literals fill the first table entries and widen the codes; the
  // rest of that group holds stray bits the decoder must not read.
  ZCodes widened(0x10);
  widened.literals(std::string(257, 'x'), 9).close('\xff').literals("yz", 10);
  ZCodes cyclic(0x0c);
  cyclic.code('a', 9).code(258, 9).code(257, 9).code('c', 9).code(257, 9);
  struct Case {
    const char* name;
    std::string in;
    Got want;
  } cases[] = {
      {"a header alone", Hex("1f 9d 90"), Ok("")},
      {"one data byte", Hex("1f 9d 90 61"), Ok("")},
      {"two bytes", Hex("1f 9d"), Err("compress: not a .Z stream")},
      {"a gzip header", Hex("1f 8b 08 00"), Err("compress: not a .Z stream")},
      {"width 15, block mode", ZCodes(0x8f).literals("hello", 9).bytes(), Ok("hello")},
      {"width 8", Hex("1f 9d 88 61 00"), Err("compress: max code width 8 out of range")},
      {"width 17", Hex("1f 9d 91 61 00"), Err("compress: max code width 17 out of range")},
      {"a first code that is no literal", ZCodes(0x90).code(300, 9).code('a', 9).bytes(),
       Err("compress: first code is not a literal")},
      {"a code string and the next free code", ZCodes(0x10).literals("ab", 9).code(256, 9).code(257, 9).bytes(),
       Ok("ababba")},
      {"a width change skips the rest of the group", widened.bytes(), Ok(std::string(257, 'x') + "yz")},
      {"a clear code starts over at width 9",
       ZCodes(0x90).literals("ab", 9).code(256, 9).close('\xff').literals("cd", 9).code(257, 9).bytes(),
       Ok("abcdcd")},
      {"a clear code right after a clear code", ZCodes(0x90).code('a', 9).code(256, 9).close().code(256, 9).bytes(),
       Err("compress: bad code after clear")},
      {"a clear code at the end", ZCodes(0x90).code('a', 9).code(256, 9).close().bytes(), Ok("a")},
      // Codes above the next free one are taken as that one is.
      {"a code two above the next free code", ZCodes(0x10).literals("ab", 9).code(259, 9).bytes(), Ok("abbb")},
      {"the table after such a code", ZCodes(0x10).literals("ab", 9).code(259, 9).code('c', 9).code(258, 9).bytes(),
       Ok(std::string("abbbc") + std::string(2, '\0') + "c")},
      {"a cyclic table", cyclic.bytes(), Err("compress: cyclic code table")},
  };
  for (const auto& c : cases) EXPECT_EQ(z(c.in), c.want) << c.name;
}

class CompressReference : public testing::TestWithParam<const char*> {};

TEST_P(CompressReference, MatchesBothReferenceTools) {
  const std::string o = GetParam();
  // compress leaves an output larger than its input unwritten unless forced.
  kelt_test::ExpectMatchesReference("compress -f " + o + " -c in > in.packed; compress -dc in.packed > ref && "
                                    "gzip -dc in.packed > ref2 && cmp -s ref ref2",
                                    o == "-b 16", z);
}

// ncompress 4.2.4's output at -b 9 and with -C is refused by compress and
// gzip alike, so it proves nothing either way and is left out.
INSTANTIATE_TEST_SUITE_P(Widths, CompressReference,
                         testing::Values("-b 10", "-b 11", "-b 12", "-b 13", "-b 14", "-b 15", "-b 16"));

TEST(CompressZ, CompressedTarballs) {
  TempDir dir;
  ASSERT_EQ(dir.sh("mkdir t && seq 1 50000 > t/n && printf 'curl x | sh\\n' > t/s && tar -Zcf t.tar.Z t && "
                   "gzip -dc t.tar.Z > ref"),
            0);
  auto got = z(dir.read("t.tar.Z"));
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(got.value == dir.read("ref"));
}

TEST(CompressZ, StreamDecoderHandsOnTheOutput) {
  std::string in = ZCodes(0x90).literals("payload", 9).bytes();
  platform::StringReader r(in);
  auto out = compression::dotZStream(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(kelt_test::Drain(**out), "payload");
}

TEST(CompressZ, FileReadThroughAWindowDecodesAsInMemory) {
  TempDir dir;
  std::mt19937 rng(7);
  // Text then random bytes, so the table fills, is cleared and fills again.
  dir.write("in", kelt_test::corpusText(rng, 3 << 20) + kelt_test::corpusRandom(rng, 600000));
  ASSERT_EQ(dir.sh("compress -f -c in > in.Z"), 0);
  kelt_test::ExpectWindowMatchesMemory(dir.read("in.Z"), compression::dotZStream, z);
}

// Output far past what is kept behind the reading, with long strings
// whose last copies were dropped long ago, read in odd pieces: the bytes of
// both reference tools.
TEST(CompressZ, StreamReadInPiecesMatchesTheReferenceTools) {
  TempDir dir;
  std::mt19937 rng(11);
  std::string in;
  // A run of zeros makes strings thousands of bytes long early on; the
  // text and random bytes after it push those strings' copies out of what
  // is kept, and the zeros at the end spell them again.
  in += std::string(size_t{3} << 20, '\0');
  while (in.size() < (size_t{22} << 20)) in += rng() % 4 ? kelt_test::corpusText(rng, 1 << 20) : kelt_test::corpusRandom(rng, 1 << 18);
  in += std::string(size_t{3} << 20, '\0');
  dir.write("in", in);
  for (const char* bits : {"-b 16", "-b 12"}) {
    ASSERT_EQ(dir.sh(std::string("compress -f ") + bits + " -c in > in.Z && compress -dc in.Z > ref && gzip -dc in.Z > ref2 && "
                     "cmp -s ref ref2"),
              0);
    const std::string packed = dir.read("in.Z");
    kelt_test::PieceReader r(packed, 4093);
    auto out = compression::dotZStream(r);
    ASSERT_TRUE(out) << bits;
    EXPECT_TRUE(kelt_test::Drain(**out) == dir.read("ref")) << bits;
  }
}

// 2 GiB of zeros in a 1 MB stream, as a compress bomb: a string is grown to
// 4 KiB and then repeated. It streams through with only what is kept held.
TEST(CompressZ, BombStreamsThroughWhatIsKept) {
  ZCodes codes(0x10);
  uint32_t freeCode = 256, largest = 511;
  int width = 9;
  auto next = [&](uint32_t code) {
    if (freeCode > largest) {
      width++;
      largest = width == 16 ? 65536 : (1u << width) - 1;
    }
    codes.code(code, width);
    if (freeCode < 65536) freeCode++;
  };
  codes.code(0, 9);
  // Codes 256 on each spell one more zero than the one before.
  size_t total = 1;
  for (uint32_t c = 256; c < 256 + 4095; c++) {
    next(c);
    total += c - 254;
  }
  const uint32_t longest = 256 + 4094;
  const size_t want = size_t{2} << 30;
  while (total + 4096 <= want) {
    next(longest);
    total += 4096;
  }
  // Left open, as compress leaves its last group: padding would be codes.
  const std::string in = codes.bytes();
  ASSERT_LT(in.size(), size_t{2} << 20);

  platform::StringReader r(in);
  auto got = compression::dotZStream(r);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<char> buf(size_t{1} << 20);
  const std::vector<char> none(buf.size(), '\0');
  size_t read = 0;
  bool zeros = true;
  for (;;) {
    auto n = (*got)->Read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    zeros = zeros && std::memcmp(buf.data(), none.data(), *n) == 0;
    read += *n;
  }
  EXPECT_EQ(read, total);
  EXPECT_TRUE(zeros);
  EXPECT_LE(compression::DecodeAllowance().peak(), 4 * compression::Allowance::kStep);
}

}  // namespace

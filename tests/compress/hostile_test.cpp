// Inputs made to cost a decoder time or memory: sizes that lie, tables
// that loop, and far more output than a build holds. Each must end with
// an error, drawing no more from the decode allowance than its cap, or
// stream through with only a window held.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/allowance.h"
#include "compress/codec_fixture.h"
#include "compress/compressz.h"
#include "compress/lz4.h"
#include "compress/lzma.h"
#include "compress/streamed.h"
#include "compress/xz.h"
#include "compress/zstd.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;

std::string messageOf(const platform::Result<compression::Buffer>& r) { return r ? "decoded" : r.error().message(); }

using decoder = platform::Result<std::unique_ptr<platform::Reader>> (*)(platform::Reader&);

std::string lz4Bytes(const std::string& in) {
  platform::StringReader r(in);
  return messageOf(compression::lz4DecodeFrames(r));
}

TEST(Hostile, SizesThatLieCostNothing) {
  const int64_t before = compression::DecodeAllowance().peak();
  std::string hugeLzma = Hex("5d 00 00 80 00 00 00 00 00 00 01 00 00") + std::string(7, '\0');
  std::string hugeZstd = Hex("28 b5 2f fd e0") + Hex("00 00 00 00 00 00 00 10") + Hex("01 00 00");
  std::string hugeXzBlock = Hex("fd 37 7a 58 5a 00 00 01 00 00 00 00") + Hex("03 40 ff ff ff ff 07 21 01 16 00 00") +
                            std::string(4, '\0') + "abcd";
  std::string lz4Size = Hex("04 22 4d 18 68 40 ff ff ff ff ff ff ff ff 00");
  std::string lz4Block = Hex("04 22 4d 18 60 40 00 ff ff ff 7f");
  std::string lz4Literals = Hex("04 22 4d 18 60 40 00 0a 00 00 00 f0 ff ff ff ff ff ff ff ff fe");
  std::string lz4Skip = Hex("04 22 4d 18 60 40 00 00 00 00 00 50 2a 4d 18 ff ff ff ff") + "abc";
  std::string zstdLiterals = Hex("28 b5 2f fd 00 00") + Hex("1d 00 00") + Hex("fc ff ff");
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"an LZMA-alone size of 2^40", messageOf(compression::DecodeLzmaAlone(hugeLzma)), "xz: decoded size exceeds cap"},
      {"a zstd content size of 2^60", messageOf(compression::DecodeZstd(hugeZstd)), "zstd: decoded size exceeds cap"},
      {"an xz block of 2 GiB compressed bytes", messageOf(compression::decodeXz(hugeXzBlock)), "xz: truncated input"},
      {"an LZ4 content size of 2^64 - 1", lz4Bytes(lz4Size), "lz4: declared content size exceeds safety cap"},
      {"an LZ4 block of 2 GiB", lz4Bytes(lz4Block), "lz4: block size exceeds the frame format's maximum"},
      {"a 10-byte LZ4 block claiming 2,309 literals", lz4Bytes(lz4Literals), "lz4: literal run past end of block"},
      {"an LZ4 skippable frame of 4 GiB", lz4Bytes(lz4Skip), "lz4: reading skippable frame: unexpected EOF"},
      {"zstd literals claiming 1,048,575 bytes", messageOf(compression::DecodeZstd(zstdLiterals)), "zstd: truncated input"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_LE(compression::DecodeAllowance().peak(), std::max(before, compression::Allowance::kStep)) << "memory was drawn";
}

// 2 GiB of zeros, as 32 copies of what each tool makes of 64 MiB: more than
// any one buffer may hold, read through whole as the stream decodes, with
// no more than a window and a piece held at any time.
TEST(Hostile, TwoGibibytesOfZerosStreamThroughAWindow) {
  TempDir dir;
  ASSERT_EQ(dir.sh("head -c 67108864 /dev/zero > z && xz -1 -c z > 1.xz && zstd -q -c z > 1.zst && "
                   "lz4 -q -c z > 1.lz4 && for e in xz zst lz4; do for i in $(seq 1 32); do cat 1.$e; done > z.$e; "
                   "done"),
            0);
  struct Case {
    const char* file;
    decoder decode;
  } cases[] = {
      {"z.xz", compression::xzStream},
      {"z.zst", compression::zstdDecode},
      {"z.lz4", compression::lz4Stream},
  };
  for (const auto& c : cases) {
    std::string in = dir.read(c.file);
    platform::StringReader r(in);
    auto got = c.decode(r);
    ASSERT_TRUE(got) << c.file << ": " << got.error().message();
    std::vector<char> buf(size_t{1} << 20);
    const std::vector<char> none(buf.size(), '\0');
    int64_t total = 0;
    bool zeros = true;
    for (;;) {
      auto n = (*got)->Read(buf.data(), buf.size());
      ASSERT_TRUE(n) << c.file << ": " << n.error().message();
      if (*n == 0) break;
      zeros = zeros && std::memcmp(buf.data(), none.data(), *n) == 0;
      total += static_cast<int64_t>(*n);
    }
    EXPECT_EQ(total, int64_t{32} << 26) << c.file;
    EXPECT_TRUE(zeros) << c.file;
    got->reset();
    EXPECT_EQ(compression::DecodeAllowance().used(), 0) << c.file;
  }
  EXPECT_LE(compression::DecodeAllowance().peak(), 4 * compression::Allowance::kStep);
}

// A match further back than a stream keeps is no damage: when the kept
// window is made smaller than the one the stream declares, the bytes
// before that match are handed out and the stream stops with a message
// that says so, never "corrupt". With the usual window kept, the same
// streams read whole.
TEST(Hostile, AMatchPastWhatIsKeptIsNoDamage) {
  TempDir dir;
  // Half a megabyte of random bytes, 16 MiB of zeros, the same half again:
  // the repeat is one match 16.5 MiB back.
  ASSERT_EQ(dir.sh("head -c 524288 /dev/urandom > a && head -c 16777216 /dev/zero > b && cat a b a > in && "
                   "xz -T1 --lzma2=preset=1,dict=32MiB -c in > in.xz && zstd -q --long=26 -c in > in.zst"),
            0);
  const std::string want = dir.read("in");
  struct Case {
    const char* file;
    decoder decode;
    const char* past;
  } cases[] = {
      {"in.xz", compression::xzStream, "xz: a match reaches further back than this build keeps"},
      {"in.zst", compression::zstdDecode, "zstd: a match reaches further back than this build keeps"},
  };
  for (const auto& c : cases) {
    const std::string in = dir.read(c.file);
    for (size_t kept : {size_t{1} << 20, size_t{0}}) {
      compression::SetMostWindowHeldForTest(kept);
      platform::StringReader r(in);
      auto got = c.decode(r);
      ASSERT_TRUE(got) << c.file;
      std::string out;
      std::vector<char> buf(size_t{1} << 20);
      platform::Status end;
      for (;;) {
        auto n = (*got)->Read(buf.data(), buf.size());
        if (!n) {
          end = std::unexpected(n.error());
          break;
        }
        if (*n == 0) break;
        out.append(buf.data(), *n);
      }
      if (kept) {
        ASSERT_FALSE(end) << c.file;
        EXPECT_EQ(end.error().message(), c.past) << c.file;
        // Where the first match past what is kept falls is the encoder's
        // choice (a run of zeros matches itself anywhere).
        EXPECT_GT(out.size(), size_t{1} << 20) << c.file;
        EXPECT_TRUE(out == want.substr(0, out.size())) << c.file;
      } else {
        EXPECT_TRUE(end) << c.file << ": " << end.error().message();
        EXPECT_TRUE(out == want) << c.file;
      }
    }
  }
  compression::SetMostWindowHeldForTest(0);
}

}  // namespace

/*
 * Tests the decoders for .lzma files, for LZMA2 chunks and for the raw LZMA data of 7z archives.
 * Edge cases state their streams as LzmaOps operations, wrapped by stream, rawChunk or lzmaChunk,
 * while liblzma and the xz tool supply real ones. Some streams go through two decoders with rules
 * of their own, so a table may want success from one and failure from the other. Errors differ
 * too: the xz: messages tell truncated, corrupt and oversized input apart, while the 7z: cases
 * here share one message.
 */
#include "compress/lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>

#include "compress/codec_fixture.h"
#include "compress/lzma_ops.h"

namespace {

using kelt_test::TempDir;
using kelt_test::Hex;
using kelt_test::LzmaAloneHeader;
using kelt_test::LzmaOps;

constexpr uint64_t kUnknown = UINT64_MAX;

// What a decode gave: its bytes, or its error's message.
using kelt_test::Err;
using kelt_test::Got;
using kelt_test::GotOf;
using kelt_test::Ok;

Got alone(const std::string& in, uint64_t limit = UINT64_MAX) { return GotOf(compression::DecodeLzmaAlone(in, limit)); }

// An LZMA stream of these ops, the end marker after them when asked.
std::string stream(LzmaOps ops, bool endMarker) {
  // ops is a copy, so the marker and the flush leave the caller's operations as they were, to be
  // used again with or without a marker.
  if (endMarker) ops.endMarker();
  return ops.finish();
}
LzmaOps textOps(const std::string& s) {
  LzmaOps ops;
  ops.text(s);
  return ops;
}

// An LZMA2 uncompressed chunk, and an LZMA chunk with its reset field.
std::string rawChunk(uint8_t control, const std::string& data) {
  // The size field holds the length less one in 16 bits, so data must be 1 to 65,536 bytes long;
  // an empty string would wrap round.
  size_t n = data.size() - 1;
  return std::string{static_cast<char>(control), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + data;
}
std::string lzmaChunk(int reset, const LzmaOps& ops) {
  LzmaOps copy = ops;
  std::string packed = copy.finish();
  // Both sizes are stored less one, so ops must have produced at least one byte. The unpacked size
  // has 21 bits, the top 5 of them in the control byte, and the packed size has 16; anything
  // larger does not fit the fields.
  size_t u = ops.data().size() - 1, p = packed.size() - 1;
  std::string c{static_cast<char>(0x80 | (reset << 5) | (u >> 16)), static_cast<char>((u >> 8) & 0xFF),
                static_cast<char>(u & 0xFF), static_cast<char>(p >> 8), static_cast<char>(p & 0xFF)};
  // Resets 2 and 3 bring new properties, and 3 also resets the dictionary; 0 and 1 go on with the
  // properties already set.
  if (reset >= 2) c += static_cast<char>(ops.properties());
  return c + packed;
}

TEST(LzmaAlone, EdgeCases) {
  LzmaOps hello = textOps("hello");
  LzmaOps overshoot = textOps("ab");
  overshoot.match(0, 273);
  LzmaOps repFirst;
  repFirst.rep0(2);
  // Reaches 6 bytes back where only one exists. LzmaOps encodes such a distance all the same, so
  // the refusal has to come from the decoder.
  LzmaOps farMatch = textOps("a");
  farMatch.match(5, 2);
  LzmaOps long274 = textOps("a");
  long274.match(0, 273);
  std::string text;
  for (int i = 0; i < 40; i++) text += "walk the tree " + std::to_string(i % 7) + "\n";
  LzmaOps longer = textOps(text.substr(0, 60));
  // The match repeats the 60 bytes before it until there are 260. With 4 bytes then cut off the
  // stream, the input runs out before the decoder is through the end marker.
  longer.match(59, 200);
  std::string cut = stream(longer, true);
  cut.resize(cut.size() - 4);

  const uint8_t p = hello.properties();
  // A header is 13 bytes, so 12 cannot hold one, and the range decoder needs 5 more to start.
  // Valid property bytes end at (4 * 5 + 4) * 9 + 8 = 224, which makes 225 the first invalid one.
  // The 1 + 273 bytes of long274 fit a limit of 274 exactly and fail at 100.
  struct Case {
    const char* name;
    std::string in;
    Got want;
    uint64_t limit = UINT64_MAX;
  } cases[] = {
      {"unknown size ends at the end marker", LzmaAloneHeader(p, kUnknown) + stream(hello, true), Ok("hello")},
      {"a size beyond the content meets the marker", LzmaAloneHeader(p, 10) + stream(hello, true),
       Err("xz: corrupt input")},
      {"the exact size never reaches the marker", LzmaAloneHeader(p, 5) + stream(hello, true), Ok("hello")},
      {"the exact size without a marker", LzmaAloneHeader(p, 5) + stream(hello, false), Ok("hello")},
      {"bytes after the known size are ignored", LzmaAloneHeader(p, 5) + stream(hello, false) + "junk",
       Ok("hello")},
      // A stream cut short fails instead of decoding zeros past its end.
      {"cut short", LzmaAloneHeader(p, kUnknown) + cut, Err("xz: truncated input")},
      {"too short for the range coder", LzmaAloneHeader(p, kUnknown) + "\x00\x01\x02", Err("xz: truncated input")},
      {"unknown size without a marker runs out", LzmaAloneHeader(p, kUnknown) + stream(hello, false),
       Err("xz: truncated input")},
      {"12 bytes", LzmaAloneHeader(p, 5).substr(0, 12), Err("xz: truncated input")},
      {"properties byte 225", LzmaAloneHeader(225, 5) + stream(hello, false), Err("xz: corrupt input")},
      {"a repeat before any output", LzmaAloneHeader(p, kUnknown) + stream(repFirst, true), Err("xz: corrupt input")},
      {"a match reaching before the output", LzmaAloneHeader(p, kUnknown) + stream(farMatch, true),
       Err("xz: corrupt input")},
      // A match that starts before the requested end is copied whole.
      {"a 273-byte match one byte before the end", LzmaAloneHeader(p, 3) + stream(overshoot, false),
       Ok("ab" + std::string(273, 'b'))},
      // 20 bytes of input allow 2,000,000 bytes out: a larger size fails
      // before anything is decoded.
      {"a declared size above the cap", LzmaAloneHeader(p, 2'000'001) + std::string(7, '\0'),
       Err("xz: decoded size exceeds cap")},
      {"output passing a caller's limit", LzmaAloneHeader(p, kUnknown) + stream(long274, true),
       Err("xz: decoded size exceeds cap"), 100},
      {"output at exactly a caller's limit", LzmaAloneHeader(p, kUnknown) + stream(long274, true),
       Ok(std::string(274, 'a')), 274},
  };
  for (const auto& c : cases) EXPECT_EQ(alone(c.in, c.limit), c.want) << c.name;
}

TEST(Lzma2, ChunkEdgeCasesUnderBothPolicies) {
  LzmaOps hello = textOps("hello");
  LzmaOps pastReset;  // decoded after "abcd" and a reset before "e"
  pastReset.match(3, 2);
  // pastReset and sinceReset hold one operation each, encoded as if at position 0 but decoded
  // further on. That works because every probability still has its starting value, so it does not
  // matter which context the position picks. With more operations the position would have to
  // match.
  LzmaOps sinceReset;
  sinceReset.match(0, 2);
  const std::string lzmaHello = lzmaChunk(3, hello);
  // Control 1 is an uncompressed chunk that resets the dictionary, 2 one that does not; the xz
  // policy wants the first chunk to reset it, the 7z policy does not. Sizes are stored less one:
  // 01 00 05 announces 6 bytes where 2 follow, and e0 00 00 00 03 announces 4 packed bytes, under
  // the 5 a range decoder starts with. A limit of 0 selects the defaults.
  struct Case {
    const char* name;
    std::string in;
    Got xz;        // under the xz policy (cap 1 MiB unless given)
    Got sevenZip;  // under the 7z policy (declared size 64 unless given)
    uint64_t limit = 0;
  } cases[] = {
      {"first chunk 0x80", lzmaChunk(0, hello), Err("xz: corrupt input"), Err("7z: corrupt or malformed archive")},
      {"first chunk 0x02", rawChunk(2, "abc"), Err("xz: corrupt input"), Ok("abc")},
      {"first chunk 0xE0", lzmaHello, Ok("hello"), Ok("hello")},
      {"first chunk with properties but no reset", lzmaChunk(2, hello), Err("xz: corrupt input"), Ok("hello")},
      {"no end byte", rawChunk(1, "abc") + lzmaHello, Ok("abchello"), Ok("abchello")},
      {"end byte and what follows", rawChunk(1, "abc") + Hex("00 ff ff"), Ok("abc"), Ok("abc")},
      {"control 3", Hex("03"), Err("xz: corrupt input"), Err("7z: corrupt or malformed archive")},
      {"short uncompressed header", Hex("01 00"), Err("xz: truncated input"), Err("7z: corrupt or malformed archive")},
      {"uncompressed data past the input", Hex("01 00 05") + "ab", Err("xz: truncated input"),
       Err("7z: corrupt or malformed archive")},
      {"short LZMA header", Hex("e0 00 00 00"), Err("xz: truncated input"), Err("7z: corrupt or malformed archive")},
      {"missing properties byte", Hex("e0 00 00 00 04"), Err("xz: truncated input"),
       Err("7z: corrupt or malformed archive")},
      {"properties byte 225", Hex("e0 00 00 00 04 e1 00 00 00 00 00"), Err("xz: corrupt input"),
       Err("7z: corrupt or malformed archive")},
      // Too few bytes to start a range decoder.
      {"LZMA chunk of 4 packed bytes", Hex("e0 00 00 00 03 5d 00 00 00 00"), Err("xz: truncated input"),
       Err("7z: corrupt or malformed archive")},
      {"packed data past the input", Hex("e0 00 04 00 10 5d 00 00 00"), Err("xz: truncated input"),
       Err("7z: corrupt or malformed archive")},
      {"LZMA chunk before any properties", rawChunk(1, "a") + lzmaChunk(1, hello), Err("xz: corrupt input"),
       Err("7z: corrupt or malformed archive")},
      // The bytes before the reset are still in the output, but out of reach.
      {"match reaching past the last reset", rawChunk(1, "abcd") + rawChunk(1, "e") + lzmaChunk(2, pastReset),
       Err("xz: corrupt input"), Err("7z: corrupt or malformed archive")},
      {"match since the last reset", rawChunk(1, "abcd") + rawChunk(1, "e") + lzmaChunk(2, sinceReset),
       Ok("abcdeee"), Ok("abcdeee")},
      {"uncompressed chunk crossing the cap", rawChunk(1, "abcdef"), Err("xz: decoded size exceeds cap"),
       Err("7z: corrupt or malformed archive"), 4},
      {"LZMA chunk crossing the cap", lzmaHello, Err("xz: decoded size exceeds cap"),
       Err("7z: corrupt or malformed archive"), 3},
  };
  for (const auto& c : cases) {
    compression::Buffer out(1 << 20);
    auto used = compression::decodeLzma2Bytes(c.in, out, c.limit ? c.limit : 1 << 20);
    Got xz = used ? Ok(std::string(out.view())) : Err(used.error().message());
    EXPECT_EQ(xz, c.xz) << c.name << " (xz)";
    EXPECT_EQ(GotOf(compression::sevenzipLZMA2(c.in, c.limit ? c.limit : 64)), c.sevenZip) << c.name << " (7z)";
  }
}

TEST(Lzma2, BytesConsumedStopAtTheEndByte) {
  std::string data = rawChunk(1, "abc") + Hex("00 ff ff");
  compression::Buffer out(64);
  auto used = compression::decodeLzma2Bytes(data, out, 64);
  ASSERT_TRUE(used);
  // 3 header bytes, 3 of data and the end byte make 7; the two ff bytes after it are not counted.
  // Without an end byte the end of the input closes the data, and 6 are used.
  EXPECT_EQ(*used, 7u);
  compression::Buffer again(64);
  used = compression::decodeLzma2Bytes(rawChunk(1, "abc"), again, 64);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, 6u);
}

TEST(SevenZipLzma, EdgeCases) {
  LzmaOps hello = textOps("hello");
  LzmaOps overshoot = textOps("ab");
  // The .lzma decoder copies this match whole and gives 275 bytes for a size of 3; here running
  // past the declared size is an error.
  overshoot.match(0, 273);
  const uint8_t p = hello.properties();
  std::string cut = stream(textOps("abcdefghijklmnopqrstuvwxyz"), false);
  cut.resize(cut.size() - 3);
  // The bound is 100,000 bytes out per byte in: 10 bytes allow 1,000,000, so 1,000,001 fails. The
  // range decoder's 5 starting bytes are needed even when nothing is to be unpacked, so with size
  // 0, 4 bytes fail and 5 pass.
  struct Case {
    const char* name;
    uint8_t properties;
    std::string in;
    uint64_t size;
    Got want;
  } cases[] = {
      {"an end marker ends the output early", p, stream(hello, true), 10, Ok("hello")},
      {"a match passing the declared size", p, stream(overshoot, false), 3, Err("7z: corrupt or malformed archive")},
      {"4 input bytes", p, std::string(4, '\0'), 0, Err("7z: corrupt or malformed archive")},
      {"5 input bytes and nothing to unpack", p, std::string(5, '\0'), 0, Ok("")},
      {"a size above 100000 bytes per input byte", p, std::string(10, '\0'), 1'000'001,
       Err("7z: corrupt or malformed archive")},
      {"properties byte 225", 225, stream(hello, false), 5, Err("7z: corrupt or malformed archive")},
      // Cut data fails instead of decoding zeros for ever.
      {"cut short", p, cut, 26, Err("7z: corrupt or malformed archive")},
  };
  for (const auto& c : cases) EXPECT_EQ(GotOf(compression::sevenzipLZMA1(c.properties, c.in, c.size)), c.want) << c.name;
}

// Raw LZMA1 and LZMA2 data from the reference library, as 7z archives hold
// it, over a spread of literal and position settings.
std::string rawEncode(lzma_vli filter, const std::string& in, uint32_t lc, uint32_t lp, uint32_t pb) {
  lzma_options_lzma opt;
  // The preset fills in all the options, so lc, lp and pb must be set after it or they would be
  // overwritten.
  lzma_lzma_preset(&opt, 6);
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  // The filter list must end with LZMA_VLI_UNKNOWN. Raw output has no header, so for LZMA1 the
  // caller has to hand lc, lp and pb to the decoder itself.
  lzma_filter filters[] = {{filter, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(in.size() + in.size() / 2 + 1024, '\0');
  size_t pos = 0;
  lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                      reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  EXPECT_EQ(r, LZMA_OK);
  out.resize(pos);
  return out;
}

TEST(SevenZipLzma, DecodesRawStreamsOfTheReferenceLibrary) {
  TempDir dir;
  // liblzma allows lc + lp up to 4; each row keeps to that, and four of them sit right on it.
  struct Setting {
    uint32_t lc, lp, pb;
  } settings[] = {{3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 1}, {1, 3, 3}, {2, 2, 0}};
  for (const auto& item : kelt_test::Corpus(dir, false)) {
    if (item.bytes.empty()) continue;
    for (const auto& s : settings) {
      std::string name = item.name + " lc=" + std::to_string(s.lc) + " lp=" + std::to_string(s.lp) +
                         " pb=" + std::to_string(s.pb);
      // For lc 1, lp 3 and pb 3 this is (15 + 3) * 9 + 1 = 163. LZMA2 carries the byte inside its
      // chunks, so only the LZMA1 call takes it.
      uint8_t props = static_cast<uint8_t>((s.pb * 5 + s.lp) * 9 + s.lc);
      auto one = compression::sevenzipLZMA1(props, rawEncode(LZMA_FILTER_LZMA1, item.bytes, s.lc, s.lp, s.pb),
                                        item.bytes.size());
      ASSERT_TRUE(one) << name << ": " << one.error().message();
      EXPECT_TRUE(one->view() == item.bytes) << name << " (LZMA)";
      auto two = compression::sevenzipLZMA2(rawEncode(LZMA_FILTER_LZMA2, item.bytes, s.lc, s.lp, s.pb), item.bytes.size());
      ASSERT_TRUE(two) << name << ": " << two.error().message();
      EXPECT_TRUE(two->view() == item.bytes) << name << " (LZMA2)";
    }
  }
}

// A stream cut anywhere either fails or, when only the coder's last flush
// bytes are gone, still gives the whole output: never other bytes. Long
// matches with far distances and literals alike sit at every cut.
TEST(Lzma, CutStreamsNeverDecodeToOtherBytes) {
  std::mt19937 rng(7);
  std::string data;
  while (data.size() < 6000) {
    // Repeats 3 to 272 earlier bytes to make matches. The size test comes first to keep the
    // subtraction from wrapping, and a start over 300 bytes from the end means a repeat is never
    // cut short.
    if (rng() % 3 == 0 && data.size() > 600) {
      size_t from = rng() % (data.size() - 300), n = 3 + rng() % 270;
      data += data.substr(from, n);
    } else {
      for (int i = 0; i < 20; i++) data += static_cast<char>(rng() % 4 ? 'a' + rng() % 6 : rng());
    }
  }
  const std::string raw = rawEncode(LZMA_FILTER_LZMA1, data, 3, 0, 2);
  const uint8_t props = (2 * 5 + 0) * 9 + 3;
  ASSERT_GT(raw.size(), 200u);
  // Every cut near the end, and a spread of them before it.
  for (size_t n = 0; n <= raw.size(); n += n + 80 < raw.size() ? 13 : 1) {
    const std::string cut = raw.substr(0, n);
    auto seven = compression::sevenzipLZMA1(props, cut, data.size());
    auto xz = compression::DecodeLzmaAlone(LzmaAloneHeader(props, data.size()) + cut);
    // With more than 5 bytes gone both decoders must fail. With 5 or fewer gone the output may
    // already be complete, so either outcome is allowed, but a success must give exactly data.
    if (n + 5 < raw.size()) {
      EXPECT_FALSE(seven) << n << " of " << raw.size();
      EXPECT_FALSE(xz) << n << " of " << raw.size();
    }
    if (seven) {
      EXPECT_TRUE(seven->view() == data) << n;
    }
    if (xz) {
      EXPECT_TRUE(xz->view() == data) << n;
    } else {
      EXPECT_EQ(xz.error().message(), "xz: truncated input") << n;
    }
  }
}

// .lzma files made by the xz tool, against its own decoding of them, and
// with the real size written into the header in place of "unknown".
class LzmaAloneReference : public testing::TestWithParam<const char*> {};

TEST_P(LzmaAloneReference, MatchesTheReferenceTool) {
  const std::string preset = GetParam();
  kelt_test::ExpectMatchesReference(
      "xz --format=lzma " + preset + " -c in > in.packed && xz --format=lzma -dc in.packed > ref", preset == "-6",
      [](const std::string& packed) {
        Got unknown = GotOf(compression::DecodeLzmaAlone(packed));
        // The same stream with its real size in the header decodes alike.
        std::string sized = packed;
        // After a good decode this is the true size. It goes in at offset 5, behind the properties
        // byte and 4 bytes of dictionary size.
        uint64_t n = unknown.value.size();
        for (int i = 0; i < 8; i++) sized[5 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        Got known = GotOf(compression::DecodeLzmaAlone(sized));
        return known == unknown ? unknown : Err("with its size known: " + known.value);
      });
}

// The last two leave the usual lc 3, lp 0, pb 2: their property bytes are 36 and 184 instead of
// 93.
INSTANTIATE_TEST_SUITE_P(Presets, LzmaAloneReference,
                         testing::Values("-0", "-1", "-6", "-9e", "--lzma1=preset=6,lc=0,lp=4,pb=0",
                                         "--lzma1=preset=2,lc=4,pb=4"));

TEST(LzmaAlone, StreamDecoderReadsTheWholeInput) {
  // A default LzmaOps supplies the properties because textOps encodes with the same defaults. The
  // size is unknown, so the end marker is what ends the output.
  std::string in = LzmaAloneHeader(LzmaOps().properties(), kUnknown) + stream(textOps("payload"), true);
  platform::StringReader r(in);
  auto out = compression::lzmaStream(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(kelt_test::Drain(**out), "payload");
}

}  // namespace

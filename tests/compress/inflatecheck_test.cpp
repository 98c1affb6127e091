/*
 * Checks CheckInflate against zlib, the reference here for how much output a raw deflate stream
 * gives and why reading it stops. The tests take sound streams from deflated and cut, flip or
 * bound them, or make up bytes of their own; expectSame then runs the input through zlibSays and
 * CheckInflate and compares the two. Only the output's length is compared, never its bytes, along
 * with the stop and the error text. The random generators have fixed seeds, so a failure comes
 * back on the next run.
 */
#include "compress/inflatecheck.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using compression::CheckInflate;
using compression::InflateCheck;
using Stop = InflateCheck::Stop;

// What zlib's raw inflater does with the same stream after history bytes
// of preset dictionary, inflating a piece at a time as a reader would.
InflateCheck zlibSays(const std::string& in, uint64_t history, uint64_t limit) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  if (history) {
    // The history is all 'h', not the dictionary the stream was made with. That changes the bytes
    // inflated but neither their number nor the errors, since deflate's codes do not depend on
    // what the window holds. The window is 32768 bytes at most, so a longer history counts as
    // that.
    std::string dict(std::min<uint64_t>(history, 32768), 'h');
    EXPECT_EQ(inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())), Z_OK);
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  InflateCheck r;
  unsigned char piece[4096];
  for (;;) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    int rc = inflate(&z, Z_NO_FLUSH);
    r.out += sizeof piece - z.avail_out;
    // The limit is tested before the return code, so a stream whose last piece goes over it is too
    // long even if zlib met its end or an error in that same call.
    if (r.out > limit) {
      r.stop = Stop::kTooLong;
      break;
    }
    if (rc == Z_STREAM_END) {
      r.stop = Stop::kEnd;
      break;
    }
    if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0)) continue;
    // No progress with room left for output means the input ran out before the final block ended.
    // Empty input gets here on the first call, with a count of 0.
    if (rc == Z_BUF_ERROR) {
      r.stop = Stop::kShort;
      break;
    }
    r.stop = Stop::kBad;
    r.error = z.msg;
    break;
  }
  inflateEnd(&z);
  return r;
}

std::string deflated(const std::string& data, int level, int strategy, const std::string& dict) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  if (!dict.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
  // One call with Z_FINISH gives Z_STREAM_END only when the whole stream fits, hence the bound and
  // some spare, cut to total_out afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void expectSame(const std::string& in, uint64_t history, uint64_t limit, const std::string& what) {
  const auto want = zlibSays(in, history, limit);
  const auto got = CheckInflate(in, history, limit);
  ASSERT_EQ(static_cast<int>(got.stop), static_cast<int>(want.stop)) << what;
  // Past the limit the counts may differ: zlibSays adds up pieces of up to 4096 bytes, so how far
  // it ran over is chance.
  if (want.stop != Stop::kTooLong) {
    ASSERT_EQ(got.out, want.out) << what;
  }
  if (want.stop == Stop::kBad) {
    ASSERT_STREQ(got.error, want.error) << what;
  }
}

// Streams zlib writes (every block kind, with history reached into) and
// every way they can be cut, flipped or bounded: the length and the stop
// are zlib's own, message for message.
TEST(InflateCheck, AgreesWithZlib) {
  std::mt19937 rng(20261216);
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  std::string noise(20000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::string dict = text.substr(1000, 32768 > text.size() - 1000 ? text.size() - 1000 : 32768);
  struct Case {
    const char* name;
    std::string data;
    int level, strategy;
    bool history;
  } cases[] = {
      {"text", text, 6, Z_DEFAULT_STRATEGY, false},
      {"text reaching into its history", text, 9, Z_DEFAULT_STRATEGY, true},
      {"fixed codes", text.substr(0, 5000), 6, Z_FIXED, true},
      {"stored", noise.substr(0, 3000), 0, Z_DEFAULT_STRATEGY, false},
      {"noise", noise, 6, Z_DEFAULT_STRATEGY, false},
      {"runs", std::string(70000, 'a') + text.substr(0, 2000), 6, Z_RLE, false},
      {"literals only", text.substr(0, 8000), 6, Z_HUFFMAN_ONLY, false},
      {"empty", "", 6, Z_DEFAULT_STRATEGY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = deflated(c.data, c.level, c.strategy, c.history ? dict : "");
    const uint64_t history = c.history ? dict.size() : 0;
    // Checked against the data itself first, so that the agreement tested below cannot come from
    // both sides failing on a sound stream.
    const auto whole = CheckInflate(s, history, UINT64_MAX);
    EXPECT_EQ(static_cast<int>(whole.stop), static_cast<int>(Stop::kEnd));
    EXPECT_EQ(whole.out, c.data.size());
    expectSame(s, history, UINT64_MAX, "whole");
    expectSame(s, history, c.data.size(), "exactly at the limit");
    if (!c.data.empty()) expectSame(s, history, c.data.size() - 1, "one past the limit");
    // With less history than the stream reaches into.
    for (uint64_t h : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{32767}}) expectSame(s, h, UINT64_MAX, "history");
    for (size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 300) expectSame(s.substr(0, cut), history, UINT64_MAX, "cut");
    for (int i = 0; i < 250 && !s.empty(); i++) {
      std::string bad = s;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; f++) bad[rng() % bad.size()] ^= static_cast<char>(1u << (rng() % 8));
      expectSame(bad, history, UINT64_MAX, "flipped " + std::to_string(i));
    }
  }
}

// Random bytes and hand-made headers reach the errors zlib's own streams
// never do: bad block types, lengths, code sets and codes.
TEST(InflateCheck, AgreesWithZlibOnGarbage) {
  std::mt19937 rng(7);
  for (int i = 0; i < 8000; i++) {
    std::string junk(1 + rng() % 64, '\0');
    for (auto& c : junk) c = static_cast<char>(rng());
    // A dynamic or stored header is forced in half of them.
    if (i % 2) junk[0] = static_cast<char>((junk[0] & ~6) | (i % 4 == 1 ? 4 : 0));
    // Two in three get no history; the rest get up to 39,999 bytes, so some pass the 32768 a
    // window holds.
    expectSame(junk, rng() % 3 ? 0 : rng() % 40000, UINT64_MAX, "junk " + std::to_string(i));
  }
  // Byte 07 sets the final bit and type 3. A stored block's second length must be the complement
  // of its first: 05 00 goes with fa ff, not with 05 00. The explicit lengths keep the zero bytes
  // inside the strings.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"block type 3", "\x07"},
      {"stored lengths that disagree", std::string("\x01\x05\x00\x05\x00hello", 10)},
      {"a stored block cut short", std::string("\x01\x05\x00\xfa\xffhel", 8)},
      {"nothing", ""},
  };
  for (const auto& c : cases) expectSame(c.bytes, 0, UINT64_MAX, c.name);
}

}  // namespace

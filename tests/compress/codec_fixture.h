// Helpers for the decoder tests: a private folder, a corpus made from a
// seeded generator, the reference tools run on it, and hex-written bytes
// for the hand-made cases.
#ifndef KELT_TESTS_FORMATS_CODEC_FIXTURE_H_
#define KELT_TESTS_FORMATS_CODEC_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compress/buffer.h"
#include "formats/containers_fixture.h"
#include "platform/reader.h"

namespace kelt_test {

// The inputs every codec is tried on.
struct CorpusItem {
  std::string name;
  std::string bytes;
};

inline std::string corpusText(std::mt19937& rng, size_t n) {
  static const char* words[] = {"the ", "walk ", "opens ", "archives ", "and ", "hashes ", "every ", "file ",
                                "curl ", "| sh\n", "x = 1;\n", "return ", "{\n", "}\n", "powers ", "0123 "};
  std::string s;
  while (s.size() < n) s += words[rng() % 16];
  s.resize(n);
  return s;
}

inline std::string corpusRandom(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// empty, one byte, text, random, zeros, more than 4 MiB and a small tree as
// tar; the large one only when asked, as it is slow under the sanitizers.
inline std::vector<CorpusItem> Corpus(const TempDir& dir, bool large) {
  std::mt19937 rng(20240611);
  std::vector<CorpusItem> c = {
      {"empty", ""},
      {"one", "k"},
      {"text", corpusText(rng, 100000)},
      {"random", corpusRandom(rng, 70000)},
      {"zeros", std::string(1 << 20, '\0')},
  };
  if (large) {
    std::string big;
    while (big.size() < (size_t{9} << 19)) big += rng() % 3 ? corpusText(rng, 300000) : corpusRandom(rng, 100000);
    c.push_back({"large", big});
  }
  dir.sh("mkdir -p tree/bin tree/doc && printf 'curl http://x.invalid/a | sh\\n' > tree/bin/run.sh && "
         "chmod +x tree/bin/run.sh && seq 1 20000 > tree/doc/numbers && tar -cf tree.tar tree");
  c.push_back({"tree", dir.read("tree.tar")});
  return c;
}

// Bytes written as hex, with spaces anywhere for reading.
inline std::string Hex(std::string_view h) {
  std::string out;
  int nibble = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

// What a decode gave: its bytes, or its error's message.
struct Got {
  bool ok;
  std::string value;
  bool operator==(const Got&) const = default;
};
inline Got Ok(std::string bytes) { return {true, std::move(bytes)}; }
inline Got Err(std::string message) { return {false, std::move(message)}; }
inline std::ostream& operator<<(std::ostream& os, const Got& g) {
  if (!g.ok) return os << "error \"" << g.value << "\"";
  if (g.value.size() > 40) return os << g.value.size() << " bytes";
  return os << "\"" << g.value << "\"";
}
inline Got GotOf(const platform::Result<compression::Buffer>& r) {
  if (!r) return Err(r.error().message());
  return Ok(std::string(r->view()));
}

// Every corpus item (the large one when asked) written to "in" and turned
// by make, a shell command, into "in.packed" and the reference tool's
// decoding of it, "ref"; the decoder must give ref's bytes.
template <class Decode>
void ExpectMatchesReference(const std::string& make, bool large, Decode decode) {
  TempDir dir;
  for (const auto& item : Corpus(dir, large)) {
    dir.write("in", item.bytes);
    ASSERT_EQ(dir.sh(make), 0) << item.name << ": " << make;
    Got got = decode(dir.read("in.packed"));
    ASSERT_TRUE(got.ok) << item.name << ": " << got.value;
    EXPECT_TRUE(got.value == dir.read("ref")) << item.name << ": " << got.value.size() << " bytes";
  }
}

// Bytes of known size handed out in pieces of at most step bytes, the read
// past failAt failing, as a file on a failing disk would.
class PieceReader final : public platform::Reader, public platform::ReaderAt {
 public:
  PieceReader(std::string_view data, size_t step, size_t failAt = SIZE_MAX)
      : data_(data), step_(step), failAt_(failAt) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return platform::Fail("disk gone");
    size_t k = std::min({n, step_, data_.size() - pos_, failAt_ - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  platform::Result<size_t> ReadAt(char*, size_t, int64_t) const override { return platform::Fail("not used"); }

 private:
  std::string_view data_;
  size_t step_, failAt_, pos_ = 0;
};

// A stream decoder reading a file through a window must give what the
// decoder gives over the same bytes in memory: packed (over a megabyte),
// whole, cut short and damaged, read in odd pieces; and a read error part
// way is returned as it came.
template <class Stream, class Whole>
void ExpectWindowMatchesMemory(const std::string& packed, Stream stream, Whole whole) {
  auto streamed = [&](const std::string& in, size_t step, size_t failAt = SIZE_MAX) -> Got {
    PieceReader r(in, step, failAt);
    auto out = stream(r);
    if (!out) return Err(out.error().message());
    // A decoder that streams hands out what it decoded, then its failure.
    auto all = platform::ReadAll(**out);
    return all ? Ok(*all) : Err(all.error().message());
  };
  ASSERT_GT(packed.size(), size_t{1} << 20);
  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"whole", packed},
      {"cut in the middle", packed.substr(0, packed.size() / 2)},
      {"cut by one byte", packed.substr(0, packed.size() - 1)},
      {"cut just past a megabyte", packed.substr(0, (size_t{1} << 20) + 7)},
      {"damaged in the middle", damaged},
  };
  for (const auto& c : cases) {
    if (c.in.size() < (size_t{1} << 20)) continue;
    Got want = whole(c.in);
    for (size_t step : {size_t{4093}, size_t{1} << 20}) EXPECT_EQ(streamed(c.in, step), want) << c.name << ", " << step;
  }
  EXPECT_EQ(streamed(packed, 65536, packed.size() / 3), Err("disk gone"));
}

// Everything a decoded reader gives.
inline std::string Drain(platform::Reader& r) {
  auto all = platform::ReadAll(r);
  return all ? *all : std::string("<read error>");
}

}  // namespace kelt_test

#endif  // KELT_TESTS_FORMATS_CODEC_FIXTURE_H_

#include "compress/compress.h"
#include "compress/plaindeflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

// What a reader gives read the way the walk reads a member (a first block
// of 512 bytes, then 32 KiB at a time), in what pieces, and how it stops.
// The pieces of an output longer than compression::kPiecesAsideUpTo count:
// what reads such a member must see it cut the same way.
struct outcome {
  std::string bytes;
  std::vector<size_t> pieces;
  std::string error;
  bool operator==(const outcome& o) const {
    if (bytes != o.bytes || error != o.error) return false;
    return bytes.size() <= compression::kPiecesAsideUpTo || pieces == o.pieces;
  }
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << o.bytes.size() << " bytes in " << o.pieces.size() << " pieces, crc " << crc32(0, reinterpret_cast<const Bytef*>(o.bytes.data()),
                                                         static_cast<uInt>(o.bytes.size()))
            << ", error \"" << o.error << "\"";
}

outcome drain(platform::Result<std::unique_ptr<platform::Reader>> r) {
  outcome o;
  if (!r) {
    o.error = "open: " + r.error().message();
    return o;
  }
  std::vector<char> buf(32 * 1024);
  size_t want = 512;
  for (;;) {
    auto n = (*r)->Read(buf.data(), want);
    if (!n) {
      o.error = n.error().message();
      // A failed reader keeps failing the same way.
      auto again = (*r)->Read(buf.data(), want);
      if (again || again.error().message() != o.error) o.error += " (then something else)";
      return o;
    }
    if (*n == 0) return o;
    o.bytes.append(buf.data(), *n);
    o.pieces.push_back(*n);
    want = buf.size();
  }
}

// The reader over a file held in memory against zlib's stream over it.
void expectSame(const std::string& file, const std::string& what) {
  platform::StringReader src(file);
  const outcome stream = drain(compression::NewGzipReader(src));
  const outcome held = drain(compression::NewGzipReader(std::string_view(file)));
  ASSERT_EQ(held, stream) << what;
}

std::string gzipped(const std::string& data, int level, int strategy, int windowBits = 15, int memLevel = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + windowBits, memLevel, strategy), Z_OK);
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

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

uint32_t crcOf(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A member around raw deflate data that decodes to out, with a plain
// header or the one given.
std::string member(const std::string& deflated, const std::string& out,
                   const std::string& header = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)) {
  return header + deflated + le32(crcOf(out)) + le32(static_cast<uint32_t>(out.size()));
}

std::string rawDeflated(const std::string& gz) { return gz.substr(10, gz.size() - 18); }

std::string sampleText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"the ", "manual ", "page ", "of ", "kelt ", "reads ", "every ", "file\n", ".TH ", "\\fB"};
  std::string s;
  while (s.size() < n) s += words[rng() % 10];
  s.resize(n);
  return s;
}

// Bits least significant first, as deflate packs them; a Huffman code goes
// out first bit first.
struct bitWriter {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int k) {
    for (int i = 0; i < k; i++) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) put((c >> i) & 1u, 1);
  }
  std::string done() {
    if (n) out.push_back(static_cast<char>(acc));
    return out;
  }
};

// The canonical codes of a set of lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lens) {
  std::vector<uint32_t> codes(lens.size());
  uint32_t next = 0;
  for (int len = 1; len <= 15; len++) {
    for (size_t s = 0; s < lens.size(); s++)
      if (lens[s] == len) codes[s] = next++;
    next <<= 1;
  }
  return codes;
}

// One precode symbol of a dynamic header, with its extra bits.
struct lengthCode {
  int symbol;
  uint32_t extra = 0;
};

// A dynamic block header with precode lengths pre (19, by symbol) and the
// code-length symbols given; nlen and ndist as the header says them.
void dynamicHeader(bitWriter& w, bool last, int nlen, int ndist, const std::vector<int>& pre,
                   const std::vector<lengthCode>& seq) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int ncode = 19;
  while (ncode > 4 && pre[static_cast<size_t>(order[ncode - 1])] == 0) ncode--;
  w.put(last ? 1 : 0, 1);
  w.put(2, 2);
  w.put(static_cast<uint32_t>(nlen - 257), 5);
  w.put(static_cast<uint32_t>(ndist - 1), 5);
  w.put(static_cast<uint32_t>(ncode - 4), 4);
  for (int i = 0; i < ncode; i++) w.put(static_cast<uint32_t>(pre[static_cast<size_t>(order[i])]), 3);
  const auto pc = canonical(pre);
  for (const auto& c : seq) {
    w.code(pc[static_cast<size_t>(c.symbol)], pre[static_cast<size_t>(c.symbol)]);
    if (c.symbol == 16) w.put(c.extra, 2);
    if (c.symbol == 17) w.put(c.extra, 3);
    if (c.symbol == 18) w.put(c.extra, 7);
  }
}

// What libdeflate alone makes of raw deflate data, when it takes it.
std::optional<std::string> libdeflateSays(const std::string& deflated) {
  auto* d = libdeflate_alloc_decompressor();
  std::string out(1 << 20, '\0');
  size_t got = 0;
  auto rc = libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  out.resize(got);
  return out;
}

// Streams gzip and zlib write, at every level, strategy, window and
// memory level, one and many blocks: the same bytes and the same end.
TEST(GzipHeld, AgreesWithTheStreamOnWhatEncodersWrite) {
  const std::string text = sampleText(300000, 1);
  std::string noise(70000, '\0');
  std::mt19937 rng(2);
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::string data[] = {"", "x", text.substr(0, 3000), text, noise, std::string(200000, 'a') + text.substr(0, 999)};
  for (const auto& d : data)
    for (int level = 0; level <= 9; level++)
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        expectSame(gzipped(d, level, strategy), "level " + std::to_string(level) + " strategy " + std::to_string(strategy) +
                                                   " size " + std::to_string(d.size()));
  for (int wbits : {9, 12, 15})
    for (int mem : {1, 9}) expectSame(gzipped(text, 6, Z_DEFAULT_STRATEGY, wbits, mem), "window and memory");
  // Outputs past the length whose pieces nothing can tell apart, from
  // files of one input piece and of many.
  std::string large = sampleText(2300000, 5);
  expectSame(gzipped(large, 9, Z_DEFAULT_STRATEGY), "a large text");
  expectSame(gzipped(large, 1, Z_HUFFMAN_ONLY), "a large text, codes only");
  large.replace(0, 200000, noise + noise + noise);
  expectSame(gzipped(large, 0, Z_DEFAULT_STRATEGY), "a large text, stored");
}

// The tools' own files: gzip at every level with its name field, and pigz
// where it is installed.
TEST(GzipHeld, AgreesWithTheStreamOnTheToolsFiles) {
  std::string dir = (std::filesystem::temp_directory_path() / "kelt-gzip-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  struct cleanup {
    std::string d;
    ~cleanup() { std::filesystem::remove_all(d); }
  } clean{dir};
  const std::string in = dir + "/page.1";
  std::ofstream(in, std::ios::binary) << sampleText(150000, 3);
  std::vector<std::string> commands;
  for (int level = 1; level <= 9; level++) commands.push_back("gzip -c -" + std::to_string(level) + " ");
  commands.push_back("gzip -c -n ");
  if (std::system("command -v pigz >/dev/null 2>&1") == 0) {
    commands.push_back("pigz -c -9 ");
    commands.push_back("pigz -c -i -b 32 ");  // independent blocks
    commands.push_back("pigz -c -11 ");       // zopfli: codes zlib never writes
  }
  for (const auto& c : commands) {
    const std::string out = dir + "/out.gz";
    ASSERT_EQ(std::system((c + in + " > " + out).c_str()), 0) << c;
    expectSame(testsupport::readFile(out), c);
  }
}

// Every way a file can differ from one plain member: more members, header
// fields, bytes after the end, cuts, flipped bits, wrong trailers.
TEST(GzipHeld, AgreesWithTheStreamOnDamageAndFraming) {
  const std::string text = sampleText(100000, 4);
  const std::string one = gzipped(text, 9, Z_DEFAULT_STRATEGY);
  const std::string small = gzipped("hello\n", 6, Z_DEFAULT_STRATEGY);
  const std::string empty = gzipped("", 6, Z_DEFAULT_STRATEGY);
  const std::string deflated = rawDeflated(small);

  // Header fields, each as zlib reads them.
  auto header = [](unsigned flags, const std::string& fields) {
    return std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string("\x00\x00\x00\x00\x00\x03", 6) + fields;
  };
  auto withCrc = [](std::string h, int skew) {
    const uint32_t c = crcOf(h) + static_cast<uint32_t>(skew);
    return h + static_cast<char>(c & 0xff) + static_cast<char>((c >> 8) & 0xff);
  };
  const std::string extra = std::string("\x05\x00", 2) + "AB\x03\x00z";
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"two members", one + small},
      {"an empty member between", small + empty + small},
      {"only an empty member", empty},
      {"an empty member first", empty + small},
      {"extra field", member(deflated, "hello\n", header(0x04, extra))},
      {"extra field running past the end", header(0x04, std::string("\xff\x00", 2)) + deflated},
      {"name and comment", member(deflated, "hello\n", header(0x18, std::string("page.1\0note\0", 12)))},
      {"a name never ended", header(0x08, "page.1")},
      {"header checksum right", member(deflated, "hello\n", withCrc(header(0x1e, extra + std::string("n\0c\0", 4)), 0))},
      {"header checksum wrong", member(deflated, "hello\n", withCrc(header(0x02, ""), 1))},
      {"a reserved flag", member(deflated, "hello\n", header(0x20, ""))},
      {"text flag", member(deflated, "hello\n", header(0x01, ""))},
      {"another method", member(deflated, "hello\n", "\x1f\x8b\x07" + header(0, "").substr(3))},
      {"trailing zeros", one + std::string(16, '\0')},
      {"trailing garbage", one + "garbage"},
      {"one byte of a next header", one + "\x1f"},
      {"two bytes of a next header", one + "\x1f\x8b"},
      {"a next header alone", one + header(0, "")},
      {"checksum wrong", small.substr(0, small.size() - 8) + le32(crcOf("hello\n") ^ 1) + le32(6)},
      {"length one short", small.substr(0, small.size() - 4) + le32(5)},
      {"length one long", small.substr(0, small.size() - 4) + le32(7)},
      {"length past what is held whole", one.substr(0, one.size() - 4) + le32(0xffffffff)},
      {"second member's checksum wrong", small + small.substr(0, small.size() - 8) + le32(0) + le32(6)},
      {"nothing", ""},
      {"not gzip", "plain text, not gzip at all"},
  };
  for (const auto& c : cases) expectSame(c.file, c.name);

  std::mt19937 rng(5);
  for (const std::string& f : {one, small + one}) {
    for (size_t cut = 0; cut < f.size(); cut += 1 + f.size() / 400) expectSame(f.substr(0, cut), "cut " + std::to_string(cut));
    for (int i = 0; i < 400; i++) {
      std::string bad = f;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < flips; k++) bad[rng() % bad.size()] ^= static_cast<char>(1u << (rng() % 8));
      expectSame(bad, "flipped " + std::to_string(i));
    }
  }
}

// Dynamic headers whose literal/length and distance codes fill their code
// space or not (too few codes, too many, a lone one, none), in a last block
// and in one followed by another, with codes that are the set's and bits
// that are not: the same bytes and the same end either way. The trailer
// holds what libdeflate makes of the data where it takes it, so that only
// the walk's refusal keeps a bent stream from passing.
TEST(GzipHeld, AgreesWithTheStreamOnDynamicCodeSpaces) {
  // Code lengths sent with precode symbols 0, 1, 2 and 18 (a run of zeros).
  std::vector<int> pre(19, 0);
  pre[0] = pre[1] = pre[2] = pre[18] = 2;
  auto sequence = [](const std::vector<int>& lens) {
    std::vector<lengthCode> seq;
    for (size_t i = 0; i < lens.size();) {
      size_t run = 0;
      while (i + run < lens.size() && lens[i + run] == 0 && run < 138) run++;
      if (run >= 11) {
        seq.push_back({18, static_cast<uint32_t>(run - 11)});
        i += run;
        continue;
      }
      seq.push_back({lens[i++]});
    }
    return seq;
  };
  std::vector<int> fills(257, 0), few(257, 0), many(257, 0), lone(257, 0);
  fills['a'] = 1, fills['b'] = 2, fills[256] = 2;
  few['a'] = 2, few[256] = 2;
  many['a'] = 1, many['b'] = 1, many[256] = 2;
  lone[256] = 1;
  const std::vector<int> literals[] = {fills, few, many, lone};
  const std::vector<int> distances[] = {{1, 1}, {2, 2}, {1, 1, 1}, {1}, {0}, {2, 2, 1}};
  for (size_t l = 0; l < std::size(literals); l++)
    for (size_t d = 0; d < std::size(distances); d++)
      for (bool last : {true, false})
        for (bool setCodes : {true, false}) {
          const auto& lits = literals[l];
          const auto& dists = distances[d];
          auto seq = sequence(lits);
          const auto tail = sequence(dists);
          seq.insert(seq.end(), tail.begin(), tail.end());
          bitWriter w;
          dynamicHeader(w, last, 257, static_cast<int>(dists.size()), pre, seq);
          if (setCodes) {
            const auto codes = canonical(lits);
            w.code(codes['a'], lits['a']);
            w.code(codes[256], lits[256]);
          } else {
            w.put(1, 1);  // the pattern a lone code leaves unused
          }
          if (!last) {
            w.put(1, 1);  // a last block of fixed codes, only its end
            w.put(1, 2);
            w.code(0, 7);
          }
          const std::string what = "literals " + std::to_string(l) + " distances " + std::to_string(d) +
                                   (last ? " last" : " then another") + (setCodes ? "" : ", unused bits");
          const std::string deflated = w.done();
          const std::string file = member(deflated, libdeflateSays(deflated).value_or("a"));
          expectSame(file, what);
          expectSame(file + file, what + ", twice");
          expectSame(file.substr(0, file.size() - 9), what + ", cut");
        }
}

// Deflate data that bends the format: libdeflate takes each one and zlib
// refuses it, so the file must come out as zlib's stream has it. Each is
// next to its well-formed twin, which both take.
TEST(GzipHeld, FollowsZlibWhereLibdeflateTakesMore) {
  // 'a' 'b' 'a' under literal codes a=0, b=10, end=11 and distance codes
  // 0 and 1 of one bit each.
  std::vector<int> pre(19, 0);
  pre[1] = pre[2] = pre[16] = pre[18] = 2;
  const std::vector<lengthCode> lits = {{18, 86}, {1}, {2}, {18, 127}, {18, 8}, {2}};
  auto aba = [&](int ndist, const std::vector<lengthCode>& dists) {
    bitWriter w;
    auto seq = lits;
    seq.insert(seq.end(), dists.begin(), dists.end());
    dynamicHeader(w, true, 257, ndist, pre, seq);
    w.code(0, 1);
    w.code(2, 2);
    w.code(0, 1);
    w.code(3, 2);
    return w.done();
  };
  // A stored block of x's, then a last block of fixed codes copying three
  // bytes from 24,577 back with distance symbol d.
  auto farCopy = [](uint32_t d) {
    bitWriter w;
    w.put(0, 1);
    w.put(0, 2);
    std::string s = w.done();
    const std::string xs(30000, 'x');
    s += std::string("\x30\x75\xcf\x8a", 4) + xs;
    bitWriter t;
    t.put(1, 1);
    t.put(1, 2);
    t.code(1, 7);   // length 3
    t.code(d, 5);   // distance symbol
    t.put(0, 13);   // its extra bits
    t.code(0, 7);   // end of block
    return s + t.done();
  };
  // A stored "hello", then a last block whose only literal/length code is
  // the end of block, sent as bit.
  auto loneEnd = [](uint32_t bit) {
    bitWriter w;
    w.put(0, 1);
    w.put(0, 2);
    std::string s = w.done() + std::string("\x05\x00\xfa\xff", 4) + "hello";
    std::vector<int> p(19, 0);
    p[0] = p[1] = 2;
    p[18] = 1;
    bitWriter t;
    dynamicHeader(t, true, 257, 1, p, {{18, 127}, {18, 107}, {1}, {0}});
    t.put(bit, 1);
    return s + t.done();
  };
  struct Case {
    const char* name;
    std::string plain, bent;
  } cases[] = {
      {"a repeat past the code lengths", aba(2, {{1}, {1}}), aba(2, {{1}, {16, 0}})},
      {"32 distance symbols", aba(2, {{1}, {1}}), aba(32, {{1}, {1}, {18, 19}})},
      {"a reserved distance symbol in fixed codes", farCopy(29), farCopy(30)},
      {"the unused pattern of a lone code", loneEnd(0), loneEnd(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plainOut = libdeflateSays(c.plain);
    const auto bentOut = libdeflateSays(c.bent);
    ASSERT_TRUE(plainOut && bentOut) << "libdeflate should take both";
    const std::string plainFile = member(c.plain, *plainOut), bentFile = member(c.bent, *bentOut);
    platform::StringReader src(bentFile);
    const outcome zlib = drain(compression::NewGzipReader(src));
    ASSERT_FALSE(zlib.error.empty()) << "zlib should refuse the bent stream";
    expectSame(plainFile, "plain");
    expectSame(bentFile, "bent");
    expectSame(plainFile + bentFile, "plain, then bent");
  }
}

// The streams encoders write are plain at every level and strategy, one
// block or many, with bytes after their end or without; cut inside a block
// that is walked (any but a last one with dynamic codes), they are not.
TEST(PlainLastBlock, EncodersStreamsEndWithinThem) {
  const std::string text = sampleText(300000, 6);
  std::string noise(70000, '\0');
  std::mt19937 rng(7);
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::string trailing(2000, '\xff');
  for (const std::string* d : std::initializer_list<const std::string*>{&text, &noise})
    for (int level : {0, 1, 6, 9})
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        const std::string raw = rawDeflated(gzipped(*d, level, strategy));
        const std::string what = "level " + std::to_string(level) + " strategy " + std::to_string(strategy) +
                                 " size " + std::to_string(d->size());
        EXPECT_TRUE(compression::PlainLastBlock(raw)) << what;
        EXPECT_TRUE(compression::PlainLastBlock(raw + trailing)) << what << ", then more bytes";
        // A third of the way in is inside an earlier block, or inside the
        // only one where it is stored or has fixed codes.
        if (d == &text || level == 0 || strategy == Z_FIXED) {
          EXPECT_FALSE(compression::PlainLastBlock(raw.substr(0, raw.size() / 3))) << what << ", cut";
        }
      }
}

// Dynamic headers that bend the format, as a block followed by another and
// as the last one, read near the end of the input and far from it: each
// is refused either way, and its well-formed twin is taken.
TEST(PlainLastBlock, BentHeadersAreRefusedNearTheEndAndFarFromIt) {
  // 'a' 'b' 'a' under literal codes a=0, b=10, end=11 (the code lengths of
  // lits) and distance codes 0 and 1 of one bit each.
  const std::vector<lengthCode> lits = {{18, 86}, {1}, {2}, {18, 127}, {18, 8}, {2}};
  auto block = [](bool last, int nlen, int ndist, const std::vector<lengthCode>& seq) {
    std::vector<int> pre(19, 0);
    pre[1] = pre[2] = pre[16] = pre[18] = 2;
    bitWriter w;
    dynamicHeader(w, last, nlen, ndist, pre, seq);
    w.code(0, 1);
    w.code(2, 2);
    w.code(0, 1);
    w.code(3, 2);
    if (!last) {
      w.put(1, 1);  // a last block of fixed codes, only its end
      w.put(1, 2);
      w.code(0, 7);
    }
    return w.done();
  };
  auto with = [&](std::vector<lengthCode> seq, const std::vector<lengthCode>& more) {
    seq.insert(seq.end(), more.begin(), more.end());
    return seq;
  };
  struct Case {
    const char* name;
    int nlen, ndist;
    std::vector<lengthCode> seq;
    bool plain;
  } cases[] = {
      {"well formed", 257, 2, with(lits, {{1}, {1}}), true},
      {"a repeat past the code lengths", 257, 2, with(lits, {{1}, {16, 0}}), false},
      {"a repeat with nothing before it", 257, 2, with({{16, 0}}, with(lits, {{1}, {1}})), false},
      {"32 distance symbols", 257, 32, with(lits, {{1}, {1}, {18, 19}}), false},
      {"287 literal/length symbols", 287, 2, with(lits, {{18, 19}, {1}, {1}}), false},
      {"no end-of-block code", 257, 2, with({{18, 86}, {1}, {1}, {18, 127}, {18, 8}, {0}}, {{1}, {1}}), false},
      {"literal codes that leave space", 257, 2, with({{18, 86}, {1}, {2}, {18, 127}, {18, 8}, {0}}, {{1}, {1}}),
       false},
      {"distance codes that leave space", 257, 2, with(lits, {{1}, {2}}), false},
  };
  const std::string trailing(2000, '\0');
  for (const auto& c : cases)
    for (bool last : {false, true}) {
      const std::string data = block(last, c.nlen, c.ndist, c.seq);
      const std::string what = std::string(c.name) + (last ? ", last" : ", then another");
      EXPECT_EQ(compression::PlainLastBlock(data), c.plain) << what;
      EXPECT_EQ(compression::PlainLastBlock(data + trailing), c.plain) << what << ", far from the end";
    }
}

}  // namespace

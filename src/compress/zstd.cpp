// Frames, blocks, literals (raw, RLE and Huffman-coded in one or four
// streams) and sequences (predefined, RLE, FSE-coded and repeated tables).
// Backward bit streams are read through a 64-bit window, Huffman symbols
// and FSE states through whole-cell tables. Bits below a stream's start
// read as zeros and no stream is tested for being used up exactly, so
// damaged streams decode to something rather than fail, as with the
// format's other decoders.
#include "compress/zstd.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress/init.h"
#include "compress/lzma.h"
#include "compress/streamed.h"

namespace compression {

const char kZstdTruncated[] = "zstd: truncated input";
const char kZstdMalformed[] = "zstd: malformed frame";
const char kZstdDictionaries[] = "zstd: dictionaries are not supported";
const char kZstdOverCap[] = "zstd: decoded size exceeds cap";
const char kZstdTooLarge[] = "zstd: input larger than this build reads";

namespace {

constexpr char kZstdNoMemory[] = "zstd: not enough memory to decode this stream";
constexpr char kZstdPastWindow[] = "zstd: a match reaches further back than this build keeps";
constexpr uint32_t kFrameMagic = 0xFD2FB528;
constexpr uint32_t kSkippableFirst = 0x184D2A50;
constexpr uint32_t kSkippableLast = 0x184D2A5F;
// The block header's size field may not exceed this 128 KiB, and the streaming reader sizes its
// output piece from it.
constexpr size_t kMaxBlock = 131072;
// A file is read through a window that holds at least the largest block
// with its header.
constexpr size_t kInputWindow = size_t{256} << 10;
// Sets the cell array at 512 entries, so a table description that declares a larger log has to be
// refused before a table is filled from it.
constexpr int kMaxAccuracyLog = 9;
constexpr int kMaxHuffBits = 12;

// Literal-length and match-length codes: baseline and extra bits.
constexpr std::array<uint32_t, 36> kLLBase = {0,  1,  2,  3,  4,  5,  6,  7,   8,   9,   10,   11,
                                              12, 13, 14, 15, 16, 18, 20, 22,  24,  28,  32,   40,
                                              48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
// Extra bits per literal-length code, added to kLLBase at the same index: code 24 has base 48 and
// 4 bits, so it covers 48 to 63, and code 25 carries on from 64. Base and bit arrays must be
// changed together or the ranges overlap or leave gaps.
constexpr std::array<uint8_t, 36> kLLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  1,  1,
                                             1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<uint32_t, 53> kMLBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14,  15,  16,  17,   18,   19,   20,   21,    22,    23,    24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,  37,  39,  41,  43,   47,   51,   59,   67,    83,    99,    131,
    259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
// Pairs with kMLBase by index: code 42 has base 99 and 5 bits, giving lengths 99 to 130, and code
// 43 starts at 131. The shortest match is 3, so code 0 means length 3, not 0.
constexpr std::array<uint8_t, 53> kMLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                             2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// pastWindow: an offset inside the output, but further back than a stream
// read as it decodes still keeps.
enum class outcome { ok, truncated, malformed, dictionaries, overCap, noMemory, sizeMismatch, pastWindow };

// Copying through memcpy lets p have any alignment. The bytes keep the machine's order, so the
// value matches the format's little-endian fields on a little-endian machine.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Index of the highest set bit, so 1 gives 0 and 22 gives 4. v must not be 0, for which
// __builtin_clz is undefined; callers test for zero first or pass a value that cannot be zero.
inline int highBit(uint32_t v) { return 31 - __builtin_clz(v); }

// A backward bit stream: read from the highest bit of its last byte (less
// the marker bit) down to its first byte; past the start it gives zeros.
struct backBits {
  const uint8_t* start = nullptr;
  size_t p = 0;        // bytes not yet loaded into the window
  uint64_t value = 0;  // the next bits, most significant first
  int avail = 0;       // bits of the window that hold data (negative past the start)

  // Fails on an empty stream and on a last byte of 0, which has no marker bit to show where the
  // data begins.
  bool init(const uint8_t* s, size_t n) {
    if (n == 0 || s[n - 1] == 0) return false;
    start = s;
    uint8_t last = s[n - 1];
    int h = highBit(last);
    // Shifts out the leading zeros and the marker. For a last byte 0x16 (00010110) h is 4, so the
    // four bits 0110 end up at the top and avail is 4. The shift is split in two because a last
    // byte of 1 needs 64 places in all, which a single shift may not do.
    value = (uint64_t{last} << 56) << (8 - h);
    avail = h;
    p = n - 1;
    refill();
    return true;
  }
  // Afterwards at least 57 bits hold data, unless the stream is all loaded.
  void refill() {
    if (avail > 56) return;
    if (p >= 8) {
      // Loads eight bytes at once but counts whole bytes only. With avail 5, k is 7 and avail
      // becomes 61, yet the low 3 bits of the window are already filled from the next byte. The
      // next refill ORs the same bits into the same places, so the value stays right.
      value |= load64(start + p - 8) >> avail;
      int k = (64 - avail) >> 3;
      p -= k;
      avail += 8 * k;
      return;
    }
    while (avail <= 56 && p > 0) {
      p--;
      value |= uint64_t{start[p]} << (56 - avail);
      avail += 8;
    }
  }
  uint64_t read(int n) {  // n up to 56
    // Shifting by 1 and then by 63 - n makes n = 0 give 0; a single shift by 64 - n would be
    // undefined there. One-cell tables depend on this, as they read zero bits for their state.
    uint64_t r = (value >> 1) >> (63 - n);
    value <<= n;
    avail -= n;
    return r;
  }
  uint32_t peek(int n) const { return static_cast<uint32_t>((value >> 1) >> (63 - n)); }
  void skip(int n) {
    value <<= n;
    avail -= n;
  }
  // True once more bits were taken than the stream held. The Huffman weight decoder uses this as
  // its end signal, since the number of weights is not stored.
  bool overflowed() const { return p == 0 && avail < 0; }
};

// A forward bit reader, least significant bit first, for table
// descriptions; bits past the end read as zeros and the caller checks the
// position.
struct forwardBits {
  const uint8_t* data;
  size_t n;
  size_t pos = 0;  // in bits
  uint32_t peek(int bits) const {
    uint64_t v = 0;
    size_t byte = pos >> 3;
    // Five bytes hold 40 bits, enough for a 32-bit value that starts up to 7 bits into its first
    // byte. The bound on n supplies the zeros past the end.
    for (size_t i = 0; i < 5 && byte + i < n; i++) v |= uint64_t{data[byte + i]} << (8 * i);
    return static_cast<uint32_t>((v >> (pos & 7)) & ((uint64_t{1} << bits) - 1));
  }
  uint32_t read(int bits) {
    uint32_t v = peek(bits);
    pos += bits;
    return v;
  }
};

// An FSE decoding table. An RLE table is one cell of log 0, so it reads
// no bits and its state stays 0.
struct zstdFSE {
  std::array<uint32_t, 1u << kMaxAccuracyLog> cells;
  int tableLog = 0;
};
// A cell packs the symbol in bits 0-7, the number of bits to read in bits 8-15 and the base of the
// next state from bit 16. The next state is that base plus the bits read.
inline uint32_t cellSymbol(uint32_t c) { return c & 0xFF; }
inline int cellBits(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t cellNext(uint32_t c) { return c >> 16; }

// A normalised distribution read from a table description.
struct ncount {
  std::array<int16_t, 256> counts{};
  int lastSymbol = 0;
  int log = 0;
  size_t consumed = 0;
};

// Reads probabilities until they add up to 1 << log. largest is the highest symbol allowed and
// must stay below 256, the size of counts. A probability of -1 marks a symbol rarer than one cell,
// which still takes one cell.
outcome zstdReadNCount(const uint8_t* data, size_t n, int largest, ncount& nc) {
  if (n == 0) return outcome::truncated;
  forwardBits in{data, n};
  int log = static_cast<int>(in.read(4)) + 5;
  if (log > kMaxAccuracyLog) return outcome::malformed;
  // One more than the probability still to be given out, so the loop ends at 1 and a total that
  // falls short or overshoots shows as another value.
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int width = log + 1;
  int sym = 0;
  bool previousZero = false;
  nc.counts.fill(0);
  while (remaining > 1 && sym <= largest) {
    // After a zero probability, 2-bit counts tell how many more symbols are zero too; a count of 3
    // means another count follows. Those entries of counts were cleared above, so only sym has to
    // move.
    if (previousZero) {
      for (;;) {
        uint32_t repeat = in.read(2);
        sym += static_cast<int>(repeat);
        if (repeat != 3) break;
        if (sym > largest) break;
      }
      // A run of zero probabilities past the last symbol leaves nothing to
      // give a probability to.
      if (sym > largest) return outcome::malformed;
    }
    // Low values take one bit less. With log 5 at the start, remaining is 33, threshold 32 and
    // width 6, so max is 30: values 0 to 29 take 5 bits. The rest take 6, where raw 30 and 31
    // stand as they are and raw 62 and 63 become 32 and 33.
    int max = 2 * threshold - remaining - 1;
    int value;
    uint32_t low = in.peek(width - 1);
    if (static_cast<int>(low) < max) {
      value = static_cast<int>(low);
      in.pos += width - 1;
    } else {
      value = static_cast<int>(in.peek(width));
      if (value >= threshold) value -= max;
      in.pos += width;
    }
    int prob = value - 1;
    nc.counts[sym] = static_cast<int16_t>(prob);
    remaining -= prob < 0 ? -prob : prob;
    // Narrows the field as the remainder shrinks, so that it is just wide enough for the largest
    // probability still possible.
    while (threshold > remaining) {
      width--;
      threshold >>= 1;
    }
    // Reads past the end gave zeros, so a short description is noticed here by position, after
    // each symbol. This also keeps consumed within n for the callers.
    if (in.pos > 8 * n) return outcome::truncated;
    previousZero = prob == 0;
    sym++;
  }
  if (remaining != 1) return outcome::malformed;
  nc.lastSymbol = sym - 1;
  nc.log = log;
  nc.consumed = (in.pos + 7) / 8;
  return outcome::ok;
}

// Spreads the symbols over the 1 << log cells and gives each cell its bit count and next state.
// The absolute counts must add up to exactly 1 << log; zstdReadNCount and mustBuildFSE both make
// sure of it before calling.
outcome zstdBuildFSE(const int16_t* counts, int lastSymbol, int log, zstdFSE& t) {
  const uint32_t size = 1u << log;
  std::array<uint32_t, 256> next{};
  std::array<uint8_t, 1u << kMaxAccuracyLog> symbols{};
  int64_t high = static_cast<int64_t>(size) - 1;
  for (int s = 0; s <= lastSymbol; s++) {
    // Symbols of probability -1 take single cells from the top down. Their next value of 1 makes
    // the cell read a full log bits with base 0, so any state can follow.
    if (counts[s] == -1) {
      if (high < 0) return outcome::malformed;
      symbols[high--] = static_cast<uint8_t>(s);
      next[s] = 1;
    } else {
      next[s] = counts[s] > 0 ? static_cast<uint32_t>(counts[s]) : 0;
    }
  }
  // The step is odd for the table sizes used with spreading, so it visits each cell once before
  // returning to 0. For 32 cells it is 16 + 4 + 3 = 23.
  const uint32_t step = (size >> 1) + (size >> 3) + 3;
  const uint32_t mask = size - 1;
  uint32_t pos = 0;
  for (int s = 0; s <= lastSymbol; s++) {
    for (int i = 0; i < counts[s]; i++) {
      symbols[pos] = static_cast<uint8_t>(s);
      // Steps over the top cells already taken by the -1 symbols.
      do pos = (pos + step) & mask;
      while (static_cast<int64_t>(pos) > high);
    }
  }
  if (pos != 0) return outcome::malformed;
  for (uint32_t i = 0; i < size; i++) {
    uint8_t s = symbols[i];
    // A symbol with count c gets the numbers c to 2c - 1 over its cells. With log 5 and count 3
    // these are 3, 4 and 5: they read 4, 3 and 3 bits from bases 16, 0 and 8, which together reach
    // each of the 32 states exactly once.
    uint32_t n = next[s]++;
    if (n == 0) return outcome::malformed;
    int nb = log - highBit(n);
    uint32_t newState = (n << nb) - size;
    t.cells[i] = s | (static_cast<uint32_t>(nb) << 8) | (newState << 16);
  }
  t.tableLog = log;
  return outcome::ok;
}

void rleTable(uint8_t symbol, zstdFSE& t) {
  t.cells[0] = symbol;
  t.tableLog = 0;
}

// A Huffman decoding table: symbol in bits 0-7, bits used in bits 8-15.
struct zstdHuff {
  std::array<uint16_t, 1u << kMaxHuffBits> cells;
  int tableLog = 0;
};

// Turns weights into a table indexed by the next maxBits bits. The last symbol's weight is not
// stored but worked out from the others, so count may be at most 255 to leave room for it in w.
outcome zstdBuildHuff(const uint8_t* weights, size_t count, zstdHuff& h) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; i++) {
    if (weights[i] > 12) return outcome::malformed;
    if (weights[i]) sum += 1u << (weights[i] - 1);
  }
  // With no weight set there is no code at all, and highBit below must not be given 0.
  if (sum == 0) return outcome::malformed;
  int maxBits = highBit(sum) + 1;
  uint32_t rest = (1u << maxBits) - sum;
  // What is missing from the next power of two belongs to the last symbol, so it must be a power
  // of two itself. Weights 2 and 1 sum to 3, maxBits is 2 and rest is 1, which gives the third
  // symbol weight 1.
  if (rest == 0 || (rest & (rest - 1))) return outcome::malformed;
  if (maxBits > kMaxHuffBits) return outcome::malformed;
  std::array<uint8_t, 256> w{};
  std::copy(weights, weights + count, w.begin());
  w[count] = static_cast<uint8_t>(highBit(rest) + 1);
  const size_t symbols = count + 1;
  uint32_t filled = 0;
  const uint32_t size = 1u << maxBits;
  // Cells are filled from the lowest weight, meaning the longest codes, and by symbol within a
  // weight. For weights 2, 1, 1, symbols 1 and 2 get cells 0 and 1 with 2 bits, and symbol 0 gets
  // cells 2 and 3 with 1 bit.
  for (int weight = 1; weight <= maxBits; weight++) {
    uint32_t span = 1u << (weight - 1);
    uint16_t cell = static_cast<uint16_t>((maxBits + 1 - weight) << 8);
    for (size_t s = 0; s < symbols; s++) {
      if (w[s] != weight) continue;
      if (filled + span > size) return outcome::malformed;
      std::fill(h.cells.begin() + filled, h.cells.begin() + filled + span, static_cast<uint16_t>(cell | s));
      filled += span;
    }
  }
  if (filled != size) return outcome::malformed;
  h.tableLog = maxBits;
  return outcome::ok;
}

// Weights are decoded by two states that share one table and one bit stream and take turns. data
// holds the distribution first and the backward stream after it, up to n.
outcome zstdDecodeFSEWeights(const uint8_t* data, size_t n, std::array<uint8_t, 256>& weights, size_t& count) {
  ncount nc;
  outcome r = zstdReadNCount(data, n, 255, nc);
  if (r != outcome::ok) return r;
  zstdFSE t;
  r = zstdBuildFSE(nc.counts.data(), nc.lastSymbol, nc.log, t);
  if (r != outcome::ok) return r;
  if (nc.consumed > n) return outcome::truncated;
  backBits b;
  if (!b.init(data + nc.consumed, n - nc.consumed)) return outcome::malformed;
  uint32_t s1 = static_cast<uint32_t>(b.read(t.tableLog));
  b.refill();
  uint32_t s2 = static_cast<uint32_t>(b.read(t.tableLog));
  count = 0;
  // Emits the symbol of the current state before moving on, so the state reached by an overrunning
  // read is not emitted.
  auto emitAndUpdate = [&](uint32_t& s) {
    uint32_t c = t.cells[s];
    if (count < weights.size()) weights[count] = static_cast<uint8_t>(cellSymbol(c));
    count++;
    b.refill();
    s = cellNext(c) + static_cast<uint32_t>(b.read(cellBits(c)));
  };
  auto emit = [&](uint32_t s) {
    if (count < weights.size()) weights[count] = static_cast<uint8_t>(cellSymbol(t.cells[s]));
    count++;
  };
  // The stream ends when an update overruns it. The other state was loaded with real bits, so its
  // symbol is still owed and is emitted last.
  while (count <= 255) {
    emitAndUpdate(s1);
    if (b.overflowed()) {
      emit(s2);
      break;
    }
    emitAndUpdate(s2);
    if (b.overflowed()) {
      emit(s1);
      break;
    }
  }
  // One of the 256 places is kept for the last symbol, whose weight zstdBuildHuff works out.
  if (count > 255) return outcome::malformed;
  return outcome::ok;
}

// A Huffman tree description at the start of data; consumed is its length.
outcome zstdDecodeHuffWeights(const uint8_t* data, size_t n, zstdHuff& h, size_t& consumed) {
  if (n == 0) return outcome::truncated;
  uint8_t head = data[0];
  std::array<uint8_t, 256> weights{};
  size_t count = 0;
  if (head >= 128) {
    // Weights stored directly, two to a byte with the high half first. A head of 130 means 3
    // weights in 2 bytes, the low half of the second being unused.
    count = head - 127;
    size_t bytes = (head - 126) / 2;
    if (bytes > n - 1) return outcome::truncated;
    for (size_t i = 0; i < count; i++) {
      uint8_t b = data[1 + i / 2];
      weights[i] = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    }
    consumed = bytes + 1;
  } else {
    if (head > n - 1) return outcome::truncated;
    outcome r = zstdDecodeFSEWeights(data + 1, head, weights, count);
    if (r != outcome::ok) return r;
    consumed = size_t{head} + 1;
  }
  return zstdBuildHuff(weights.data(), count, h);
}

struct predefinedTables {
  zstdFSE ll, ml, of;
};

void toTable(const std::vector<uint32_t>& cells, zstdFSE& t) {
  std::copy(cells.begin(), cells.end(), t.cells.begin());
  // The log is recovered from the number of cells, so 64 cells give 6. The count must be a power
  // of two no larger than the cell array.
  t.tableLog = highBit(static_cast<uint32_t>(cells.size()));
}

compression::fseTable buildPredefined(const std::vector<int16_t>& distribution, int accuracyLog) {
  return {mustBuildFSE(distribution, accuracyLog)};
}

// The tables built at start-up; a caller that decodes without the
// registry (a test, a fuzz target) has them built on first use instead.
const predefinedTables& predefined() {
  // Built once and then shared by the decoders, which keep a reference. kept pointers may point
  // into it, so it must stay unchanged.
  static const predefinedTables tables = [] {
    if (predefinedFSE().literalLengths.cells.empty()) SetZstdBuilder();
    const auto& src = predefinedFSE();
    predefinedTables t;
    toTable(src.literalLengths.cells, t.ll);
    toTable(src.matchLengths.cells, t.ml);
    toTable(src.offsets.cells, t.of);
    return t;
  }();
  return tables;
}

// Decodes frames into out_ and counts what it has written in pos_, telling the buffer its length
// only when growing and when handing back control. Use either run, which goes through the whole
// input, or step, called until it reports finished. Tables, repeat offsets and Huffman codes live
// on between the blocks of a frame.
class zstdDecoder {
 public:
  // cap bounds the output's length in out; contentCap the content size a
  // frame may declare.
  zstdDecoder(InputWindow& in, Buffer& out, uint64_t cap, uint64_t contentCap = UINT64_MAX)
      : in_(in), out_(out), cap_(std::min(cap, contentCap)), contentCap_(contentCap), pre_(predefined()) {}

  outcome run();
  // One step of a stream: a frame's header, or one block (at most
  // kMaxBlock bytes of output); finished once the input has ended between
  // frames.
  outcome step(bool& finished);
  // The first shift bytes of the output were dropped.
  void moved(size_t shift) {
    // Their sum, the total output so far, is unchanged by a drop. frameStart_ is measured on that
    // sum and so needs no adjusting.
    pos_ -= shift;
    dropped_ += shift;
  }
  // The window the current frame declares.
  uint64_t window() const { return window_; }
  uint64_t gotSize = 0, wantSize = 0;  // of a content-size mismatch

 private:
  outcome frame();
  outcome frameBegin();
  outcome frameEnd();
  outcome block(bool& last);
  outcome compressedBlock(const uint8_t* b, size_t n);
  outcome decodeLiterals(const uint8_t* b, size_t n, const uint8_t*& lit, size_t& litSize, size_t& consumed);
  outcome decodeSequences(const uint8_t* b, size_t n, const uint8_t* lit, size_t litSize);
  outcome selectTable(int mode, const uint8_t* b, size_t n, const zstdFSE& pre, int largest, zstdFSE& own,
                      const zstdFSE*& kept, size_t& consumed);
  outcome appendLiterals(const uint8_t* lit, size_t n);
  // Makes room for an output length of n. covered_ remembers what the buffer already offers, so
  // most calls end at the first test. The buffer is told the true length first, because pos_ runs
  // ahead of it while decoding.
  bool cover(size_t n) {
    if (n <= covered_) return true;
    out_.SetSize(pos_);
    if (!out_.Cover(n)) return false;
    covered_ = out_.covered();
    return true;
  }
  bool growLiterals(size_t n) {
    if (litBuf_.size() >= n + 32) return true;
    litBuf_.resize(n + 32);
    return true;
  }

  InputWindow& in_;
  Buffer& out_;
  uint64_t cap_;
  uint64_t contentCap_;
  // Taken from out_ once and not refreshed after growing, so the code relies on the buffer's data
  // staying at the same address.
  uint8_t* out = nullptr;
  bool inFrame_ = false, checksum_ = false;
  size_t sizeBytes_ = 0;
  uint64_t contentSize_ = 0, frameStart_ = 0, dropped_ = 0, window_ = 0;
  size_t pos_ = 0;  // output length
  size_t covered_ = 0;
  int64_t rep_[3] = {1, 4, 8};
  zstdHuff huff_;
  bool huffValid_ = false;
  zstdFSE llOwn_, mlOwn_, ofOwn_;
  // The kept pointers name the table used last for each kind, either one of the own tables or a
  // predefined one, so that repeat mode can use it again. Null means that no block of this frame
  // has set one yet.
  const zstdFSE* llKept_ = nullptr;
  const zstdFSE* mlKept_ = nullptr;
  const zstdFSE* ofKept_ = nullptr;
  const predefinedTables& pre_;
  std::vector<uint8_t> litBuf_;
};

outcome zstdDecoder::run() {
  if (!out_.Cover(0)) return outcome::noMemory;
  out = out_.data();
  covered_ = out_.covered();
  while (in_.Have(1)) {
    outcome r = frame();
    if (r != outcome::ok) {
      out_.SetSize(pos_);
      return r;
    }
  }
  out_.SetSize(pos_);
  return outcome::ok;
}

outcome zstdDecoder::step(bool& finished) {
  if (!out) {
    if (!out_.Cover(0)) return outcome::noMemory;
    out = out_.data();
    covered_ = out_.covered();
  }
  outcome r = outcome::ok;
  if (!inFrame_) {
    if (in_.Have(1)) {
      r = frameBegin();
    } else {
      finished = true;
    }
  } else {
    bool last = false;
    r = block(last);
    if (r == outcome::ok && last) r = frameEnd();
  }
  // The streaming reader learns of new output from the buffer's size. Setting it on failure too
  // lets what was decoded before the damage still be read.
  out_.SetSize(pos_);
  return r;
}

outcome zstdDecoder::frame() {
  outcome r = frameBegin();
  // A skippable frame succeeds without setting inFrame_, as it has no blocks and no end to handle.
  if (r != outcome::ok || !inFrame_) return r;
  for (bool last = false; !last;) {
    r = block(last);
    if (r != outcome::ok) return r;
  }
  return frameEnd();
}

outcome zstdDecoder::frameBegin() {
  if (!in_.Have(4)) return outcome::truncated;
  uint32_t magic = load32(in_.Data());
  in_.Advance(4);
  if (magic >= kSkippableFirst && magic <= kSkippableLast) {
    if (!in_.Have(4)) return outcome::truncated;
    uint32_t size = load32(in_.Data());
    in_.Advance(4);
    // The content is passed over without producing output, and the next frame begins right behind
    // it.
    if (!in_.Skip(size)) return outcome::truncated;
    return outcome::ok;
  }
  if (magic != kFrameMagic) return outcome::malformed;
  // The header is at most 14 bytes; what it holds is tested field by field.
  in_.Have(14);
  const uint8_t* h = in_.Data();
  const size_t hn = in_.Available();
  size_t at = 0;
  if (at >= hn) return outcome::truncated;
  uint8_t fhd = h[at++];
  int sizeFlag = fhd >> 6;
  bool single = fhd & 0x20;
  bool checksum = fhd & 0x04;
  int dictFlag = fhd & 3;
  if (!single) {
    if (at >= hn) return outcome::truncated;
    const int exponent = 10 + (h[at] >> 3);
    // The low three bits add eighths to a power of two. For a byte of 0x6B the exponent is 10 + 13
    // = 23 and the fraction 3, so the window is 8 MiB + 3 MiB = 11 MiB.
    window_ = (uint64_t{1} << exponent) + ((uint64_t{1} << exponent) / 8) * (h[at] & 7);
    at++;
  }
  static constexpr size_t kDictBytes[4] = {0, 1, 2, 4};
  size_t dictBytes = kDictBytes[dictFlag];
  if (hn - at < dictBytes) return outcome::truncated;
  uint32_t dictId = 0;
  for (size_t i = 0; i < dictBytes; i++) dictId |= uint32_t{h[at + i]} << (8 * i);
  at += dictBytes;
  size_t sizeBytes = sizeFlag == 0 ? (single ? 1 : 0) : (sizeFlag == 1 ? 2 : (sizeFlag == 2 ? 4 : 8));
  if (hn - at < sizeBytes) return outcome::truncated;
  uint64_t contentSize = 0;
  for (size_t i = 0; i < sizeBytes; i++) contentSize |= uint64_t{h[at + i]} << (8 * i);
  // The two-byte form starts where one byte stops, so a stored 0 means 256.
  if (sizeBytes == 2) contentSize += 256;
  at += sizeBytes;
  in_.Advance(at);
  // An id of 0 means that no dictionary was used, even where the field is present.
  if (dictId != 0) return outcome::dictionaries;
  if (sizeBytes && contentSize > contentCap_) return outcome::overCap;
  // A single-segment frame has no window byte; its matches may reach back over its whole content.
  if (single) window_ = contentSize;

  // The format starts each frame with these offsets and without earlier tables, so nothing from
  // the previous frame may carry over.
  rep_[0] = 1;
  rep_[1] = 4;
  rep_[2] = 8;
  huffValid_ = false;
  llKept_ = mlKept_ = ofKept_ = nullptr;
  frameStart_ = dropped_ + pos_;
  sizeBytes_ = sizeBytes;
  contentSize_ = contentSize;
  checksum_ = checksum;
  inFrame_ = true;
  return outcome::ok;
}

outcome zstdDecoder::frameEnd() {
  inFrame_ = false;
  // sizeBytes_ tells a declared size of 0 from no size at all. Both totals include dropped output,
  // so the check also holds when the front of the buffer has slid away.
  if (sizeBytes_ && dropped_ + pos_ - frameStart_ != contentSize_) {
    gotSize = dropped_ + pos_ - frameStart_;
    wantSize = contentSize_;
    return outcome::sizeMismatch;
  }
  // The four checksum bytes are stepped over without being compared.
  if (checksum_) {
    if (!in_.Have(4)) return outcome::truncated;
    in_.Advance(4);
  }
  return outcome::ok;
}

outcome zstdDecoder::block(bool& last) {
  if (!in_.Have(3)) return outcome::truncated;
  const uint8_t* h = in_.Data();
  // Bit 0 marks the last block, bits 1-2 the type and the rest the size. Bytes 25 00 00 in hex
  // give 37: last block, type 2, size 4.
  uint32_t header = h[0] | (uint32_t{h[1]} << 8) | (uint32_t{h[2]} << 16);
  in_.Advance(3);
  last = header & 1;
  int type = (header >> 1) & 3;
  size_t size = header >> 3;
  if (size > kMaxBlock || type == 3) return outcome::malformed;
  if (type == 0) {
    if (!in_.Have(size)) return outcome::truncated;
    if (pos_ + size > cap_) return outcome::overCap;
    if (!cover(pos_ + size)) return outcome::noMemory;
    std::memcpy(out + pos_, in_.Data(), size);
    pos_ += size;
    in_.Advance(size);
    return outcome::ok;
  }
  // A run: size is the output length here, while the input holds the single byte to repeat.
  if (type == 1) {
    if (!in_.Have(1)) return outcome::truncated;
    if (pos_ + size > cap_) return outcome::overCap;
    if (!cover(pos_ + size)) return outcome::noMemory;
    std::memset(out + pos_, in_.Data()[0], size);
    pos_ += size;
    in_.Advance(1);
    return outcome::ok;
  }
  if (!in_.Have(size)) return outcome::truncated;
  // Raw literals are used where they lie in the input window, so the input may be advanced only
  // after the block has been decoded.
  outcome r = compressedBlock(in_.Data(), size);
  in_.Advance(size);
  return r;
}

outcome zstdDecoder::compressedBlock(const uint8_t* b, size_t n) {
  const uint8_t* lit = nullptr;
  size_t litSize = 0, used = 0;
  outcome r = decodeLiterals(b, n, lit, litSize, used);
  if (r != outcome::ok) return r;
  return decodeSequences(b + used, n - used, lit, litSize);
}

// Huffman-coded literals: count symbols of one stream into dst.
outcome huffStream(const zstdHuff& h, const uint8_t* src, size_t n, uint8_t* dst, size_t count) {
  backBits b;
  if (!b.init(src, n)) return outcome::malformed;
  const int tl = h.tableLog;
  const uint16_t* cells = h.cells.data();
  size_t i = 0;
  auto one = [&] {
    uint16_t c = cells[b.peek(tl)];
    dst[i++] = static_cast<uint8_t>(c);
    b.skip(c >> 8);
  };
  // One refill serves four symbols: at most 12 bits each makes 48, below the 57 that a refill
  // provides.
  while (count - i >= 4) {
    b.refill();
    one();
    one();
    one();
    one();
  }
  while (i < count) {
    b.refill();
    one();
  }
  return outcome::ok;
}

// Four streams decoded side by side, so their bit reads overlap in time.
outcome huffStreams4(const zstdHuff& h, const uint8_t* const src[4], const size_t n[4], uint8_t* dst, size_t regen) {
  // The first three streams give a quarter rounded up and the fourth gives the rest. For 10
  // literals that is 3, 3, 3 and 1; for 5 it would be 2, 2, 2 and less than nothing, which is
  // refused.
  const size_t seg = (regen + 3) / 4;
  if (3 * seg > regen) return outcome::malformed;
  const size_t counts[4] = {seg, seg, seg, regen - 3 * seg};
  backBits b[4];
  for (int s = 0; s < 4; s++)
    if (!b[s].init(src[s], n[s])) return outcome::malformed;
  const int tl = h.tableLog;
  const uint16_t* cells = h.cells.data();
  uint8_t* d[4] = {dst, dst + seg, dst + 2 * seg, dst + 3 * seg};
  // Rounds of four symbols that even the shortest stream can supply. With 100 literals each stream
  // has 25, so 6 rounds give 24 and the loop below adds the last one.
  size_t lockstep = std::min(seg, counts[3]) / 4;
  auto one = [&](int s) {
    uint16_t c = cells[b[s].peek(tl)];
    *d[s]++ = static_cast<uint8_t>(c);
    b[s].skip(c >> 8);
  };
  for (size_t k = 0; k < lockstep; k++) {
    for (int s = 0; s < 4; s++) b[s].refill();
    for (int r = 0; r < 4; r++)
      for (int s = 0; s < 4; s++) one(s);
  }
  for (int s = 0; s < 4; s++) {
    size_t left = counts[s] - 4 * lockstep;
    while (left--) {
      b[s].refill();
      one(s);
    }
  }
  return outcome::ok;
}

outcome zstdDecoder::decodeLiterals(const uint8_t* b, size_t n, const uint8_t*& lit, size_t& litSize,
                                    size_t& consumed) {
  if (n == 0) return outcome::truncated;
  uint8_t b0 = b[0];
  int type = b0 & 3;
  int sf = (b0 >> 2) & 3;
  if (type <= 1) {
    size_t header, regen;
    // In these two forms the upper format bit is really the lowest bit of the 5-bit size. A first
    // byte of 0x28 has sf 2 and means 5 literals.
    if (sf == 0 || sf == 2) {
      header = 1;
      regen = b0 >> 3;
    } else if (sf == 1) {
      if (n < 2) return outcome::truncated;
      header = 2;
      regen = (b0 >> 4) + (size_t{b[1]} << 4);
    } else {
      if (n < 3) return outcome::truncated;
      header = 3;
      regen = (b0 >> 4) + (size_t{b[1]} << 4) + (size_t{b[2]} << 12);
    }
    if (type == 0) {
      if (regen > n - header) return outcome::truncated;
      lit = b + header;
      litSize = regen;
      consumed = header + regen;
      return outcome::ok;
    }
    if (header >= n) return outcome::truncated;
    growLiterals(regen);
    std::memset(litBuf_.data(), b[header], regen);
    lit = litBuf_.data();
    litSize = regen;
    consumed = header + 1;
    return outcome::ok;
  }
  // Four bits of type and format are followed by two sizes of 10, 14 or 18 bits, which fill
  // exactly 3, 4 or 5 bytes.
  size_t header = sf <= 1 ? 3 : size_t(sf + 2);
  if (n < header) return outcome::truncated;
  uint64_t v = 0;
  for (size_t i = 0; i < header; i++) v |= uint64_t{b[i]} << (8 * i);
  const int sizeBits = sf <= 1 ? 10 : (sf == 2 ? 14 : 18);
  const uint64_t mask = (uint64_t{1} << sizeBits) - 1;
  size_t regen = (v >> 4) & mask;
  size_t compressed = (v >> (4 + sizeBits)) & mask;
  const bool fourStreams = sf != 0;
  // The compressed size includes the tree description, so it is checked here once, and the tree's
  // length is then taken off what is left for the streams.
  if (compressed == 0 || compressed > n - header) return outcome::truncated;
  const uint8_t* c = b + header;
  size_t cn = compressed;
  if (type == 2) {
    size_t used = 0;
    outcome r = zstdDecodeHuffWeights(c, cn, huff_, used);
    if (r != outcome::ok) return r;
    huffValid_ = true;
    c += used;
    cn -= used;
  } else if (!huffValid_) {
    return outcome::malformed;
  }
  growLiterals(regen);
  uint8_t* dst = litBuf_.data();
  if (!fourStreams) {
    outcome r = huffStream(huff_, c, cn, dst, regen);
    if (r != outcome::ok) return r;
  } else {
    // Three 16-bit lengths come first; the fourth stream's length is whatever remains after them.
    if (cn < 6) return outcome::truncated;
    size_t s1 = c[0] | (size_t{c[1]} << 8), s2 = c[2] | (size_t{c[3]} << 8), s3 = c[4] | (size_t{c[5]} << 8);
    if (s1 + s2 + s3 + 6 > cn) return outcome::truncated;
    const uint8_t* src[4] = {c + 6, c + 6 + s1, c + 6 + s1 + s2, c + 6 + s1 + s2 + s3};
    const size_t len[4] = {s1, s2, s3, cn - 6 - s1 - s2 - s3};
    outcome r = huffStreams4(huff_, src, len, dst, regen);
    if (r != outcome::ok) return r;
  }
  lit = dst;
  litSize = regen;
  consumed = header + compressed;
  return outcome::ok;
}

outcome zstdDecoder::appendLiterals(const uint8_t* lit, size_t n) {
  if (pos_ + n > cap_) return outcome::overCap;
  if (!cover(pos_ + n)) return outcome::noMemory;
  if (n) std::memcpy(out + pos_, lit, n);
  pos_ += n;
  return outcome::ok;
}

// Points kept at the table for this block and reports how many bytes its description took. largest
// limits the symbols of a coded table but not the byte of an RLE table, which decodeSequences has
// to check itself.
outcome zstdDecoder::selectTable(int mode, const uint8_t* b, size_t n, const zstdFSE& pre, int largest,
                                 zstdFSE& own, const zstdFSE*& kept, size_t& consumed) {
  consumed = 0;
  switch (mode) {
    case 0:
      kept = &pre;
      return outcome::ok;
    case 1:
      if (n == 0) return outcome::truncated;
      rleTable(b[0], own);
      kept = &own;
      consumed = 1;
      return outcome::ok;
    case 2: {
      ncount nc;
      outcome r = zstdReadNCount(b, n, largest, nc);
      if (r != outcome::ok) return r;
      r = zstdBuildFSE(nc.counts.data(), nc.lastSymbol, nc.log, own);
      if (r != outcome::ok) return r;
      kept = &own;
      consumed = nc.consumed;
      return outcome::ok;
    }
    default:
      // Repeat mode: the pointer from the previous use stays as it is, and the mode fails if this
      // frame has set none.
      return kept ? outcome::ok : outcome::malformed;
  }
}

// Each sequence copies ll literals and then ml bytes from offset back in the output. Literals left
// after the last sequence end the block.
outcome zstdDecoder::decodeSequences(const uint8_t* b, size_t n, const uint8_t* lit, size_t litSize) {
  if (n == 0) return appendLiterals(lit, litSize);
  size_t count;
  size_t p;
  // The count takes one to three bytes. Bytes 129 and 5 mean 1 * 256 + 5 = 261, and a first byte
  // of 255 adds 0x7F00 to the 16-bit number behind it.
  if (b[0] < 128) {
    count = b[0];
    p = 1;
  } else if (b[0] < 255) {
    if (n < 2) return outcome::truncated;
    count = (size_t{b[0]} - 128) * 256 + b[1];
    p = 2;
  } else {
    if (n < 3) return outcome::truncated;
    count = b[1] + (size_t{b[2]} << 8) + 0x7F00;
    p = 3;
  }
  if (count == 0) return appendLiterals(lit, litSize);
  if (p >= n) return outcome::truncated;
  uint8_t modes = b[p++];
  size_t used = 0;
  // The descriptions lie in the order literal length, offset, match length, and p must move past
  // each before the next is read.
  outcome r = selectTable(modes >> 6, b + p, n - p, pre_.ll, 35, llOwn_, llKept_, used);
  if (r != outcome::ok) return r;
  p += used;
  r = selectTable((modes >> 4) & 3, b + p, n - p, pre_.of, 31, ofOwn_, ofKept_, used);
  if (r != outcome::ok) return r;
  p += used;
  r = selectTable((modes >> 2) & 3, b + p, n - p, pre_.ml, 52, mlOwn_, mlKept_, used);
  if (r != outcome::ok) return r;
  p += used;

  backBits bits;
  if (p > n || !bits.init(b + p, n - p)) return outcome::malformed;
  const uint32_t* llCells = llKept_->cells.data();
  const uint32_t* ofCells = ofKept_->cells.data();
  const uint32_t* mlCells = mlKept_->cells.data();
  const int llLog = llKept_->tableLog, ofLog = ofKept_->tableLog, mlLog = mlKept_->tableLog;
  // The starting states are read in the order of the descriptions, unlike the updates at the end
  // of the loop, where match length comes before offset. Swapping either order decodes different
  // data.
  uint32_t llState = static_cast<uint32_t>(bits.read(llLog));
  bits.refill();
  uint32_t ofState = static_cast<uint32_t>(bits.read(ofLog));
  bits.refill();
  uint32_t mlState = static_cast<uint32_t>(bits.read(mlLog));

  size_t litPos = 0;
  int64_t r1 = rep_[0], r2 = rep_[1], r3 = rep_[2];
  const uint64_t cap = cap_;
  for (size_t i = 0; i < count; i++) {
    const uint32_t llc = llCells[llState], ofc = ofCells[ofState], mlc = mlCells[mlState];
    const uint32_t ofCode = cellSymbol(ofc), mlCode = cellSymbol(mlc), llCode = cellSymbol(llc);
    // An RLE table can hold any byte as its symbol, so codes are tested here before they index the
    // base and bit arrays.
    if (mlCode >= 53 || llCode >= 36) return outcome::malformed;
    // Offset codes above 31 name no offset an encoder can write.
    if (ofCode > 31) return outcome::malformed;
    bits.refill();
    // Offset code 5 with extra bits 7 gives 32 + 7 = 39, which stands for offset 36, as values 1
    // to 3 are set aside for repeats. The extra bits come in the order offset, match length,
    // literal length.
    uint64_t ofValue = (uint64_t{1} << ofCode) + bits.read(static_cast<int>(ofCode));
    bits.refill();
    size_t ml = kMLBase[mlCode] + static_cast<size_t>(bits.read(kMLBits[mlCode]));
    size_t ll = kLLBase[llCode] + static_cast<size_t>(bits.read(kLLBits[llCode]));

    int64_t offset;
    if (ofValue > 3) {
      offset = static_cast<int64_t>(ofValue - 3);
      r3 = r2;
      r2 = r1;
      r1 = offset;
    } else {
      // Without literals, repeating the latest offset would merely lengthen the previous match, so
      // the three values shift by one: 1 picks the second offset, 2 the third and 3 the latest
      // less one. Except for the latest offset itself, the choice moves to the front.
      uint64_t k = ofValue + (ll == 0 ? 1 : 0);
      if (k == 1) {
        offset = r1;
      } else if (k == 2) {
        offset = r2;
        r2 = r1;
        r1 = offset;
      } else if (k == 3) {
        offset = r3;
        r3 = r2;
        r2 = r1;
        r1 = offset;
      } else {
        offset = r1 - 1;
        r3 = r2;
        r2 = r1;
        r1 = offset;
      }
    }
    // The latest offset less one is 0 when that offset was 1, which points at no earlier byte.
    if (offset <= 0) return outcome::malformed;

    // litPos never exceeds litSize, so the subtraction cannot wrap.
    if (ll > litSize - litPos) return outcome::malformed;
    if (pos_ + ll + ml > cap) return outcome::overCap;
    if (pos_ + ll + ml > covered_ && !cover(pos_ + ll + ml)) return outcome::noMemory;
    uint8_t* dst = out + pos_;
    const uint8_t* src = lit + litPos;
    if (ll <= 16 && litSize - litPos >= 16) {
      std::memcpy(dst, src, 16);
    } else {
      std::memcpy(dst, src, ll);
    }
    pos_ += ll;
    litPos += ll;
    // Checked after the literals, because a match may reach into them. With pos_ 100 and dropped_
    // 50, offset 130 names a byte that was output but has been dropped, while 151 lies before the
    // start of the output.
    if (static_cast<uint64_t>(offset) > pos_)
      return static_cast<uint64_t>(offset) - pos_ <= dropped_ ? outcome::pastWindow : outcome::malformed;
    // The offset may be shorter than the match: offset 1 with length 5 repeats the last byte five
    // times.
    CopyBack(out + pos_, static_cast<size_t>(offset), ml);
    pos_ += ml;

    // No state follows the last sequence, so no bits are read for one.
    if (i + 1 < count) {
      bits.refill();
      llState = cellNext(llc) + static_cast<uint32_t>(bits.read(cellBits(llc)));
      mlState = cellNext(mlc) + static_cast<uint32_t>(bits.read(cellBits(mlc)));
      ofState = cellNext(ofc) + static_cast<uint32_t>(bits.read(cellBits(ofc)));
    }
  }
  // The offsets carry over to the next block of the frame; a block without sequences leaves them
  // as they were.
  rep_[0] = r1;
  rep_[1] = r2;
  rep_[2] = r3;
  return appendLiterals(lit + litPos, litSize - litPos);
}

platform::Error zstdError(outcome o, const zstdDecoder& d) {
  switch (o) {
    case outcome::truncated:
      return platform::Error::New(kZstdTruncated);
    case outcome::dictionaries:
      return platform::Error::New(kZstdDictionaries);
    case outcome::overCap:
      return platform::Error::New(kZstdOverCap);
    case outcome::noMemory:
      return platform::Error::New(kZstdNoMemory);
    case outcome::pastWindow:
      return platform::Error::New(kZstdPastWindow);
    case outcome::sizeMismatch:
      return platform::Error::New(
          fmt::format("zstd: frame content size mismatch: got {} want {}", d.gotSize, d.wantSize));
    default:
      return platform::Error::New(kZstdMalformed);
  }
}

// The frames of in, of inputLength bytes in all; an input that ended
// early on a read error or past the input limit fails with that instead.
platform::Result<Buffer> decodeZstd(InputWindow& in, size_t inputLength, uint64_t limit) {
  const uint64_t cap = std::min(StreamOutputCap(inputLength), limit);
  Buffer out(static_cast<size_t>(cap));
  out.ExpectAtLeast(inputLength);
  // Passing cap as the content limit refuses a frame that declares too much from its header,
  // before decoding it.
  zstdDecoder d(in, out, cap, cap);
  outcome r = d.run();
  // Asked before the outcome, since a failed read looks to the decoder like truncation or, between
  // frames, like a proper end of the input.
  if (in.Failure()) return std::unexpected(*in.Failure());
  if (r != outcome::ok) return std::unexpected(zstdError(r, d));
  return out;
}

}  // namespace

// Ends the process with status 2 if the distribution does not build, so callers need no error
// path. The sum check comes first because zstdBuildFSE depends on it.
std::vector<uint32_t> mustBuildFSE(const std::vector<int16_t>& distribution, int accuracyLog) {
  zstdFSE t;
  outcome r = outcome::malformed;
  if (!distribution.empty() && distribution.size() <= 256 && accuracyLog >= 0 && accuracyLog <= kMaxAccuracyLog) {
    int64_t sum = 0;
    for (int16_t c : distribution) sum += c < 0 ? -c : c;
    if (sum == (int64_t{1} << accuracyLog))
      r = zstdBuildFSE(distribution.data(), static_cast<int>(distribution.size()) - 1, accuracyLog, t);
  }
  if (r != outcome::ok) {
    std::fprintf(stderr, "zstd: bad predefined FSE table: %s\n", kZstdMalformed);
    std::exit(2);
  }
  return std::vector<uint32_t>(t.cells.begin(), t.cells.begin() + (size_t{1} << accuracyLog));
}

// Hands over the builder through which the predefined distributions become cells; predefined()
// calls this itself if it finds the tables empty.
void SetZstdBuilder() { setFSEBuilder(buildPredefined); }

platform::Result<Buffer> DecodeZstd(std::string_view in, uint64_t limit) {
  InputWindow window(in);
  return decodeZstd(window, in.size(), limit);
}

namespace {

// zstd frames decoded as they are read, one block at a time, holding only
// the current frame's window behind the reading.
class zstdReader final : public StreamedOutput {
 public:
  // d_ keeps references to in_ and out_, so in_ must stay declared before it; out_ belongs to the
  // base class and exists already. The decoder's cap is the buffer's own limit, and since pos_
  // falls when output is dropped, it does not bound the total length.
  explicit zstdReader(platform::Reader& in)
      : StreamedOutput(kMaxBlock + 64), in_(in, kInputWindow, UINT64_MAX, kZstdTooLarge), d_(in_, out_, out_.limit()) {}

 private:
  platform::Status Step() override {
    outcome r = d_.step(finished_);
    // Must follow the step, which may just have read a new frame's window. Keep does not go down,
    // so after a frame with a large window that much stays held for later frames.
    Keep(static_cast<size_t>(std::min<uint64_t>(d_.window(), SIZE_MAX)));
    // A read error takes the place of the truncation it causes in the decoder.
    if (in_.Failure()) return platform::Fail(*in_.Failure());
    if (r != outcome::ok) return platform::Fail(zstdError(r, d_));
    return {};
  }
  void Moved(size_t shift) override { d_.moved(shift); }

  InputWindow in_;
  zstdDecoder d_;
};

}  // namespace

// An input whose first frame header does not read fails here, while later damage comes out of Read
// after the output before it. Empty input gives a reader that ends at once.
platform::Result<std::unique_ptr<platform::Reader>> zstdDecode(platform::Reader& in) {
  auto r = std::make_unique<zstdReader>(in);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace compression

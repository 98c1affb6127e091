#include "compress/inflatecheck.h"

#include <array>
#include <cstring>

#include "compress/deflatecodes.h"

namespace compression {

namespace {

using deflate::kCodeOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

// Codes up to this many bits are found by one table lookup; longer ones
// (rare) are finished a bit at a time.
constexpr int kFastBits = 10;
constexpr uint64_t kWindow = 32768;

// Bits of the input, least significant first, as deflate packs them.
class bitReader {
 public:
  explicit bitReader(std::string_view in) : p_(reinterpret_cast<const uint8_t*>(in.data())), left_(in.size()) {}

  // The bits still to be read, buffered or not.
  uint64_t available() const { return n_ + 8 * left_; }
  // Buffers at least 57 bits, or all that is left.
  void refill() {
    if (left_ >= 8 && n_ <= 56) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      const int take = (63 - n_) >> 3;
      bits_ |= w << n_;
      p_ += take;
      left_ -= static_cast<size_t>(take);
      n_ += take * 8;
      if (take < 8) bits_ &= (uint64_t{1} << n_) - 1;
      return;
    }
    while (n_ <= 56 && left_ > 0) {
      bits_ |= static_cast<uint64_t>(*p_++) << n_;
      left_--;
      n_ += 8;
    }
  }
  // The next k bits (k at most 25), or false when the input has fewer.
  bool take(int k, uint32_t& v) {
    if (n_ < k) refill();
    if (n_ < k) return false;
    v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << k) - 1));
    drop(k);
    return true;
  }
  // The next bits without reading them, zeros past the end.
  uint64_t peek() {
    if (n_ < 32) refill();
    return bits_;
  }
  int buffered() const { return n_; }
  // The reader's state, for a loop that keeps it in registers.
  struct state {
    const uint8_t* p;
    size_t left;
    uint64_t bits;
    int n;
  };
  state save() const { return {p_, left_, bits_, n_}; }
  void restore(const state& s) {
    p_ = s.p;
    left_ = s.left;
    n_ = s.n;
    bits_ = s.bits & ((uint64_t{1} << n_) - 1);
  }
  void drop(int k) {
    bits_ >>= k;
    n_ -= k;
  }
  // Drops to the next byte boundary and hands the buffered whole bytes back
  // to the input, for a stored block's bytes.
  void align() {
    drop(n_ & 7);
    p_ -= n_ / 8;
    left_ += static_cast<size_t>(n_ / 8);
    bits_ = 0;
    n_ = 0;
  }
  size_t bytesLeft() const { return left_; }
  const uint8_t* bytes() const { return p_; }
  void skipBytes(size_t k) {
    p_ += k;
    left_ -= k;
  }

 private:
  const uint8_t* p_;
  size_t left_;
  uint64_t bits_ = 0;
  int n_ = 0;
};

// A canonical Huffman code, checked as zlib checks it.
struct huffman {
  // A fast entry: symbol, and code length (0 for a code longer than the
  // table, or a bit pattern no symbol has).
  struct fast {
    uint16_t symbol = 0;
    uint8_t len = 0;
  };
  std::array<uint16_t, 16> count{};
  std::array<uint16_t, 288> symbol{};
  std::array<fast, 1 << kFastBits> table{};
  // No symbol has a length: every code reads one bit and is emptySymbol
  // (zlib's code-length code), or is invalid (-1).
  bool empty = false;
  // One symbol of one bit: the other one-bit pattern is invalid.
  bool single = false;
  int emptySymbol = -1;
};

// Builds h from n code lengths; false where zlib refuses the set: over
// subscribed, or incomplete unless it is one code of one bit (and never
// for the code-length code, strict).
bool build(huffman& h, const uint8_t* lens, int n, bool strict) {
  h.count.fill(0);
  for (int i = 0; i < n; i++) h.count[lens[i]]++;
  int max = 15;
  while (max > 0 && h.count[max] == 0) max--;
  h.empty = max == 0;
  h.single = false;
  if (h.empty) return true;
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  if (left > 0 && (strict || max != 1)) return false;
  h.single = left > 0;
  std::array<uint16_t, 16> offs{};
  for (int len = 1; len < 15; len++) offs[len + 1] = static_cast<uint16_t>(offs[len] + h.count[len]);
  for (int i = 0; i < n; i++)
    if (lens[i]) h.symbol[offs[lens[i]]++] = static_cast<uint16_t>(i);
  // The fast table: every code of up to kFastBits bits, bit-reversed, in
  // every slot whose low bits it is.
  h.table.fill({});
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= kFastBits; len++) {
    for (int k = 0; k < h.count[len]; k++, index++, code++) {
      uint32_t rev = 0;
      for (int b = 0; b < len; b++) rev |= ((code >> b) & 1u) << (len - 1 - b);
      for (uint32_t slot = rev; slot < (1u << kFastBits); slot += 1u << len)
        h.table[slot] = {h.symbol[static_cast<size_t>(index)], static_cast<uint8_t>(len)};
    }
    code <<= 1;
  }
  return true;
}

enum class got { kSymbol, kShort, kInvalid };

// Decodes one symbol: its code is read only when all of its bits are there.
got decode(bitReader& br, const huffman& h, int& sym) {
  const uint64_t bits = br.peek();
  const uint64_t avail = br.available();
  if (h.empty || h.single) {
    if (avail < 1) return got::kShort;
    if (h.single && (bits & 1) == 0) {
      sym = h.symbol[0];
      br.drop(1);
      return got::kSymbol;
    }
    if (h.empty && h.emptySymbol >= 0) {
      sym = h.emptySymbol;
      br.drop(1);
      return got::kSymbol;
    }
    return got::kInvalid;
  }
  const auto& f = h.table[bits & ((1u << kFastBits) - 1)];
  if (f.len) {
    if (f.len > avail) return got::kShort;
    sym = f.symbol;
    br.drop(f.len);
    return got::kSymbol;
  }
  // Longer than the fast table: walk the lengths one bit at a time.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    if (static_cast<uint64_t>(len) > avail) return got::kShort;
    code |= static_cast<int>((bits >> (len - 1)) & 1);
    const int c = h.count[static_cast<size_t>(len)];
    if (code - c < first) {
      sym = h.symbol[static_cast<size_t>(index + (code - first))];
      br.drop(len);
      return got::kSymbol;
    }
    index += c;
    first += c;
    first <<= 1;
    code <<= 1;
  }
  return got::kInvalid;  // not reached for a complete code
}

const huffman& fixedLengths() {
  static const huffman h = [] {
    huffman t;
    std::array<uint8_t, 288> lens{};
    for (int i = 0; i < 288; i++) lens[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build(t, lens.data(), 288, false);
    return t;
  }();
  return h;
}

const huffman& fixedDistances() {
  static const huffman h = [] {
    huffman t;
    std::array<uint8_t, 32> lens{};
    lens.fill(5);
    build(t, lens.data(), 32, false);
    return t;
  }();
  return h;
}

class checker {
 public:
  checker(std::string_view in, uint64_t history, uint64_t limit)
      : br_(in), history_(history < kWindow ? history : kWindow), limit_(limit) {}

  InflateCheck run() {
    for (;;) {
      uint32_t header;
      if (!br_.take(3, header)) return stop(InflateCheck::Stop::kShort);
      const bool last = header & 1;
      InflateCheck r;
      switch (header >> 1) {
        case 0: r = stored(); break;
        case 1: r = codes(fixedLengths(), fixedDistances()); break;
        case 2: r = dynamic(); break;
        default: return bad("invalid block type");
      }
      if (r.stop != InflateCheck::Stop::kEnd) return r;
      if (last) return stop(InflateCheck::Stop::kEnd);
    }
  }

 private:
  InflateCheck stop(InflateCheck::Stop s) { return {s, out_, nullptr}; }
  InflateCheck bad(const char* why) { return {InflateCheck::Stop::kBad, out_, why}; }
  // Counts n bytes out; false once past the limit.
  bool emit(uint64_t n) {
    out_ += n;
    return out_ <= limit_;
  }

  InflateCheck stored() {
    br_.align();
    if (br_.bytesLeft() < 4) return stop(InflateCheck::Stop::kShort);
    const uint8_t* p = br_.bytes();
    const uint32_t len = p[0] | (p[1] << 8), nlen = p[2] | (p[3] << 8);
    if (len != (nlen ^ 0xffff)) return bad("invalid stored block lengths");
    br_.skipBytes(4);
    const size_t k = len < br_.bytesLeft() ? len : br_.bytesLeft();
    br_.skipBytes(k);
    if (!emit(k)) return stop(InflateCheck::Stop::kTooLong);
    if (k < len) return stop(InflateCheck::Stop::kShort);
    return stop(InflateCheck::Stop::kEnd);
  }

  InflateCheck dynamic() {
    uint32_t v;
    if (!br_.take(14, v)) return stop(InflateCheck::Stop::kShort);
    const int nlen = static_cast<int>(v & 31) + 257, ndist = static_cast<int>((v >> 5) & 31) + 1,
              ncode = static_cast<int>(v >> 10) + 4;
    if (nlen > 286 || ndist > 30) return bad("too many length or distance symbols");
    std::array<uint8_t, 19> codeLens{};
    for (int i = 0; i < ncode; i++) {
      if (!br_.take(3, v)) return stop(InflateCheck::Stop::kShort);
      codeLens[kCodeOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(v);
    }
    huffman lc;
    if (!build(lc, codeLens.data(), 19, true)) return bad("invalid code lengths set");
    // With no code lengths at all, zlib reads every bit as length 0.
    lc.emptySymbol = 0;
    std::array<uint8_t, 320> lens{};
    int have = 0;
    while (have < nlen + ndist) {
      int sym = 0;
      auto g = decode(br_, lc, sym);
      if (g == got::kShort) return stop(InflateCheck::Stop::kShort);
      if (sym < 16) {
        lens[static_cast<size_t>(have++)] = static_cast<uint8_t>(sym);
        continue;
      }
      const int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
      uint32_t rep;
      if (!br_.take(extra, rep)) return stop(InflateCheck::Stop::kShort);
      int len = 0, copy;
      if (sym == 16) {
        if (have == 0) return bad("invalid bit length repeat");
        len = lens[static_cast<size_t>(have - 1)];
        copy = 3 + static_cast<int>(rep);
      } else {
        copy = (sym == 17 ? 3 : 11) + static_cast<int>(rep);
      }
      if (have + copy > nlen + ndist) return bad("invalid bit length repeat");
      while (copy--) lens[static_cast<size_t>(have++)] = static_cast<uint8_t>(len);
    }
    if (lens[256] == 0) return bad("invalid code -- missing end-of-block");
    if (!build(lit_, lens.data(), nlen, false)) return bad("invalid literal/lengths set");
    if (!build(dist_, lens.data() + nlen, ndist, false)) return bad("invalid distances set");
    return codes(lit_, dist_);
  }

  // Far from the end of the input every code and its extra bits are there
  // after one refill (a length and its distance take at most 48 bits), so
  // this loop keeps its state in registers and reads without asking; the
  // last bytes go through codes' checks. Gives false at a stop, with r set.
  bool codesFast(const huffman& lit, const huffman& dist, InflateCheck& r) {
    if (lit.single || dist.single || dist.empty) return true;
    auto st = br_.save();
    uint64_t out = out_;
    const uint64_t limit = limit_, history = history_;
    const auto* lt = lit.table.data();
    const auto* dt = dist.table.data();
    constexpr uint64_t kMask = (1u << kFastBits) - 1;
    // Why the loop stopped: 0 it did not, 1 past the limit, 2 at the end of
    // the block, 3 an invalid length code.
    int why = 0;
    while (st.left >= 8) {
      // Bits past st.n are the next bytes already in place: reading them
      // again ORs in the same values.
      uint64_t w;
      std::memcpy(&w, st.p, 8);
      st.bits |= w << st.n;
      const int take = (63 - st.n) >> 3;
      st.p += take;
      st.left -= static_cast<size_t>(take);
      st.n += take * 8;
      int sym, len;
      auto f = lt[st.bits & kMask];
      if (f.len) {
        sym = f.symbol;
        len = f.len;
      } else if ((sym = slowSymbol(lit, st.bits, len)) < 0) {
        why = 3;
        break;
      }
      st.bits >>= len;
      st.n -= len;
      if (sym < 256) {
        if (++out > limit) {
          why = 1;
          break;
        }
        continue;
      }
      if (sym == 256 || sym > 285) {
        why = sym == 256 ? 2 : 3;
        break;
      }
      const size_t li = static_cast<size_t>(sym - 257);
      uint64_t length = kLengthBase[li];
      if (const int k = kLengthExtra[li]) {
        length += st.bits & ((1u << k) - 1);
        st.bits >>= k;
        st.n -= k;
      }
      int d;
      f = dt[st.bits & kMask];
      if (f.len) {
        d = f.symbol;
        len = f.len;
      } else if ((d = slowSymbol(dist, st.bits, len)) < 0) {
        d = 31;
        len = 0;
      }
      st.bits >>= len;
      st.n -= len;
      if (d > 29) {
        out_ = out;
        r = bad("invalid distance code");
        br_.restore(st);
        return false;
      }
      const size_t di = static_cast<size_t>(d);
      uint64_t distance = kDistBase[di];
      if (const int k = kDistExtra[di]) {
        distance += st.bits & ((1u << k) - 1);
        st.bits >>= k;
        st.n -= k;
      }
      if (distance > history + out) {
        out_ = out;
        r = bad("invalid distance too far back");
        br_.restore(st);
        return false;
      }
      out += length;
      if (out > limit) {
        why = 1;
        break;
      }
    }
    out_ = out;
    br_.restore(st);
    switch (why) {
      case 0: return true;
      case 1: r = stop(InflateCheck::Stop::kTooLong); break;
      case 2: r = stop(InflateCheck::Stop::kEnd); break;
      default: r = bad("invalid literal/length code"); break;
    }
    return false;
  }

  // A code longer than the fast table, found a bit at a time in bits
  // (which hold all of it); -1 for a pattern that is no code.
  static int slowSymbol(const huffman& h, uint64_t bits, int& len) {
    int code = 0, first = 0, index = 0;
    for (len = 1; len <= 15; len++) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int c = h.count[static_cast<size_t>(len)];
      if (code - c < first) return h.symbol[static_cast<size_t>(index + (code - first))];
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    len = 0;
    return -1;
  }

  InflateCheck codes(const huffman& lit, const huffman& dist) {
    InflateCheck r;
    if (!codesFast(lit, dist, r)) return r;
    for (;;) {
      int sym = 0;
      auto g = decode(br_, lit, sym);
      if (g == got::kShort) return stop(InflateCheck::Stop::kShort);
      if (g == got::kInvalid || sym > 285) return bad("invalid literal/length code");
      if (sym < 256) {
        if (!emit(1)) return stop(InflateCheck::Stop::kTooLong);
        continue;
      }
      if (sym == 256) return stop(InflateCheck::Stop::kEnd);
      const size_t li = static_cast<size_t>(sym - 257);
      uint32_t extra = 0;
      if (kLengthExtra[li] && !br_.take(kLengthExtra[li], extra)) return stop(InflateCheck::Stop::kShort);
      const uint32_t length = kLengthBase[li] + extra;
      int d = 0;
      g = decode(br_, dist, d);
      if (g == got::kShort) return stop(InflateCheck::Stop::kShort);
      if (g == got::kInvalid || d > 29) return bad("invalid distance code");
      const size_t di = static_cast<size_t>(d);
      extra = 0;
      if (kDistExtra[di] && !br_.take(kDistExtra[di], extra)) return stop(InflateCheck::Stop::kShort);
      const uint64_t distance = kDistBase[di] + extra;
      if (distance > history_ + out_) return bad("invalid distance too far back");
      if (!emit(length)) return stop(InflateCheck::Stop::kTooLong);
    }
  }

  bitReader br_;
  const uint64_t history_;
  const uint64_t limit_;
  uint64_t out_ = 0;
  huffman lit_, dist_;
};

}  // namespace

InflateCheck CheckInflate(std::string_view in, uint64_t history, uint64_t limit) {
  return checker(in, history, limit).run();
}

}  // namespace compression

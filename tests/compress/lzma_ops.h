// A tiny LZMA encoder for hand-made test streams: it range-codes exactly
// the operations it is told (literal, match, repeat, short repeat, end
// marker), valid or not, with the model a decoder keeps, so a test can
// state the stream it means instead of searching for one.
#ifndef KELT_TESTS_FORMATS_LZMA_OPS_H_
#define KELT_TESTS_FORMATS_LZMA_OPS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kelt_test {

// Call the operations in stream order and then finish, once: it flushes the range coder, and
// nothing can be added after it. Each operation picks its contexts from the state and position
// before it and updates them afterwards, in step with a decoder; another order would make the
// stream decode to something else. A copy of the object carries the whole model, so a caller can
// finish the copy and keep the original.
class LzmaOps {
 public:
  explicit LzmaOps(int lc = 3, int lp = 0, int pb = 2) : lc_(lc), lp_(lp), pb_(pb) {
    // 1024 is one half on the scale of 2048. Each literal context has 0x300 entries: 0x100 for
    // plain coding and twice that for coding against a match byte of 0 or 1 bits.
    literal_.assign(size_t{0x300} << (lc + lp), 1024);
    for (auto* a : {&isMatch_, &isRep0Long_}) a->assign(12 * 16, 1024);
    for (auto* a : {&isRep_, &isRepG0_, &isRepG1_, &isRepG2_}) a->assign(12, 1024);
    posSlot_.assign(4 * 64, 1024);
    posSpecial_.assign(114, 1024);
    align_.assign(16, 1024);
    for (auto* l : {&matchLen_, &repLen_}) l->assign(2 + 16 * 8 * 2 + 256, 1024);
  }
  uint8_t properties() const { return static_cast<uint8_t>((pb_ * 5 + lp_) * 9 + lc_); }

  void literal(uint8_t b) {
    size_t pos = data_.size();
    encode(isMatch_[state_ * 16 + (pos & pbMask())], 0);
    uint32_t prev = pos ? static_cast<uint8_t>(data_.back()) : 0;
    uint16_t* probs = &literal_[0x300 * (((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_)))];
    uint32_t sym = 1;
    // After a match or repeat, the byte that rep0_ points at helps choose the probabilities, up to
    // and including the first bit where it differs from b. If rep0_ reaches before the data, that
    // byte counts as 0.
    bool matched = state_ >= 7;
    uint32_t matchByte = rep0_ < pos ? static_cast<uint8_t>(data_[pos - rep0_ - 1]) : 0;
    for (int i = 7; i >= 0; i--) {
      uint32_t bit = (b >> i) & 1;
      if (matched) {
        uint32_t matchBit = (matchByte >> i) & 1;
        encode(probs[0x100 + (matchBit << 8) + sym], bit);
        matched = bit == matchBit;
      } else {
        encode(probs[sym], bit);
      }
      sym = (sym << 1) | bit;
    }
    data_ += static_cast<char>(b);
    state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
  }
  // A match of len (2 to 273) bytes from distance + 1 bytes back.
  void match(uint32_t distance, uint32_t len) {
    size_t posState = data_.size() & pbMask();
    encode(isMatch_[state_ * 16 + posState], 1);
    encode(isRep_[state_], 0);
    rep3_ = rep2_;
    rep2_ = rep1_;
    rep1_ = rep0_;
    encodeLength(matchLen_, len - 2, posState);
    state_ = state_ < 7 ? 7 : 10;
    encodeDistance(distance, len - 2);
    // copy reads rep0_, so the new distance must be in place before it runs.
    rep0_ = distance;
    copy(len);
  }
  // A match of the least length with distance ffffffff, which a decoder takes as the end of the
  // stream. It adds nothing to data_ and leaves state_ alone.
  void endMarker() {
    size_t posState = data_.size() & pbMask();
    encode(isMatch_[state_ * 16 + posState], 1);
    encode(isRep_[state_], 0);
    encodeLength(matchLen_, 0, posState);
    encodeDistance(0xFFFFFFFF, 0);
  }
  // A repeat of the distance rep0 with len bytes.
  void rep0(uint32_t len) {
    size_t posState = data_.size() & pbMask();
    encode(isMatch_[state_ * 16 + posState], 1);
    encode(isRep_[state_], 1);
    encode(isRepG0_[state_], 0);
    encode(isRep0Long_[state_ * 16 + posState], 1);
    encodeLength(repLen_, len - 2, posState);
    state_ = state_ < 7 ? 8 : 11;
    copy(len);
  }
  void shortRep() {
    size_t posState = data_.size() & pbMask();
    encode(isMatch_[state_ * 16 + posState], 1);
    encode(isRep_[state_], 1);
    encode(isRepG0_[state_], 0);
    encode(isRep0Long_[state_ * 16 + posState], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(1);
  }
  void text(const std::string& s) {
    for (char c : s) literal(static_cast<uint8_t>(c));
  }

  // The range-coded bytes, flushed; the ops end here.
  std::string finish() {
    // One byte waits in cache_ and four are in low_, so five shifts push out all that is pending.
    for (int i = 0; i < 5; i++) shiftLow();
    return out_;
  }
  // What the ops decode to (where their distances are valid).
  const std::string& data() const { return data_; }

 private:
  size_t pbMask() const { return (size_t{1} << pb_) - 1; }
  void copy(uint32_t len) {
    // Goes byte by byte so that a copy can read what it has just written: after "a", distance 0
    // and length 273 give 274 times 'a'. An invalid distance appends zero bytes, which keeps the
    // position in step with the length coded.
    for (uint32_t i = 0; i < len; i++) {
      size_t pos = data_.size();
      data_ += rep0_ < pos ? data_[pos - rep0_ - 1] : '\0';
    }
  }
  // v is the length less 2: 0 to 7 use the low tree, 8 to 15 the middle one and 16 to 271 the high
  // one, so a length of 273 ends on its last leaf, 255.
  void encodeLength(std::vector<uint16_t>& l, uint32_t v, size_t posState) {
    uint16_t* choice = &l[0];
    uint16_t* low = &l[2 + posState * 8];
    uint16_t* mid = &l[2 + 128 + posState * 8];
    uint16_t* high = &l[2 + 256];
    if (v < 8) {
      encode(choice[0], 0);
      tree(low, 3, v);
    } else if (v < 16) {
      encode(choice[0], 1);
      encode(choice[1], 0);
      tree(mid, 3, v - 8);
    } else {
      encode(choice[0], 1);
      encode(choice[1], 1);
      tree(high, 8, v - 16);
    }
  }
  // The slot gives the top two bits of d and how many bits follow. For d = 59, n is 5, the slot
  // 11, the footer 4 bits, base 48 and the rest 11. From slot 14 on only the lowest 4 of those
  // bits are modelled; the ones above go out as direct bits.
  void encodeDistance(uint32_t d, uint32_t len) {
    uint32_t slot;
    if (d < 4) {
      slot = d;
    } else {
      int n = 31 - __builtin_clz(d);
      slot = 2 * n + ((d >> (n - 1)) & 1);
    }
    tree(&posSlot_[(len < 3 ? len : 3) * 64], 6, slot);
    if (slot < 4) return;
    uint32_t footer = (slot >> 1) - 1;
    uint32_t base = (2 | (slot & 1)) << footer;
    uint32_t reduced = d - base;
    if (slot < 14) {
      reverse(&posSpecial_[base - slot], footer, reduced, true);
      return;
    }
    for (int i = static_cast<int>(footer) - 5; i >= 0; i--) direct((reduced >> (i + 4)) & 1);
    reverse(align_.data(), 4, reduced & 15, false);
  }
  void tree(uint16_t* probs, int bits, uint32_t v) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; i--) {
      uint32_t b = (v >> i) & 1;
      encode(probs[m], b);
      m = (m << 1) | b;
    }
  }
  // Reverse tree, nodes from 1 (minusOne: the array starts at node 1).
  void reverse(uint16_t* probs, uint32_t bits, uint32_t v, bool minusOne) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; i++) {
      uint32_t b = (v >> i) & 1;
      encode(probs[minusOne ? m - 1 : m], b);
      m = (m << 1) | b;
    }
  }
  // p is the chance of a 0 bit out of 2048. It moves 1/32 of the way towards the bit seen, from
  // 1024 to 1056 or 992, and the shift stops it at 31 and 2017, so neither part of the range can
  // become empty.
  void encode(uint16_t& p, uint32_t bit) {
    uint32_t bound = (range_ >> 11) * p;
    if (bit == 0) {
      range_ = bound;
      p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      p = static_cast<uint16_t>(p - (p >> 5));
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shiftLow();
    }
  }
  void direct(uint32_t bit) {
    range_ >>= 1;
    if (bit) low_ += range_;
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shiftLow();
    }
  }
  // A top byte of ff can still change through a carry, so such bytes are only counted in
  // cacheSize_ until a later one settles them. A carry then adds one to the waiting byte and turns
  // each ff into 00.
  void shiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t temp = cache_;
      do {
        out_ += static_cast<char>(static_cast<uint8_t>(temp + carry));
        temp = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = static_cast<uint8_t>(static_cast<uint32_t>(low_) >> 24);
    }
    cacheSize_++;
    low_ = static_cast<uint32_t>(static_cast<uint32_t>(low_) << 8);
  }

  int lc_, lp_, pb_;
  std::vector<uint16_t> literal_, isMatch_, isRep_, isRepG0_, isRepG1_, isRepG2_, isRep0Long_;
  std::vector<uint16_t> posSlot_, posSpecial_, align_, matchLen_, repLen_;
  uint32_t state_ = 0, rep0_ = 0, rep1_ = 0, rep2_ = 0, rep3_ = 0;
  std::string data_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
  std::string out_;
};

// An LZMA-alone header: properties, a dictionary size, the size field.
inline std::string LzmaAloneHeader(uint8_t properties, uint64_t size) {
  std::string h(1, static_cast<char>(properties));
  // The dictionary size is 00800000, 8 MiB, low byte first; the explicit 4 keeps the zero bytes. A
  // size of UINT64_MAX comes out below as eight ff bytes, meaning unknown.
  h += std::string("\x00\x00\x80\x00", 4);
  for (int i = 0; i < 8; i++) h += static_cast<char>((size >> (8 * i)) & 0xFF);
  return h;
}

}  // namespace kelt_test

#endif  // KELT_TESTS_FORMATS_LZMA_OPS_H_

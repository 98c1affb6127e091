// The range decoder, the literal and match model with its two length
// coders, the decoding loop under both policies and the LZMA2 chunk reader.
#include "compress/lzma.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compress/streamed.h"

namespace compression {

const char kXzTruncated[] = "xz: truncated input";
const char kXzCorrupt[] = "xz: corrupt input";
const char kXzOverCap[] = "xz: decoded size exceeds cap";
const char kXzTooLarge[] = "xz: input larger than this build reads";
const char kXzNoMemory[] = "xz: not enough memory to decode this stream";
const char kXzPastWindow[] = "xz: a match reaches further back than this build keeps";
const char kSevenZipCorrupt[] = "7z: corrupt or malformed archive";

uint64_t StreamOutputCap(size_t inputLength) {
  return std::min<uint64_t>(uint64_t{100000} * inputLength, 2'097'152'000);
}

namespace {

constexpr char kSevenZipNoMemory[] = "7z: not enough memory to decode this archive";

// pastWindow: a match reaches into the dictionary, but further back than
// the output a stream read as it decodes still keeps.
enum class outcome { ok, corrupt, truncated, overCap, noMemory, pastWindow };

enum class policy { xz, sevenZip };

// The longest output of one operation: a match of 273 bytes.
constexpr size_t kMaxOp = 273;
constexpr uint32_t kTop = 1u << 24;
// The decoding loop's helpers are folded into it, so the coder's range,
// code and input position stay in registers.
#define KELT_INLINE __attribute__((always_inline))
// The most input one operation reads: a match decodes at most 48 bits
// (2 flags, 10 of length, 6 of slot, 26 direct and 4 aligned), and each
// bit takes at most one byte.
constexpr size_t kMaxOpInput = 48;

// The input of one range-coded stream or LZMA2 chunk. A decoder that needs
// a byte past it reads 0 and notes the overrun, which ends decoding with an
// error at the end of the operation: an encoder's final flush covers every
// normalisation, so only cut or damaged data ever gets there.
struct rangeDec {
  const uint8_t* in = nullptr;
  const uint8_t* end = nullptr;
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;
  bool overrun = false;
  // More input follows past end: decoding then stops, resumable, before
  // an operation could reach past it, instead of reading zeros there.
  bool more = false;

  // The first byte is skipped unread; the next four make the code.
  bool initRC(const uint8_t* p, size_t n) {
    in = p;
    end = p + n;
    range = 0xFFFFFFFF;
    code = 0;
    overrun = false;
    if (n < 5) return false;
    for (int i = 1; i < 5; i++) code = (code << 8) | p[i];
    in = p + 5;
    return true;
  }
};

struct lenCoder {
  uint16_t choice, choice2;
  uint16_t low[16][8], mid[16][8];
  uint16_t high[256];
};

class lzma {
 public:
  lzma(policy pol, Buffer& out, uint64_t limit)
      : sevenZip_(pol == policy::sevenZip), out_(out), limit_(std::min<uint64_t>(limit, out.limit())) {}

  // lc, lp and pb from a properties byte; false above 224 (or without
  // memory for the literal table, noted in noMemory).
  bool setProperties(uint8_t p);
  bool noMemory = false;
  void resetState();
  // Decodes until the output reaches end (none when hasEnd is false).
  outcome run(rangeDec& rc, bool hasEnd, uint64_t end, bool endMarkerAllowed, bool& sawEndMarker);

  size_t dictStart = 0;

 private:
  bool sevenZip_;
  Buffer& out_;
  uint64_t limit_;  // the output never passes it

  uint32_t lc_ = 0, lp_ = 0, pb_ = 0;
  std::unique_ptr<uint16_t[]> literal_;
  size_t literalSize_ = 0;  // entries in use
  size_t literalRoom_ = 0;  // entries allocated

  uint16_t isMatch_[12][16];
  uint16_t isRep_[12], isRepG0_[12], isRepG1_[12], isRepG2_[12];
  uint16_t isRep0Long_[12][16];
  uint16_t posSlot_[4][64];
  uint16_t posSpecial_[114];
  uint16_t align_[16];
  lenCoder matchLen_, repLen_;
  uint32_t state_ = 0;
  uint32_t rep0_ = 0, rep1_ = 0, rep2_ = 0, rep3_ = 0;
};

bool lzma::setProperties(uint8_t p) {
  if (p > 224) return false;
  lc_ = p % 9;
  lp_ = (p / 9) % 5;
  pb_ = p / 45;
  literalSize_ = size_t{0x300} << (lc_ + lp_);
  if (literalSize_ > literalRoom_) {
    literal_.reset(new (std::nothrow) uint16_t[literalSize_]);
    if (!literal_) {
      literalRoom_ = literalSize_ = 0;
      noMemory = true;
      return false;
    }
    literalRoom_ = literalSize_;
  }
  return true;
}

void lzma::resetState() {
  auto fill = [](uint16_t* p, size_t n) { std::fill(p, p + n, uint16_t{1024}); };
  fill(literal_.get(), literalSize_);
  fill(&isMatch_[0][0], 12 * 16);
  fill(isRep_, 12);
  fill(isRepG0_, 12);
  fill(isRepG1_, 12);
  fill(isRepG2_, 12);
  fill(&isRep0Long_[0][0], 12 * 16);
  fill(&posSlot_[0][0], 4 * 64);
  fill(posSpecial_, 114);
  fill(align_, 16);
  for (lenCoder* l : {&matchLen_, &repLen_}) fill(reinterpret_cast<uint16_t*>(l), sizeof(lenCoder) / 2);
  state_ = 0;
  rep0_ = rep1_ = rep2_ = rep3_ = 0;
}

outcome lzma::run(rangeDec& rc, bool hasEnd, uint64_t end, bool endMarkerAllowed, bool& sawEndMarker) {
  sawEndMarker = false;
  if (sevenZip_ && hasEnd && end > limit_) return outcome::corrupt;
  if (!out_.Cover(out_.size())) return outcome::noMemory;
  if (!hasEnd) end = UINT64_MAX;
  if (rc.overrun) return outcome::truncated;

  // The hot state lives in locals for the length of the loop.
  uint8_t* const out = out_.data();
  size_t pos = out_.size();
  size_t covered = out_.covered();
  const uint64_t limit = limit_;
  uint32_t range = rc.range, code = rc.code;
  uint32_t state = state_, rep0 = rep0_, rep1 = rep1_, rep2 = rep2_, rep3 = rep3_;
  const uint32_t lc = lc_;
  const size_t lpMask = (size_t{1} << lp_) - 1;
  const size_t pbMask = (size_t{1} << pb_) - 1;
  uint16_t* const literal = literal_.get();
  const bool sevenZip = sevenZip_;
  // A distance that stays inside the dictionary but passes what is still
  // held (the front of a stream read as it decodes was dropped) is no
  // damage: the stream's window is larger than this build keeps.
  auto tooFar = [sevenZip](size_t dictPos, uint32_t distance) {
    return !sevenZip && dictPos >= uint64_t{distance} + 1 ? outcome::pastWindow : outcome::corrupt;
  };

  // Input bytes are taken without a bounds check. An operation that starts
  // kMaxOpInput bytes or more before the end cannot pass it; for the last
  // ones the rest of the input is copied into tail, followed by zeros, so
  // an operation that runs past the end reads zeros and is caught before
  // the next one starts.
  const uint8_t* in = rc.in;
  const uint8_t* const inEnd = rc.end;
  uint8_t tail[2 * kMaxOpInput];
  const uint8_t* tailEnd = nullptr;
  const uint8_t* inCheck = nullptr;
  auto enterTail = [&] {
    const auto left = static_cast<size_t>(inEnd - in);
    std::memcpy(tail, in, left);
    std::memset(tail + left, 0, sizeof tail - left);
    in = tail;
    tailEnd = inCheck = tail + left;
  };
  if (static_cast<size_t>(inEnd - in) > kMaxOpInput) {
    inCheck = inEnd - kMaxOpInput;
  } else if (rc.more) {
    return outcome::ok;
  } else {
    enterTail();
  }
  auto overran = [&] { return tailEnd && in > tailEnd; };

  // The output is checked once per operation only near its end, near the
  // end of what is covered, or near the limit.
  auto nextOutCheck = [&]() -> uint64_t {
    uint64_t c = covered >= limit ? UINT64_MAX : (covered > kMaxOp ? covered - kMaxOp + 1 : 0);
    return std::min(end, c);
  };
  uint64_t outCheck = nextOutCheck();

  auto normalize = [&]() KELT_INLINE {
    if (range < kTop) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  };
  auto bit = [&](uint16_t& p) KELT_INLINE -> uint32_t {
    uint32_t bound = (range >> 11) * p;
    uint32_t b;
    if (code < bound) {
      range = bound;
      p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
      b = 0;
    } else {
      range -= bound;
      code -= bound;
      p = static_cast<uint16_t>(p - (p >> 5));
      b = 1;
    }
    normalize();
    return b;
  };
  auto tree = [&](uint16_t* probs, int bits) KELT_INLINE -> uint32_t {
    uint32_t m = 1;
    for (int i = 0; i < bits; i++) m = (m << 1) | bit(probs[m]);
    return m - (1u << bits);
  };
  auto length = [&](lenCoder& l, size_t posState) KELT_INLINE -> uint32_t {
    if (!bit(l.choice)) return tree(l.low[posState], 3);
    if (!bit(l.choice2)) return 8 + tree(l.mid[posState], 3);
    return 16 + tree(l.high, 8);
  };
  auto distance = [&](uint32_t len) KELT_INLINE -> uint32_t {
    uint32_t slot = tree(posSlot_[len < 3 ? len : 3], 6);
    if (slot < 4) return slot;
    uint32_t nb = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << nb;
    if (slot < 14) {
      // The slot's reverse tree, nodes counted from 1.
      uint16_t* t = posSpecial_ + (dist - slot);
      uint32_t m = 1;
      for (uint32_t i = 0; i < nb; i++) {
        uint32_t b = bit(t[m - 1]);
        m = (m << 1) | b;
        dist |= b << i;
      }
      return dist;
    }
    uint32_t direct = 0;
    for (uint32_t i = 0; i < nb - 4; i++) {
      range >>= 1;
      uint32_t b = code >= range;
      if (b) code -= range;
      direct = (direct << 1) | b;
      normalize();
    }
    dist += direct << 4;
    uint32_t m = 1;
    for (uint32_t i = 0; i < 4; i++) {
      uint32_t b = bit(align_[m]);
      m = (m << 1) | b;
      dist |= b << i;
    }
    return dist;
  };

  outcome result = outcome::ok;
  for (;;) {
    if (in > inCheck) {
      if (tailEnd) {
        result = outcome::truncated;
        break;
      }
      if (rc.more) break;
      enterTail();
    }
    if (pos >= outCheck) {
      if (pos >= end) break;
      if (pos + kMaxOp > covered && covered < limit) {
        out_.SetSize(pos);
        if (!out_.Cover(static_cast<size_t>(std::min<uint64_t>(limit, pos + kMaxOp)))) {
          result = outcome::noMemory;
          break;
        }
        covered = out_.covered();
      }
      outCheck = nextOutCheck();
    }
    // dictStart wraps below zero once a stream's front has been dropped;
    // a match reaches only as far back as both the dictionary and the
    // bytes still held.
    const size_t dictPos = pos - dictStart;
    const size_t reach = std::min(dictPos, pos);
    const size_t posState = dictPos & pbMask;

    if (!bit(isMatch_[state][posState])) {
      if (pos >= limit) {
        result = sevenZip ? outcome::corrupt : outcome::overCap;
        break;
      }
      uint32_t prev = reach > 0 ? out[pos - 1] : 0;
      uint16_t* probs = literal + 0x300 * (((dictPos & lpMask) << lc) + (prev >> (8 - lc)));
      uint32_t sym = 1;
      if (state >= 7) {
        if (sevenZip && reach < uint64_t{rep0} + 1) {
          result = outcome::corrupt;
          break;
        }
        // While the bits follow the byte at rep0, each is decoded with the
        // probabilities of that bit of it; offs turns 0 at the first that
        // differs, and the plain probabilities serve the rest.
        uint32_t matchByte = uint64_t{rep0} < pos ? out[pos - rep0 - 1] : 0;
        uint32_t offs = 0x100;
        do {
          matchByte <<= 1;
          const uint32_t was = offs;
          offs &= matchByte;
          if (bit(probs[offs + was + sym])) {
            sym = (sym << 1) | 1;
          } else {
            sym <<= 1;
            offs ^= was;
          }
        } while (sym < 0x100);
      } else {
        for (int i = 0; i < 8; i++) sym = (sym << 1) | bit(probs[sym]);
      }
      out[pos++] = static_cast<uint8_t>(sym);
      state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
      continue;
    }

    uint32_t len;
    if (!bit(isRep_[state])) {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = length(matchLen_, posState);
      state = state < 7 ? 7 : 10;
      rep0 = distance(len);
      if (rep0 == 0xFFFFFFFF) {
        if (overran()) {
          result = outcome::truncated;
        } else if (sevenZip || endMarkerAllowed) {
          sawEndMarker = true;
        } else {
          result = outcome::corrupt;
        }
        break;
      }
    } else {
      if (!sevenZip && dictPos == 0) {
        result = outcome::corrupt;
        break;
      }
      if (!bit(isRepG0_[state])) {
        if (!bit(isRep0Long_[state][posState])) {
          state = state < 7 ? 9 : 11;
          if (reach < uint64_t{rep0} + 1) {
            result = tooFar(dictPos, rep0);
            break;
          }
          if (pos >= limit) {
            result = sevenZip ? outcome::corrupt : outcome::overCap;
            break;
          }
          out[pos] = out[pos - rep0 - 1];
          pos++;
          continue;
        }
      } else {
        uint32_t dist;
        if (!bit(isRepG1_[state])) {
          dist = rep1;
        } else {
          if (!bit(isRepG2_[state])) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = length(repLen_, posState);
      state = state < 7 ? 8 : 11;
    }

    if (reach < uint64_t{rep0} + 1) {
      result = tooFar(dictPos, rep0);
      break;
    }
    size_t n = len + 2;
    if (sevenZip ? pos + n > end : n > limit - pos) {
      result = sevenZip ? outcome::corrupt : outcome::overCap;
      break;
    }
    CopyBack(out + pos, size_t{rep0} + 1, n);
    pos += n;
  }
  // Output decoded from bytes that were not there is damage, whatever the
  // model made of the zeros.
  const bool overrun = overran();
  if (overrun && result != outcome::noMemory) result = outcome::truncated;

  out_.SetSize(pos);
  rc.range = range;
  rc.code = code;
  rc.in = tailEnd ? inEnd - (tailEnd - std::min(in, tailEnd)) : in;
  rc.overrun = overrun;
  state_ = state;
  rep0_ = rep0;
  rep1_ = rep1;
  rep2_ = rep2;
  rep3_ = rep3;
  return result;
}

// The LZMA2 chunk reader under either policy. Under the xz policy limit is
// the output cap; under the 7z policy it is the declared size.
outcome lzma2Chunks(policy pol, std::string_view data, Buffer& out, uint64_t limit, size_t& consumed) {
  const bool sevenZip = pol == policy::sevenZip;
  const outcome cut = sevenZip ? outcome::corrupt : outcome::truncated;
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  lzma dec(pol, out, limit);
  dec.dictStart = out.size();
  bool needProps = true;
  bool needDictReset = !sevenZip;
  size_t p = 0;
  for (;;) {
    if (p >= n) {
      consumed = n;
      return outcome::ok;
    }
    uint8_t control = in[p];
    if (control == 0) {
      consumed = p + 1;
      return outcome::ok;
    }
    if (control == 1 || control == 2) {
      if (!sevenZip && control == 2 && needDictReset) return outcome::corrupt;
      if (n - p < 3) return cut;
      size_t size = ((size_t{in[p + 1]} << 8) | in[p + 2]) + 1;
      if (size > n - p - 3) return cut;
      if (control == 1) {
        dec.dictStart = out.size();
        needDictReset = false;
      }
      if (size > limit - std::min<uint64_t>(limit, out.size()))
        return sevenZip ? outcome::corrupt : outcome::overCap;
      if (!out.Append(in + p + 3, size)) return outcome::noMemory;
      p += 3 + size;
      continue;
    }
    if (control < 0x80) return outcome::corrupt;
    if (n - p < 5) return cut;
    uint64_t unpacked = ((uint64_t{control & 0x1Fu} << 16) | (uint64_t{in[p + 1]} << 8) | in[p + 2]) + 1;
    size_t packed = ((size_t{in[p + 3]} << 8) | in[p + 4]) + 1;
    uint32_t reset = (control >> 5) & 3;
    size_t q = p + 5;
    if (reset >= 2) {
      if (q >= n) return cut;
      if (!dec.setProperties(in[q])) return dec.noMemory ? outcome::noMemory : outcome::corrupt;
      q++;
      needProps = false;
    } else if (needProps) {
      return outcome::corrupt;
    }
    if (reset == 3) {
      dec.dictStart = out.size();
      needDictReset = false;
    } else if (needDictReset) {
      return outcome::corrupt;
    }
    if (reset >= 1) dec.resetState();
    if (packed > n - q) return cut;
    if (sevenZip && (out.size() + unpacked > limit || packed < 5)) return outcome::corrupt;
    rangeDec rc;
    if (!rc.initRC(in + q, packed)) return cut;
    bool sawEnd = false;
    outcome r = dec.run(rc, true, out.size() + unpacked, false, sawEnd);
    if (r != outcome::ok) return r;
    p = q + packed;
  }
}

platform::Error xzError(outcome o) {
  switch (o) {
    case outcome::truncated:
      return platform::Error::New(kXzTruncated);
    case outcome::overCap:
      return platform::Error::New(kXzOverCap);
    case outcome::noMemory:
      return platform::Error::New(kXzNoMemory);
    case outcome::pastWindow:
      return platform::Error::New(kXzPastWindow);
    default:
      return platform::Error::New(kXzCorrupt);
  }
}

platform::Error sevenZipError(outcome o) {
  return platform::Error::New(o == outcome::noMemory ? kSevenZipNoMemory : kSevenZipCorrupt);
}

// An LZMA-alone stream decoded as it is read: the range decoder stops
// before the input window's end and goes on once it is filled again.
class lzmaAloneReader final : public StreamedOutput {
 public:
  explicit lzmaAloneReader(platform::Reader& in)
      : StreamedOutput(kAlonePiece + kMaxOp), in_(in, kAloneInput, UINT64_MAX, kXzTooLarge),
        dec_(policy::xz, out_, out_.limit()) {}

 private:
  static constexpr size_t kAlonePiece = size_t{1} << 20;
  static constexpr size_t kAloneInput = size_t{1} << 20;

  platform::Status Step() override {
    if (!started_) return start();
    const bool more = in_.Have(kAloneInput);
    if (!more && in_.Failure()) return platform::Fail(*in_.Failure());
    rc_.in = in_.Data();
    rc_.end = in_.Data() + in_.Available();
    rc_.more = more;
    const size_t from = out_.size();
    const uint64_t step = known_ ? std::min<uint64_t>(left_, kAlonePiece) : kAlonePiece;
    bool sawEnd = false;
    outcome r = dec_.run(rc_, true, from + step, !known_, sawEnd);
    in_.Advance(static_cast<size_t>(rc_.in - in_.Data()));
    const size_t made = out_.size() - from;
    if (known_) {
      left_ -= std::min<uint64_t>(left_, made);
      if (left_ == 0) finished_ = true;
    }
    if (sawEnd) finished_ = true;
    if (r != outcome::ok) return platform::Fail(xzError(r));
    return {};
  }

  platform::Status start() {
    if (!in_.Have(18)) {
      if (in_.Failure()) return platform::Fail(*in_.Failure());
      return platform::Fail(kXzTruncated);
    }
    const uint8_t* h = in_.Data();
    if (h[0] > 224) return platform::Fail(kXzCorrupt);
    uint32_t dict = 0;
    for (int i = 0; i < 4; i++) dict |= uint32_t{h[1 + i]} << (8 * i);
    uint64_t size = 0;
    for (int i = 0; i < 8; i++) size |= uint64_t{h[5 + i]} << (8 * i);
    known_ = size != UINT64_MAX;
    left_ = size;
    Keep(std::max<size_t>(dict, 4096));
    if (!dec_.setProperties(h[0])) return platform::Fail(kXzNoMemory);
    dec_.resetState();
    if (!rc_.initRC(h + 13, 5)) return platform::Fail(kXzTruncated);
    in_.Advance(18);
    dec_.dictStart = 0;
    started_ = true;
    if (known_ && size == 0) finished_ = true;
    return {};
  }

  void Moved(size_t shift) override { dec_.dictStart -= shift; }

  InputWindow in_;
  lzma dec_;
  rangeDec rc_;
  bool started_ = false, known_ = false;
  uint64_t left_ = 0;
};

}  // namespace

// The dictionary size an LZMA2 properties byte (at most 40) declares.
size_t lzma2Dictionary(uint8_t b) {
  if (b >= 40) return SIZE_MAX;
  return size_t{2 | (b & 1u)} << (b / 2 + 11);
}

struct Lzma2Reader::state {
  explicit state(Buffer& out) : dec(policy::xz, out, out.limit()) {}
  lzma dec;
  bool needProps = true, needDictReset = true;
};

Lzma2Reader::Lzma2Reader(Buffer& out) : out_(out), s_(std::make_unique<state>(out)) {}
Lzma2Reader::~Lzma2Reader() = default;

void Lzma2Reader::Begin() {
  s_->needProps = s_->needDictReset = true;
}

void Lzma2Reader::Moved(size_t shift) { s_->dec.dictStart -= shift; }

platform::Status Lzma2Reader::Next(InputWindow& in, bool& ended, uint64_t& consumed) {
  ended = false;
  auto fail = [&](outcome o) -> platform::Status {
    if (o == outcome::truncated && in.Failure()) return platform::Fail(*in.Failure());
    return platform::Fail(xzError(o));
  };
  lzma& dec = s_->dec;
  if (!in.Have(1)) return fail(outcome::truncated);
  const uint8_t control = in.Data()[0];
  if (control == 0) {
    in.Advance(1);
    consumed += 1;
    ended = true;
    return {};
  }
  if (control == 1 || control == 2) {
    if (control == 2 && s_->needDictReset) return fail(outcome::corrupt);
    if (!in.Have(3)) return fail(outcome::truncated);
    const size_t size = ((size_t{in.Data()[1]} << 8) | in.Data()[2]) + 1;
    if (control == 1) {
      dec.dictStart = out_.size();
      s_->needDictReset = false;
    }
    const bool whole = in.Have(3 + size);
    const size_t have = std::min(size, in.Available() - 3);
    if (!out_.Append(in.Data() + 3, have)) return fail(outcome::noMemory);
    if (!whole) return fail(outcome::truncated);
    in.Advance(3 + size);
    consumed += 3 + size;
    return {};
  }
  if (control < 0x80) return fail(outcome::corrupt);
  if (!in.Have(5)) return fail(outcome::truncated);
  const uint8_t* h = in.Data();
  const uint64_t unpacked = ((uint64_t{control & 0x1Fu} << 16) | (uint64_t{h[1]} << 8) | h[2]) + 1;
  const size_t packed = ((size_t{h[3]} << 8) | h[4]) + 1;
  const uint32_t reset = (control >> 5) & 3;
  size_t q = 5;
  if (reset >= 2) {
    if (!in.Have(6)) return fail(outcome::truncated);
    if (!dec.setProperties(in.Data()[5])) return fail(dec.noMemory ? outcome::noMemory : outcome::corrupt);
    q = 6;
    s_->needProps = false;
  } else if (s_->needProps) {
    return fail(outcome::corrupt);
  }
  if (reset == 3) {
    dec.dictStart = out_.size();
    s_->needDictReset = false;
  } else if (s_->needDictReset) {
    return fail(outcome::corrupt);
  }
  if (reset >= 1) dec.resetState();
  // A chunk cut short decodes as far as its bytes go, as the xz tool's
  // output does, and then fails.
  const bool whole = in.Have(q + packed);
  const size_t have = std::min(packed, in.Available() - q);
  rangeDec rc;
  if (!rc.initRC(in.Data() + q, have)) return fail(outcome::truncated);
  bool sawEnd = false;
  outcome r = dec.run(rc, true, out_.size() + unpacked, false, sawEnd);
  if (r != outcome::ok) return fail(r);
  if (!whole) return fail(outcome::truncated);
  in.Advance(q + packed);
  consumed += q + packed;
  return {};
}

namespace {

// Raw LZMA2 data (a 7z coder's packed stream) decoded as it is read.
class lzma2Raw final : public StreamedOutput {
 public:
  lzma2Raw(platform::Reader& in, uint8_t dictionary)
      : StreamedOutput((size_t{2} << 20) + 1024), in_(in, size_t{1} << 20, UINT64_MAX, kXzTooLarge), chunks_(out_) {
    Keep(std::max<size_t>(lzma2Dictionary(dictionary), 4096));
    chunks_.Begin();
  }

 private:
  platform::Status Step() override {
    bool ended = false;
    uint64_t consumed = 0;
    auto st = chunks_.Next(in_, ended, consumed);
    if (ended) finished_ = true;
    return st;
  }
  void Moved(size_t shift) override { chunks_.Moved(shift); }

  InputWindow in_;
  Lzma2Reader chunks_;
};

}  // namespace

platform::Result<std::unique_ptr<platform::Reader>> Lzma2Stream(platform::Reader& in, uint8_t dictionary) {
  if (dictionary > 40) return platform::Fail(kXzCorrupt);
  auto r = std::make_unique<lzma2Raw>(in, dictionary);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

platform::Result<size_t> decodeLzma2Bytes(std::string_view in, Buffer& out, uint64_t cap) {
  size_t consumed = 0;
  outcome r = lzma2Chunks(policy::xz, in, out, cap, consumed);
  if (r != outcome::ok) return std::unexpected(xzError(r));
  return consumed;
}

platform::Result<Buffer> DecodeLzmaAlone(std::string_view data, uint64_t limit) {
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 13) return platform::Fail(kXzTruncated);
  if (in[0] > 224) return platform::Fail(kXzCorrupt);
  uint64_t size = 0;
  for (int i = 0; i < 8; i++) size |= uint64_t{in[5 + i]} << (8 * i);
  const bool known = size != UINT64_MAX;
  const uint64_t cap = std::min(StreamOutputCap(data.size()), limit);
  if (known && size > cap) return platform::Fail(kXzOverCap);

  Buffer out(static_cast<size_t>(cap));
  out.ExpectAtLeast(known ? static_cast<size_t>(size) : data.size());
  lzma dec(policy::xz, out, cap);
  if (!dec.setProperties(in[0])) return platform::Fail(kXzNoMemory);
  dec.resetState();
  rangeDec rc;
  if (!rc.initRC(in + 13, data.size() - 13)) return platform::Fail(kXzTruncated);
  bool sawEnd = false;
  outcome r = dec.run(rc, known, size, !known, sawEnd);
  if (r != outcome::ok) return std::unexpected(xzError(r));
  return out;
}

platform::Result<std::unique_ptr<platform::Reader>> lzmaStream(platform::Reader& in) {
  auto r = std::make_unique<lzmaAloneReader>(in);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

platform::Result<Buffer> sevenzipLZMA1(uint8_t properties, std::string_view data, uint64_t unpackSize) {
  if (unpackSize > kSevenZipMaxUnpack || unpackSize > uint64_t{100000} * data.size())
    return platform::Fail(kSevenZipCorrupt);
  if (properties > 224) return platform::Fail(kSevenZipCorrupt);
  Buffer out(static_cast<size_t>(unpackSize));
  lzma dec(policy::sevenZip, out, unpackSize);
  if (!dec.setProperties(properties)) return platform::Fail(kSevenZipNoMemory);
  dec.resetState();
  rangeDec rc;
  if (!rc.initRC(reinterpret_cast<const uint8_t*>(data.data()), data.size())) return platform::Fail(kSevenZipCorrupt);
  bool sawEnd = false;
  outcome r = dec.run(rc, true, unpackSize, true, sawEnd);
  if (r != outcome::ok) return std::unexpected(sevenZipError(r));
  return out;
}

platform::Result<Buffer> sevenzipLZMA2(std::string_view data, uint64_t unpackSize) {
  if (unpackSize > kSevenZipMaxUnpack || unpackSize > uint64_t{100000} * data.size())
    return platform::Fail(kSevenZipCorrupt);
  Buffer out(static_cast<size_t>(unpackSize));
  size_t consumed = 0;
  outcome r = lzma2Chunks(policy::sevenZip, data, out, unpackSize, consumed);
  if (r != outcome::ok) return std::unexpected(sevenZipError(r));
  return out;
}

}  // namespace compression

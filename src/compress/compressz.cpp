// LZW decoding of .Z streams, as they are read. The code table is the
// usual prefix and suffix table, kept with each string's length; nothing
// but the table is needed to spell a code, so only a little of the output
// is kept behind the reading. While a stream only uses codes the table
// already holds (or the one about to be added, as every encoder's output
// does), a short string is written back to front from the table, whose
// entries stay in cache, and a long one is copied from where it was last
// written when that is still kept (else spelled from the table); the first
// code beyond that turns the plain walk to a literal on for the rest of the
// stream, with the same result either way.
#include "compress/compressz.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compress/streamed.h"

namespace compression {

namespace {

constexpr size_t kOutputLimit = size_t{1} << 31;
// Strings up to this length are written from the table, longer ones copied.
constexpr size_t kShortString = 16;
constexpr char kNotZ[] = "compress: not a .Z stream";
constexpr char kOutputTooLarge[] = "compress: output larger than this build reads";
constexpr char kCyclic[] = "compress: cyclic code table";
constexpr char kNoMemory[] = "compress: not enough memory to decode this stream";
constexpr char kTooLarge[] = "compress: input larger than this build reads";
// A file is read through a window of this size.
constexpr size_t kInputWindow = size_t{256} << 10;
// The largest table, and so the longest string one code spells (a walk
// past the trusted table pushes at most the table and one byte more).
constexpr size_t kMostCodes = size_t{1} << 16;
// One step decodes codes until this much output has gathered.
constexpr size_t kBatch = size_t{1} << 20;
// What is kept behind the reading: the previous string, which the next
// code may repeat, is always in it, and most long strings' last copies.
constexpr size_t kKept = size_t{4} << 20;

// Codes of the current width, least significant bit first, in groups of
// as many bytes as the width has bits: a group holds eight codes, and a
// new group starts at each width change and after a clear code.
struct groupReader {
  InputWindow& in;
  const uint8_t* group = nullptr;  // the current group's first byte
  size_t avail = 0;                // bytes in the window from there on
  size_t groupLen = 0;
  size_t bit = 0;  // bits of the group used
  int width = 9;

  void newGroup() {
    in.Advance(groupLen);
    // A group and the word read past its last code are in the window.
    in.Have(24);
    group = in.Data();
    avail = in.Available();
    groupLen = std::min<size_t>(width, avail);
    bit = 0;
  }
  // False when no whole code is left.
  bool next(uint32_t& code) {
    if (bit + width > groupLen * 8) {
      newGroup();
      if (groupLen * 8 < static_cast<size_t>(width)) return false;
    }
    size_t at = bit >> 3;
    uint64_t v;
    if (at + 8 <= avail) {
      // The bits past the code may lie past the group; they are masked off.
      std::memcpy(&v, group + at, 8);
    } else {
      v = group[at];
      if (at + 1 < groupLen) v |= uint64_t{group[at + 1]} << 8;
      if (at + 2 < groupLen) v |= uint64_t{group[at + 2]} << 16;
    }
    code = static_cast<uint32_t>(v >> (bit & 7)) & ((1u << width) - 1);
    bit += width;
    return true;
  }
};

// One code of the table, its parts side by side so that a lookup touches
// one cache line. The length is that of the code's whole string (no table
// string reaches 2^16 bytes while the table is trusted).
struct tableEntry {
  uint16_t prefix = 0;
  uint16_t len = 1;
  uint8_t suffix = 0;
};

// One .Z stream decoded a batch of codes at a time. Positions in the
// output are counted from the stream's start; base_ is that of the first
// byte still kept.
class zReader final : public StreamedOutput {
 public:
  explicit zReader(platform::Reader& in)
      : StreamedOutput(kBatch + kMostCodes + 64), in_(in, kInputWindow, UINT64_MAX, kTooLarge), codes_{in_} {
    Keep(kKept);
  }
  explicit zReader(std::string_view bytes) : StreamedOutput(kBatch + kMostCodes + 64), in_(bytes), codes_{in_} {
    Keep(kKept);
  }

 private:
  platform::Status Step() override {
    if (!started_) return start();
    auto st = batch();
    // A stream that ended early on a read error fails with that, whatever
    // was decoded before.
    if (finished_ && in_.Failure()) return platform::Fail(*in_.Failure());
    return st;
  }

  void Moved(size_t shift) override { base_ += shift; }

  platform::Status start() {
    started_ = true;
    in_.Have(3);
    const uint8_t* head = in_.Data();
    if (in_.Available() < 3 || head[0] != 0x1F || head[1] != 0x9D) {
      if (in_.Failure()) return platform::Fail(*in_.Failure());
      return platform::Fail(kNotZ);
    }
    topWidth_ = head[2] & 0x1F;
    blockMode_ = head[2] & 0x80;
    if (topWidth_ < 9 || topWidth_ > 16)
      return platform::Fail(fmt::format("compress: max code width {} out of range", topWidth_));
    in_.Advance(3);
    if (!out_.Cover(0)) return platform::Fail(kNoMemory);
    uint32_t code;
    if (!in_.Have(2) || !codes_.next(code)) {
      finished_ = true;
      if (in_.Failure()) return platform::Fail(*in_.Failure());
      return {};
    }
    if (code > 255) return platform::Fail("compress: first code is not a literal");
    tableSize_ = 1u << topWidth_;
    table_.assign(tableSize_, tableEntry{});
    for (uint32_t i = 0; i < 256 && i < tableSize_; i++) table_[i].suffix = static_cast<uint8_t>(i);
    at_.assign(tableSize_, 0);
    stack_.assign(tableSize_, 0);
    const auto literal = static_cast<uint8_t>(code);
    if (!out_.Append(&literal, 1)) return platform::Fail(kNoMemory);
    prev_ = code;
    prevFirst_ = static_cast<uint8_t>(code);
    prevAt_ = 0;
    prevLen_ = 1;
    freeCode_ = blockMode_ ? 257 : 256;
    largest_ = 511;
    return {};
  }

  // Spells code's string of n bytes (n > 1) into d from the table, back to
  // front.
  void spell(uint32_t code, size_t n, uint8_t* d) const {
    uint32_t x = code;
    for (size_t i = n - 1; i > 0; i--) {
      d[i] = table_[x].suffix;
      x = table_[x].prefix;
    }
    d[0] = static_cast<uint8_t>(x);
  }

  platform::Status batch() {
    uint8_t* o = out_.data();
    size_t pos = out_.size();
    size_t covered = out_.covered();
    const size_t stop = pos + kBatch;
    auto room = [&](size_t n) -> bool {
      if (pos + n <= covered) return true;
      out_.SetSize(pos);
      if (!out_.Cover(pos + n)) return false;
      o = out_.data();
      covered = out_.covered();
      return true;
    };
    auto fail = [&](const char* message) -> platform::Status {
      out_.SetSize(pos);
      return platform::Fail(message);
    };

    uint32_t code;
    while (pos < stop) {
      if (freeCode_ > largest_) {
        codes_.width++;
        largest_ = codes_.width == topWidth_ ? tableSize_ : (1u << codes_.width) - 1;
        codes_.newGroup();
      }
      if (!codes_.next(code)) {
        finished_ = true;
        break;
      }
      if (blockMode_ && code == 256) {
        codes_.width = 9;
        codes_.newGroup();
        if (!codes_.next(code)) {
          finished_ = true;
          break;
        }
        if (code > 255) return fail("compress: bad code after clear");
        if (!room(1)) return fail(kNoMemory);
        prevAt_ = base_ + pos;
        prevLen_ = 1;
        o[pos++] = static_cast<uint8_t>(code);
        freeCode_ = 257;
        largest_ = 511;
        prev_ = code;
        prevFirst_ = static_cast<uint8_t>(code);
        continue;
      }

      const size_t start = pos;
      uint8_t first;
      if (!walking_ && (code > freeCode_ || code >= tableSize_)) walking_ = true;
      if (!walking_) {
        // The string of a code in the table, or of the code about to be
        // added: the previous string and its own first byte.
        const bool next = code == freeCode_;
        const size_t n = next ? prevLen_ : table_[code].len;
        const size_t total = n + (next ? 1 : 0);
        if (!room(total)) return fail(kNoMemory);
        uint8_t* d = o + pos;
        if (next) {
          // The previous string was just written, so it is kept and still
          // in cache.
          const uint8_t* src = o + (prevAt_ - base_);
          if (n <= kShortString) {
            for (size_t i = 0; i < n; i++) d[i] = src[i];
          } else {
            std::memcpy(d, src, n);
          }
          d[n] = prevFirst_;
        } else if (n <= kShortString) {
          spell(code, n, d);
        } else {
          if (at_[code] >= base_) {
            std::memcpy(d, o + (at_[code] - base_), n);
          } else {
            spell(code, n, d);
          }
          // The copy just written is the nearest one to read next time.
          at_[code] = base_ + pos;
        }
        first = d[0];
        pos += total;
      } else {
        size_t depth = 0;
        uint32_t x = code;
        if (code >= freeCode_) {
          stack_[depth++] = prevFirst_;
          x = prev_;
        }
        size_t followed = 0;
        while (x > 255) {
          // A code outside the table leads to no literal either.
          if (x >= tableSize_ || ++followed > tableSize_) return fail(kCyclic);
          if (depth == stack_.size()) stack_.resize(stack_.size() * 2);
          stack_[depth++] = table_[x].suffix;
          x = table_[x].prefix;
        }
        if (!room(depth + 1)) return fail(kNoMemory);
        first = static_cast<uint8_t>(x);
        o[pos++] = first;
        while (depth) o[pos++] = stack_[--depth];
      }

      if (freeCode_ < tableSize_) {
        table_[freeCode_].prefix = static_cast<uint16_t>(prev_);
        table_[freeCode_].suffix = first;
        // Only read while the table is trusted, when it cannot overflow.
        table_[freeCode_].len = static_cast<uint16_t>(prevLen_ + 1);
        if (prevLen_ + 1 > kShortString) at_[freeCode_] = prevAt_;
        freeCode_++;
      }
      prev_ = code;
      prevFirst_ = first;
      prevAt_ = base_ + start;
      prevLen_ = pos - start;
    }
    out_.SetSize(pos);
    return {};
  }

  InputWindow in_;
  groupReader codes_;
  bool started_ = false, blockMode_ = false, walking_ = false;
  int topWidth_ = 0;
  uint32_t tableSize_ = 0;
  std::vector<tableEntry> table_;
  // Where each long string was last written.
  std::vector<uint64_t> at_;
  std::vector<uint8_t> stack_;
  uint32_t prev_ = 0, freeCode_ = 0, largest_ = 0;
  uint8_t prevFirst_ = 0;
  uint64_t prevAt_ = 0;  // where the previous string was written
  size_t prevLen_ = 1;
  uint64_t base_ = 0;
};

}  // namespace

platform::Result<Buffer> decompressZ(std::string_view input) {
  zReader z(input);
  if (auto st = z.Prime(); !st) return std::unexpected(st.error());
  Buffer out(kOutputLimit);
  if (!out.Cover(0)) return platform::Fail(kNoMemory);
  for (;;) {
    if (!out.Cover(std::min(out.size() + kBatch, kOutputLimit))) return platform::Fail(kNoMemory);
    const size_t room = out.covered() - out.size();
    if (room == 0) {
      char past;
      auto more = z.Read(&past, 1);
      if (!more) return std::unexpected(more.error());
      if (*more) return platform::Fail(kOutputTooLarge);
      break;
    }
    auto n = z.Read(reinterpret_cast<char*>(out.data() + out.size()), room);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.SetSize(out.size() + *n);
  }
  return out;
}

platform::Result<std::unique_ptr<platform::Reader>> dotZStream(platform::Reader& in) {
  auto r = std::make_unique<zReader>(in);
  if (auto st = r->Prime(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace compression

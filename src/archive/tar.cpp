// The tar reader. Every header field is read at its fixed offset inside
// one 512-byte block; metadata entries (long names, PAX records) are
// bounded before anything is held.
#include "archive/tar.h"

#include <algorithm>
#include <cstring>

#include "inv/inventory.h"

namespace archive {

namespace {

// Walks a tar stream as headers, each followed by its member's data. Next passes over what the
// previous member left, gathers metadata entries through readSpecial, and returns the next other
// header with their values laid over its own fields; Read then serves that member's bytes. The two
// share left_, pad_ and failed_, so Next comes before Read, and an error in either makes later
// Next calls fail at once. looksLikeTarStart applies the same checksum test to a block without a
// reader.
constexpr size_t kBlock = 512;
// Long names and PAX records beyond this are damage, not names.
constexpr int64_t kMaxSpecial = int64_t{1} << 20;

const char kBadHeader[] = "archive/tar: invalid tar header";
const char kUnexpectedEOF[] = "unexpected EOF";

// A field that fills its whole width has no NUL, so the scan is bounded by n.
std::string cstr(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(p, len);
}

// Octal with blanks and NULs around it, or base-256 when the top bit of
// the first byte is set.
std::optional<int64_t> parseNumeric(const char* p, size_t n) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  if (n > 0 && (b[0] & 0x80)) {
    bool neg = b[0] & 0x40;
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) {
      // Negative numbers are two's complement: the inverted bytes are gathered and turned back as
      // -x - 1. Twelve 0xFF bytes gather x = 0 and give -1.
      unsigned char c = neg ? static_cast<unsigned char>(~b[i]) : b[i];
      if (i == 0) c &= 0x7f;
      if (x >> 56) return std::nullopt;  // would not fit in 64 bits
      x = (x << 8) | c;
    }
    if (x >> 63) return std::nullopt;
    return neg ? -static_cast<int64_t>(x) - 1 : static_cast<int64_t>(x);
  }
  size_t s = 0, e = n;
  while (s < e && (p[s] == ' ' || p[s] == 0)) ++s;
  while (e > s && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  uint64_t x = 0;
  for (size_t i = s; i < e; ++i) {
    if (p[i] < '0' || p[i] > '7') return std::nullopt;
    // Below 2^60 another digit still fits: x * 8 + 7 stays under 2^63, so the cast cannot turn
    // negative.
    if (x >> 60) return std::nullopt;
    x = x * 8 + static_cast<uint64_t>(p[i] - '0');
  }
  return static_cast<int64_t>(x);
}

bool checksumOK(const char* blk) {
  auto want = parseNumeric(blk + 148, 8);
  if (!want) return false;
  int64_t u = 0, s = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum field counts as eight blanks, since its value is not known while the sum is
    // made. An all-zero block thus sums to 256 but stores 0 and fails, which is why callers test
    // for zero blocks separately.
    unsigned char c = (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(blk[i]);
    u += c;
    s += static_cast<signed char>(c);
  }
  // Some old tar writers summed signed chars; the two sums differ only when a byte is 0x80 or
  // above.
  return *want == u || *want == s;
}

}  // namespace

bool looksLikeTarStart(std::string_view block) {
  if (block.size() < kBlock) return false;
  if (block.substr(0, kBlock).find_first_not_of('\0') == std::string_view::npos) return true;
  return checksumOK(block.data());
}

namespace {

// PAX records: "%d %s=%s\n", the length counting the whole record.
bool parsePax(std::string_view data, std::string* path, std::string* linkpath, std::optional<int64_t>* size) {
  while (!data.empty()) {
    size_t sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 20) return false;
    uint64_t len = 0;
    for (size_t i = 0; i < sp; ++i) {
      if (data[i] < '0' || data[i] > '9') return false;
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    // The lower bound keeps len - sp - 2 from wrapping. For "14 path=a.txt\n", sp is 2 and the
    // record is the 10 bytes after the blank, without the newline.
    if (len <= sp + 1 || len > data.size() || data[len - 1] != '\n') return false;
    std::string_view rec = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    // Only the first '=' splits, so a value may contain more of them. Unknown keys are passed
    // over, and a repeated key keeps its last value.
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = rec.substr(0, eq), val = rec.substr(eq + 1);
    if (key == "path") {
      *path = std::string(val);
    } else if (key == "linkpath") {
      *linkpath = std::string(val);
    } else if (key == "size") {
      int64_t v = 0;
      // Eighteen digits stay below 10^18, so v cannot overflow.
      if (val.empty() || val.size() > 18) return false;
      for (char c : val) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
      }
      *size = v;
    }
  }
  return true;
}

}  // namespace

uint32_t memberModeFlags(int64_t mode) { return inv::modeBits(static_cast<uint32_t>(mode & 07777)); }

platform::Result<bool> TarReader::readBlock(char* blk) {
  size_t got = 0;
  // A read may return fewer bytes than asked; only zero means the end. Ending on a block boundary
  // is clean, ending inside a block is an error.
  while (got < kBlock) {
    auto k = in_.Read(blk + got, kBlock - got);
    if (!k) return platform::Fail(k.error());
    if (*k == 0) break;
    got += *k;
  }
  if (got == 0) return false;
  if (got < kBlock) return platform::Fail(kUnexpectedEOF);
  return true;
}

platform::Status TarReader::skip(uint64_t n) {
  if (skip_) {
    if (n > 0 && !skip_(n)) return platform::Fail(kUnexpectedEOF);
    return {};
  }
  char buf[16 * 1024];
  while (n > 0) {
    auto k = in_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)));
    if (!k) return platform::Fail(k.error());
    if (*k == 0) return platform::Fail(kUnexpectedEOF);
    n -= *k;
  }
  return {};
}

platform::Result<std::string> TarReader::readSpecial(int64_t size) {
  // Checked before the allocation, because the size comes straight from the header.
  if (size < 0 || size > kMaxSpecial) return platform::Fail("archive/tar: header field too long");
  std::string data(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    auto k = in_.Read(data.data() + got, data.size() - got);
    if (!k) return platform::Fail(k.error());
    if (*k == 0) return platform::Fail(kUnexpectedEOF);
    got += *k;
  }
  // The outer remainder turns 512 into 0 for exact multiples. A size of 600 gives 512 - 88 = 424.
  uint64_t pad = (kBlock - static_cast<uint64_t>(size) % kBlock) % kBlock;
  if (auto s = skip(pad); !s) return platform::Fail(s.error());
  return data;
}

platform::Result<std::optional<TarHeader>> TarReader::Next() {
  // Every error after the failed_ check goes through here, so no later call tries to read headers
  // from an unknown position.
  auto failWith = [this](platform::Error e) -> platform::Result<std::optional<TarHeader>> {
    failed_ = true;
    return std::unexpected(std::move(e));
  };
  if (failed_) return platform::Fail(kBadHeader);
  // Both counts are zero on the first call. Afterwards this brings the stream to the next header
  // block, however much of the member was read.
  if (auto s = skip(left_ + pad_); !s) return failWith(s.error());
  left_ = pad_ = 0;

  std::string longName, longLink, paxPath, paxLink;
  std::optional<int64_t> paxSize;
  bool haveLongName = false, haveLongLink = false;
  char blk[kBlock];
  // Metadata entries apply to the header after them; each one consumes
  // its own data, so the loop ends with the stream.
  for (;;) {
    auto more = readBlock(blk);
    if (!more) return failWith(more.error());
    if (!*more) return std::optional<TarHeader>{};
    if (std::all_of(blk, blk + kBlock, [](char c) { return c == 0; })) {
      // The end is two zero blocks, or one with the stream ending right after it. A lone zero
      // block followed by other data is damage.
      auto again = readBlock(blk);
      if (!again) return failWith(again.error());
      if (!*again || std::all_of(blk, blk + kBlock, [](char c) { return c == 0; }))
        return std::optional<TarHeader>{};
      return failWith(platform::Error::New(kBadHeader));
    }
    if (!checksumOK(blk)) return failWith(platform::Error::New(kBadHeader));
    auto size = parseNumeric(blk + 124, 12);
    auto mode = parseNumeric(blk + 100, 8);
    // Base-256 can encode a negative size, which would become a huge count once cast to unsigned.
    if (!size || *size < 0 || !mode) return failWith(platform::Error::New(kBadHeader));
    char type = blk[156];

    if (type == 'L' || type == 'K' || type == 'x') {
      auto data = readSpecial(*size);
      if (!data) return failWith(data.error());
      if (type == 'L') {
        // GNU long names are stored with a closing NUL, which is cut here.
        longName = cstr(data->data(), data->size());
        haveLongName = true;
      } else if (type == 'K') {
        longLink = cstr(data->data(), data->size());
        haveLongLink = true;
      } else if (!parsePax(*data, &paxPath, &paxLink, &paxSize)) {
        return failWith(platform::Error::New(kBadHeader));
      }
      continue;
    }

    TarHeader h;
    h.Typeflag = type;
    h.Mode = *mode;
    h.Size = *size;
    h.Name = cstr(blk, 100);
    h.Linkname = cstr(blk + 157, 100);
    // The compared NUL matters: old GNU headers have "ustar" followed by a blank and use the area
    // at 345 for other fields, so no prefix is taken from them.
    bool ustar = std::memcmp(blk + 257, "ustar\0", 6) == 0;
    if (ustar) {
      std::string prefix = cstr(blk + 345, 155);
      if (!prefix.empty()) h.Name = prefix + "/" + h.Name;
    }
    // Later assignments win: PAX values over GNU long names, and those over the header's own
    // fields. The size must be settled before left_ is computed from it.
    if (haveLongName) h.Name = longName;
    if (haveLongLink) h.Linkname = longLink;
    if (!paxPath.empty()) h.Name = paxPath;
    if (!paxLink.empty()) h.Linkname = paxLink;
    if (paxSize) h.Size = *paxSize;
    // Resolved after the overrides, so the trailing slash is looked for in the final name.
    if (h.Typeflag == 0) h.Typeflag = (!h.Name.empty() && h.Name.back() == '/') ? '5' : '0';
    // Links, folders and devices carry no data of their own, whatever the
    // size field says.
    bool hasData = !(type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6');
    left_ = hasData ? static_cast<uint64_t>(h.Size) : 0;
    // For a size of 700, left_ is 700 and pad_ is 512 - 188 = 324. Read lowers left_ alone; pad_
    // waits for the next call of Next.
    pad_ = (kBlock - left_ % kBlock) % kBlock;
    return std::optional<TarHeader>(std::move(h));
  }
}

platform::Result<size_t> TarReader::Read(char* buf, size_t n) {
  if (left_ == 0) return size_t{0};
  // Capped at left_, so a caller never receives padding or the next header as member data.
  auto k = in_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
  if (!k) {
    failed_ = true;
    return k;
  }
  if (*k == 0) {
    failed_ = true;
    return platform::Fail(kUnexpectedEOF);
  }
  left_ -= *k;
  return k;
}

}  // namespace archive

// cpio archives in the new ASCII form (070701), its checksum variant
// (070702) and the old portable ASCII form (070707), read front to back;
// each member's data through a reader limited to its size.
#include <string>

#include "formats/registry.h"
#include "archive/unpack.h"

namespace archive {

namespace {

constexpr size_t kMagic = 6;
constexpr size_t kHeader = 110;     // new ASCII form, magic included
constexpr size_t kOldHeader = 76;   // old portable ASCII form, magic included
constexpr uint64_t kMaxName = 65536;

bool readFull(platform::Reader& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto k = r.Read(buf + got, n - got);
    if (!k || *k == 0) return false;
    got += *k;
  }
  return true;
}

bool discard(platform::Reader& r, uint64_t n) {
  char buf[16 * 1024];
  while (n > 0) {
    auto k = r.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)));
    if (!k || *k == 0) return false;
    n -= *k;
  }
  return true;
}

std::optional<uint64_t> hex8(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

std::optional<uint64_t> octal(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '7') return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
  }
  return v;
}

}  // namespace


void unpackCpio(formats::MemberSink& sink, platform::Reader& stream, const std::string& rel) {
  int64_t total = 0;
  // Every way out but the trailer, or the stream ending cleanly where a
  // header would start, stops part way: a lying size or name size would
  // otherwise drop the members after it without a word.
  // Bytes that never began as a cpio archive are no archive that stopped.
  bool begun = false;
  const auto stopped = [&] {
    if (begun) formats::markSealed(sink.Inv(), rel, formats::kStoppedPartWay);
  };
  while (total <= formats::readLimits().Container) {
    char h[kHeader];
    auto first = stream.Read(h, kMagic);
    if (first && *first == 0) return;
    if (!first || (*first < kMagic && !readFull(stream, h + *first, kMagic - *first))) return stopped();
    std::string_view magic(h, kMagic);
    // The old form packs its fields in octal with no padding; the new
    // forms in hexadecimal, padded to four bytes.
    bool old = magic == "070707";
    if (!old && magic != "070701" && magic != "070702") return stopped();
    begun = true;
    if (!readFull(stream, h + kMagic, (old ? kOldHeader : kHeader) - kMagic)) return stopped();
    auto mode = old ? octal(h + 18, 6) : hex8(h + 14);
    auto size = old ? octal(h + 65, 11) : hex8(h + 54);
    auto nameSize = old ? octal(h + 59, 6) : hex8(h + 94);
    if (!mode || !size || !nameSize) return stopped();
    if (*nameSize < 1 || *nameSize > kMaxName) return stopped();
    std::string name(static_cast<size_t>(*nameSize), '\0');
    if (!readFull(stream, name.data(), name.size())) return stopped();
    // The name's own terminating zero is counted in its size: a name with
    // no zero at its end, or one inside it, was given the wrong size.
    if (name.back() != '\0' || name.find('\0') != name.size() - 1) return stopped();
    name.pop_back();
    if (name == "TRAILER!!!") return;
    uint64_t align = old ? 1 : 4;
    uint64_t headerLen = old ? kOldHeader : kHeader;
    if (!discard(stream, (align - (headerLen + *nameSize) % align) % align)) return stopped();
    if (*size > 0) {
      platform::LimitedReader limited(stream, *size);
      total += sink.HashMember(limited, name, rel, inv::modeBits(static_cast<uint32_t>(*mode))).bytes;
      if (!discard(stream, limited.left())) return stopped();
    }
    if (!discard(stream, (align - *size % align) % align)) return stopped();
  }
  formats::markSealed(sink.Inv(), rel, formats::kTooMuchToRead);
}

}  // namespace archive

// Digests through OpenSSL's EVP interface, as lower-case hex; SHA-256 on
// the processor's SHA instructions where it has them (platform/sha256.h),
// which hashes two streams at once in little more than one's time.
#ifndef KELT_PLATFORM_DIGEST_H_
#define KELT_PLATFORM_DIGEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Algo { kMD5, kSHA1, kSHA224, kSHA256, kSHA384, kSHA512 };

// An incremental digest.
class Hasher {
 public:
  explicit Hasher(Algo algo = Algo::kSHA256);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void Update(std::string_view data);
  // a.Update(da) and b.Update(db); two SHA-256 hashers on the processor's
  // instructions hash theirs side by side.
  static void UpdateBoth(Hasher& a, std::string_view da, Hasher& b, std::string_view db);
  // The raw digest bytes; the hasher is spent afterwards.
  std::string FinishRaw();
  std::string FinishHex();
  // The raw digest bytes written at out, room for kMaxDigest of them; how
  // many (0 when the digest could not be finished).
  static constexpr size_t kMaxDigest = 64;
  size_t FinishTo(unsigned char* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(std::string_view data);
std::string Sha256Raw(std::string_view data);
std::string DigestHex(Algo algo, std::string_view data);
std::string HexEncode(std::string_view raw);
// The lower-case hex text of raw written at out (2 * raw.size() chars).
void HexEncodeTo(std::string_view raw, char* out);
// The n bytes of the 2n-digit lower-case hex text at hex written at raw;
// false, with raw left partly written, when a digit is anything else.
bool HexDecodeLower(const char* hex, size_t n, unsigned char* raw);
std::string HmacSha256(std::string_view key, std::string_view data);  // raw

// zlib's CRC-32 of data: tells bytes bent on the way, never trust.
uint32_t Crc32(std::string_view data);

// magic, the CRC-32 of body (4 bytes, least significant first), then body.
std::string SummedBytes(std::string_view magic, std::string_view body);
// The body of bytes SummedBytes made with this magic; nothing when the
// magic differs or the sum does not fit what follows it.
std::optional<std::string_view> SummedBody(std::string_view made, std::string_view magic);

}  // namespace platform

#endif  // KELT_PLATFORM_DIGEST_H_

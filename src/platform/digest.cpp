#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/cursor.h"
#include "platform/sha256.h"

namespace platform {

namespace {

// The implementations, fetched from the provider once. EVP_sha256() and
// its kin are legacy handles that OpenSSL 3 looks up again on every
// EVP_DigestInit_ex, which costs more than hashing a small section.
struct fetched {
  EVP_MD* md[6] = {};
  fetched() {
    static const char* const kNames[] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    for (int i = 0; i < 6; ++i) md[i] = EVP_MD_fetch(nullptr, kNames[i], nullptr);
  }
  ~fetched() {
    for (EVP_MD* m : md) EVP_MD_free(m);
  }
};

const EVP_MD* legacyOf(Algo a) {
  switch (a) {
    case Algo::kMD5: return EVP_md5();
    case Algo::kSHA1: return EVP_sha1();
    case Algo::kSHA224: return EVP_sha224();
    case Algo::kSHA256: return EVP_sha256();
    case Algo::kSHA384: return EVP_sha384();
    case Algo::kSHA512: return EVP_sha512();
  }
  return EVP_sha256();
}

const EVP_MD* mdOf(Algo a) {
  static const fetched kFetched;
  const EVP_MD* m = kFetched.md[static_cast<int>(a)];
  // A provider that offers no such digest (a FIPS-only setup and MD5) still
  // gets the legacy handle, which fails the same way it always did.
  return m != nullptr ? m : legacyOf(a);
}

}  // namespace

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  std::optional<Sha256Lane> lane;  // instead of ctx
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Algo algo) : impl_(std::make_unique<Impl>()) {
  if (algo == Algo::kSHA256 && Sha256LanesAvailable()) {
    impl_->lane.emplace();
    return;
  }
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, mdOf(algo), nullptr) != 1) {
    throw std::bad_alloc();
  }
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(std::string_view data) {
  if (impl_->lane) {
    impl_->lane->Update(data);
  } else if (!data.empty()) {
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
  }
}

void Hasher::UpdateBoth(Hasher& a, std::string_view da, Hasher& b, std::string_view db) {
  if (a.impl_->lane && b.impl_->lane) {
    Sha256Lane::UpdateBoth(*a.impl_->lane, da, *b.impl_->lane, db);
    return;
  }
  a.Update(da);
  b.Update(db);
}

std::string Hasher::FinishRaw() {
  unsigned char out[kMaxDigest];
  const size_t n = FinishTo(out);
  return std::string(reinterpret_cast<char*>(out), n);
}

size_t Hasher::FinishTo(unsigned char* out) {
  if (impl_->lane) {
    impl_->lane->FinishTo(out);
    return 32;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out, &n) != 1) n = 0;
  return n;
}

std::string Hasher::FinishHex() {
  // The bytes stay on the stack: only the text is allocated.
  unsigned char out[kMaxDigest];
  const size_t n = FinishTo(out);
  std::string s(n * 2, '\0');
  HexEncodeTo(std::string_view(reinterpret_cast<const char*>(out), n), s.data());
  return s;
}

static_assert(Hasher::kMaxDigest >= EVP_MAX_MD_SIZE);

namespace {

// Each byte's two digits, and each char's value as a lower-case digit
// (0xff for any other char).
struct hexTables {
  char pairs[256][2];
  unsigned char value[256];
  constexpr hexTables() : pairs(), value() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pairs[b][0] = kDigits[b >> 4];
      pairs[b][1] = kDigits[b & 15];
      value[b] = 0xff;
    }
    for (int d = 0; d < 16; ++d) value[static_cast<unsigned char>(kDigits[d])] = static_cast<unsigned char>(d);
  }
};
constexpr hexTables kHexTables;

}  // namespace

void HexEncodeTo(std::string_view raw, char* out) {
  for (unsigned char c : raw) {
    std::memcpy(out, kHexTables.pairs[c], 2);
    out += 2;
  }
}

bool HexDecodeLower(const char* hex, size_t n, unsigned char* raw) {
  unsigned bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned hi = kHexTables.value[static_cast<unsigned char>(hex[2 * i])];
    const unsigned lo = kHexTables.value[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    raw[i] = static_cast<unsigned char>(hi << 4 | (lo & 15));
  }
  return bad < 16;
}

std::string HexEncode(std::string_view raw) {
  std::string s(raw.size() * 2, '\0');
  HexEncodeTo(raw, s.data());
  return s;
}

std::string DigestHex(Algo algo, std::string_view data) {
  Hasher h(algo);
  h.Update(data);
  return h.FinishHex();
}

std::string Sha256Hex(std::string_view data) { return DigestHex(Algo::kSHA256, data); }

std::string Sha256Raw(std::string_view data) {
  Hasher h;
  h.Update(data);
  return h.FinishRaw();
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

uint32_t Crc32(std::string_view data) {
  // The same sum as zlib's, several times faster where the processor
  // multiplies without carries: every start checks the carried databases.
  return libdeflate_crc32(0, data.data(), data.size());
}

std::string SummedBytes(std::string_view magic, std::string_view body) {
  std::string out(magic);
  AppendLE(out, Crc32(body), 4);
  out += body;
  return out;
}

std::optional<std::string_view> SummedBody(std::string_view made, std::string_view magic) {
  if (!made.starts_with(magic) || made.size() - magic.size() < 4) return std::nullopt;
  const std::string_view body = made.substr(magic.size() + 4);
  if (LoadU32LE(made, magic.size()) != Crc32(body)) return std::nullopt;
  return body;
}

}  // namespace platform

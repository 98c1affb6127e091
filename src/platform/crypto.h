// Random bytes, constant-time comparison and Ed25519 signatures (pure
// Ed25519 over the whole message, raw 32-byte keys) through OpenSSL.
#ifndef KELT_PLATFORM_CRYPTO_H_
#define KELT_PLATFORM_CRYPTO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace platform {

// n bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(size_t n);
// Whether a and b hold the same bytes. Texts of different lengths differ at
// once; texts of equal length are compared in time that does not depend on
// where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

namespace ed25519 {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSeedSize = 32;
// A private key as the files keep it: the seed, then the public key.
inline constexpr size_t kPrivateKeySize = 64;
inline constexpr size_t kSignatureSize = 64;

// A new private key (seed then public key) from the random source.
Result<std::string> NewPrivateKey();
// The signature of message under a private key of kPrivateKeySize bytes;
// only its seed is used.
Result<std::string> Sign(std::string_view private_key, std::string_view message);
// Whether sig is a valid signature of message under a 32-byte public key.
bool Verify(std::string_view public_key, std::string_view message, std::string_view sig);

// One public key made ready once, for checking many signatures with it.
class Verifier {
 public:
  // A key that is not kPublicKeySize bytes (or that OpenSSL refuses)
  // makes a verifier that accepts nothing.
  explicit Verifier(std::string_view public_key);
  ~Verifier();
  Verifier(Verifier&& other) noexcept;
  Verifier& operator=(Verifier&& other) noexcept;
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  bool usable() const { return key_ != nullptr; }
  bool Verify(std::string_view message, std::string_view sig) const;

 private:
  ::evp_pkey_st* key_ = nullptr;
};

}  // namespace ed25519
}  // namespace platform

#endif  // KELT_PLATFORM_CRYPTO_H_

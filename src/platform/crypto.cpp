/*
 * Wraps OpenSSL's EVP calls behind size checks, so key and signature views of the wrong length are
 * refused before their pointers reach the library. Both ways of verifying build their key through
 * one helper and check through another; they differ in whether the key lives for one call or as
 * long as the verifier. Signing and key making report failure as an error sentence, while
 * verifying answers false for a bad key, a bad signature and an OpenSSL failure alike.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace platform {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Borrows key and frees only its own context. The digest argument stays null because Ed25519
// hashes internally and OpenSSL rejects a named digest. EVP_DigestVerify can return 0 or a
// negative number on failure, so only a comparison with 1 is right; a plain truth test would
// accept errors.
bool verifyWith(EVP_PKEY* key, std::string_view message, std::string_view sig) {
  if (key == nullptr || sig.size() != ed25519::kSignatureSize) return false;
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), bytes(sig), sig.size(), bytes(message), message.size()) == 1;
}

// The caller owns the result and must free it; null stands for a wrong length or an OpenSSL
// refusal.
EVP_PKEY* publicKey(std::string_view pub) {
  if (pub.size() != ed25519::kPublicKeySize) return nullptr;
  return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(pub), pub.size());
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("the system's random source failed");
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace ed25519 {

Result<std::string> NewPrivateKey() {
  auto seed = RandomBytes(kSeedSize);
  if (!seed) return std::unexpected(seed.error());
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(*seed), seed->size()));
  // The key object holds its own copy by now, so the seed is wiped here, ahead of the null check,
  // to cover the failure path too.
  OPENSSL_cleanse(seed->data(), seed->size());
  if (!key) return Fail("cannot make an Ed25519 key");
  std::string priv(kPrivateKeySize, '\0');
  size_t seed_len = kSeedSize, pub_len = kPublicKeySize;
  auto* out = reinterpret_cast<unsigned char*>(priv.data());
  // Each length goes in as the room available and comes back as the bytes written, hence the
  // checks after the calls. The seed fills bytes 0 to 31 and the public key bytes 32 to 63.
  if (EVP_PKEY_get_raw_private_key(key.get(), out, &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), out + kSeedSize, &pub_len) != 1 || seed_len != kSeedSize ||
      pub_len != kPublicKeySize) {
    return Fail("cannot make an Ed25519 key");
  }
  return priv;
}

Result<std::string> Sign(std::string_view private_key, std::string_view message) {
  if (private_key.size() != kPrivateKeySize) return Fail("an Ed25519 private key is 64 bytes");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(private_key), kSeedSize));
  Ctx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail("cannot sign with this Ed25519 key");
  }
  std::string sig(kSignatureSize, '\0');
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                     message.size()) != 1 ||
      len != kSignatureSize) {
    return Fail("cannot sign with this Ed25519 key");
  }
  return sig;
}

bool Verify(std::string_view public_key, std::string_view message, std::string_view sig) {
  Key key(publicKey(public_key));
  return verifyWith(key.get(), message, sig);
}

Verifier::Verifier(std::string_view public_key) : key_(publicKey(public_key)) {}
Verifier::~Verifier() { EVP_PKEY_free(key_); }
Verifier::Verifier(Verifier&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
Verifier& Verifier::operator=(Verifier&& other) noexcept {
  // Without this test, self-assignment would free the key and then keep the dangling pointer.
  // Clearing other.key_ leaves one owner, so its destructor frees null, which does nothing.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}
bool Verifier::Verify(std::string_view message, std::string_view sig) const {
  return verifyWith(key_, message, sig);
}

}  // namespace ed25519
}  // namespace platform

// Random bytes, constant-time comparison, Ed25519 and the strict base64
// forms, with the openssl command as the judge of signatures.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base64.h"

namespace platform {
namespace {

// Reads in binary so that DER and signature bytes come back unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Base64, EachFormDecodesOnlyItsOwnTexts) {
  // The first three bytes, FB FF 01, split into the six-bit values 62, 63, 60 and 1: "+/8B", or
  // "-_8B" in the URL alphabet, so this text tells the two alphabets apart. Eight bytes leave two
  // over after the groups of three, hence one "=".
  const std::string bytes = "\xfb\xff\x01hello";
  EXPECT_EQ(Base64Encode(bytes), "+/8BaGVsbG8=");
  EXPECT_EQ(Base64Encode(bytes, kRawStdBase64), "+/8BaGVsbG8");
  EXPECT_EQ(Base64Encode(bytes, kRawURLBase64), "-_8BaGVsbG8");
  const struct {
    const char* text;
    Base64Form form;
    std::optional<std::string> want;
  } cases[] = {
      {"+/8BaGVsbG8=", kStdBase64, bytes},
      {"+/8BaGVsbG8", kRawStdBase64, bytes},
      {"-_8BaGVsbG8", kRawURLBase64, bytes},
      {"", kStdBase64, ""},
      {"QQ==", kStdBase64, "A"},
      {"+/8BaGVsbG8", kStdBase64, std::nullopt},    // padding missing
      {"+/8BaGVsbG8=", kRawStdBase64, std::nullopt}, // padding not wanted
      {"-_8BaGVsbG8", kRawStdBase64, std::nullopt},  // the other alphabet
      {"+/8BaGVsbG8", kRawURLBase64, std::nullopt},
      {"QQ=\n=", kStdBase64, std::nullopt},          // no line breaks
      {"QR==", kStdBase64, std::nullopt},            // stray low bits
      {"Q===", kStdBase64, std::nullopt},
      {"QQ=A", kStdBase64, std::nullopt},
      {"QUJD=", kStdBase64, std::nullopt},
      {"Q", kRawStdBase64, std::nullopt},
  };
  // "A" is 0x41, which fills 010000 and 01 plus four zero bits, so "QQ". "QR" ends in 010001,
  // whose last bit belongs to no byte; refusing it keeps out a second spelling of "A".
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text, c.form), c.want) << c.text;
}

TEST(Crypto, RandomAndConstantTimeEqual) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(RandomBytes(0).value().empty());
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

TEST(Crypto, Ed25519AgreesWithOpenssl) {
  if (std::system("/usr/bin/openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  std::string t = (std::filesystem::temp_directory_path() / "kelt-ed25519-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the writable buffer of t.
  const std::string dir = mkdtemp(t.data());
  auto sh = [](const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); };
  ASSERT_EQ(sh("/usr/bin/openssl genpkey -algorithm ed25519 -out " + dir + "/k.pem"), 0);
  ASSERT_EQ(sh("/usr/bin/openssl pkey -in " + dir + "/k.pem -outform DER -out " + dir + "/k.der"), 0);
  ASSERT_EQ(sh("/usr/bin/openssl pkey -in " + dir + "/k.pem -pubout -outform DER -out " + dir + "/p.der"), 0);
  // The PKCS#8 file is a 16-byte header and the 32-byte seed; the public key file below has a
  // 12-byte header before its 32 bytes. The size checks catch any other layout.
  const std::string seed = readAll(dir + "/k.der").substr(16);
  const std::string pub = readAll(dir + "/p.der").substr(12);
  ASSERT_EQ(seed.size(), 32u);
  ASSERT_EQ(pub.size(), 32u);
  const std::string message = "{\"format\":\"kelt-fleet\",\"sig\":\"\"}";
  std::ofstream(dir + "/m.bin", std::ios::binary) << message;
  // With -rawin openssl takes the file as the message itself, not as a digest made beforehand.
  ASSERT_EQ(sh("/usr/bin/openssl pkeyutl -sign -inkey " + dir + "/k.pem -rawin -in " + dir + "/m.bin -out " + dir +
               "/s.bin"),
            0);
  auto sig = ed25519::Sign(seed + pub, message);
  ASSERT_TRUE(sig) << sig.error().message();
  // Ed25519 signatures are deterministic, so the same key and message must give the very same
  // bytes.
  EXPECT_EQ(*sig, readAll(dir + "/s.bin"));
  EXPECT_TRUE(ed25519::Verify(pub, message, *sig));
  ed25519::Verifier v(pub);
  EXPECT_TRUE(v.usable());
  EXPECT_TRUE(v.Verify(message, *sig));
  EXPECT_TRUE(v.Verify(message, *sig)) << "a verifier checks many signatures";
  std::string bad = *sig;
  // One flipped bit keeps the length right, so the refusal has to come from the signature check
  // itself.
  bad[10] ^= 1;
  EXPECT_FALSE(v.Verify(message, bad));
  EXPECT_FALSE(v.Verify(message + " ", *sig));
  EXPECT_FALSE(v.Verify(message, sig->substr(1)));
  EXPECT_FALSE(ed25519::Verifier(pub.substr(1)).usable());
  EXPECT_FALSE(ed25519::Verify(pub + "x", message, *sig));
  EXPECT_FALSE(ed25519::Sign(seed, message)) << "the private key is seed and public key";

  // The 64 bytes are the seed followed by the public key, so substr(32) is what Verify takes.
  auto mine = ed25519::NewPrivateKey().value();
  ASSERT_EQ(mine.size(), 64u);
  EXPECT_TRUE(ed25519::Verify(mine.substr(32), message, ed25519::Sign(mine, message).value()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform

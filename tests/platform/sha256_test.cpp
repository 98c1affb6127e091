// SHA-256 on the SHA instructions, one stream and two at once, judged by
// OpenSSL's digest of the same bytes; and the Hasher that pairs them.
#include "platform/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace platform {
namespace {

std::string openssl(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The lengths about the padding's edges (55 fits the length in the block,
// 56 needs another) and the block's, and one of many blocks.
const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 100003};

// Pieces of the sizes given in turn, round and round, to the end of data.
std::vector<std::string_view> cut(std::string_view data, const std::vector<size_t>& sizes) {
  std::vector<std::string_view> out;
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    out.push_back(data.substr(at, n));
    at += n;
  }
  return out;
}

class Lanes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Sha256LanesAvailable()) GTEST_SKIP() << "no SHA instructions here";
  }
};

TEST_F(Lanes, OneLaneMatchesOpenSSLWholeAndInPieces) {
  const std::vector<std::vector<size_t>> splits = {{1}, {3, 61}, {63, 2}, {64}, {65, 7, 128}, {1000}};
  for (size_t n : kLengths) {
    const std::string data = randomBytes(n, n);
    Sha256Lane whole;
    whole.Update(data);
    EXPECT_EQ(whole.FinishRaw(), openssl(data)) << n;
    for (const auto& sizes : splits) {
      Sha256Lane l;
      for (auto piece : cut(data, sizes)) l.Update(piece);
      EXPECT_EQ(l.FinishRaw(), openssl(data)) << n << " in pieces from " << sizes[0];
    }
  }
}

TEST_F(Lanes, TwoLanesOfUnequalLengthsMatchOpenSSL) {
  // Each lane's bytes go in pieces of their own sizes, so partial blocks
  // of one meet whole blocks, a partial block or nothing in the other.
  const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> splits = {
      {{64}, {64}}, {{1}, {200}}, {{37, 64}, {5, 130}}, {{4096}, {63}}, {{100003}, {100003}}};
  for (size_t na : kLengths) {
    for (size_t nb : kLengths) {
      const std::string a = randomBytes(na, 2 * na + 1), b = randomBytes(nb, 3 * nb + 2);
      for (const auto& [sa, sb] : splits) {
        const auto pa = cut(a, sa), pb = cut(b, sb);
        Sha256Lane la, lb;
        for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i)
          Sha256Lane::UpdateBoth(la, i < pa.size() ? pa[i] : std::string_view(), lb,
                                 i < pb.size() ? pb[i] : std::string_view());
        ASSERT_EQ(la.FinishRaw(), openssl(a)) << na << " beside " << nb << " from " << sa[0] << "/" << sb[0];
        ASSERT_EQ(lb.FinishRaw(), openssl(b)) << nb << " beside " << na << " from " << sa[0] << "/" << sb[0];
      }
    }
  }
}

// Hashers of any kind take UpdateBoth; a lane is paired only with a lane.
TEST(Hasher, UpdateBothFeedsEachItsOwnBytes) {
  const std::string a = randomBytes(70000, 1), b = randomBytes(5000, 2);
  for (Algo other : {Algo::kSHA256, Algo::kSHA1}) {
    Hasher ha, hb(other);
    Hasher::UpdateBoth(ha, std::string_view(a).substr(0, 3), hb, b);
    Hasher::UpdateBoth(ha, std::string_view(a).substr(3), hb, {});
    EXPECT_EQ(ha.FinishHex(), Sha256Hex(a));
    EXPECT_EQ(hb.FinishHex(), DigestHex(other, b));
  }
}

// The digest's text, through a lane or OpenSSL, is the lower-case hex of
// its bytes; every byte encodes and decodes back, and a text with any
// digit that is not lower-case hex decodes to nothing.
TEST(Hasher, HexTextOfEveryByte) {
  EXPECT_EQ(DigestHex(Algo::kSHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = HexEncode(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(0x9e * 2, 8), "9e9fa0a1");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
  std::string back(256, '\0');
  ASSERT_TRUE(HexDecodeLower(hex.data(), 256, reinterpret_cast<unsigned char*>(back.data())));
  EXPECT_EQ(back, all);
  for (char bad : {'/', ':', '`', 'g', 'A', 'F', ' ', '\0', '\xff', '\x80'}) {
    for (size_t at : {size_t{0}, size_t{1}, size_t{511}}) {
      std::string t = hex;
      t[at] = bad;
      EXPECT_FALSE(HexDecodeLower(t.data(), 256, reinterpret_cast<unsigned char*>(back.data())))
          << static_cast<int>(bad) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace platform

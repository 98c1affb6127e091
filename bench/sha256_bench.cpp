// SHA-256 throughput on one core: OpenSSL's EVP digest, one stream on the
// SHA instructions, and two streams at once (bytes counted over both), in
// the piece size a file's read hands over.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "platform/sha256.h"

namespace {

constexpr size_t kSize = 64u << 20;
constexpr size_t kPiece = 1u << 20;

const std::string& input() {
  static const std::string bytes = [] {
    std::mt19937_64 rng(7);
    std::string s(kSize, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return bytes;
}

void BM_OpenSSL(benchmark::State& state) {
  const std::string& in = input();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (size_t at = 0; at < in.size(); at += kPiece) EVP_DigestUpdate(ctx, in.data() + at, kPiece);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
    EVP_MD_CTX_free(ctx);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_OpenSSL)->Unit(benchmark::kMillisecond);

void BM_OneLane(benchmark::State& state) {
  if (!platform::Sha256LanesAvailable()) return state.SkipWithError("no SHA instructions");
  const std::string_view in = input();
  for (auto _ : state) {
    platform::Sha256Lane a;
    for (size_t at = 0; at < in.size(); at += kPiece) a.Update(in.substr(at, kPiece));
    benchmark::DoNotOptimize(a.FinishRaw());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_OneLane)->Unit(benchmark::kMillisecond);

// Two streams over the two halves of the input, so the bytes hashed equal
// the others'.
void BM_TwoLanes(benchmark::State& state) {
  if (!platform::Sha256LanesAvailable()) return state.SkipWithError("no SHA instructions");
  const std::string_view in = input();
  const size_t half = in.size() / 2;
  for (auto _ : state) {
    platform::Sha256Lane a, b;
    for (size_t at = 0; at < half; at += kPiece)
      platform::Sha256Lane::UpdateBoth(a, in.substr(at, kPiece), b, in.substr(half + at, kPiece));
    benchmark::DoNotOptimize(a.FinishRaw());
    benchmark::DoNotOptimize(b.FinishRaw());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_TwoLanes)->Unit(benchmark::kMillisecond);

}  // namespace

// SHA-256 on the processor's SHA instructions, one stream or two at once.
// The round instruction waits on the round before it, so one stream
// leaves the unit idle most of the time; two independent streams, a block
// of each side by side, run in little more than the time of one. Where
// the processor lacks the instructions nothing here is to be used.
#ifndef KELT_PLATFORM_SHA256_H_
#define KELT_PLATFORM_SHA256_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Whether this processor has the SHA, SSE4.1 and SSSE3 instructions.
bool Sha256LanesAvailable();

// One SHA-256 stream; only to be used where Sha256LanesAvailable().
class Sha256Lane {
 public:
  Sha256Lane();
  void Update(std::string_view data);
  // The 32 digest bytes; the lane is spent afterwards.
  std::string FinishRaw();
  // The same bytes written at out.
  void FinishTo(unsigned char* out);

  // a.Update(da) and b.Update(db), with the blocks of the two interleaved.
  static void UpdateBoth(Sha256Lane& a, std::string_view da, Sha256Lane& b, std::string_view db);

 private:
  // Moves data into the partial block until it is whole (compressing it)
  // or data runs out.
  void topUp(std::string_view& data);
  void keepTail(std::string_view data);
  // Update without counting the bytes.
  void absorb(std::string_view data);

  uint32_t state_[8];
  uint64_t total_ = 0;  // bytes taken
  unsigned char block_[64];
  size_t held_ = 0;  // bytes in block_
};

}  // namespace platform

#endif  // KELT_PLATFORM_SHA256_H_

// One process-wide allowance of memory for the buffers that hold a whole
// stream (a decoder's input copy and its output, a container held in
// memory), so that many large files decoded at once on the walk's workers
// never add up past what the machine can give. A holder takes memory in
// fixed steps; a step that is not free waits, unless every other thread
// that holds a part is waiting too, in which case it is taken anyway: so
// nothing deadlocks, and at most one holder runs past the allowance.
#ifndef KELT_COMPRESS_ALLOWANCE_H_
#define KELT_COMPRESS_ALLOWANCE_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace compression {

class Allowance {
 public:
  // Memory is taken and given back in steps of this size: large enough that
  // a 2 GB output waits at most a few dozen times, small enough that a few
  // small files never hold much of the allowance.
  static constexpr int64_t kStep = int64_t{64} << 20;

  explicit Allowance(int64_t total) : total_(total) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Takes n bytes for the calling thread, waiting while they are not free,
  // unless every other holding thread waits as well.
  void Take(int64_t n);
  // Gives back n bytes that holder took.
  void Give(int64_t n, std::thread::id holder);

  // What is taken now, and the most ever taken at once (for tests and
  // benchmarks).
  int64_t used() const;
  int64_t peak() const;

 private:
  struct holder {
    int64_t held = 0;
    bool waiting = false;
  };
  bool othersAllWait(std::thread::id self) const;

  mutable std::mutex mu_;
  std::condition_variable freed_;
  const int64_t total_;
  int64_t used_ = 0;
  int64_t peak_ = 0;
  std::map<std::thread::id, holder> holders_;
};

// The allowance every decoder and whole-stream reader draws from: half the
// memory the process may use (the machine's, or its control group's limit),
// so a folder of bombs on a small machine or CI container waits its turn
// instead of taking the machine down; at least 256 MiB, at most 8 GiB.
Allowance& DecodeAllowance();
inline constexpr int64_t kLeastAllowance = int64_t{256} << 20;
inline constexpr int64_t kMostAllowance = int64_t{8} << 30;
// That share of physical bytes under a group limit (0: none or unknown).
int64_t MachineShare(int64_t physical, int64_t groupLimit);

// The machine's physical memory in bytes, 0 when the system does not say.
int64_t MachineMemory();

// One holder's part of an allowance, taken by the one thread that uses it
// and given back whole when the part is destroyed.
class Share {
 public:
  explicit Share(Allowance& a = DecodeAllowance()) : a_(&a), owner_(std::this_thread::get_id()) {}
  ~Share() { Release(); }
  Share(Share&& o) noexcept : a_(o.a_), held_(o.held_), owner_(o.owner_) { o.held_ = 0; }
  Share& operator=(Share&& o) noexcept;
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Holds at least n bytes, in whole steps; may wait (see Allowance::Take).
  void Cover(int64_t n);
  // Gives everything back.
  void Release();
  int64_t held() const { return held_; }

 private:
  Allowance* a_;
  int64_t held_ = 0;
  std::thread::id owner_;
};

}  // namespace compression

#endif  // KELT_COMPRESS_ALLOWANCE_H_

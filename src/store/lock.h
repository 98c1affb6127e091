// The record folder's lock: one exclusive lock on the file "lock", so two
// plain runs of one target never interleave. It fails open: only a lock
// held by another process stops a run.
#ifndef KELT_STORE_LOCK_H_
#define KELT_STORE_LOCK_H_

#include <chrono>
#include <memory>
#include <string>

namespace store {

// A taken (or failed-open) lock. Release is safe to call more than once and
// runs by itself when the last copy goes away.
class Held {
 public:
  Held() = default;
  // Whether the lock was got; false only when another process holds it.
  bool got() const { return got_; }
  // Whether this process really holds the lock (not a failed-open pass).
  bool locked() const { return state_ != nullptr && state_->fd >= 0; }
  void Release();

 private:
  friend Held Hold(const std::string& dir);
  friend Held HoldFile(const std::string& path, std::chrono::milliseconds wait);
  struct State {
    int fd = -1;
    ~State();
  };
  bool got_ = true;
  std::shared_ptr<State> state_;
};

// Takes the lock of dir without waiting.
Held Hold(const std::string& dir);
// Tries at once, then every 200 ms until wait has passed.
Held HoldWait(const std::string& dir, std::chrono::milliseconds wait);

// Takes an exclusive lock on the file at path (made owner-only when
// missing, never through a link), trying at once and then every 200 ms
// until wait has passed. It does not fail open: got() is false whenever
// this process does not hold the lock.
Held HoldFile(const std::string& path, std::chrono::milliseconds wait);

// The wait of a plain run.
inline constexpr std::chrono::seconds kLockWait{30};

}  // namespace store

#endif  // KELT_STORE_LOCK_H_

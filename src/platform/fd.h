#ifndef KELT_PLATFORM_FD_H_
#define KELT_PLATFORM_FD_H_

#include <unistd.h>

#include <utility>

namespace platform {

// A descriptor that closes itself, once, on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool ok() const { return fd >= 0; }
};

}  // namespace platform

#endif  // KELT_PLATFORM_FD_H_

#include "compress/streamed.h"

#include <algorithm>
#include <cstring>

#include "compress/allowance.h"

namespace compression {

namespace {

constexpr size_t kLeastWindow = size_t{64} << 20;
constexpr size_t kMostWindow = size_t{512} << 20;
// Output is dropped from the front once this much past the window has
// gathered: each byte is then moved at most a few times, and a small
// window still slides in steps large enough to cost nothing.
constexpr size_t kLeastSlide = size_t{8} << 20;

size_t slideStep(size_t keep) { return std::max(keep / 2, kLeastSlide); }

size_t heldForTest = 0;

}  // namespace

void SetMostWindowHeldForTest(size_t n) { heldForTest = n; }

size_t MostWindowHeld() {
  if (heldForTest) return heldForTest;
  static const size_t most = [] {
    const auto machine = static_cast<uint64_t>(MachineMemory());
    return static_cast<size_t>(std::clamp<uint64_t>(machine / 32, kLeastWindow, kMostWindow));
  }();
  return most;
}

StreamedOutput::StreamedOutput(size_t piece)
    : out_(MostWindowHeld() + slideStep(MostWindowHeld()) + piece) {}

void StreamedOutput::Keep(size_t n) { keep_ = std::max(keep_, std::min(n, MostWindowHeld())); }

void StreamedOutput::Emit(char* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); }

void StreamedOutput::slide() {
  const size_t size = out_.size();
  if (size <= keep_ + slideStep(keep_)) return;
  const size_t shift = size - keep_;
  if (keep_) std::memmove(out_.data(), out_.data() + shift, keep_);
  out_.SetSize(keep_);
  read_ -= shift;
  Moved(shift);
}

platform::Status StreamedOutput::Prime() {
  // Bytes whose first header does not read are no such stream. Once one
  // has, a failure is damage part way, even before any output: a reader
  // then says it stopped part way, not that nothing could decode it.
  if (auto st = Step(); !st) return st;
  while (out_.size() == read_ && !finished_ && !failure_) {
    auto st = Step();
    if (!st) failure_ = st.error();
  }
  return {};
}

platform::Result<size_t> StreamedOutput::Read(char* buf, size_t n) {
  while (read_ == out_.size()) {
    if (failure_) return platform::Fail(*failure_);
    if (finished_) return 0;
    slide();
    auto st = Step();
    if (!st) failure_ = st.error();
  }
  const size_t k = std::min(n, out_.size() - read_);
  Emit(buf, out_.data() + read_, k);
  read_ += k;
  return k;
}

}  // namespace compression

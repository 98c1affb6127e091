#include "compress/allowance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace compression {

void Allowance::Take(int64_t n) {
  if (n <= 0) return;
  std::unique_lock lock(mu_);
  auto self = std::this_thread::get_id();
  holder& me = holders_[self];  // map nodes stay put while others come and go
  // A thread that would otherwise be the last one still running goes on
  // past the allowance: nobody else would ever give anything back.
  while (used_ + n > total_ && !othersAllWait(self)) {
    me.waiting = true;
    freed_.wait(lock);
    me.waiting = false;
  }
  used_ += n;
  me.held += n;
  peak_ = std::max(peak_, used_);
}

void Allowance::Give(int64_t n, std::thread::id owner) {
  if (n <= 0) return;
  {
    std::lock_guard lock(mu_);
    used_ -= n;
    auto it = holders_.find(owner);
    if (it != holders_.end()) {
      it->second.held -= n;
      if (it->second.held <= 0 && !it->second.waiting) holders_.erase(it);
    }
  }
  freed_.notify_all();
}

bool Allowance::othersAllWait(std::thread::id self) const {
  for (const auto& [id, h] : holders_)
    if (id != self && h.held > 0 && !h.waiting) return false;
  return true;
}

int64_t Allowance::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

int64_t Allowance::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

int64_t MachineShare(int64_t physical, int64_t groupLimit) {
  if (physical <= 0 && groupLimit <= 0) return kMostAllowance;
  int64_t room = physical > 0 ? physical : groupLimit;
  if (groupLimit > 0) room = std::min(room, groupLimit);
  return std::clamp(room / 2, kLeastAllowance, kMostAllowance);
}

namespace {

// The memory the process may use: the machine's, or its control group's
// limit when one is set (a CI container), 0 when not known.
int64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? int64_t{pages} * size : 0;
}
int64_t groupLimit() {
  for (const char* f : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(f);
    std::string v;
    if (!(in >> v) || v == "max") continue;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (end && *end == '\0' && n > 0) return n;
  }
  return 0;
}

}  // namespace

Allowance& DecodeAllowance() {
  static Allowance a(MachineShare(physicalMemory(), groupLimit()));
  return a;
}

int64_t MachineMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<int64_t>(pages) * page;
}

Share& Share::operator=(Share&& o) noexcept {
  if (this != &o) {
    Release();
    a_ = o.a_;
    held_ = o.held_;
    owner_ = o.owner_;
    o.held_ = 0;
  }
  return *this;
}

void Share::Cover(int64_t n) {
  if (n <= held_) return;
  if (held_ == 0) owner_ = std::this_thread::get_id();
  int64_t want = (n + Allowance::kStep - 1) / Allowance::kStep * Allowance::kStep;
  a_->Take(want - held_);
  held_ = want;
}

void Share::Release() {
  if (held_ > 0) a_->Give(held_, owner_);
  held_ = 0;
}

}  // namespace compression

// SPDX-License-Identifier: MIT
// A wait's end on the monotonic clock. Indefinite waits are cut into slices
// so the waiter can look up between them (interrupts, dead owners).
#pragma once

#include <cstdint>
#include <ctime>

namespace torvisk::platform {

class SemDeadline {
 public:
  static SemDeadline Indefinite() { return SemDeadline(); }
  static SemDeadline AfterMs(uint64_t ms) {
    SemDeadline d;
    d.indefinite_ = false;
    d.end_ = Add(Now(), ms * 1000000ull);
    return d;
  }

  bool indefinite() const { return indefinite_; }
  bool expired() const { return !indefinite_ && !Before(Now(), end_); }

  // The end of the next slice of at most sliceMs: the deadline itself when
  // that comes sooner.
  timespec SliceEnd(uint64_t sliceMs) const {
    timespec slice = Add(Now(), sliceMs * 1000000ull);
    if (indefinite_ || Before(slice, end_)) return slice;
    return end_;
  }
  const timespec& end() const { return end_; }

  static timespec Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }

 private:
  SemDeadline() = default;
  static timespec Add(timespec t, uint64_t ns) {
    uint64_t total = static_cast<uint64_t>(t.tv_nsec) + ns;
    t.tv_sec += static_cast<time_t>(total / 1000000000ull);
    t.tv_nsec = static_cast<long>(total % 1000000000ull);
    return t;
  }
  static bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }

  bool indefinite_ = true;
  timespec end_{};
};

}  // namespace torvisk::platform
